// loggen: writes a deterministic, realistic synthetic access log to standard output.
//
//   loggen [--lines N] [--format combined|common|vhost|w3c] [--seed S]
//          [--scanner PERCENT] [--unique-errors N] [--crlf]
//
// The mix: about 8 % 404s, some 5xx, 3xx and 206, the rest 200; URLs drawn from a Zipf-like
// popularity over a fixed site; a scanner share of requests for unique junk paths, which all
// 404.  --unique-errors N makes N distinct error keys (one 404 per junk path), for memory
// measurements.  The same options always give the same bytes.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and identical on every platform.
struct Rng {
  // The whole generator state. Functions take Rng by reference so that all draws come from one
  // sequence; adding, removing or reordering a draw changes everything generated after it.
  std::uint64_t S;
  std::uint64_t Next() {
    std::uint64_t Z = (S += 0x9E3779B97F4A7C15ULL);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    return Z ^ (Z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, so the result
  // is at least 0 and below 1.
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // N must not be zero. The result runs from 0 to N - 1.
  std::uint64_t Below(std::uint64_t N) { return Next() % N; }
};

// The draws from these tables use literal sizes (10, 10, 6 and 8), so a change in the number of
// entries needs the matching Below call changed too.
const char* const kSections[] = {"", "blog", "docs", "shop", "api/v1", "static", "images", "news", "forum", "help"};
const char* const kExtensions[] = {".html", ".php", ".css", ".js", ".png", ".jpg", "", "/", ".json", ".xml"};
const char* const kAgents[] = {
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148",
    "curl/8.5.0",
    "Googlebot/2.1 (+http://www.google.com/bot.html)",
    "python-requests/2.31.0",
};
const char* const kScannerPaths[] = {"/wp-login.php", "/.env",
                                     "/admin/",       "/phpmyadmin/index.php",
                                     "/.git/config",  "/cgi-bin/test.cgi",
                                     "/xmlrpc.php",   "/vendor/phpunit/eval-stdin.php"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Site {
  std::vector<std::string> Pages;
  // Runs parallel to Pages: entry i is the share of requests that go to pages 0 to i.
  std::vector<double> Cumulative;  // Zipf weights, summed
};

// N must be at least 1, because Pick starts from the last index.
Site MakeSite(Rng& R, int N) {
  Site S;
  double Sum = 0;
  for (int i = 0; i < N; i++) {
    const char* Sec = kSections[R.Below(10)];
    std::string P = "/";
    // The empty section puts the page directly under the root, without a doubled slash.
    if (*Sec) P += std::string(Sec) + "/";
    char Name[32];
    std::snprintf(Name, sizeof Name, "page%d", i);
    P += Name;
    P += kExtensions[R.Below(10)];
    if (R.Below(10) == 0) P += "?id=" + std::to_string(R.Below(1000));
    S.Pages.push_back(P);
    // Page 0 weighs 1, page 1 about 0.47, page 2 about 0.30, so low indexes dominate.
    Sum += 1.0 / std::pow(i + 1, 1.1);
    S.Cumulative.push_back(Sum);
  }
  // The last entry becomes exactly 1, above any Uniform result, so Pick's search has an answer for
  // every draw.
  for (double& C : S.Cumulative) C /= Sum;
  return S;
}

// Binary search for the first page whose cumulative share is not below U. With shares 0.5, 0.8, 1
// and U = 0.6, Mid 1 lowers Hi to 1, Mid 0 raises Lo to 1, and page 1 is picked. The reference
// lives as long as S.
const std::string& Pick(const Site& S, Rng& R) {
  const double U = R.Uniform();
  std::size_t Lo = 0, Hi = S.Cumulative.size() - 1;
  while (Lo < Hi) {
    const std::size_t Mid = (Lo + Hi) / 2;
    if (S.Cumulative[Mid] < U) Lo = Mid + 1;
    else Hi = Mid;
  }
  return S.Pages[Lo];
}

// The limits are running totals per thousand, so their order matters: a draw of 95 passes 80 and
// 92 and gives 301. The remaining 885 values give 200.
int Status(Rng& R) {
  const std::uint64_t X = R.Below(1000);
  if (X < 80) return 404;
  if (X < 92) return 304;
  if (X < 100) return 301;
  if (X < 106) return 206;
  if (X < 110) return 500;
  if (X < 112) return 503;
  if (X < 114) return 403;
  if (X < 115) return 400;
  return 200;
}

}  // namespace

int main(int argc, char** argv) {
  long long Lines = 10000;
  std::string Format = "combined";
  std::uint64_t Seed = 1;
  double ScannerPercent = 2;
  long long UniqueErrors = 0;
  bool CRLF = false;
  for (int i = 1; i < argc; i++) {
    const std::string A = argv[i];
    // Null for the last argument, so an option that lacks its value falls through to the usage
    // message.
    const char* V = i + 1 < argc ? argv[i + 1] : nullptr;
    // clang-format off
    if (A == "--lines" && V) { Lines = std::atoll(V); i++; }
    else if (A == "--format" && V) { Format = V; i++; }
    else if (A == "--seed" && V) { Seed = std::strtoull(V, nullptr, 10); i++; }
    else if (A == "--scanner" && V) { ScannerPercent = std::atof(V); i++; }
    else if (A == "--unique-errors" && V) { UniqueErrors = std::atoll(V); i++; }
    else if (A == "--crlf") { CRLF = true; }
    else {
      std::fprintf(stderr, "usage: loggen [--lines N] [--format combined|common|vhost|w3c] [--seed S] "
                           "[--scanner PERCENT] [--unique-errors N] [--crlf]\n");
      return 1;
    }
    // clang-format on
  }
  if (Format != "combined" && Format != "common" && Format != "vhost" && Format != "w3c") {
    std::fprintf(stderr, "loggen: unknown format %s\n", Format.c_str());
    return 1;
  }
  Rng R{Seed};
  const Site S = MakeSite(R, 5000);
  // Static because stdout uses the buffer until the program exits; it must be installed before the
  // first output.
  static char OutBuffer[1 << 20];
  std::setvbuf(stdout, OutBuffer, _IOFBF, sizeof OutBuffer);
  const char* End = CRLF ? "\r\n" : "\n";
  // The same instant as the #Date header below, in UTC.
  long long Time = 1700000000;  // seconds; advances a little per line
  if (Format == "w3c") {
    std::printf("#Software: loggen%s#Version: 1.0%s#Date: 2023-11-14 22:13:20%s", End, End, End);
    std::printf(
        "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
        "cs(User-Agent) sc-status sc-substatus sc-win32-status time-taken%s",
        End);
  }
  for (long long n = 0; n < Lines; n++) {
    // Steps of 0, 1 or 2 seconds keep the timestamps from running backwards.
    Time += static_cast<long long>(R.Below(3));
    std::string URL;
    int Code;
    if (UniqueErrors > 0 && n < UniqueErrors) {
      char P[64];
      // The line number at the end keeps paths distinct even if the random part repeats.
      std::snprintf(P, sizeof P, "/junk/%016" PRIx64 "/%lld", R.Next(), n);
      URL = P;
      Code = 404;
    } else if (R.Uniform() * 100 < ScannerPercent) {
      URL = kScannerPaths[R.Below(8)];
      if (R.Below(2) == 0) URL += "?" + std::to_string(R.Below(100000));
      Code = 404;
    } else {
      URL = Pick(S, R);
      Code = Status(R);
    }
    const char* Method = R.Below(20) == 0 ? "POST" : "GET";
    // The low 32 bits serve as four octets, high byte first: 0x0A000102 prints as 10.0.1.2.
    const unsigned Ip = static_cast<unsigned>(R.Next());
    // A 304 carries no body, and it also skips the size draw.
    const long long Size = Code == 304 ? 0 : 200 + static_cast<long long>(R.Below(50000));
    const char* Agent = kAgents[R.Below(6)];
    time_t T = static_cast<time_t>(Time);
    struct tm G;
    gmtime_r(&T, &G);
    if (Format == "w3c") {
      // Splits at the first question mark: /docs/page7.php?id=12 gives stem /docs/page7.php and
      // query id=12. A lone dash marks an absent query.
      const std::size_t Q = URL.find('?');
      const std::string Stem = Q == std::string::npos ? URL : URL.substr(0, Q);
      const std::string Query = Q == std::string::npos ? "-" : URL.substr(Q + 1);
      // Fields are separated by spaces, so those inside the agent become plus signs.
      std::string Plus = Agent;
      for (char& C : Plus)
        if (C == ' ') C = '+';
      std::printf("%04d-%02d-%02d %02d:%02d:%02d 10.0.0.1 %s %s %s 80 - %u.%u.%u.%u %s %d 0 0 %llu%s", G.tm_year + 1900,
                  G.tm_mon + 1, G.tm_mday, G.tm_hour, G.tm_min, G.tm_sec, Method, Stem.c_str(), Query.c_str(), Ip >> 24,
                  (Ip >> 16) & 255, (Ip >> 8) & 255, Ip & 255, Plus.c_str(), Code,
                  static_cast<unsigned long long>(R.Below(900)), End);
      continue;
    }
    if (Format == "vhost") std::printf("www.example.org:443 ");
    std::printf("%u.%u.%u.%u - - [%02d/%s/%04d:%02d:%02d:%02d +0000] \"%s %s HTTP/1.1\" %d %lld", Ip >> 24,
                (Ip >> 16) & 255, (Ip >> 8) & 255, Ip & 255, G.tm_mday, kMonths[G.tm_mon], G.tm_year + 1900, G.tm_hour,
                G.tm_min, G.tm_sec, Method, URL.c_str(), Code, Size);
    if (Format != "common") std::printf(" \"https://www.example.org/\" \"%s\"", Agent);
    std::fputs(End, stdout);
  }
  // Buffered output may fail to be written only here, for example on a full disk; the exit status
  // then reports it.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

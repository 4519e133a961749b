/*
 * Turns URLs, counts, shares, times and host names into text for HTML reports. Escape, URLText and
 * Grouped wrap their appending forms, which write at the end of the caller's string. For times it
 * is the other way round: the appending forms work out the date themselves from 1970 to 9999 and
 * hand other values to the returning forms, which use gmtime_r. Nothing is kept between calls, so
 * they may come in any order.
 */
#include "ReportText.h"

#include <cstdio>
#include <ctime>

namespace report {

// Copies each stretch of plain characters with one append, then the reference for the character
// that ended it: a<b goes out as a, &lt; and b. The input is read once, so the & of a reference
// just written is not escaped again.
void AppendEscaped(std::string& Out, const char* P, std::size_t N) {
  const char* const End = P + N;
  while (P < End) {
    const char* Run = P;
    while (P < End && *P != '&' && *P != '<' && *P != '>' && *P != '"' && *P != '\'') P++;
    Out.append(Run, static_cast<std::size_t>(P - Run));
    // The text ended with a plain stretch; without this the switch would read past the end.
    if (P == End) break;
    switch (*P++) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += "&#39;"; break;
    }
  }
}

std::string Escape(const char* P, std::size_t N) {
  std::string Out;
  Out.reserve(N);
  AppendEscaped(Out, P, N);
  return Out;
}

namespace {

bool IsAlpha(unsigned char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

// The URL as a browser reads it before it resolves it: leading blanks and controls dropped,
// tabs and line breaks removed anywhere.
std::string AsBrowserReads(const std::string& URL) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
  // dropped as controls.
  std::size_t i = 0;
  while (i < URL.size() && static_cast<unsigned char>(URL[i]) <= 0x20) i++;
  std::string S;
  for (; i < URL.size(); i++) {
    if (URL[i] != '\t' && URL[i] != '\n' && URL[i] != '\r') S += URL[i];
  }
  return S;
}

// Looks for a scheme, a letter followed by letters, digits, +, - or ., up to a colon. For mailto:x
// the scan stops at 6 and mailto is neither http nor https, so the answer is true; /a:b stops at 0
// and is a plain path.
bool LeavesTheSite(const std::string& URL) {
  const std::string S = AsBrowserReads(URL);
  if (S.size() >= 2 && (S[0] == '/' || S[0] == '\\') && (S[1] == '/' || S[1] == '\\')) return true;
  std::size_t i = 0;
  while (i < S.size() && (IsAlpha(static_cast<unsigned char>(S[i])) ||
                          (i > 0 && ((S[i] >= '0' && S[i] <= '9') || S[i] == '+' || S[i] == '-' || S[i] == '.')))) {
    i++;
  }
  if (i == 0 || i >= S.size() || S[i] != ':') return false;
  std::string Scheme = S.substr(0, i);
  // Setting this bit lower-cases a letter and leaves digits, +, - and . as they are, since they
  // already have it.
  for (char& C : Scheme) C = static_cast<char>(C | 0x20);
  return Scheme != "http" && Scheme != "https";
}

}  // namespace

// The prefix makes the whole URL a relative path, so mailto:x becomes ./mailto:x. What is escaped
// is the URL as given, not the reduced copy that was tested.
std::string Href(const std::string& URL) { return (LeavesTheSite(URL) ? "./" : "") + Escape(URL); }

std::string URLText(const std::string& URL, bool AsLink) {
  std::string Out;
  AppendURLText(Out, URL, AsLink);
  return Out;
}

// URL must not view Out's own bytes, since appending may move them.
void AppendURLText(std::string& Out, std::string_view URL, bool AsLink) {
  if (URL.empty()) {
    Out += "(empty request)";
    return;
  }
  if (AsLink) {
    // The single quotes hold because AppendEscaped also replaces the apostrophe.
    Out += "<a href='";
    if (LeavesTheSite(std::string(URL))) Out += "./";
    AppendEscaped(Out, URL.data(), URL.size());
    Out += "'>";
  }
  AppendEscaped(Out, URL.data(), URL.size());
  if (AsLink) Out += "</a>";
}

void AppendGrouped(std::string& Out, long long N) {
  // Negating as unsigned also works for the smallest long long, whose positive value does not fit
  // the signed type.
  unsigned long long U = N < 0 ? 0 - static_cast<unsigned long long>(N) : static_cast<unsigned long long>(N);
  char Digits[32];
  int Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + U % 10);
    U /= 10;
  } while (U != 0);
  if (N < 0) Out += '-';
  for (int i = Count - 1; i >= 0; i--) {
    Out += Digits[i];
    // i digits are still to come, so 1234567 gets its commas after i = 6 and i = 3, and none at
    // the end.
    if (i > 0 && i % 3 == 0) Out += ',';
  }
}

std::string Grouped(long long N) {
  std::string S;
  AppendGrouped(S, N);
  return S;
}

std::string Share(long long Part, long long Whole) {
  if (Part <= 0 || Whole <= 0) return "0\xC2\xA0%";
  // Tenths of a percent, rounded half up, by integer arithmetic (no locale, no float).
  const long double Tenths = static_cast<long double>(Part) * 1000 / static_cast<long double>(Whole);
  // 1 of 3 is 333.3 tenths, which becomes 333 and prints as 33.3.
  const long long T = static_cast<long long>(Tenths + 0.5L);
  // Part is above zero here, so a share that rounds to nothing, such as 1 of 3000, is still told
  // apart from none.
  if (T == 0) return "<0.1\xC2\xA0%";
  return std::to_string(T / 10) + "." + std::to_string(T % 10) + "\xC2\xA0%";
}

namespace {

// False when T does not fit time_t or its year does not fit std::tm; the callers then print the
// bare number.
bool Split(std::int64_t T, std::tm* Out) {
  const std::time_t Time = static_cast<std::time_t>(T);
  return static_cast<std::int64_t>(Time) == T && gmtime_r(&Time, Out) != nullptr;
}

// The date and time of day of T by the calendar's arithmetic, for T from 1970 to the end of
// the year 9999 (four-digit years): what gmtime_r gives, without its lock and time-zone look-up.
struct Civil {
  // Month and Day count from 1 and Year is the full year, unlike the fields of std::tm.
  int Year, Month, Day, Hour, Minute, Second;
};

const std::int64_t kLastFourDigitSecond = 253402300799;  // 9999-12-31T23:59:59Z

// T must not be negative, as / and % round toward zero. 1696946136 is day 19640 and second 50136,
// which gives 2023-10-10 13:55:36.
Civil CivilOf(std::int64_t T) {
  const std::int64_t Days = T / 86400;
  const std::int64_t Seconds = T % 86400;
  // Days from 0000-03-01, in eras of 400 years (146097 days); the year starts in March.
  const std::int64_t Z = Days + 719468;
  // For day 19640, Z is 739108, so Era is 5 and DayOfEra 8623.
  const std::int64_t Era = Z / 146097;
  const std::int64_t DayOfEra = Z - Era * 146097;
  // Takes out the leap days so that the rest divides by 365: 8623 - 5 over 365 gives year 23 of
  // the era. Without this the last day of a leap year would fall into the next one.
  const std::int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const std::int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  // From March on, month lengths repeat in groups of five that make 153 days; day 223 of the year
  // gives 7, which is October.
  const std::int64_t MonthFromMarch = (5 * DayOfYear + 2) / 153;
  Civil C;
  C.Day = static_cast<int>(DayOfYear - (153 * MonthFromMarch + 2) / 5 + 1);
  C.Month = static_cast<int>(MonthFromMarch < 10 ? MonthFromMarch + 3 : MonthFromMarch - 9);
  // January and February end a year that began the March before, so they belong to the next
  // calendar year.
  C.Year = static_cast<int>(YearOfEra + Era * 400 + (C.Month <= 2 ? 1 : 0));
  C.Hour = static_cast<int>(Seconds / 3600);
  C.Minute = static_cast<int>(Seconds / 60 % 60);
  C.Second = static_cast<int>(Seconds % 60);
  return C;
}

// N in Width digits, zeros in front (N >= 0 and below 10^Width).
void AppendDigits(std::string& Out, int N, int Width) {
  // Room for four digits, so Width must not be above 4.
  char D[4];
  for (int i = Width - 1; i >= 0; i--) {
    D[i] = static_cast<char>('0' + N % 10);
    N /= 10;
  }
  Out.append(D, static_cast<std::size_t>(Width));
}

void AppendDate(std::string& Out, const Civil& C) {
  AppendDigits(Out, C.Year, 4);
  Out += '-';
  AppendDigits(Out, C.Month, 2);
  Out += '-';
  AppendDigits(Out, C.Day, 2);
}

// YYYY-MM-DD, Between, hh:mm.
void AppendDateAndMinute(std::string& Out, const Civil& C, char Between) {
  AppendDate(Out, C);
  Out += Between;
  AppendDigits(Out, C.Hour, 2);
  Out += ':';
  AppendDigits(Out, C.Minute, 2);
}

}  // namespace

void AppendIsoTime(std::string& Out, std::int64_t T) {
  // Outside CivilOf's range IsoTime does the work: -1 gives 1969-12-31T23:59:59Z.
  if (T < 0 || T > kLastFourDigitSecond) {
    Out += IsoTime(T);
    return;
  }
  const Civil C = CivilOf(T);
  AppendDateAndMinute(Out, C, 'T');
  Out += ':';
  AppendDigits(Out, C.Second, 2);
  Out += 'Z';
}

void AppendMinuteText(std::string& Out, std::int64_t T) {
  if (T < 0 || T > kLastFourDigitSecond) {
    Out += MinuteText(T);
    return;
  }
  AppendDateAndMinute(Out, CivilOf(T), ' ');
}

void AppendTimeElement(std::string& Out, std::int64_t T) {
  if (T < 0 || T > kLastFourDigitSecond) {
    Out += "<time datetime=\"";
    AppendIsoTime(Out, T);
    Out += "\">";
    AppendMinuteText(Out, T);
    Out += "</time>";
    return;
  }
  // One calendar day worked out for both texts, laid out in place and appended at once.
  const Civil C = CivilOf(T);
  // The letters standing for digits are all overwritten below; the separators stay, so the offsets
  // depend on this exact text.
  char E[] = "<time datetime=\"YYYY-MM-DDThh:mm:ssZ\">YYYY-MM-DD hh:mm</time>";
  const auto Put = [&E](std::size_t At, int N, int Width) {
    for (int i = Width - 1; i >= 0; i--) {
      E[At + static_cast<std::size_t>(i)] = static_cast<char>('0' + N % 10);
      N /= 10;
    }
  };
  // The two dates start at 16 and 38 and share their layout up to the minute; only the first has
  // seconds, at 16 + 17 = 33.
  for (const std::size_t At : {std::size_t{16}, std::size_t{38}}) {
    Put(At, C.Year, 4);
    Put(At + 5, C.Month, 2);
    Put(At + 8, C.Day, 2);
    Put(At + 11, C.Hour, 2);
    Put(At + 14, C.Minute, 2);
  }
  Put(33, C.Second, 2);
  // Leaves out the terminating null that sizeof counts.
  Out.append(E, sizeof E - 1);
}

void AppendDayText(std::string& Out, std::int64_t Day) {
  // The last day let through is 2932896, 9999-12-31, which also keeps the multiplication below in
  // range.
  if (Day < 0 || Day > kLastFourDigitSecond / 86400) {
    Out += DayText(Day);
    return;
  }
  AppendDate(Out, CivilOf(Day * 86400));
}

std::string IsoTime(std::int64_t T) {
  std::tm U{};
  char Text[40];
  if (!Split(T, &U)) return std::to_string(T);
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02dZ", U.tm_year + 1900, U.tm_mon + 1, U.tm_mday,
                U.tm_hour, U.tm_min, U.tm_sec);
  return Text;
}

std::string MinuteText(std::int64_t T) {
  std::tm U{};
  char Text[40];
  if (!Split(T, &U)) return std::to_string(T);
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02d %02d:%02d", U.tm_year + 1900, U.tm_mon + 1, U.tm_mday, U.tm_hour,
                U.tm_min);
  return Text;
}

std::string DayText(std::int64_t Day) {
  std::tm U{};
  char Text[40];
  if (!Split(Day * 86400, &U)) return std::to_string(Day);
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02d", U.tm_year + 1900, U.tm_mon + 1, U.tm_mday);
  return Text;
}

std::string BareHost(const std::string& Name) {
  std::string H = Name;
  for (char& C : H) {
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
  }
  std::size_t Colon = H.rfind(':');
  // A colon starts a port only when it is the sole one or follows a bracket: [::1]:80 loses :80,
  // while ::1 stays whole.
  if (Colon != std::string::npos && (H.find(':') == Colon || (Colon > 0 && H[Colon - 1] == ']'))) {
    // At least one digit is needed, so a name ending in a bare colon keeps it.
    bool Digits = Colon + 1 < H.size();
    for (std::size_t i = Colon + 1; i < H.size(); i++) Digits = Digits && H[i] >= '0' && H[i] <= '9';
    if (Digits) H.erase(Colon);
  }
  return H;
}

std::string HostOf(const std::string& URL) {
  std::size_t Start;
  std::string Lower = URL.substr(0, 8);
  for (char& C : Lower) {
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
  }
  if (Lower.compare(0, 7, "http://") == 0) {
    Start = 7;
  } else if (Lower.compare(0, 8, "https://") == 0) {
    Start = 8;
  } else if (URL.compare(0, 2, "//") == 0) {
    Start = 2;
  } else {
    return std::string();
  }
  std::size_t End = URL.find_first_of("/?#", Start);
  if (End == std::string::npos) End = URL.size();
  std::string Authority = URL.substr(Start, End - Start);
  const std::size_t At = Authority.rfind('@');
  if (At != std::string::npos) Authority.erase(0, At + 1);
  return BareHost(Authority);
}

std::uint64_t StableHash(const char* P, std::size_t N) {
  std::uint64_t H = 1469598103934665603ull;
  for (std::size_t i = 0; i < N; i++) {
    // Without the cast, bytes above 127 would be sign-extended where char is signed and hash
    // differently there.
    H ^= static_cast<unsigned char>(P[i]);
    H *= 1099511628211ull;
  }
  return H;
}

}  // namespace report

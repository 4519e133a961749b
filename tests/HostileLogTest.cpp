// Runs the built logreport on logs made here to hurt it: megabyte lines, NUL bytes, invalid
// UTF-8, stray CRs, binary TLS handshakes, statuses out of range, URLs that try to become
// markup or script, and a million distinct paths.  Every run must end with the right exit code
// and a report whose rows are exactly what the log holds, with nothing from the log turned
// into an element, an attribute or a script link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "EndToEndSupport.h"

namespace {

using namespace std::string_literals;

using e2e::CountsOf;
using e2e::Gzip;
using e2e::Mended;
using e2e::ReadFile;
using e2e::ReportRows;
using e2e::RunResult;
using e2e::TempDir;
using e2e::Unescape;
typedef e2e::ReportRow Row;
typedef e2e::RowCounts Counts;

// Runs logreport with Args, Input on its standard input (through a pipe, as a shell would give
// it), and kills it when it has not ended after TimeLimit: a hang fails the test instead of
// stalling the suite.
RunResult RunLogreport(const std::vector<std::string>& Args, const std::string& Input = "",
                       std::chrono::seconds TimeLimit = std::chrono::seconds(120)) {
  return e2e::Run(LOGREPORT_BIN, Args, Input, "", TimeLimit);
}

const std::string kFFFD = "\xEF\xBF\xBD";

// The graph table's body: from <tbody> to </tbody>; empty when the table has no body.
std::string GraphBody(const std::string& Html) {
  // PageErrors's table, wherever its section stands among the others.
  const std::size_t Section = Html.find("<span class=\"plugin\">PageErrors</span></h2>");
  const std::size_t Table = Html.find("<table class=\"graph\">", Section == std::string::npos ? 0 : Section);
  if (Table == std::string::npos) return std::string();
  const std::size_t Start = Html.find("<tbody>", Table);
  const std::size_t End = Html.find("</tbody>", Table);
  if (Start == std::string::npos || End == std::string::npos) return std::string();
  return Html.substr(Start, End - Start);
}

// The value of the summary entry Name, commas removed; -1 when there is none.
long long SummaryNumber(const std::string& Html, const std::string& Name) {
  const std::string Key = "<dt>" + Name + "</dt><dd>";
  const std::size_t P = Html.find(Key);
  if (P == std::string::npos) return -1;
  std::string Digits;
  for (std::size_t i = P + Key.size(); i < Html.size() && (Html[i] == ',' || (Html[i] >= '0' && Html[i] <= '9')); i++) {
    if (Html[i] != ',') Digits += Html[i];
  }
  return Digits.empty() ? -1 : std::stoll(Digits);
}

std::string Lower(std::string S) {
  for (char& C : S) {
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  }
  return S;
}

// True when Text holds Needle (lower case) in any letter case, with Needle[Pivot], which is no
// letter, at the byte found; it is looked for with memchr, so a long page is scanned quickly.
bool ContainsFolded(const std::string& Text, const std::string& Needle, std::size_t Pivot) {
  const auto Fold = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
  const char* const Begin = Text.data();
  const char* const End = Begin + Text.size();
  for (const char* P = Begin + std::min(Pivot, Text.size()); P < End;) {
    const char* Hit = static_cast<const char*>(std::memchr(P, Needle[Pivot], static_cast<std::size_t>(End - P)));
    if (Hit == nullptr) return false;
    const std::size_t At = static_cast<std::size_t>(Hit - Begin) - Pivot;
    if (At + Needle.size() <= Text.size()) {
      std::size_t I = 0;
      while (I < Needle.size() && Fold(Text[At + I]) == Needle[I]) I++;
      if (I == Needle.size()) return true;
    }
    P = Hit + 1;
  }
  return false;
}

// The scheme a browser reads from an href value: leading C0 controls and spaces dropped, tabs
// and line breaks removed, then letters, digits, + - . up to a colon; "" for a relative URL.
std::string BrowserScheme(const std::string& Href) {
  std::size_t i = 0;
  while (i < Href.size() && static_cast<unsigned char>(Href[i]) <= 0x20) i++;
  std::string Scheme;
  for (; i < Href.size(); i++) {
    const char C = Href[i];
    if (C == '\t' || C == '\n' || C == '\r') continue;
    if (C == ':') return Lower(Scheme);
    const bool Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
    const bool Other = (C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.';
    if (!Letter && !(Other && !Scheme.empty())) return std::string();
    Scheme += C;
  }
  return std::string();
}

// Reads every tag of the page as an HTML tokenizer would, and fails for an element or an
// attribute that the report's own markup does not have, an event-handler attribute, or a
// link with a scheme other than http or https.  Text from the log that got through unescaped
// shows up here as a tag of its own.
void ExpectOnlyReportMarkup(const std::string& Html) {
  // Hashed: a page of a million rows looks up some ten million names.
  static const std::unordered_set<std::string> kTags = {
      "html", "head",   "meta",       "title", "style",  "body",    "header",  "h1",     "main",  "section", "h2",
      "h3",   "dl",     "dt",         "dd",    "p",      "div",     "table",   "thead",  "tbody", "tr",      "th",
      "td",   "a",      "time",       "span",  "footer", "details", "summary", "strong", "i",     "br",      "ol",
      "li",   "figure", "figcaption", "svg",   "defs",   "pattern", "rect",    "circle", "line",  "g"};
  // clang-format off
  static const std::unordered_set<std::string> kAttributes = {
      "lang", "charset", "http-equiv", "content", "name", "href", "id", "class", "scope", "datetime", "aria-labelledby",
      "aria-hidden", "title", "data-label", "role", "focusable", "width", "height", "x", "y", "x1", "x2", "y1", "y2",
      "cx", "cy", "r", "patternunits", "patterntransform"};
  // clang-format on
  const auto IsSpace = [](char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r'; };
  const auto IsNameEnd = [&](char C) { return IsSpace(C) || C == '/' || C == '>' || C == '='; };
  int Failures = 0;
  const auto Fail = [&](const std::string& What, std::size_t At) {
    if (Failures++ < 10) ADD_FAILURE() << What << " at byte " << At << ": " << Html.substr(At, 120);
  };
  // Names folded into one buffer each, so that a page of millions of tags allocates nothing per tag.
  std::string Name, Attribute, Value, Href;
  const auto Folded = [&](std::string* To, std::size_t From, std::size_t Length) -> const std::string& {
    To->assign(Html, From, Length);
    for (char& C : *To) {
      if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    }
    return *To;
  };
  for (std::size_t P = Html.find('<'); P != std::string::npos && Failures < 10; P = Html.find('<', P)) {
    const std::size_t Tag = P++;
    if (P < Html.size() && Html[P] == '!') {
      P = Html.find('>', Tag);
      continue;
    }
    const bool Closing = P < Html.size() && Html[P] == '/';
    if (Closing) P++;
    std::size_t NameEnd = P;
    while (NameEnd < Html.size() && !IsNameEnd(Html[NameEnd])) NameEnd++;
    Folded(&Name, P, NameEnd - P);
    if (kTags.count(Name) == 0) Fail("element <" + Name + "> that the report does not write", Tag);
    P = NameEnd;
    for (;;) {
      while (P < Html.size() && (IsSpace(Html[P]) || Html[P] == '/')) P++;
      if (P >= Html.size() || Html[P] == '>') break;
      std::size_t AttrEnd = P;
      while (AttrEnd < Html.size() && !IsNameEnd(Html[AttrEnd])) AttrEnd++;
      Folded(&Attribute, P, AttrEnd - P);
      const bool Event = Attribute.size() >= 2 && Attribute[0] == 'o' && Attribute[1] == 'n';
      if (Event || kAttributes.count(Attribute) == 0) {
        Fail("attribute " + Attribute + " that the report does not write", Tag);
      }
      P = AttrEnd;
      // Only an href's value is looked at; the others are skipped over.
      const bool IsHref = Attribute == "href";
      Value.clear();
      if (P < Html.size() && Html[P] == '=') {
        P++;
        if (P < Html.size() && (Html[P] == '\'' || Html[P] == '"')) {
          const std::size_t Close = Html.find(Html[P], P + 1);
          if (IsHref) Value.assign(Html, P + 1, Close == std::string::npos ? std::string::npos : Close - P - 1);
          P = Close == std::string::npos ? Close : Close + 1;
        } else {
          const std::size_t Start = P;
          while (P < Html.size() && !IsSpace(Html[P]) && Html[P] != '>') P++;
          if (IsHref) Value.assign(Html, Start, P - Start);
        }
      }
      if (IsHref && Unescape(Value, &Href)) {
        const std::string Scheme = BrowserScheme(Href);
        if (!Scheme.empty() && Scheme != "http" && Scheme != "https") Fail("link of scheme " + Scheme, Tag);
      } else if (IsHref) {
        Fail("href with a raw '&'", Tag);
      }
    }
    if (!Closing && (Name == "style" || Name == "title")) {
      P = Html.find("</" + Name, P);
    }
  }
  EXPECT_FALSE(ContainsFolded(Html, "<script", 0));
  EXPECT_FALSE(ContainsFolded(Html, "href='javascript:", 5));
  EXPECT_FALSE(ContainsFolded(Html, "href=\"javascript:", 5));
}

// A combined-format line around Request (the text between the quotes, as the server wrote it).
std::string Combined(const std::string& Request, const std::string& Status) {
  return "203.0.113.9 - - [10/Oct/2023:13:55:36 +0000] \"" + Request + "\" " + Status +
         " 512 \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"";
}

// A common-format line, which ends at its size field.
std::string Common(const std::string& Request, const std::string& Status) {
  return "198.51.100.4 - - [10/Oct/2023:13:55:36 +0000] \"" + Request + "\" " + Status + " 0";
}

// A TLS ClientHello as a client sends it to a plain HTTP port, without bytes that would end the
// line or the quoted field; Extra goes after its first bytes.
std::string ClientHello(const std::string& Extra) {
  std::string H = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s + Extra;
  std::mt19937 Random(7);
  for (int i = 0; i < 48; i++) {
    char C = static_cast<char>(Random() & 0xFF);
    if (C == '\n' || C == '"' || C == '\\') C = '\x8a';
    H += C;
  }
  return H + "\x00\x20\xc0\x2b\xc0\x2f\x01\x00"s;
}

// One line of the hostile log and what the report must make of it.
struct HostileLine {
  const char* What;
  std::string Line;  // without its line end
  enum Fate { kRow, kRecordOnly, kMalformed } Expect;
  int Code;         // kRow: the status shown
  std::string URL;  // kRow: the link text, mended
  bool Guarded;     // kRow: the href gets "./" in front
  int Repeat;       // times the line is in the log
  int Lines;        // lines it makes (one, unless it holds a line feed)
};

std::vector<HostileLine> HostileLines() {
  typedef HostileLine H;
  const std::string F = kFFFD;
  const std::string Hello = ClientHello("");
  return {
      {"NUL inside a URL", Combined("GET /nul\0one HTTP/1.1"s, "404"), H::kRow, 404, "/nul" + F + "one", false, 2, 1},
      {"URL that differs only after a NUL", Combined("GET /nul\0two HTTP/1.1"s, "404"), H::kRow, 404,
       "/nul" + F + "two", false, 3, 1},
      {"NULs before a record (a log cut short by a crash)",
       "\0\0\0\0\0\0\0\0"s + Combined("GET /after-nuls HTTP/1.1", "404"), H::kRow, 404, "/after-nuls", false, 1, 1},
      {"a line of NULs", std::string(64, '\0'), H::kMalformed, 0, "", false, 2, 1},
      {"lone continuation byte", Combined("GET /u1/\x80 HTTP/1.1", "404"), H::kRow, 404, "/u1/" + F, false, 1, 1},
      {"overlong slash", Combined("GET /u2/\xc0\xaf HTTP/1.1", "404"), H::kRow, 404, "/u2/" + F + F, false, 1, 1},
      {"encoded surrogate", Combined("GET /u3/\xed\xa0\x80 HTTP/1.1", "404"), H::kRow, 404, "/u3/" + F + F + F, false,
       1, 1},
      {"truncated sequence", Combined("GET /u4/\xe2\x82 HTTP/1.1", "404"), H::kRow, 404, "/u4/" + F, false, 1, 1},
      {"above U+10FFFF", Combined("GET /u5/\xf4\x90\x80\x80 HTTP/1.1", "404"), H::kRow, 404, "/u5/" + F + F + F + F,
       false, 1, 1},
      {"bytes FF FE", Combined("GET /u6/\xff\xfe HTTP/1.1", "404"), H::kRow, 404, "/u6/" + F + F, false, 1, 1},
      {"valid UTF-8 is kept", Combined("GET /u7/caf\xc3\xa9/\xf0\x9f\x98\x80 HTTP/1.1", "404"), H::kRow, 404,
       "/u7/caf\xc3\xa9/\xf0\x9f\x98\x80", false, 1, 1},
      {"C1 control, DEL, noncharacter", Combined("GET /u8/\xc2\x85\x7f\xef\xb7\x90 HTTP/1.1", "404"), H::kRow, 404,
       "/u8/" + F + F + F, false, 1, 1},
      {"terminal escape", Combined("GET /u9/\x1b[31mred HTTP/1.1", "404"), H::kRow, 404, "/u9/" + F + "[31mred", false,
       1, 1},
      {"bare CR inside a URL", Combined("GET /cr\rinside HTTP/1.1", "404"), H::kRow, 404, "/cr" + F + "inside", false,
       1, 1},
      {"bare CR does not end a line",
       Combined("GET /cr-first HTTP/1.1", "404") + "\r" + Combined("GET /cr-second HTTP/1.1", "404"), H::kRow, 404,
       "/cr-first", false, 1, 1},
      {"escaped quote inside the request", Combined("GET /q\\\"uote HTTP/1.1", "404"), H::kRow, 404, "/q\\\"uote",
       false, 1, 1},
      {"escaped quotes around a fake status", Combined("GET /x\\\" 404 0 \\\"y HTTP/1.1", "403"), H::kRow, 403,
       "GET /x\\\" 404 0 \\\"y HTTP/1.1", false, 1, 1},
      {"escaped backslash before the closing quote", Combined("GET /back\\\\", "404"), H::kRow, 404, "/back\\\\", false,
       1, 1},
      {"empty request", Combined("", "400"), H::kRow, 400, "", false, 4, 1},
      {"request '-'", Combined("-", "408"), H::kRow, 408, "-", false, 1, 1},
      {"TLS handshake as nginx logs it",
       Combined("\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xFC\\x03\\x03\\x9A\\x8F", "400"), H::kRow, 400,
       "\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xFC\\x03\\x03\\x9A\\x8F", false, 1, 1},
      {"TLS handshake as raw bytes", Combined(Hello, "400"), H::kRow, 400, Mended(Hello), false, 1, 1},
      {"raw TLS handshake holding a quote", Combined(ClientHello("\x22\x01"), "400"), H::kMalformed, 0, "", false, 1,
       1},
      {"raw TLS handshake holding a line feed", Combined(ClientHello("\x0a\x01"), "400"), H::kMalformed, 0, "", false,
       1, 2},
      {"status '-'", Combined("GET /status-dash HTTP/1.1", "-"), H::kRecordOnly, 0, "", false, 1, 1},
      {"status 200", Combined("GET /<script>fine</script> HTTP/1.1", "200"), H::kRecordOnly, 0, "", false, 1, 1},
      {"status 0", Combined("GET /status-0 HTTP/1.1", "0"), H::kMalformed, 0, "", false, 1, 1},
      {"status 9999", Combined("GET /status-9999 HTTP/1.1", "9999"), H::kMalformed, 0, "", false, 1, 1},
      {"status 20", Combined("GET /status-20 HTTP/1.1", "20"), H::kMalformed, 0, "", false, 1, 1},
      {"status abc", Combined("GET /status-abc HTTP/1.1", "abc"), H::kMalformed, 0, "", false, 1, 1},
      {"script element", Combined("GET <script>alert(1)</script> HTTP/1.1", "404"), H::kRow, 404,
       "<script>alert(1)</script>", false, 5, 1},
      {"breaking out of the href", Combined("GET '><img src=x onerror=alert(1)> HTTP/1.1", "404"), H::kRow, 404,
       "GET '><img src=x onerror=alert(1)> HTTP/1.1", false, 1, 1},
      {"breaking out with a double quote", Combined("GET /\\\"><svg/onload=alert(1)> HTTP/1.1", "404"), H::kRow, 404,
       "/\\\"><svg/onload=alert(1)>", true, 1, 1},
      {"event attribute after a quote", Combined("GET /'onmouseover='alert(1) HTTP/1.1", "404"), H::kRow, 404,
       "/'onmouseover='alert(1)", false, 1, 1},
      {"javascript: URL", Combined("GET javascript:alert(1) HTTP/1.1", "404"), H::kRow, 404, "javascript:alert(1)",
       true, 4, 1},
      {"mixed-case javascript: URL", Combined("GET JaVaScRiPt:alert(1) HTTP/1.1", "404"), H::kRow, 404,
       "JaVaScRiPt:alert(1)", true, 1, 1},
      {"javascript: after blanks", Combined("  javascript:alert(1)", "404"), H::kRow, 404, "  javascript:alert(1)",
       true, 1, 1},
      {"javascript: after a control byte", Combined("\x01javascript:alert(1)", "404"), H::kRow, 404,
       F + "javascript:alert(1)", true, 1, 1},
      {"javascript: split by a tab", Combined("GET java\tscript:alert(1) HTTP/1.1", "404"), H::kRow, 404,
       "java\tscript:alert(1)", true, 1, 1},
      {"javascript: split by a CR", Combined("GET java\rscript:alert(1) HTTP/1.1", "404"), H::kRow, 404,
       "java" + F + "script:alert(1)", true, 1, 1},
      {"data: URL", Combined("GET data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg== HTTP/1.1", "404"), H::kRow,
       404, "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", true, 1, 1},
      {"vbscript: URL", Combined("GET vbscript:msgbox(1) HTTP/1.1", "404"), H::kRow, 404, "vbscript:msgbox(1)", true, 1,
       1},
      {"colon as a character reference", Combined("GET javascript&colon;alert(1) HTTP/1.1", "404"), H::kRow, 404,
       "javascript&colon;alert(1)", false, 1, 1},
      {"http URL keeps its scheme", Combined("GET http://example.com/p HTTP/1.1", "502"), H::kRow, 502,
       "http://example.com/p", false, 1, 1},
      {"upper-case https URL keeps its scheme", Combined("GET HTTPS://example.com/p HTTP/1.1", "404"), H::kRow, 404,
       "HTTPS://example.com/p", false, 1, 1},
      {"CRLF after a common-format line", Common("GET /common-crlf HTTP/1.1", "404") + "\r", H::kRow, 404,
       "/common-crlf", false, 2, 1},
      {"plain page", Combined("GET /missing HTTP/1.1", "404"), H::kRow, 404, "/missing", false, 6, 1},
      {"same page, other status", Combined("GET /missing HTTP/1.1", "500"), H::kRow, 500, "/missing", false, 2, 1},
  };
}

struct HostileLog {
  std::string Bytes;
  Counts Expected;
  std::map<std::pair<int, std::string>, std::string> Hrefs;
  long long Lines = 0;
  long long Malformed = 0;
  long long Records = 0;
};

// The lines of HostileLines, each as often as it asks, with LF, CRLF and blank lines between
// them and a last record without a line end.  A line that ends in CR gets LF only.
HostileLog MakeHostileLog() {
  HostileLog L;
  int Written = 0;
  for (const HostileLine& H : HostileLines()) {
    for (int i = 0; i < H.Repeat; i++) {
      L.Bytes += H.Line;
      L.Bytes += ++Written % 3 == 0 && H.Line.back() != '\r' ? "\r\n" : "\n";
      if (Written % 7 == 0) L.Bytes += "\r\n";
      L.Lines += H.Lines + (Written % 7 == 0 ? 1 : 0);
      if (H.Expect == HostileLine::kMalformed) L.Malformed += H.Lines;
      if (H.Expect == HostileLine::kRow) L.Expected[{H.Code, H.URL}]++;
      if (H.Expect != HostileLine::kMalformed) L.Records++;
    }
    if (H.Expect == HostileLine::kRow) L.Hrefs[{H.Code, H.URL}] = (H.Guarded ? "./" : "") + H.URL;
  }
  L.Bytes += Combined("GET /last-line-without-end HTTP/1.1", "404");
  L.Expected[{404, "/last-line-without-end"}]++;
  L.Hrefs[{404, "/last-line-without-end"}] = "/last-line-without-end";
  L.Lines++;
  L.Records++;
  return L;
}

// The checks every run of the hostile log gets: its rows, counted as built, most hits first,
// with the hrefs expected, and the summary's counts.
void ExpectHostileReport(const std::string& Html, const HostileLog& Log) {
  ExpectOnlyReportMarkup(Html);
  const std::vector<Row> Rows = ReportRows(Html);
  const Counts Actual = CountsOf(Rows);
  EXPECT_EQ(Log.Expected, Actual) << e2e::DescribeDifferences(Log.Expected, Actual);
  for (std::size_t i = 0; i < Rows.size(); i++) {
    if (i > 0) {
      EXPECT_LE(Rows[i].Hits, Rows[i - 1].Hits) << "row " << i + 1 << " out of order";
    }
    const auto Href = Log.Hrefs.find({Rows[i].Code, Rows[i].URL});
    if (Href != Log.Hrefs.end()) {
      EXPECT_EQ(Href->second, Rows[i].Href) << "href of row " << i + 1;
    }
  }
  EXPECT_EQ(Log.Lines, SummaryNumber(Html, "Lines read"));
  EXPECT_EQ(Log.Malformed, SummaryNumber(Html, "Malformed lines skipped"));
  EXPECT_EQ(Log.Records, SummaryNumber(Html, "Requests"));
}

TEST(HostileLogTest, EveryLineGivesItsRowOrIsCountedAsMalformed) {
  const TempDir Dir;
  const HostileLog Log = MakeHostileLog();
  const std::string Path = Dir.Write("hostile.log", Log.Bytes);
  const RunResult R = RunLogreport({Path, "-o", Dir.PathOf("report.html"), "--set", "MaxListLength=0"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  ExpectHostileReport(ReadFile(Dir.PathOf("report.html")), Log);
  EXPECT_NE(R.Err.find("hostile.log:"), std::string::npos) << "no note on the malformed lines:\n" << R.Err;
}

TEST(HostileLogTest, SameReportWhateverWayTheLogArrives) {
  const TempDir Dir;
  const HostileLog Log = MakeHostileLog();
  const std::string Plain = Dir.Write("hostile.log", Log.Bytes);
  const std::string Packed = Dir.Write("hostile.log.gz", Gzip(Log.Bytes));
  struct Way {
    const char* What;
    std::vector<std::string> Args;
    std::string Input;
  };
  const Way kWays[] = {
      {"gzip file", {Packed}, ""},
      {"standard input", {"-"}, Log.Bytes},
      {"gzip on standard input", {"-"}, ReadFile(Packed)},
      {"one thread", {Plain, "--threads", "1"}, ""},
      {"many threads", {Plain, "--threads", "8"}, ""},
  };
  for (const Way& W : kWays) {
    SCOPED_TRACE(W.What);
    std::vector<std::string> Args = W.Args;
    Args.insert(Args.end(), {"-o", Dir.PathOf("report.html"), "--set", "MaxListLength=0"});
    const RunResult R = RunLogreport(Args, W.Input);
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    ExpectHostileReport(ReadFile(Dir.PathOf("report.html")), Log);
  }
}

// Counts kept in a state file come back with every byte of their URLs: NULs, bad bytes and all.
// The log ends in a line end here: with a state file, a last line without one may be a line
// still being written, which is a matter for the state tests.
TEST(HostileLogTest, StateKeepsHostileURLsIntact) {
  const TempDir Dir;
  const HostileLog Log = MakeHostileLog();
  const std::string Path = Dir.Write("hostile.log", Log.Bytes + "\n");
  const std::string State = Dir.PathOf("errors.state");
  const std::string Report = Dir.PathOf("report.html");
  ASSERT_EQ(0, RunLogreport({Path, "-o", Report, "--state", State, "--set", "MaxListLength=0"}).ExitCode);
  const std::string First = ReadFile(Report);
  const RunResult R = RunLogreport({Path, "-o", Report, "--state", State, "--set", "MaxListLength=0"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::string Second = ReadFile(Report);
  ExpectOnlyReportMarkup(Second);
  const Counts Before = CountsOf(ReportRows(First));
  const Counts After = CountsOf(ReportRows(Second));
  EXPECT_EQ(Log.Expected, Before) << e2e::DescribeDifferences(Log.Expected, Before);
  EXPECT_EQ(Before, After) << e2e::DescribeDifferences(Before, After);
}

TEST(HostileLogTest, W3CFieldsCannotBecomeMarkup) {
  const TempDir Dir;
  const std::string Log =
      "#Software: hostile\r\n#Version: 1.0\r\n#Fields: date time cs-method cs-uri-stem cs-uri-query sc-status\r\n"
      "2023-10-10 13:55:36 GET JAVASCRIPT:alert(document.domain) - 404\r\n"
      "2023-10-10 13:55:37 GET /w3c/<script>alert(1)</script> - 404\r\n"
      "2023-10-10 13:55:38 GET /w3c/nul\0x - 500\r\n"
      "2023-10-10 13:55:39 GET /w3c/q x=<img/src/onerror=alert(1)> 404\r\n"
      "2023-10-10 13:55:40 GET /w3c/bad\xff\xc3 - 404\r\n"
      "2023-10-10 13:55:41 GET /w3c/status - abc\r\n"
      "2023-10-10 13:55:42 GET /w3c/status - 9999\r\n"
      "2023-10-10 13:55:43 GET /w3c/short\r\n"
      "2023-10-10 13:55:44 GET /w3c/fine - 200\r\n"s;
  const RunResult R = RunLogreport({Dir.Write("u_ex.log", Log), "-o", Dir.PathOf("report.html")});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::string Html = ReadFile(Dir.PathOf("report.html"));
  ExpectOnlyReportMarkup(Html);
  const std::vector<Row> Rows = ReportRows(Html);
  const Counts Expected = {{{404, "JAVASCRIPT:alert(document.domain)"}, 1},
                           {{404, "/w3c/<script>alert(1)</script>"}, 1},
                           {{500, "/w3c/nul" + kFFFD + "x"}, 1},
                           {{404, "/w3c/q?x=<img/src/onerror=alert(1)>"}, 1},
                           {{404, "/w3c/bad" + kFFFD + kFFFD}, 1}};
  EXPECT_EQ(Expected, CountsOf(Rows)) << e2e::DescribeDifferences(Expected, CountsOf(Rows));
  for (const Row& Got : Rows)
    EXPECT_EQ(Got.URL.compare(0, 11, "JAVASCRIPT:") == 0 ? "./" + Got.URL : Got.URL, Got.Href);
  EXPECT_EQ(3, SummaryNumber(Html, "Malformed lines skipped"));
}

// Referrers and user agents are shown (or not) as text only: BrokenLinks lists referrers, and
// neither field can add markup, a link or a bidi override to the page, in Combined or in W3C.
TEST(HostileLogTest, ReferrersAndUserAgentsCannotBecomeMarkup) {
  const TempDir Dir;
  const std::vector<std::string> Referrers = {"<script>alert(1)</script>",
                                              "javascript:alert(2)",
                                              "\\\"><img src=x onerror=alert(3)>",
                                              "http://evil.example/'onmouseover='alert(4)",
                                              "//evil.example/x",
                                              "data:text/html,<svg onload=alert(5)>",
                                              "http://ok.example/\xe2\x80\xae"
                                              "bidi\x01"
                                              "ctl\xff",
                                              "https://www.example.org/" + std::string(9000, 'R')};
  std::string Log;
  for (std::size_t i = 0; i < Referrers.size(); i++) {
    Log += "192.0.2.9 - - [10/Oct/2023:13:55:3" + std::to_string(i) + " +0000] \"GET /from-" + std::to_string(i) +
           " HTTP/1.1\" 404 9 \"" + Referrers[i] + "\" \"<script>ua(" + std::to_string(i) + ")</script>\"\n";
  }
  const std::string W3C =
      "#Fields: date time cs-host cs-uri-stem sc-status cs(Referer) cs(User-Agent)\r\n"
      "2023-10-10 13:55:36 <b>host</b> /w3c-from 404 <img/src/onerror=alert(6)> <script>ua()</script>\r\n"
      "2023-10-10 13:55:37 www.example.org /w3c-ref 404 javascript:alert(7) Mozilla/5.0+<iframe>\r\n";
  // The W3C rows name their hosts, so the section has a virtual host column, escaped too.
  const RunResult R =
      RunLogreport({Dir.Write("c.log", Log), Dir.Write("u_ex.log", W3C), "-o", Dir.PathOf("report.html")});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::string Html = ReadFile(Dir.PathOf("report.html"));
  ExpectOnlyReportMarkup(Html);
  const std::size_t Section = Html.find("<span class=\"plugin\">BrokenLinks</span>");
  ASSERT_NE(std::string::npos, Section);
  const std::string Broken = Html.substr(Section, Html.find("</section>", Section) - Section);
  for (const char* Escaped : {"&lt;script&gt;alert(1)&lt;/script&gt; (1)", "javascript:alert(2) (1)",
                              "\\&quot;&gt;&lt;img src=x onerror=alert(3)&gt; (1)",
                              "http://evil.example/&#39;onmouseover=&#39;alert(4) (1)", "javascript:alert(7) (1)"}) {
    EXPECT_NE(std::string::npos, Broken.find(Escaped)) << Escaped;
  }
  // No links without --site (they would lead nowhere), none made of a referrer.
  EXPECT_EQ(0, e2e::CountOf(Broken, "<a href="));
  EXPECT_EQ(std::string::npos, Broken.find("\xe2\x80\xae")) << "a bidi override reached the page";
  EXPECT_NE(std::string::npos, Broken.find("<details class=\"clip")) << "the long referrer is not clamped";
  EXPECT_NE(std::string::npos, Broken.find("<td data-label=\"Virtual host\">&lt;b&gt;host&lt;/b&gt;</td>"));
  EXPECT_EQ(std::string::npos, Html.find("ua(")) << "user agents are not shown";
}

// A mebibyte of junk bytes (no line feed), from a fixed seed.
std::string JunkLine() {
  std::mt19937 Random(20231010);
  std::string S(1u << 20, '\0');
  for (char& C : S) {
    C = static_cast<char>(Random() & 0xFF);
    if (C == '\n') C = '\0';
  }
  return S;
}

TEST(HostileLogTest, MegabyteLinesAreReadWhole) {
  std::string Target = "/big/";
  while (Target.size() < (1u << 20)) Target += "ab<&'\xc3\xa9\xff";
  const std::string BigRecord = Combined("GET " + Target + " HTTP/1.1", "414");
  const std::string Junk = JunkLine();
  const std::string Small = Common("GET /after-the-big-lines HTTP/1.1", "404");
  struct Layout {
    const char* What;
    std::string Log;
    bool OnStandardInput;
  };
  // The big record comes first (where the format is told), last without a line end, and
  // between junk; the junk line is all the first 64 KiB in one of them.
  const std::string BigFirst = BigRecord + "\n" + Junk + "\n" + Small + "\n";
  const Layout kLayouts[] = {
      {"big record first", BigFirst, false},
      {"big record first, on standard input", BigFirst, true},
      {"big record first, gzip on standard input", Gzip(BigFirst), true},
      {"junk first, big record last without a line end", Junk + "\n" + Small + "\n" + BigRecord, false},
      {"CRLF around both", Small + "\r\n" + Junk + "\r\n" + BigRecord + "\r\n", false},
  };
  const Counts Expected = {{{414, Mended(Target)}, 1}, {{404, "/after-the-big-lines"}, 1}};
  for (const Layout& L : kLayouts) {
    SCOPED_TRACE(L.What);
    const TempDir Dir;
    const std::string Input = L.OnStandardInput ? "-" : Dir.Write("big.log", L.Log);
    const RunResult R = RunLogreport({Input, "-o", Dir.PathOf("report.html")}, L.OnStandardInput ? L.Log : "");
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    const std::string Html = ReadFile(Dir.PathOf("report.html"));
    ExpectOnlyReportMarkup(Html);
    const std::vector<Row> Rows = ReportRows(Html);
    EXPECT_EQ(Expected, CountsOf(Rows)) << e2e::DescribeDifferences(Expected, CountsOf(Rows));
    for (const Row& Got : Rows) EXPECT_EQ(Got.URL, Got.Href);
    EXPECT_EQ(3, SummaryNumber(Html, "Lines read"));
    EXPECT_EQ(1, SummaryNumber(Html, "Malformed lines skipped"));
  }
}

TEST(HostileLogTest, InputWithoutARecordIsAnInputError) {
  struct Case {
    const char* What;
    std::string Log;
  };
  const Case kCases[] = {
      {"a mebibyte of junk", JunkLine() + "\n"},
      {"NUL bytes only", std::string(4096, '\0')},
      {"raw TLS handshakes", ClientHello("") + "\n" + ClientHello("\x01") + "\n"},
      {"statuses out of range", Combined("GET / HTTP/1.1", "9999") + "\n" + Combined("GET / HTTP/1.1", "abc") + "\n"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    const TempDir Dir;
    const RunResult R = RunLogreport({Dir.Write("junk.log", C.Log), "-o", Dir.PathOf("report.html")});
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    EXPECT_NE(R.Err.find("junk.log: no line is an access-log record"), std::string::npos) << R.Err;
  }
}

TEST(HostileLogTest, MillionDistinctPathsAreAllShown) {
  // A tenth of them in the sanitizer build, whose program takes minutes over a million.
  constexpr int kPaths = e2e::kSanitized ? 100000 : 1000000;
  const TempDir Dir;
  std::string Log;
  Log.reserve(static_cast<std::size_t>(kPaths) * 64);
  for (int i = 0; i < kPaths; i++) {
    Log += "198.51.100.4 - - [10/Oct/2023:13:55:36 +0000] \"GET /junk/";
    Log += std::to_string(i);
    Log += "?x HTTP/1.1\" 404 0\n";
  }
  const std::string Path = Dir.Write("million.log", Log);
  std::string().swap(Log);
  const RunResult R = RunLogreport({Path, "-o", Dir.PathOf("report.html"), "--set", "MaxListLength=0"}, "",
                                   std::chrono::seconds(600));
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::string Html = ReadFile(Dir.PathOf("report.html"));
  ExpectOnlyReportMarkup(Html);
  const std::string Body = GraphBody(Html);
  std::size_t TableRows = 0;
  for (std::size_t P = Body.find("<tr"); P != std::string::npos; P = Body.find("<tr", P + 3)) TableRows++;
  EXPECT_EQ(static_cast<std::size_t>(kPaths), TableRows);
  EXPECT_EQ(std::string::npos, Html.find("<p class=\"more\">"));

  std::vector<bool> Seen(kPaths, false);
  int Bad = 0;
  const std::string Prefix = "/junk/";
  for (const Row& Got : ReportRows(Html)) {
    const std::size_t Suffix = Got.URL.size() >= 2 ? Got.URL.size() - 2 : 0;
    const std::string Number = Got.URL.substr(std::min(Suffix, Prefix.size()),
                                              Suffix - std::min(Suffix, Prefix.size()));
    const long N = Number.empty() || Number.size() > 7 ? -1 : std::strtol(Number.c_str(), nullptr, 10);
    const bool Good = Got.Code == 404 && Got.Hits == 1 && Got.Href == Got.URL &&
                      Got.URL.compare(0, Prefix.size(), Prefix) == 0 && Got.URL.compare(Suffix, 2, "?x") == 0 &&
                      N >= 0 && N < kPaths && std::to_string(N) == Number && !Seen[static_cast<std::size_t>(N)];
    if (!Good) {
      if (Bad++ < 5) ADD_FAILURE() << "unexpected row: " << Got.Code << " " << Got.URL << " " << Got.Hits;
      continue;
    }
    Seen[static_cast<std::size_t>(N)] = true;
  }
  EXPECT_EQ(0, Bad);
  EXPECT_EQ(kPaths, std::count(Seen.begin(), Seen.end(), true));
  EXPECT_EQ(kPaths, SummaryNumber(Html, "Lines read"));
  EXPECT_EQ(0, SummaryNumber(Html, "Malformed lines skipped"));
}

}  // namespace

#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LineParser.h"
#include "LogTime.h"
#include "LogFormat.h"

// Counts every allocation made through operator new, so that a test can prove that parsing
// lines allocates nothing.
static std::atomic<long> Allocations{0};

void* operator new(size_t N) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* P = std::malloc(N ? N : 1)) return P;
  throw std::bad_alloc();
}
void* operator new[](size_t N) { return operator new(N); }
// Kept out of line so that the compiler does not see malloc'd memory reach a free after new.
__attribute__((noinline)) void operator delete(void* P) noexcept { std::free(P); }
__attribute__((noinline)) void operator delete[](void* P) noexcept { std::free(P); }
__attribute__((noinline)) void operator delete(void* P, size_t) noexcept { std::free(P); }
__attribute__((noinline)) void operator delete[](void* P, size_t) noexcept { std::free(P); }

namespace {

using namespace std::string_literals;

// "404 /url", "404 /stem ?query", "blank", "directive" or "malformed: <reason>".
std::string Describe(LineKind Kind, const ParsedRecord& R, const char* Reason) {
  switch (Kind) {
    case LineKind::Blank: return "blank";
    case LineKind::Directive: return "directive";
    case LineKind::NotRequest: return "not a request";
    case LineKind::Malformed: return std::string("malformed: ") + Reason;
    case LineKind::Record: break;
  }
  std::string S = std::to_string(R.Status) + " " + std::string(R.URL, static_cast<size_t>(R.URLLength));
  if (R.Query) S += " ?" + std::string(R.Query, static_cast<size_t>(R.QueryLength));
  return S;
}

std::string Parse(LineParser& P, const std::string& Line) {
  ParsedRecord R{};
  const char* Reason = "";
  LineKind Kind = P.Parse(Line.data(), Line.size(), &R, &Reason);
  return Describe(Kind, R, Reason);
}

std::string ParseCommon(const std::string& Line, bool StripQuery = false) {
  LineParser P(LogFormat::Combined, StripQuery);
  return Parse(P, Line);
}

const std::string Time = "[10/Oct/2000:13:55:36 -0700]";

struct LineCase {
  const char* What;
  std::string Line;
  std::string Expected;
};

void CheckCases(const std::vector<LineCase>& Cases, bool StripQuery) {
  for (const LineCase& C : Cases) EXPECT_EQ(C.Expected, ParseCommon(C.Line, StripQuery)) << C.What;
}

TEST(CommonParserTest, FindsTheCoreWhateverStandsAroundIt) {
  CheckCases(
      {
          {"common", "127.0.0.1 - frank " + Time + " \"GET /apache_pb.gif HTTP/1.0\" 200 2326", "200 /apache_pb.gif"},
          {"combined", "1.2.3.4 - - " + Time + " \"GET /a.html HTTP/1.1\" 404 512 \"http://x/\" \"Mozilla/5.0 (X11)\"",
           "404 /a.html"},
          {"vhost with port", "www.example.com:443 1.2.3.4 - - " + Time + " \"GET /v HTTP/1.1\" 301 0 \"-\" \"ua\"",
           "301 /v"},
          {"vhost without port", "www.example.com 1.2.3.4 - - " + Time + " \"GET /v HTTP/1.1\" 500 7", "500 /v"},
          {"empty vhost", " 1.2.3.4 - - " + Time + " \"GET /e HTTP/1.1\" 403 9 \"-\" \"ua\"", "403 /e"},
          {"empty vhost with port", ":80 1.2.3.4 - - " + Time + " \"GET /e HTTP/1.1\" 403 9", "403 /e"},
          {"forwarded-for in front",
           "203.0.113.7, 10.0.0.2 192.168.1.1 - - " + Time + " \"POST /f HTTP/1.1\" 502 0 \"-\" \"ua\"", "502 /f"},
          {"extra fields after the user agent",
           "1.2.3.4 - - " + Time + " \"GET /x HTTP/1.1\" 504 0 \"-\" \"ua\" \"-\" 0.003 upstream=\"a b\"", "504 /x"},
          {"IPv6 host", "2001:db8::1 - - " + Time + " \"GET /6 HTTP/1.1\" 404 1", "404 /6"},
          {"bracketed IPv6 vhost", "[2001:db8::1]:443 ::1 - - " + Time + " \"GET /b HTTP/1.1\" 404 1", "404 /b"},
          {"brackets in the user field", "1.2.3.4 - [bob] " + Time + " \"GET /u HTTP/1.1\" 401 1", "401 /u"},
          {"nothing before the time", Time + " \"GET /n HTTP/1.1\" 404 1", "404 /n"},
          {"size -", "::1 - - " + Time + " \"GET / HTTP/1.1\" 304 -", "304 /"},
          {"status -", "::1 - - " + Time + " \"GET /s HTTP/1.1\" - 0", "0 /s"},
          {"status 000", "::1 - - " + Time + " \"GET /s HTTP/1.1\" 000 0", "0 /s"},
          {"status 999", "::1 - - " + Time + " \"GET /s HTTP/1.1\" 999 0", "999 /s"},
      },
      false);
}

TEST(CommonParserTest, RequestGivesTargetOrWholeText) {
  const std::string Head = "1.2.3.4 - - " + Time + " \"";
  CheckCases(
      {
          {"escaped quote", Head + R"(GET /a\"b HTTP/1.1" 404 1 "-" "ua")", R"(404 /a\"b)"},
          {"escaped quote then more quotes", Head + R"(GET /?q=\"x\" HTTP/1.1" 404 1 "-" "u\"a")", R"(404 /?q=\"x\")"},
          {"escaped backslash before the closing quote", Head + R"(GET /a\\" 404 1)", R"(404 /a\\)"},
          {"escaped backslash then escaped quote", Head + R"(GET /a\\\" HTTP/1.1" 404 1)", R"(404 /a\\\")"},
          {"hex escapes kept", Head + R"(GET /\x22\xe2 HTTP/1.1" 400 1)", R"(400 /\x22\xe2)"},
          {"dash request", Head + "-\" 408 -", "408 -"},
          {"empty request", Head + "\" 400 0 \"-\" \"-\"", "400 "},
          {"TLS handshake", Head + R"(\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03" 400 166)",
           R"(400 \x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03)"},
          {"four tokens", Head + "GET /a b HTTP/1.1\" 400 0", "400 GET /a b HTTP/1.1"},
          {"no version", Head + "GET /nv\" 404 0", "404 /nv"},
          {"HTTP/2.0", Head + "GET /h2 HTTP/2.0\" 404 0", "404 /h2"},
          {"version without minor", Head + "GET /h2 HTTP/2\" 404 0", "404 GET /h2 HTTP/2"},
          {"version not HTTP", Head + "GET /v FOO/1.1\" 404 0", "404 GET /v FOO/1.1"},
          {"version with letters", Head + "GET /v HTTP/1.x\" 404 0", "404 GET /v HTTP/1.x"},
          {"version with a tail", Head + "GET /v HTTP/1.1x\" 404 0", "404 GET /v HTTP/1.1x"},
          {"double blank", Head + "GET  /d HTTP/1.1\" 404 0", "404 GET  /d HTTP/1.1"},
          {"trailing blank", Head + "GET /t \" 404 0", "404 GET /t "},
          {"method alone", Head + "GET\" 400 0", "400 GET"},
          {"no method", Head + " /m HTTP/1.1\" 400 0", "400  /m HTTP/1.1"},
          {"method not a token", Head + "G@T /m HTTP/1.1\" 400 0", "400 G@T /m HTTP/1.1"},
          {"method with - _ .", Head + "X-M_1.0 /m HTTP/1.1\" 405 0", "405 /m"},
          {"raw high bytes", Head + "SEARCH /\x90\x02\xb1\xff HTTP/1.1\" 414 0", "414 /\x90\x02\xb1\xff"},
          {"bare CR inside", Head + "GET /a\rb HTTP/1.1\" 404 0", "404 /a\rb"},
          {"brackets in the target", Head + "GET /a[b]c HTTP/1.1\" 404 0", "404 /a[b]c"},
      },
      false);
}

TEST(CommonParserTest, RejectsLinesWithoutAValidCore) {
  const std::string Head = "1.2.3.4 - - " + Time + " \"GET / HTTP/1.1\"";
  CheckCases(
      {
          {"four-digit status", Head + " 2000 1", "malformed: bad status"},
          {"two-digit status", Head + " 20 1", "malformed: bad status"},
          {"letter in status", Head + " 2x0 1", "malformed: bad status"},
          {"signed status", Head + " -1 1", "malformed: bad status"},
          {"no blank before status", "1.2.3.4 - - " + Time + " \"GET / HTTP/1.1\"200 1", "malformed: bad status"},
          {"nothing after the request", Head, "malformed: bad status"},
          {"unescaped quote inside the request", "1.2.3.4 - - " + Time + " \"GET /a\"b HTTP/1.1\" 404 0",
           "malformed: bad status"},
          {"no size", Head + " 200", "malformed: no size"},
          {"empty size", Head + " 200 ", "malformed: bad size"},
          {"letters in size", Head + " 200 12a", "malformed: bad size"},
          {"unquoted referrer glued on", Head + " 200 12\"-\"", "malformed: bad size"},
          {"no time", "1.2.3.4 - - \"GET / HTTP/1.1\" 200 1", "malformed: no [time] field"},
          {"time not followed by a request", "1.2.3.4 - - " + Time + " GET / 200 1", "malformed: no [time] field"},
          {"unclosed time", "1.2.3.4 - - [10/Oct/2000 \"GET /\" 200 1", "malformed: no [time] field"},
          {"unterminated request", "1.2.3.4 - - " + Time + " \"GET / HTTP/1.1 200 1",
           "malformed: unterminated request"},
          {"escaped last quote", "1.2.3.4 - - " + Time + R"( "GET /\" 200 1)", "malformed: unterminated request"},
          {"trailing backslash", "1.2.3.4 - - " + Time + " \"GET /\\", "malformed: unterminated request"},
          {"W3C data line", "2009-11-07 01:15:45 W3SVC20 1.2.3.4 GET /r - 80 - 5.6.7.8 UA 404 0 2 1424 193 84",
           "malformed: no [time] field"},
          {"directive", "#Fields: date time", "malformed: no [time] field"},
      },
      false);
}

TEST(CommonParserTest, LineEndsBlanksAndOddBytes) {
  const std::string Line = "1.2.3.4 - - " + Time + " \"GET /c HTTP/1.1\" 404 12";
  CheckCases(
      {
          {"CR after the size", Line + "\r", "404 /c"},
          {"CR after the user agent", Line + " \"-\" \"ua\"\r", "404 /c"},
          {"two CRs: only one is the line end", Line + "\r\r", "malformed: bad size"},
          {"empty", "", "blank"},
          {"blanks", "   ", "blank"},
          {"CR only", "\r", "blank"},
          {"blanks, tab and CR", " \t \r", "blank"},
          {"NUL in the target", "1.2.3.4 - - " + Time + " \"GET /a\0b HTTP/1.1\" 404 1"s, "404 /a\0b"s},
          {"NUL in the user agent", Line + " \"-\" \"u\0a\""s, "404 /c"},
          {"NUL before the time", "1.2\0.3.4 - - "s + Time + " \"GET /z HTTP/1.1\" 404 1", "404 /z"},
      },
      false);
}

TEST(CommonParserTest, StripQueryCutsOnlyARealTarget) {
  const std::string Head = "1.2.3.4 - - " + Time + " \"";
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> Cases = {
      {"GET /a?b=1&c=2 HTTP/1.1", {"404 /a?b=1&c=2", "404 /a"}},
      {"GET /a?b?c", {"404 /a?b?c", "404 /a"}},
      {"GET /?x HTTP/1.0", {"404 /?x", "404 /"}},
      {"GET ? HTTP/1.0", {"404 ?", "404 "}},
      {"GET /a?b c HTTP/1.1", {"404 GET /a?b c HTTP/1.1", "404 GET /a?b c HTTP/1.1"}},
      {"?", {"404 ?", "404 ?"}},
  };
  for (const auto& C : Cases) {
    std::string Line = Head + C.first + "\" 404 0";
    EXPECT_EQ(C.second.first, ParseCommon(Line, false)) << C.first;
    EXPECT_EQ(C.second.second, ParseCommon(Line, true)) << C.first;
  }
}

TEST(CommonParserTest, MebibyteLinesParseWhole) {
  const std::string Target = "/" + std::string(1 << 20, 'a');
  EXPECT_EQ("414 " + Target, ParseCommon("1.2.3.4 - - " + Time + " \"GET " + Target + " HTTP/1.1\" 414 0"));

  const std::string Agent(1 << 20, 'u');
  EXPECT_EQ("404 /x", ParseCommon("1.2.3.4 - - " + Time + " \"GET /x HTTP/1.1\" 404 0 \"-\" \"" + Agent + "\""));

  std::string Escaped;
  for (int I = 0; I < (1 << 18); ++I) Escaped += "\\\"\\\\";
  EXPECT_EQ("400 " + Escaped, ParseCommon("1.2.3.4 - - " + Time + " \"" + Escaped + "\" 400 0"));

  // Every '[' shares one far ']' that is not followed by a request.
  std::string Brackets(1 << 20, '[');
  Brackets += "] x " + Time + " \"GET /late HTTP/1.1\" 404 0";
  EXPECT_EQ("404 /late", ParseCommon(Brackets));
}

// Each prefix of a line, and the line with one byte replaced by a delimiter, must either parse
// to spans inside the line or be rejected; under AddressSanitizer a read past the end fails.
TEST(LineParserTest, DamagedLinesStayInsideTheirBytes) {
  const std::vector<std::pair<LogFormat, std::string>> Lines = {
      {LogFormat::Combined, "h:80 1.2.3.4 - - " + Time + R"( "GET /a\"b?q=1 HTTP/1.1" 404 12 "-" "u\\a")"},
      {LogFormat::W3C, "2009-11-07 01:15:45 GET /s q=1 404 12"},
  };
  const char Delimiters[] = {'"', '\\', '[', ']', ' ', '\0', '\r', '?', '#', '-'};
  int Records = 0;
  for (const auto& L : Lines) {
    std::vector<std::string> Variants;
    for (size_t N = 0; N <= L.second.size(); ++N) Variants.push_back(L.second.substr(0, N));
    for (size_t I = 0; I < L.second.size(); ++I) {
      for (char D : Delimiters) {
        std::string V = L.second;
        V[I] = D;
        Variants.push_back(V);
      }
    }
    for (bool Strip : {false, true}) {
      for (const std::string& V : Variants) {
        LineParser P(L.first, Strip);
        if (L.first == LogFormat::W3C) {
          std::string Fields = "#Fields: date time cs-method cs-uri-stem cs-uri-query sc-status sc-bytes";
          ParsedRecord Unused;
          ASSERT_EQ(LineKind::Directive, P.Parse(Fields.data(), Fields.size(), &Unused, nullptr));
        }
        std::vector<char> Exact(V.begin(), V.end());
        const char* Begin = Exact.empty() ? nullptr : Exact.data();
        ParsedRecord R{};
        const char* Reason = nullptr;
        LineKind Kind = P.Parse(Begin, Exact.size(), &R, &Reason);
        if (Kind == LineKind::Malformed) {
          EXPECT_NE(nullptr, Reason);
          continue;
        }
        if (Kind != LineKind::Record) continue;
        ++Records;
        EXPECT_GE(R.Status, 0);
        EXPECT_LE(R.Status, 999);
        EXPECT_GE(R.URLLength, 0);
        EXPECT_TRUE(R.URL >= Begin && R.URL + R.URLLength <= Begin + Exact.size()) << V;
        if (R.Query) {
          EXPECT_TRUE(R.Query >= Begin && R.Query + R.QueryLength <= Begin + Exact.size()) << V;
          EXPECT_FALSE(Strip) << V;
        }
      }
    }
  }
  EXPECT_GT(Records, 100);
}

TEST(LineParserTest, ParsingAllocatesNothing) {
  std::string Buffer;
  for (int I = 0; I < 100; ++I)
    Buffer += "1.2.3.4 - - " + Time + " \"GET /p" + std::to_string(I) + "?x HTTP/1.1\" 404 1 \"-\" \"ua\"\r\n";
  Buffer += "\n#Fields: date cs-uri-stem cs-uri-query sc-status\n2009-11-07 /w q 500\n";
  std::vector<std::pair<size_t, size_t>> Lines;
  for (size_t P = 0; P < Buffer.size();) {
    size_t E = Buffer.find('\n', P);
    Lines.emplace_back(P, E - P);
    P = E + 1;
  }
  LineParser Common(LogFormat::Combined, true);
  LineParser W3C(LogFormat::W3C, false);
  int Records = 0;
  long Before = Allocations.load();
  for (const auto& L : Lines) {
    ParsedRecord R;
    const char* Reason;
    Records += Common.Parse(Buffer.data() + L.first, L.second, &R, &Reason) == LineKind::Record;
    Records += W3C.Parse(Buffer.data() + L.first, L.second, &R, &Reason) == LineKind::Record;
  }
  LogFormat F = DetectFormat(Buffer.data(), Buffer.size());
  long After = Allocations.load();
  EXPECT_EQ(0, After - Before);
  EXPECT_EQ(101, Records);
  EXPECT_EQ(LogFormat::Combined, F);

  // The readers of the other families, each on a line of its format (made before counting,
  // since a table layout is compiled on its first use).
  const std::vector<std::pair<std::string, std::string>> Others = {
      {"alb",
       "http 2018-07-02T22:23:00.186641Z app/lb/50 192.0.2.1:2817 10.0.0.1:80 0.0 0.0 0.0 404 404 34 366 "
       "\"GET http://www.example.com:80/a?b HTTP/1.1\" \"curl\" - - arn \"Root\" \"-\" \"-\""},
      {"haproxy",
       "Feb  6 12:14:14 localhost haproxy[1]: 10.0.1.2:33317 [06/Feb/2009:12:14:14.655] in s/s1 "
       "10/0/30/69/109 404 2750 - - ---- 1/1/1/1/0 0/0 {h} \"GET /i HTTP/1.1\""},
      {"caddy",
       "{\"ts\":1.5,\"logger\":\"http.log.access\",\"request\":{\"uri\":\"/a\",\"headers\":"
       "{\"User-Agent\":[\"x\"]}},\"status\":404}"},
      {"ltsv", "status:404\turi:/a\tvhost:h\ttime:[10/Oct/2000:13:55:36 -0700]"},
      {"zeek", "1320279566.452687\tC\t192.0.2.1\tGET\th\t/a\t404"},
  };
  std::vector<LineParser> Parsers;
  for (const auto& O : Others) {
    LogFormat Other;
    ASSERT_TRUE(ParseFormatName(O.first.c_str(), &Other)) << O.first;
    Parsers.emplace_back(Other, false);
  }
  const std::string ZeekFields = "#fields\tts\tuid\tid.orig_h\tmethod\thost\turi\tstatus_code";
  Before = Allocations.load();
  ParsedRecord R;
  RecordDetails D;
  const char* Reason;
  Parsers.back().Parse(ZeekFields.data(), ZeekFields.size(), &R, &Reason);
  for (size_t I = 0; I < Others.size(); ++I) {
    const std::string& L = Others[I].second;
    EXPECT_EQ(LineKind::Record, Parsers[I].Parse(L.data(), L.size(), &R, &Reason, &D)) << Others[I].first;
    EXPECT_EQ(404, R.Status) << Others[I].first;
    DetectFormat(L.data(), L.size());
  }
  EXPECT_EQ(0, Allocations.load() - Before);
}

class W3CParserTest : public ::testing::Test {
 protected:
  // Feeds the lines in order to one parser, as one stream, and describes each result.
  std::vector<std::string> Run(const std::vector<std::string>& Lines, bool StripQuery) {
    LineParser P(LogFormat::W3C, StripQuery);
    std::vector<std::string> Out;
    for (const std::string& L : Lines) Out.push_back(Parse(P, L));
    return Out;
  }
};

TEST_F(W3CParserTest, FollowsTheLatestFieldsLine) {
  const std::vector<std::string> Lines = {
      "#Software: Microsoft Internet Information Services 7.0\r",
      "2009-11-07 01:15:45 GET /early - 404",
      "#Version: 1.0\r",
      "#Date: 2009-11-07 01:15:45\r",
      "#Fields: date time s-sitename cs-method cs-uri-stem cs-uri-query sc-status sc-bytes\r",
      "2009-11-07 01:15:45 W3SVC20 GET /a.aspx id=3&x=4 404 1424\r",
      "2009-11-07 01:15:46 W3SVC20 GET /b.htm - 200 10\r",
      "2009-11-07 01:15:47 W3SVC20 GET /c x=1 - 10",
      "2009-11-07 01:15:48 W3SVC20 GET /d - 20x 10",
      "2009-11-07 01:15:48 W3SVC20 GET /d - 2000 10",
      "2009-11-07 01:15:49 W3SVC20 GET /e -",
      "2009-11-07 01:15:49 W3SVC20 GET /e - 500",
      "\r",
      "",
      "#Software: Microsoft Internet Information Services 7.0\r",
      "#Fields: date sc-status time cs-uri-stem\r",
      "2009-11-07 503 01:16:00 /f\r",
      "2009-11-07 01:16:00 W3SVC20 GET /a.aspx id=3 404 1424",
      "#Remark: anything",
      "#Fields: date time cs-uri-stem",
      "2009-11-07 01:17:00 /g",
      "#Fields: date sc-status",
      "2009-11-07 404",
      "#fields: DATE CS-URI-STEM SC-STATUS CS-URI-QUERY",
      "2009-11-07 /h 301 a=b",
  };
  const std::vector<std::string> Whole = {
      "directive",
      "malformed: no #Fields: line",
      "directive",
      "directive",
      "directive",
      "404 /a.aspx ?id=3&x=4",
      "200 /b.htm",
      "0 /c ?x=1",
      "malformed: bad status",
      "malformed: bad status",
      "malformed: too few fields",
      "500 /e",
      "blank",
      "blank",
      "directive",
      "directive",
      "503 /f",
      "malformed: bad status",
      "directive",
      "directive",
      "malformed: no sc-status column",
      "directive",
      "malformed: no cs-uri-stem column",
      "directive",
      "301 /h ?a=b",
  };
  EXPECT_EQ(Whole, Run(Lines, false));

  std::vector<std::string> Stripped = Whole;
  Stripped[5] = "404 /a.aspx";
  Stripped[7] = "0 /c";
  Stripped[24] = "301 /h";
  EXPECT_EQ(Stripped, Run(Lines, true));
}

TEST_F(W3CParserTest, FieldsAreSeparatedBySingleBlanks) {
  EXPECT_EQ((std::vector<std::string>{"directive", "404 ", "404 /x ?", "malformed: bad status", "404 /x\t1 ?q",
                                      "404 /y ?-x"}),
            Run({"#Fields:  cs-uri-stem\tcs-uri-query sc-status", " - 404", "/x  404", "/x q  404", "/x\t1 q 404",
                 "/y -x 404"},
                false));
}

TEST_F(W3CParserTest, ByteOrderMarkDoesNotHideTheFirstDirective) {
  EXPECT_EQ((std::vector<std::string>{"directive", "directive", "404 /b"}),
            Run({"\xEF\xBB\xBF#Software: IIS", "#Fields: cs-uri-stem sc-status", "/b 404"}, false));
}

TEST_F(W3CParserTest, ColumnsSnapshotStartsAWorkerMidFile) {
  LineParser Reader(LogFormat::W3C, false);
  std::string Fields = "#Fields: date cs-uri-stem cs-uri-query sc-status";
  ParsedRecord R;
  ASSERT_EQ(LineKind::Directive, Reader.Parse(Fields.data(), Fields.size(), &R, nullptr));
  ASSERT_TRUE(W3CColumns::IsFieldsDirective(Fields.data(), Fields.size()));
  W3CColumns Direct = W3CColumns::FromFieldsDirective(Fields.data(), Fields.size());
  EXPECT_EQ(1, Direct.Stem);
  EXPECT_EQ(2, Direct.Query);
  EXPECT_EQ(3, Direct.Status);
  EXPECT_EQ(4, Direct.Needed);

  LineParser Worker(LogFormat::W3C, false);
  EXPECT_EQ("malformed: no #Fields: line", Parse(Worker, "2009-11-07 /w q 404"));
  Worker.SetColumns(Reader.GetColumns());
  EXPECT_EQ("404 /w ?q", Parse(Worker, "2009-11-07 /w q 404"));
  LineParser Copy = Reader;
  EXPECT_EQ("500 /c", Parse(Copy, "2009-11-07 /c - 500"));
  EXPECT_FALSE(W3CColumns::IsFieldsDirective("#Field: x", 9));
}

// Content the parser does not read itself, handed over cut at any byte, leaves the parser as
// reading it line by line would: the latest #Fields: line counts, behind a byte-order mark too,
// and a cut inside a directive loses nothing.
TEST_F(W3CParserTest, FollowerCutAnywhereLeavesTheColumnsOfTheLatestDirective) {
  const std::string Skipped =
      "\xEF\xBB\xBF#Fields: date cs-uri-stem sc-status\r\n2009-11-07 /a 404\n\n"
      "#Remark: x\n\xEF\xBB\xBF#Fields: sc-status cs-uri-stem\n500 /b\n";
  for (std::size_t Cut = 0; Cut <= Skipped.size(); ++Cut) {
    SCOPED_TRACE("cut at " + std::to_string(Cut));
    LineFollower Follower(LineParser(LogFormat::W3C, false));
    Follower.Add(Skipped.data(), Cut);
    Follower.Add(Skipped.data() + Cut, Skipped.size() - Cut);
    EXPECT_EQ(6u, Follower.GetLines());
    LineParser After = Follower.GetParser();
    EXPECT_EQ("410 /c", Parse(After, "410 /c"));
  }
  // A prefix that ends inside a directive: what follows it is a line of its own.
  const std::string Head = "#Fields: cs-uri-stem sc-status";
  LineFollower Follower(LineParser(LogFormat::W3C, false));
  Follower.Add(Head.data(), 10);
  Follower.Add(Head.data() + 10, Head.size() - 10);
  Follower.EndLine();
  EXPECT_EQ(0u, Follower.GetLines());
  LineParser After = Follower.GetParser();
  EXPECT_EQ("404 /d", Parse(After, "/d 404"));
  // The Common family needs no lines in order; line ends are still counted.
  LineFollower Common(LineParser(LogFormat::Combined, false));
  Common.Add(Skipped.data(), Skipped.size());
  EXPECT_EQ(6u, Common.GetLines());
  EXPECT_FALSE(Common.GetParser().NeedsLinesInOrder());
}

TEST(LogFormatTest, NamesRoundTripAndAliasesParse) {
  for (LogFormat F : {LogFormat::Auto, LogFormat::Common, LogFormat::Combined, LogFormat::VhostCommon,
                      LogFormat::VhostCombined, LogFormat::W3C}) {
    LogFormat Back = LogFormat::Unknown;
    EXPECT_TRUE(ParseFormatName(FormatName(F), &Back)) << FormatName(F);
    EXPECT_EQ(F, Back) << FormatName(F);
  }
  const std::vector<std::pair<const char*, LogFormat>> Aliases = {{"CLF", LogFormat::Common},
                                                                  {"Vhost", LogFormat::VhostCombined},
                                                                  {"W3C", LogFormat::W3C},
                                                                  {"VHOST-Common", LogFormat::VhostCommon},
                                                                  {"AUTO", LogFormat::Auto}};
  for (const auto& A : Aliases) {
    LogFormat F = LogFormat::Unknown;
    EXPECT_TRUE(ParseFormatName(A.first, &F)) << A.first;
    EXPECT_EQ(A.second, F) << A.first;
  }
  for (const char* Bad :
       std::initializer_list<const char*>{"", "comm", "commonx", "vhost_combined", "unknown", " w3c", nullptr}) {
    LogFormat F = LogFormat::W3C;
    EXPECT_FALSE(ParseFormatName(Bad, &F)) << (Bad ? Bad : "null");
    EXPECT_EQ(LogFormat::W3C, F);
  }
  EXPECT_STREQ("unknown", FormatName(LogFormat::Unknown));
}

std::string Repeat(const std::string& Line, int N) {
  std::string S;
  for (int I = 0; I < N; ++I) S += Line + "\n";
  return S;
}

TEST(LogFormatTest, DetectsEachShape) {
  const std::string Common = "1.2.3.4 - - " + Time + " \"GET / HTTP/1.1\" 404 1";
  const std::string Combined = Common + " \"-\" \"Mozilla/5.0 (X11)\"";
  const std::string VhostCommon = "example.com:80 " + Common;
  const std::string VhostCombined = "example.com " + Combined;
  const std::string Garbage = "this is not a log line";
  const std::string W3C = "#Software: IIS\r\n#Fields: date cs-uri-stem sc-status\r\n2009-11-07 / 404\r\n";
  const struct {
    const char* What;
    std::string Data;
    LogFormat Expected;
  } Cases[] = {
      {"common", Repeat(Common, 3), LogFormat::Common},
      {"common, CRLF", Repeat(Common + "\r", 3), LogFormat::Common},
      {"combined", Repeat(Combined, 3), LogFormat::Combined},
      {"combined with extra fields", Repeat(Combined + " \"-\" 0.003", 3), LogFormat::Combined},
      {"vhost common", Repeat(VhostCommon, 3), LogFormat::VhostCommon},
      {"vhost combined", Repeat(VhostCombined, 3), LogFormat::VhostCombined},
      {"empty vhost", Repeat(" " + Combined, 3), LogFormat::VhostCombined},
      {"IPv6 host", Repeat("::1 - - " + Time + " \"-\" 408 -", 2), LogFormat::Common},
      {"bracketed IPv6 vhost", Repeat("[2001:db8::1]:80 " + Combined, 2), LogFormat::VhostCombined},
      {"w3c", W3C, LogFormat::W3C},
      {"w3c after blank lines", "\n  \r\n" + W3C, LogFormat::W3C},
      {"w3c with byte-order mark", "\xEF\xBB\xBF" + W3C, LogFormat::W3C},
      {"majority wins", Repeat(Common, 2) + Repeat(Combined, 3) + Repeat(Garbage, 10), LogFormat::Combined},
      {"malformed lines do not vote", Repeat(Garbage, 20) + Combined, LogFormat::Combined},
      {"blank lines are not sampled", Repeat("", 100) + Repeat(Common, 1), LogFormat::Common},
      {"only 64 lines are sampled", Repeat(Common, 64) + Repeat(Combined, 100), LogFormat::Common},
      {"garbage beyond the sample", Repeat(Garbage, 64) + Repeat(Combined, 5), LogFormat::Unknown},
      {"sample cut inside a line", Repeat(Combined, 2) + Combined.substr(0, 60), LogFormat::Combined},
      {"W3C data line without directive", "2009-11-07 / 404\n", LogFormat::Unknown},
      {"garbage", Repeat(Garbage, 5), LogFormat::Unknown},
      {"empty", "", LogFormat::Unknown},
      {"directive after a log line", Combined + "\n#Fields: x\n", LogFormat::Combined},
  };
  for (const auto& C : Cases)
    EXPECT_STREQ(FormatName(C.Expected), FormatName(DetectFormat(C.Data.data(), C.Data.size()))) << C.What;
}

// One row of the table in the shared logs' INDEX.md.
struct IndexRow {
  std::string File;
  std::string Format;
  long Lines = -1;
  long Records = -1;     // W3C only: data lines, when the row says so
  long Directives = -1;  // W3C only
  long Err = -1;
  long Pairs = -1;
};

std::vector<std::string> SplitCells(const std::string& Row) {
  std::vector<std::string> Cells;
  std::stringstream S(Row);
  std::string Cell;
  std::getline(S, Cell, '|');
  while (std::getline(S, Cell, '|')) {
    size_t B = Cell.find_first_not_of(" `");
    size_t E = Cell.find_last_not_of(" `");
    Cells.push_back(B == std::string::npos ? "" : Cell.substr(B, E - B + 1));
  }
  return Cells;
}

std::vector<IndexRow> ReadIndex(const std::string& Path) {
  std::vector<IndexRow> Rows;
  std::ifstream In(Path);
  std::string Line;
  while (std::getline(In, Line)) {
    std::vector<std::string> C = SplitCells(Line);
    if (C.size() < 6 || C[0] == "file" || C[0].find(".log") == std::string::npos) continue;
    IndexRow R;
    R.File = C[0];
    R.Format = C[1];
    R.Lines = std::strtol(C[2].c_str(), nullptr, 10);
    if (std::sscanf(C[2].c_str(), "%*d (%ld records, %ld directive", &R.Records, &R.Directives) != 2)
      R.Records = R.Directives = -1;
    R.Err = std::strtol(C[4].c_str(), nullptr, 10);
    R.Pairs = std::strtol(C[5].c_str(), nullptr, 10);
    Rows.push_back(R);
  }
  return Rows;
}

bool ReadAll(const std::string& Path, std::string* Out) {
  gzFile F = gzopen(Path.c_str(), "rb");
  if (!F) return false;
  char Chunk[1 << 16];
  int N;
  while ((N = gzread(F, Chunk, sizeof Chunk)) > 0) Out->append(Chunk, static_cast<size_t>(N));
  bool Ok = N == 0;
  gzclose(F);
  return Ok;
}

std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

TEST(RealLogsTest, CountsMatchTheIndependentFigures) {
  const std::string Dir = LOGREPORT_SHARED_LOGS;
  std::vector<IndexRow> Rows = ReadIndex(Dir + "/INDEX.md");
  if (Rows.empty()) GTEST_SKIP() << "no shared logs in " << Dir;

  for (const IndexRow& Row : Rows) {
    SCOPED_TRACE(Row.File);
    std::string Data;
    ASSERT_TRUE(ReadAll(Dir + "/" + Row.File, &Data));

    LogFormat F = DetectFormat(Data.data(), Data.size());
    std::string Described = Lower(Row.Format);
    bool IsW3C = Described.find("w3c") != std::string::npos;
    bool IsVhost = Described.find("vhost") != std::string::npos;
    bool IsCombined = Described.find("combined") != std::string::npos;
    LogFormat Expected = IsW3C     ? LogFormat::W3C
                         : IsVhost ? (IsCombined ? LogFormat::VhostCombined : LogFormat::VhostCommon)
                                   : (IsCombined ? LogFormat::Combined : LogFormat::Common);
    EXPECT_STREQ(FormatName(Expected), FormatName(F));

    LineParser Parser(F, false);
    long Lines = 0, Records = 0, Directives = 0, Blanks = 0, Err = 0;
    std::set<std::pair<int, std::string>> Pairs;
    for (size_t P = 0; P < Data.size();) {
      const char* Line = Data.data() + P;
      const char* NewLine = static_cast<const char*>(std::memchr(Line, '\n', Data.size() - P));
      size_t N = NewLine ? static_cast<size_t>(NewLine - Line) : Data.size() - P;
      P += N + 1;
      ++Lines;
      ParsedRecord R;
      const char* Reason = nullptr;
      switch (Parser.Parse(Line, N, &R, &Reason)) {
        case LineKind::Malformed:
          ADD_FAILURE() << "line " << Lines << ": " << Reason << ": " << std::string(Line, N);
          break;
        case LineKind::Blank: ++Blanks; break;
        case LineKind::Directive: ++Directives; break;
        case LineKind::NotRequest: ADD_FAILURE() << "line " << Lines << " is no request"; break;
        case LineKind::Record: {
          ++Records;
          if (R.Status <= 200) break;
          ++Err;
          std::string URL(R.URL, static_cast<size_t>(R.URLLength));
          if (R.Query) URL += "?" + std::string(R.Query, static_cast<size_t>(R.QueryLength));
          Pairs.emplace(R.Status, URL);
          break;
        }
      }
    }
    EXPECT_EQ(Row.Lines, Lines);
    EXPECT_EQ(0, Blanks);
    if (Row.Records >= 0) {
      EXPECT_EQ(Row.Records, Records);
      EXPECT_EQ(Row.Directives, Directives);
    }
    EXPECT_EQ(Row.Err, Err);
    EXPECT_EQ(Row.Pairs, static_cast<long>(Pairs.size()));
  }
}

}  // namespace

TEST(LogTimeTest, ReadsTheShapesLogsWriteAndRejectsTheRest) {
  struct Case {
    const char* Text;
    bool Ok;
    std::int64_t Seconds;
  };
  const Case kCases[] = {
      {"10/Oct/2000:13:55:36 -0700", true, 971211336},
      {"10/Oct/2000:20:55:36 +0000", true, 971211336},
      {"11/Oct/2000:02:25:36 +0530", true, 971211336},
      {"2000-10-10 20:55:36", true, 971211336},
      {"29/Feb/2024:00:00:00 +0000", true, 1709164800},
      {"01/Jan/1970:00:00:00 +0000", true, 0},
      {"10/Okt/2000:13:55:36 -0700", false, 0},
      {"10/Oct/2000:13:55:36 0700", false, 0},
      {"10/Oct/2000:25:55:36 -0700", false, 0},
      {"2000-13-10 20:55:36", false, 0},
      {"2000-10-10T20:55:36", true, 971211336},
      {"2000-10-10T20:55:36.123456Z", true, 971211336},
      {"2000-10-10T22:55:36+02:00", true, 971211336},
      {"2000-10-10T13:55:36-0700", true, 971211336},
      {"2000-10-10T20:55:36 +02:00", false, 0},
      {"2000-10-10T20:55:36+2", false, 0},
      {"10/Oct/2000:20:55:36.726", true, 971211336},
      {"10/Oct/2000:20:55:36.726 +0000", true, 971211336},
      {"10/Oct/2000:20:55:36 +00:00", false, 0},
      {"971211336", true, 971211336},
      {"971211336.601", true, 971211336},
      {"971211336601", true, 971211336},
      {"971211336601234", true, 971211336},
      {"971211336601234567", true, 971211336},
      {"971211336601.5", false, 0},
      {"9223372036854775808", true, 9223372036},
      {"9999999999999999999", true, 9999999999},
      {"99999999999999999999", false, 0},
      {"97121133x", false, 0},
      {"Tue Oct 10 20:55:36 2000", true, 971211336},
      {"Thu Jan  1 00:00:00 1970", true, 0},
      {"Tue Okt 10 20:55:36 2000", false, 0},
      {"", false, 0},
  };
  for (const Case& C : kCases) {
    std::int64_t T = -1;
    EXPECT_EQ(C.Ok, ParseLogTime(C.Text, static_cast<int>(std::strlen(C.Text)), &T)) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(C.Seconds, T) << C.Text;
    }
  }
}

// The cache reads every text as ParseLogTime does, whatever the text read before it: each row
// is a run of texts read in turn through one cache.
TEST(LogTimeTest, TheLastMinuteRememberedReadsAsParseLogTime) {
  const std::vector<std::vector<std::string>> kRuns = {
      // seconds changing within a minute, then the minute, the hour, the day and the year
      {"10/Oct/2000:13:55:36 -0700", "10/Oct/2000:13:55:37 -0700", "10/Oct/2000:13:55:59 -0700",
       "10/Oct/2000:13:56:00 -0700", "10/Oct/2000:14:00:00 -0700", "11/Oct/2000:00:00:00 -0700",
       "31/Dec/1999:23:59:59 +0000", "01/Jan/2000:00:00:00 +0000"},
      // the same clock in another zone; back to the first
      {"10/Oct/2000:13:55:36 -0700", "10/Oct/2000:13:55:36 +0000", "10/Oct/2000:13:55:36 -0700"},
      // seconds that are no seconds after a good text of the same minute: 60 is a leap second,
      // 61 and letters are not
      {"10/Oct/2000:13:55:36 -0700", "10/Oct/2000:13:55:60 -0700", "10/Oct/2000:13:55:61 -0700",
       "10/Oct/2000:13:55:99 -0700", "10/Oct/2000:13:55:3x -0700", "10/Oct/2000:13:55:x6 -0700",
       "10/Oct/2000:13:55:37 -0700"},
      // a bad text of the same length, then the good one again; a damaged zone, month, separator
      {"10/Oct/2000:13:55:36 -0700", "10/Oct/2000:13:55:36 -07x0", "10/Oct/2000:13:55:36 -0700",
       "10/Okt/2000:13:55:36 -0700", "10/Oct/2000:13:55:37 -0700", "10/Oct/2000 13:55:38 -0700",
       "10/Oct/2000:13:55:39 -0700"},
      // a bad text first: nothing is remembered of it
      {"10/Oct/2000:25:55:36 -0700", "10/Oct/2000:25:55:37 -0700", "10/Oct/2000:13:55:37 -0700"},
      // other lengths: with a fraction, without a zone, one byte longer or shorter
      {"30/Jul/2018:09:03:52.726", "30/Jul/2018:09:03:53.726", "30/Jul/2018:09:03:53.727", "30/Jul/2018:09:03:53",
       "30/Jul/2018:09:03:54", "30/Jul/2018:09:03:54 +000", "30/Jul/2018:09:03:54 +00000"},
      // other forms between texts of the Common form
      {"10/Oct/2000:13:55:36 -0700", "2000-10-10 20:55:37", "971211338", "Tue Oct 10 20:55:39 2000",
       "10/Oct/2000:13:55:40 -0700", ""},
      // longer than a text the cache keeps
      {"10/Oct/2000:13:55:36.123456789012 -0700", "10/Oct/2000:13:55:37.123456789012 -0700"},
  };
  for (const std::vector<std::string>& Run : kRuns) {
    LogTimeCache Cache;
    for (const std::string& Text : Run) {
      SCOPED_TRACE(Text);
      std::int64_t Want = -1, Got = -2;
      const int N = static_cast<int>(Text.size());
      const bool Ok = ParseLogTime(Text.data(), N, &Want);
      ASSERT_EQ(Ok, Cache.Parse(Text.data(), N, &Got));
      if (Ok) {
        EXPECT_EQ(Want, Got);
      }
    }
  }
}

// The Common reader reads each line's time through its parser's cache: a chunk's lines whose
// time changes second, minute and zone, and a damaged time between them, read as one by one.
TEST(LogTimeTest, ACommonParserReadsEveryLinesTimeAsItsOwn) {
  const char* const kTimes[] = {"10/Oct/2000:13:55:36 -0700", "10/Oct/2000:13:55:37 -0700",
                                "10/Oct/2000:13:56:37 -0700", "10/Oct/2000:13:56:37 +0200",
                                "10/Oct/2000:13:56:6x +0200", "10/Oct/2000:13:56:38 +0200",
                                "10/Oct/2000:13:56:38 -0700"};
  LineParser Cached(LogFormat::Combined, false);
  for (const char* Stamp : kTimes) {
    SCOPED_TRACE(Stamp);
    const std::string Line = "192.0.2.1 - - [" + std::string(Stamp) + "] \"GET /a HTTP/1.1\" 404 9 \"-\" \"UA\"";
    LineParser Fresh(LogFormat::Combined, false);
    ParsedRecord R{}, F{};
    RecordDetails D, E;
    ASSERT_EQ(LineKind::Record, Cached.Parse(Line.data(), Line.size(), &R, nullptr, &D));
    ASSERT_EQ(LineKind::Record, Fresh.Parse(Line.data(), Line.size(), &F, nullptr, &E));
    std::int64_t Want = 0;
    const bool Ok = ParseLogTime(Stamp, static_cast<int>(std::strlen(Stamp)), &Want);
    EXPECT_EQ(Ok, D.HasTime);
    EXPECT_EQ(E.HasTime, D.HasTime);
    if (Ok) {
      EXPECT_EQ(Want, D.Time);
      EXPECT_EQ(Want, E.Time);
    }
  }
}

TEST(LogTimeTest, RecordsCarryTheirTimeText) {
  const std::string Common = "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 404 7";
  LineParser P(LogFormat::Combined, false);
  ParsedRecord R;
  ASSERT_EQ(LineKind::Record, P.Parse(Common.data(), Common.size(), &R, nullptr));
  EXPECT_EQ("10/Oct/2000:13:55:36 -0700", std::string(R.Time, static_cast<std::size_t>(R.TimeLength)));

  LineParser W(LogFormat::W3C, false);
  const std::string Fields = "#Fields: date time cs-uri-stem sc-status";
  const std::string Data = "2000-10-10 20:55:36 /a 404";
  ASSERT_EQ(LineKind::Directive, W.Parse(Fields.data(), Fields.size(), &R, nullptr));
  ASSERT_EQ(LineKind::Record, W.Parse(Data.data(), Data.size(), &R, nullptr));
  EXPECT_EQ("2000-10-10 20:55:36", std::string(R.Time, static_cast<std::size_t>(R.TimeLength)));
}

namespace {

// "method|time|referrer|user agent|vhost|client|size", with "-" for an absent field (no text
// field in these cases is "-" itself, since the readers take a logged "-" as absent).
std::string DescribeDetails(const RecordDetails& D) {
  const auto Text = [](const TextSpan& S) { return S.P ? std::string(S.P, static_cast<size_t>(S.N)) : "-"; };
  return Text(D.Method) + "|" + (D.HasTime ? std::to_string(D.Time) : "-") + "|" + Text(D.Referrer) + "|" +
         Text(D.UserAgent) + "|" + Text(D.VirtualHost) + "|" + Text(D.Client) + "|" +
         (D.HasSize ? std::to_string(D.Size) : "-");
}

// 10/Oct/2000:13:55:36 -0700 is 2000-10-10 20:55:36 UTC.
const char kUnix[] = "971211336";

TEST(RecordDetailsTest, EachFormatGivesTheFieldsItHasAndNoOthers) {
  const std::string Head = "192.0.2.1 - frank " + Time + " \"";
  struct Case {
    const char* What;
    LogFormat Format;
    std::vector<std::string> Lines;  // the last one is the record; W3C directives before it
    std::string Expected;
  } Cases[] = {
      {"common", LogFormat::Common, {Head + "GET /a HTTP/1.1\" 404 512"}, "GET|"s + kUnix + "|-|-|-|192.0.2.1|512"},
      {"combined",
       LogFormat::Combined,
       {Head + "POST /a HTTP/1.1\" 404 512 \"http://r.example/p?q\" \"Moz \\\"x\\\"\""},
       "POST|"s + kUnix + "|http://r.example/p?q|Moz \\\"x\\\"|-|192.0.2.1|512"},
      {"combined, '-' and empty",
       LogFormat::Combined,
       {Head + "GET /a HTTP/1.1\" 404 - \"-\" \"\""},
       "GET|"s + kUnix + "|-|-|-|192.0.2.1|-"},
      {"not METHOD TARGET VERSION",
       LogFormat::Combined,
       {Head + "\\x16\\x03\" 400 0 \"-\" \"-\""},
       "-|"s + kUnix + "|-|-|-|192.0.2.1|0"},
      {"vhost with port",
       LogFormat::VhostCombined,
       {"www.example.org:443 " + Head + "GET /a HTTP/1.1\" 404 9 \"-\" \"UA\""},
       "GET|"s + kUnix + "|-|UA|www.example.org|192.0.2.1|9"},
      {"vhost '-'",
       LogFormat::VhostCommon,
       {"- " + Head + "GET /a HTTP/1.1\" 404 9"},
       "GET|"s + kUnix + "|-|-|-|192.0.2.1|9"},
      {"vhost IPv6 with port",
       LogFormat::VhostCommon,
       {"[2001:db8::1]:80 " + Head + "GET /a HTTP/1.1\" 404 9"},
       "GET|"s + kUnix + "|-|-|[2001:db8::1]|192.0.2.1|9"},
      {"not a vhost format: a field in front is no vhost",
       LogFormat::Combined,
       {"www.example.org " + Head + "GET /a HTTP/1.1\" 404 9"},
       "GET|"s + kUnix + "|-|-|-|192.0.2.1|9"},
      {"w3c, every column",
       LogFormat::W3C,
       {"#Fields: date time s-sitename cs-method cs-uri-stem cs-uri-query c-ip cs(User-Agent) cs(Referer) sc-status "
        "sc-bytes cs-host",
        "2023-11-14 00:00:01 W3SVC1 GET /a x=1 203.0.113.9 Mozilla/5.0+(X11) https://r.example/ 404 1234 "
        "www.example.org"},
       "GET|1699920001|https://r.example/|Mozilla/5.0+(X11)|www.example.org|203.0.113.9|1234"},
      {"w3c, s-sitename without cs-host, date and time apart, '-' fields",
       LogFormat::W3C,
       {"#Fields: date s-sitename time cs-uri-stem sc-status cs(Referer) cs(User-Agent) sc-bytes",
        "2023-11-14 W3SVC1 00:00:01 /a 404 - - -"},
       "-|1699920001|-|-|W3SVC1|-|-"},
      {"w3c, line too short for the detail columns",
       LogFormat::W3C,
       {"#Fields: cs-uri-stem sc-status cs(Referer) c-ip", "/a 404"},
       "-|-|-|-|-|-|-"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    LineParser P(C.Format, false);
    ParsedRecord R{};
    RecordDetails D;
    const char* Reason = "";
    LineKind Kind = LineKind::Blank;
    for (const std::string& L : C.Lines) Kind = P.Parse(L.data(), L.size(), &R, &Reason, &D);
    ASSERT_EQ(LineKind::Record, Kind) << Reason;
    EXPECT_EQ(&D, R.Details);
    EXPECT_EQ(C.Expected, DescribeDetails(D));
    if (R.Status == 404) {
      EXPECT_EQ("/a", std::string(R.URL, static_cast<size_t>(R.URLLength))) << "details changed the record";
    }
  }
}

// The Common reader reads the details asked for, each as a parse of every field gives it, and
// leaves the others absent; asking for fields changes nothing of the record itself.
TEST(RecordDetailsTest, CommonReaderReadsOnlyTheFieldsAskedFor) {
  const std::string Line = "www.example.org:443 192.0.2.1 - frank " + Time +
                           " \"POST /a?b HTTP/1.1\" 404 512 \"http://r.example/\" \"Moz \\\"x\\\"\"";
  const std::string Every = "POST|"s + kUnix + "|http://r.example/|Moz \\\"x\\\"|www.example.org|192.0.2.1|512";
  struct Case {
    const char* What;
    unsigned Fields;
    std::string Expected;
  } Cases[] = {
      {"none", 0, "-|-|-|-|-|-|-"},
      {"method", kDetailMethod, "POST|-|-|-|-|-|-"},
      {"time", kDetailTime, "-|"s + kUnix + "|-|-|-|-|-"},
      {"referrer", kDetailReferrer, "-|-|http://r.example/|-|-|-|-"},
      // The user agent follows the referrer, which is read on the way.
      {"user agent", kDetailUserAgent, "-|-|http://r.example/|Moz \\\"x\\\"|-|-|-"},
      // The virtual host stands before the client, which is read on the way.
      {"virtual host", kDetailVirtualHost, "-|-|-|-|www.example.org|192.0.2.1|-"},
      {"client", kDetailClient, "-|-|-|-|www.example.org|192.0.2.1|-"},
      {"size", kDetailSize, "-|-|-|-|-|-|512"},
      {"the default run's: time, referrer, virtual host", kDetailTime | kDetailReferrer | kDetailVirtualHost,
       "-|"s + kUnix + "|http://r.example/|-|www.example.org|192.0.2.1|-"},
      {"every one", kAllDetails, Every},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    LineParser P(LogFormat::VhostCombined, false);
    P.SetDetailFields(C.Fields);
    ParsedRecord R{};
    RecordDetails D;
    ASSERT_EQ(LineKind::Record, P.Parse(Line.data(), Line.size(), &R, nullptr, &D));
    EXPECT_EQ(&D, R.Details);
    EXPECT_EQ(C.Expected, DescribeDetails(D));
    EXPECT_EQ(404, R.Status);
    EXPECT_EQ("/a?b", std::string(R.URL, static_cast<size_t>(R.URLLength)));
    EXPECT_EQ(Time.substr(1, Time.size() - 2), std::string(R.Time, static_cast<size_t>(R.TimeLength)));
  }
}

// Without a place for details none are read, and the record says so.
TEST(RecordDetailsTest, NotAskedForNoneAreRead) {
  LineParser P(LogFormat::Combined, false);
  const std::string Line = "192.0.2.1 - - " + Time + " \"GET /a HTTP/1.1\" 404 9 \"-\" \"UA\"";
  ParsedRecord R{};
  R.Details = reinterpret_cast<const RecordDetails*>(&Line);  // anything but null
  ASSERT_EQ(LineKind::Record, P.Parse(Line.data(), Line.size(), &R, nullptr));
  EXPECT_EQ(nullptr, R.Details);
}

}  // namespace

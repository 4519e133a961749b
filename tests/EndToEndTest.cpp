// Runs the built logreport on small logs written here and checks its exit code, its messages
// and the rows of the report it writes.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "Plugin.h"

using e2e::CountOf;
using e2e::CountsOf;
using e2e::InputRow;
using e2e::ReportRow;
using e2e::RowCounts;
using e2e::RunResult;

namespace {

// Each test writes small logs into its own temporary directory, runs the built program there, and
// compares the exit code, the messages on standard error and the rows parsed back from the HTML
// with counts known beforehand. Short builders make the log lines, and Counts writes the expected
// rows beside them. The fixture's Logreport does the run and leaves the report's text in Html,
// which later checks read until the next run replaces it; Rows does the same and also demands
// success and descending hits. Larger generators make logs long enough for several worker threads,
// whose reports are compared with the one from a single thread.
const char kTime[] = "[10/Oct/2000:13:55:36 -0700]";

// A Common Log Format line.
std::string Common(const std::string& Request, int Status, const std::string& Size = "512") {
  // Request and Size are pasted in as given, so a quote inside Request must arrive already
  // escaped, and "-" can stand for a missing size. Common(Get("/a"), 404) ends in "GET /a
  // HTTP/1.1" 404 512 and a newline, so results can be joined into a log or given a virtual host
  // in front.
  return std::string("192.0.2.1 - - ") + kTime + " \"" + Request + "\" " + std::to_string(Status) + " " + Size + "\n";
}

// A Combined line: a referrer and a user agent after the size, both with characters that a
// careless reader would take for the end of a field.
std::string Combined(const std::string& Request, int Status) {
  // In the log text the inner quotes stand as backslash and quote, so a field ends only at a quote
  // with no backslash before it. The brackets in the referrer and the agent come after the time
  // field has closed.
  return std::string("192.0.2.1 - frank ") + kTime + " \"" + Request + "\" " + std::to_string(Status) +
         " 2326 \"http://ref.example/] \\\"x\\\"\" \"Mozilla/5.0 (X11; [en]) \\\"quoted\\\"\"\n";
}

// The three-part shape matters: for such a request the report shows the middle part alone as the
// URL, while a request with further spaces, such as GET /two words HTTP/1.1, is expected back
// whole.
std::string Get(const std::string& Target) { return "GET " + Target + " HTTP/1.1"; }

// The parameter type is spelled out so that nested braces at the call convert to (status, URL) and
// hits. Building the map keeps the first of two equal keys, so a pair must be listed once with its
// full count; a second entry would be dropped without a word.
RowCounts Counts(std::initializer_list<std::pair<std::pair<int, std::string>, long long> > L) {
  return RowCounts(L.begin(), L.end());
}

// Rows come most hits first.
void ExpectMostHitsFirst(const std::vector<ReportRow>& Rows) {
  // Starting at 1 lets an empty or one-row list pass and keeps i - 1 in range. Equal neighbours
  // are accepted, so the order among ties is not checked here.
  for (std::size_t i = 1; i < Rows.size(); i++) {
    EXPECT_GE(Rows[i - 1].Hits, Rows[i].Hits) << "row " << Rows[i].Rank << " (" << Rows[i].URL << ")";
  }
}

// GoogleTest builds a new fixture object for each test, so the directory and Html are not shared
// between tests. Within one test they persist: a file written once serves all later runs, and Html
// holds the report of the latest Logreport call.
class EndToEnd : public ::testing::Test {
 protected:
  // Runs logreport in the test's directory with Args; a report file named by "-o FILE" in
  // Args, else report.html, is read into Html (empty when none was written).
  RunResult Logreport(std::vector<std::string> Args, const std::string& Input = "") {
    std::string Output = "report.html";
    // Finds the report's name as the program would, the last "-o" winning. The bound i + 1 <
    // size() keeps an empty list from wrapping below zero and skips an "-o" that is the last
    // argument and so has no value. Only the separate form "-o", "FILE" is seen; a test that uses
    // another spelling must read its report itself.
    for (std::size_t i = 0; i + 1 < Args.size(); i++) {
      if (Args[i] == "-o") Output = Args[i + 1];
    }
    const std::string Path = Dir.PathOf(Output);
    // A report left by an earlier run would otherwise pass for this one's, both in Html and in
    // ReportExists. It also means that a test about an existing report surviving a failed run
    // cannot go through this method.
    std::remove(Path.c_str());
    RunResult R = e2e::Run(LOGREPORT_BIN, Args, Input, Dir.GetPath());
    Html = Output == "-" ? R.Out : e2e::ReadFile(Path);
    return R;
  }

  // Runs logreport and expects it to succeed with a report; returns the report's rows.
  std::vector<ReportRow> Rows(const std::vector<std::string>& Args, const std::string& Input = "") {
    // These checks are EXPECT and not ASSERT, since ASSERT returns without a value and this method
    // has to return rows. After a failure the caller therefore still gets a list, possibly empty,
    // and has to check its size before indexing.
    const RunResult R = Logreport(Args, Input);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_FALSE(Html.empty()) << "no report written";
    std::vector<ReportRow> Shown = e2e::ReportRows(Html);
    ExpectMostHitsFirst(Shown);
    return Shown;
  }

  std::string Write(const std::string& Name, const std::string& Bytes) { return Dir.Write(Name, Bytes); }
  // Looks for the default name only; a run given another name after -o needs e2e::FileExists with
  // that name.
  bool ReportExists() const { return e2e::FileExists(Dir.PathOf("report.html")); }

  e2e::TempDir Dir;
  std::string Html;
};

// One log with the arguments that go before its name and what the report must say about it.
// Expected leaves out requests with a status of 200 or below, because PageErrors does not list
// them; Malformed is compared with the summary entry as text.
struct FormatCase {
  const char* Name;
  std::string Log;
  std::vector<std::string> Options;
  const char* FormatShown;  // the Format cell of the inputs table
  RowCounts Expected;
  int Malformed;
};

TEST_F(EndToEnd, ReadsEveryFormat) {
  // Cases without options rely on detection from the content. The first has eleven lines: the 200
  // and the one whose status is "-" give no row, yet neither is malformed, and the other nine give
  // eight rows because /a.html comes twice. In the W3C case a query is joined to its stem with
  // "?", a query of "-" adds nothing, and each later #Fields line changes which column is which.
  // Forcing common turns the leading comment into one malformed line.
  const FormatCase kCases[] = {
      {"common",
       Common(Get("/a.html"), 404) + Common(Get("/a.html"), 404) + Common(Get("/b?x=1&y=2"), 500, "-") +
           Common(Get("/ok"), 200) + Common(Get("/made"), 201) + Common("-", 408, "-") +
           Common("\\x16\\x03\\x01", 400) + Common("GET /two words HTTP/1.1", 400) + Common("OPTIONS * HTTP/1.0", 501) +
           Common("GET /no-version", 404) + "192.0.2.1 - - " + kTime + " \"GET /unknown HTTP/1.1\" - -\n",
       {},
       "common",
       Counts({{{404, "/a.html"}, 2},
               {{500, "/b?x=1&y=2"}, 1},
               {{201, "/made"}, 1},
               {{408, "-"}, 1},
               {{400, "\\x16\\x03\\x01"}, 1},
               {{400, "GET /two words HTTP/1.1"}, 1},
               {{501, "*"}, 1},
               {{404, "/no-version"}, 1}}),
       0},
      {"combined with escaped quotes and brackets",
       Combined(Get("/x"), 403) + Combined(Get("/q\\\"uote"), 404) + Combined(Get("/x"), 403) +
           Combined(Get("/nginx\\x22esc"), 404) + Combined(Get("/fine"), 200),
       {},
       "combined",
       Counts({{{403, "/x"}, 2}, {{404, "/q\\\"uote"}, 1}, {{404, "/nginx\\x22esc"}, 1}}),
       0},
      {"virtual host with a port",
       "www.example.com:443 " + Combined(Get("/v"), 404) + "www.example.com:80 " + Combined(Get("/v"), 404) +
           "other.example:8080 " + Combined(Get("/w"), 500),
       {},
       "vhost-combined",
       Counts({{{404, "/v"}, 2}, {{500, "/w"}, 1}}),
       0},
      {"virtual host without a port, common tail",
       "www.example.com " + Common(Get("/v"), 404) + "www.example.com " + Common(Get("/u"), 503),
       {},
       "vhost-common",
       Counts({{{404, "/v"}, 1}, {{503, "/u"}, 1}}),
       0},
      {"W3C with a #Fields change, CRLF",
       "#Software: Microsoft Internet Information Services 7.0\r\n"
       "#Fields: date time cs-method cs-uri-stem cs-uri-query sc-status time-taken\r\n"
       "2009-11-07 00:00:01 GET /a.aspx id=3 404 15\r\n"
       "2009-11-07 00:00:02 GET /a.aspx - 404 15\r\n"
       "2009-11-07 00:00:03 GET /ok.aspx - 200 15\r\n"
       "#Fields: date time sc-status cs-uri-query s-ip cs-uri-stem\r\n"
       "2009-11-07 00:00:04 500 q=1 10.0.0.1 /b.aspx\r\n"
       "2009-11-07 00:00:05 404 id=3 10.0.0.1 /a.aspx\r\n"
       "#Fields: time cs-uri-stem sc-status\r\n"
       "00:00:06 /c.aspx 302\r\n",
       {},
       "w3c",
       Counts({{{404, "/a.aspx?id=3"}, 2}, {{404, "/a.aspx"}, 1}, {{500, "/b.aspx?q=1"}, 1}, {{302, "/c.aspx"}, 1}}),
       0},
      // Detection takes a first line starting with '#' for W3C; --format says otherwise.
      {"common forced past a comment line",
       "# exported from the proxy\n" + Common(Get("/f"), 404) + Common(Get("/f"), 404),
       {"--format", "common"},
       "common",
       Counts({{{404, "/f"}, 2}}),
       1},
      {"vhost forced on a plain common log",
       Common(Get("/g"), 410),
       {"--format", "vhost"},
       "vhost-combined",
       Counts({{{410, "/g"}, 1}}),
       0},
  };
  for (const FormatCase& C : kCases) {
    // The trace puts the case's name into each failure below, which would otherwise not tell which
    // round of the loop it came from.
    SCOPED_TRACE(C.Name);
    Write("in.log", C.Log);
    std::vector<std::string> Args = C.Options;
    Args.push_back("in.log");
    const std::vector<ReportRow> Shown = Rows(Args);
    EXPECT_EQ(C.Expected, CountsOf(Shown)) << e2e::DescribeDifferences(C.Expected, CountsOf(Shown));
    const std::vector<std::string> Input = InputRow(Html, "in.log");
    // Ends the test here when the input is not listed, since Input[0] on an empty vector would be
    // undefined.
    ASSERT_FALSE(Input.empty());
    EXPECT_EQ(C.FormatShown, Input[0]);
    EXPECT_EQ(std::to_string(C.Malformed), e2e::SummaryValue(Html, "Malformed lines skipped"));
  }
}

// Lines whose counts are known, a malformed one on line 4.
std::string SmallLog() {
  return Common(Get("/a"), 404) + Common(Get("/a"), 404) + Common(Get("/b"), 500) + "not a record\n" +
         Common(Get("/c?q=1"), 403) + Common(Get("/a"), 404);
}
// The five good lines of SmallLog as three rows, 3 + 1 + 1 hits. Whoever changes one of the two
// functions must change the other.
RowCounts SmallLogCounts() { return Counts({{{404, "/a"}, 3}, {{500, "/b"}, 1}, {{403, "/c?q=1"}, 1}}); }

TEST_F(EndToEnd, ReadsGzipByContentAndStandardInput) {
  const std::string Log = SmallLog();
  // A member boundary in the middle of a line must not show in the content.
  const std::size_t Cut = Log.find("/b") + 1;
  const std::string TwoMembers = e2e::Gzip(Log.substr(0, Cut)) + e2e::Gzip(Log.substr(Cut));
  struct Case {
    const char* Name;  // file name, or "-" for standard input
    std::string Bytes;
    bool Compressed;
  };
  // Two names contradict their content on purpose: gzip data under .log and plain text under .gz.
  // They pass only if the bytes, and not the extension, decide whether to decompress. Standard
  // input has no name to go by at all.
  const Case kCases[] = {
      {"plain.log", Log, false},
      {"one.log.gz", e2e::Gzip(Log), true},
      {"no-extension.log", e2e::Gzip(Log), true},
      {"plain-named.gz", Log, false},
      {"two-members.gz", TwoMembers, true},
      {"-", Log, false},
      {"-", e2e::Gzip(Log), true},
      {"-", TwoMembers, true},
  };
  for (const Case& C : kCases) {
    const bool Stdin = std::string(C.Name) == "-";
    SCOPED_TRACE(std::string(C.Name) + (C.Compressed ? " (gzip)" : ""));
    if (!Stdin) Write(C.Name, C.Bytes);
    const RunResult R = Logreport({C.Name}, Stdin ? C.Bytes : std::string());
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_EQ(SmallLogCounts(), CountsOf(e2e::ReportRows(Html)));
    // The report and the messages call standard input by this phrase and not by "-", so the same
    // text serves for the message and for the inputs table.
    const std::string Shown = Stdin ? "standard input" : C.Name;
    EXPECT_NE(std::string::npos, R.Err.find(Shown + ":4: skipped a malformed line")) << R.Err;
    const std::vector<std::string> Input = InputRow(Html, Shown);
    ASSERT_EQ(4u, Input.size());
    EXPECT_EQ(C.Compressed ? "common, gzip" : "common", Input[0]);
    // Log.size() is the length before compression, so for gzip input the Bytes cell must count the
    // content and not the compressed file.
    EXPECT_EQ(e2e::Grouped(Log.size()), Input[1]) << "content bytes";
    // The malformed line counts as read as well, hence 6 and not 5.
    EXPECT_EQ("6", Input[2]);
  }
}

TEST_F(EndToEnd, CountsSeveralFilesInTheOrderGiven) {
  Write("a.log", Common(Get("/same"), 404) + Common(Get("/a"), 500));
  Write("b.log",
        "#Fields: date time cs-uri-stem cs-uri-query sc-status\n"
        "2009-11-07 00:00:01 /same - 404\n"
        "2009-11-07 00:00:02 /b\n"
        "2009-11-07 00:00:03 /b x=1 503\n");
  // The record stands between two junk lines, so the first line of the file cannot tell its format
  // and a later one has to.
  Write("c.log.gz", e2e::Gzip("junk\n" + Common(Get("/same"), 404) + "more junk\n"));
  // The order given is neither that of writing nor the alphabetical one, so the check of the
  // inputs table shows that the program keeps the order of its arguments.
  const RunResult R = Logreport({"c.log.gz", "a.log", "b.log"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ(Counts({{{404, "/same"}, 3}, {{500, "/a"}, 1}, {{503, "/b?x=1"}, 1}}), CountsOf(e2e::ReportRows(Html)));
  EXPECT_EQ((std::vector<std::string>{"c.log.gz", "a.log", "b.log"}), e2e::InputNames(Html));
  // Line numbers start again in every file.
  EXPECT_NE(std::string::npos, R.Err.find("c.log.gz:1: skipped a malformed line")) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("c.log.gz:3: skipped a malformed line")) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("b.log:3: skipped a malformed line (too few fields)")) << R.Err;
  EXPECT_EQ("3", e2e::SummaryValue(Html, "Malformed lines skipped"));
  // 3 lines in c.log.gz, 2 in a.log and 4 in b.log, with the malformed ones and the #Fields line
  // included.
  EXPECT_EQ("9", e2e::SummaryValue(Html, "Lines read"));
  EXPECT_EQ("w3c", InputRow(Html, "b.log").at(0));
}

// Five (status, URL) pairs with 5, 4, 3, 2 and 1 hits.
std::string RankedLog() {
  std::string Log;
  for (int Page = 1; Page <= 5; Page++) {
    // Page p is hit for Hit from p to 5, that is 6 - p times: /p1 five times, /p5 once. All counts
    // differ, so the order of the rows is fully determined.
    for (int Hit = Page; Hit <= 5; Hit++) Log += Common(Get("/p" + std::to_string(Page)), 404);
  }
  return Log;
}

TEST_F(EndToEnd, LaterSettingsWin) {
  Write("in.log", RankedLog());
  Write("one.conf", "# the shortest list\n\nMaxListLength = 1\n");
  Write("two.conf", "  MaxListLength=2  \r\n");
  Write("quoted.conf", "MaxListLength = \"3\"\n");
  struct Case {
    std::vector<std::string> Args;
    std::size_t Shown;
  };
  // The log has five rows, so the number shown tells which of the limits 1 to 4 took effect. The
  // first three cases also cover how a settings file may be written: with a comment and a blank
  // line, with spaces and CRLF, and with a quoted value.
  const Case kCases[] = {
      {{"-c", "one.conf"}, 1},
      {{"-c", "two.conf"}, 2},
      {{"-c", "quoted.conf"}, 3},
      {{"-c", "one.conf", "-c", "two.conf"}, 2},
      {{"-c", "two.conf", "-c", "one.conf"}, 1},
      {{"-c", "one.conf", "--set", "MaxListLength=3"}, 3},
      // --set applies after every settings file, wherever it stands.
      {{"--set", "MaxListLength=3", "-c", "one.conf"}, 3},
      {{"--set", "MaxListLength=3", "--set", "MaxListLength=4"}, 4},
  };
  for (const Case& C : kCases) {
    std::string Trace;
    for (const std::string& A : C.Args) Trace += A + " ";
    SCOPED_TRACE(Trace);
    std::vector<std::string> Args = C.Args;
    Args.push_back("in.log");
    const std::vector<ReportRow> Shown = Rows(Args);
    // Must be an ASSERT, because Shown[0] is read next. Whatever the limit, the row with most hits
    // has to survive it, so /p1 with 5 hits stands first in each case.
    ASSERT_EQ(C.Shown, Shown.size());
    EXPECT_EQ("/p1", Shown[0].URL);
    EXPECT_EQ(5, Shown[0].Hits);
  }
}

TEST_F(EndToEnd, BadSettingsStopWithFileAndLine) {
  Write("in.log", RankedLog());
  struct Case {
    const char* Content;
    const char* Message;
  };
  const Case kCases[] = {
      {"MaxListLength = 3\nnonsense\n", "bad.conf:2: expected NAME = VALUE"},
      {"# comment\n\n= 3\n", "bad.conf:3: missing setting name"},
      {"MaxListLength = 3\r\n9lives = 3\r\n", "bad.conf:2: bad setting name '9lives'"},
      {"Filter = \"status:5xx\n", "bad.conf:1: unterminated quoted value"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Content);
    Write("bad.conf", C.Content);
    const RunResult R = Logreport({"-c", "bad.conf", "in.log"});
    EXPECT_EQ(1, R.ExitCode);
    EXPECT_NE(std::string::npos, R.Err.find(C.Message)) << R.Err;
    EXPECT_FALSE(ReportExists());
  }
  // A file that cannot be opened has no line to name, so its message carries only the file name; a
  // bad --set carries its own text in place of a file and line.
  RunResult R = Logreport({"-c", "absent.conf", "in.log"});
  EXPECT_EQ(1, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Err.find("absent.conf: cannot open settings file")) << R.Err;
  R = Logreport({"--set", "NoEquals", "in.log"});
  EXPECT_EQ(1, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Err.find("--set NoEquals: expected NAME = VALUE")) << R.Err;
  EXPECT_FALSE(ReportExists());
}

TEST_F(EndToEnd, FilterSelectsRecords) {
  // Eight requests chosen so that neighbouring filters differ: /health and /healthz for a trailing
  // star, /index with two statuses, and /api/x once with 404 and once with 200. The 200 appears in
  // no expected set, since PageErrors shows only statuses above 200, even where status:<400 lets
  // it through.
  Write("in.log", Common(Get("/api/x"), 404) + Common(Get("/api/y?z=1"), 500) + Common(Get("/health"), 503) +
                      Common(Get("/healthz"), 503) + Common(Get("/index"), 301) + Common(Get("/gone"), 410) +
                      Common(Get("/index"), 201) + Common(Get("/api/x"), 200));
  struct Case {
    const char* Filter;
    RowCounts Expected;
  };
  // Terms separated by blanks or tabs must all hold, and a leading "-" turns one round. So
  // "status:5xx -url:/health*" starts from three requests and keeps /api/y?z=1 alone. A filter
  // that matches nothing is no error: the run succeeds with an empty table.
  const Case kCases[] = {
      {"status:5xx", Counts({{{500, "/api/y?z=1"}, 1}, {{503, "/health"}, 1}, {{503, "/healthz"}, 1}})},
      {"status:400-499", Counts({{{404, "/api/x"}, 1}, {{410, "/gone"}, 1}})},
      {"status:404", Counts({{{404, "/api/x"}, 1}})},
      {"status:41x", Counts({{{410, "/gone"}, 1}})},
      {"status:>=500", Counts({{{500, "/api/y?z=1"}, 1}, {{503, "/health"}, 1}, {{503, "/healthz"}, 1}})},
      {"status:<400", Counts({{{301, "/index"}, 1}, {{201, "/index"}, 1}})},
      {"url:/api/*", Counts({{{404, "/api/x"}, 1}, {{500, "/api/y?z=1"}, 1}})},
      {"url:*z=1", Counts({{{500, "/api/y?z=1"}, 1}})},
      {"-url:/health*", Counts({{{404, "/api/x"}, 1},
                                {{500, "/api/y?z=1"}, 1},
                                {{301, "/index"}, 1},
                                {{410, "/gone"}, 1},
                                {{201, "/index"}, 1}})},
      {"-status:2xx -status:3xx -status:4xx",
       Counts({{{500, "/api/y?z=1"}, 1}, {{503, "/health"}, 1}, {{503, "/healthz"}, 1}})},
      {"status:5xx -url:/health*", Counts({{{500, "/api/y?z=1"}, 1}})},
      {"  status:4xx\turl:/api/*  ", Counts({{{404, "/api/x"}, 1}})},
      {"url:/nothing", RowCounts()},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Filter);
    const std::vector<ReportRow> Shown = Rows({"--set", std::string("Filter=") + C.Filter, "in.log"});
    EXPECT_EQ(C.Expected, CountsOf(Shown)) << e2e::DescribeDifferences(C.Expected, CountsOf(Shown));
  }
  // From a settings file, quoted, and replaced by a later --set.
  Write("filter.conf", "Filter = \"url:/api/* status:5xx\"\n");
  EXPECT_EQ(Counts({{{500, "/api/y?z=1"}, 1}}), CountsOf(Rows({"-c", "filter.conf", "in.log"})));
  // The later filter takes the place of the earlier one and is not added to it. Joined, status:5xx
  // and status:404 could never both hold and no row would be left, whereas /api/x is expected.
  EXPECT_EQ(Counts({{{404, "/api/x"}, 1}}),
            CountsOf(Rows({"-c", "filter.conf", "--set", "Filter=status:404", "in.log"})));
}

TEST_F(EndToEnd, BadFilterIsAUsageError) {
  Write("in.log", RankedLog());
  // Covers a malformed class, a word for a number, a range whose start is above its end, empty
  // values, an unknown field, a bare number and a lone "-". Each filter is a single term, so the
  // message must quote it exactly as given.
  const char* const kFilters[] = {"status:9x", "status:abc", "status:500-400", "url:", "host:example.com",
                                  "404",       "-",          "status:"};
  for (const char* F : kFilters) {
    SCOPED_TRACE(F);
    const RunResult R = Logreport({"--set", std::string("Filter=") + F, "in.log"});
    EXPECT_EQ(1, R.ExitCode);
    EXPECT_NE(std::string::npos, R.Err.find(std::string("setting Filter: bad filter term '") + F + "'")) << R.Err;
    EXPECT_FALSE(ReportExists());
  }
}

TEST_F(EndToEnd, MalformedLinesAreSkippedCountedAndShown) {
  // Line numbers of the malformed lines and why each is malformed.
  std::string Log;
  // Pairs of the line's number in the log and the reason expected for it, filled while the log is
  // built so that the two cannot drift apart.
  std::vector<std::pair<int, std::string> > Bad;
  const std::string kBadLines[] = {
      "no time at all",
      std::string("h - - ") + kTime + " \"GET /open HTTP/1.1 404 1",
      std::string("h - - ") + kTime + " \"GET /s HTTP/1.1\" 40 1",
      std::string("h - - ") + kTime + " \"GET /s HTTP/1.1\" 404 12k",
      std::string("h - - ") + kTime + " \"GET /s HTTP/1.1\" 404",
      "[unclosed",
      "",
      "\t \r",
      "junk again",
  };
  // Runs parallel to kBadLines, index by index, so an entry added to one needs its partner in the
  // other. A null reason marks a line of white space only: it counts as read but is not malformed.
  const char* const kReasons[] = {"no [time] field", "unterminated request", "bad status", "bad size",
                                  "no size",         "no [time] field",      nullptr,      nullptr,
                                  "no [time] field"};
  int Line = 0;
  int Malformed = 0;
  for (std::size_t i = 0; i < sizeof kBadLines / sizeof kBadLines[0]; i++) {
    Log += Common(Get("/good"), 404);
    Line++;
    Log += kBadLines[i] + "\n";
    Line++;
    if (kReasons[i] != nullptr) {
      Bad.emplace_back(Line, kReasons[i]);
      Malformed++;
    }
  }
  Write("m.log", Log);
  // The notes must carry the same line numbers and stop at the same five whether one thread reads
  // the log or four do.
  for (const char* Threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("--threads ") + Threads);
    const RunResult R = Logreport({"--threads", Threads, "m.log"});
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_EQ(Counts({{{404, "/good"}, 9}}), CountsOf(e2e::ReportRows(Html)));
    EXPECT_EQ(std::to_string(Malformed), e2e::SummaryValue(Html, "Malformed lines skipped"));
    EXPECT_EQ(std::to_string(Line), e2e::SummaryValue(Html, "Lines read"));
    // The first five are shown with their place and reason, then the total.
    for (std::size_t i = 0; i < Bad.size(); i++) {
      const std::string Note = "m.log:" + std::to_string(Bad[i].first) + ": skipped a malformed line (" +
                               Bad[i].second + ")";
      EXPECT_EQ(i < 5 ? 1 : 0, CountOf(R.Err, Note)) << R.Err;
    }
    // The closing total reads "malformed lines skipped", which does not contain this phrase, so it
    // is not counted among the five.
    EXPECT_EQ(5, CountOf(R.Err, "skipped a malformed line")) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("m.log: " + std::to_string(Malformed) + " malformed lines skipped in all"))
        << R.Err;
    EXPECT_NE(std::string::npos, InputRow(Html, "m.log").at(3).find(std::to_string(Malformed) + " malformed"));
  }
}

TEST_F(EndToEnd, FileWithoutARecordIsAnErrorOthersStillCount) {
  Write("junk.log", "this is\nnot a log\n");
  Write("good.log", SmallLog());
  // Exit code 2 and a usable report go together here: one input failed, the other was still
  // counted. Rows could not be used, because it expects code 0.
  RunResult R = Logreport({"junk.log", "good.log"});
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_NE(
      std::string::npos,
      R.Err.find("junk.log: no line is an access-log record (tried common, combined, vhost-common, vhost-combined, "
                 "cloudfront, w3c, zeek, alb,"))
      << R.Err;
  EXPECT_EQ(SmallLogCounts(), CountsOf(e2e::ReportRows(Html)));
  EXPECT_EQ((std::vector<std::string>{"junk.log", "good.log"}), e2e::InputNames(Html));
  const std::vector<std::string> Junk = InputRow(Html, "junk.log");
  ASSERT_EQ(4u, Junk.size());
  // A find result of 0 means that the cell starts with the text. That is what tells the two fates
  // apart, since "not counted" also contains "counted", but at position 4.
  EXPECT_EQ(0u, Junk[3].find("not counted")) << Junk[3];
  EXPECT_EQ(0u, InputRow(Html, "good.log").at(3).find("counted"));

  // With the format given, the message names only that one.
  R = Logreport({"--format", "w3c", "good.log"});
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Err.find("good.log: no line is an access-log record (read as w3c")) << R.Err;
  EXPECT_EQ(std::string::npos, R.Err.find("tried common")) << R.Err;
}

TEST_F(EndToEnd, EmptyInputIsNoError) {
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  // Nothing at all, white space only, a gzip member with no content, and empty standard input. No
  // line here is a failed record, so unlike the junk file above these must end with code 0 and
  // write a report with an empty table.
  const Case kCases[] = {{"empty.log", ""}, {"blank.log", "\n\r\n  \n"}, {"empty.gz", e2e::Gzip("")}, {"-", ""}};
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    if (std::string(C.Name) != "-") Write(C.Name, C.Bytes);
    const std::vector<ReportRow> Shown = Rows({C.Name});
    EXPECT_TRUE(Shown.empty());
    EXPECT_EQ("0", e2e::SummaryValue(Html, "Malformed lines skipped"));
    EXPECT_EQ("0", e2e::SummaryValue(Html, "Requests"));
  }
}

TEST_F(EndToEnd, StripQueryCountsURLsWithoutTheirQuery) {
  Write("c.log", Common(Get("/a?x=1"), 404) + Common(Get("/a?y=2"), 404) + Common(Get("/a"), 404) +
                     Common(Get("/b?"), 500) + Common("GET /two words?q HTTP/1.1", 400));
  Write("w.log",
        "#Fields: date time cs-uri-stem cs-uri-query sc-status\r\n"
        "2009-11-07 00:00:01 /w q=1 404\r\n"
        "2009-11-07 00:00:02 /w q=2 404\r\n"
        "2009-11-07 00:00:03 /w - 404\r\n");
  struct Case {
    const char* File;
    bool Strip;
    RowCounts Expected;
  };
  // Stripping merges keys that differ only after the "?": the three /a lines become one row with 3
  // hits, and "/b?" loses its bare question mark and becomes /b. In the W3C log the query is a
  // column of its own, and with the option it is not joined to the stem, so /w also gets 3 hits.
  const Case kCases[] = {
      {"c.log", false,
       Counts({{{404, "/a?x=1"}, 1},
               {{404, "/a?y=2"}, 1},
               {{404, "/a"}, 1},
               {{500, "/b?"}, 1},
               {{400, "GET /two words?q HTTP/1.1"}, 1}})},
      // A request that is not METHOD TARGET VERSION keeps its whole text.
      {"c.log", true, Counts({{{404, "/a"}, 3}, {{500, "/b"}, 1}, {{400, "GET /two words?q HTTP/1.1"}, 1}})},
      {"w.log", false, Counts({{{404, "/w?q=1"}, 1}, {{404, "/w?q=2"}, 1}, {{404, "/w"}, 1}})},
      {"w.log", true, Counts({{{404, "/w"}, 3}})},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(std::string(C.File) + (C.Strip ? " --strip-query" : ""));
    std::vector<std::string> Args;
    if (C.Strip) Args.push_back("--strip-query");
    Args.push_back(C.File);
    EXPECT_EQ(C.Expected, CountsOf(Rows(Args)));
  }
}

TEST_F(EndToEnd, ReportOnStandardOutputIsTheDocumentAlone) {
  Write("in.log", SmallLog());
  const RunResult ToFile = Logreport({"in.log", "-o", "file.html"});
  ASSERT_EQ(0, ToFile.ExitCode) << ToFile.Err;
  // Html is overwritten by the next run, so the file's report has to be copied first.
  const std::string FileReport = Html;
  const RunResult R = Logreport({"in.log", "-o", "-"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ(0u, R.Out.find("<!DOCTYPE html>\n"));
  // "</html>\n" is 8 characters long. With shorter output the subtraction below would wrap round
  // and substr would throw, so the test stops here instead.
  ASSERT_GE(R.Out.size(), 8u);
  EXPECT_EQ("</html>\n", R.Out.substr(R.Out.size() - 8));
  EXPECT_EQ(1, CountOf(R.Out, "<!DOCTYPE"));
  EXPECT_EQ(1, CountOf(R.Out, "</html>"));
  // The two runs happen at different times, so the run time and the date are masked; everything
  // else must match, which shows that the destination does not change the document.
  EXPECT_EQ(e2e::MaskClock(FileReport), e2e::MaskClock(R.Out));
  // The notes went to standard error, and no file was written.
  EXPECT_NE(std::string::npos, R.Err.find("in.log:4: skipped a malformed line")) << R.Err;
  EXPECT_FALSE(ReportExists());
  EXPECT_FALSE(e2e::FileExists(Dir.PathOf("-")));
}

std::uint32_t U32(const std::string& S, std::size_t At) {
  std::uint32_t V = 0;
  // Reads four bytes with the lowest first: 24 00 00 00 in hexadecimal gives 36. The cast to
  // unsigned char keeps bytes from 0x80 up from being sign-extended over the others. The caller
  // has to make sure that At + 4 lies within S.
  for (int i = 3; i >= 0; i--) V = (V << 8) | static_cast<unsigned char>(S[At + static_cast<std::size_t>(i)]);
  return V;
}

void PutU32(std::string* S, std::size_t At, std::uint32_t V) {
  // The inverse of U32, lowest byte first: 0x7FFF0000 is stored as 00 00 FF 7F. It overwrites in
  // place and never grows the string, so At + 4 must already lie within it.
  for (int i = 0; i < 4; i++) (*S)[At + static_cast<std::size_t>(i)] = static_cast<char>((V >> (8 * i)) & 0xFF);
}

std::uint32_t Crc(const std::string& S, std::size_t From, std::size_t Length, std::uint32_t Seed = 0) {
  // zlib's crc32 can go on from an earlier result: passing the checksum of one piece as Seed gives
  // the checksum of both pieces joined. SpoilPluginRecordVersions uses this to step over the
  // checksum field in the middle of a section.
  return static_cast<std::uint32_t>(crc32(Seed, reinterpret_cast<const Bytef*>(S.data() + From),
                                          static_cast<uInt>(Length)));
}

// Gives every plug-in record of a state file (docs/StateFormat.md) a record version that no
// plug-in knows, with the checksums made right again, so that the file is sound but the
// plug-in refuses its record.  False when the file does not have the expected layout.
bool SpoilPluginRecordVersions(std::string* State) {
  // 36 is the 28 bytes before the first section plus the 8 that close the file, the least a file
  // without sections can have. The check makes the read of the section count at offset 12
  // possible.
  if (State->size() < 36) return false;
  const std::uint32_t Sections = U32(*State, 12);
  std::size_t At = 28;
  int Spoilt = 0;
  for (std::uint32_t i = 0; i < Sections; i++) {
    // A section opens with 20 bytes: kind, key length, body length, a word that has to be zero,
    // and the checksum at offset 16. The key follows at offset 20 and the body straight after it.
    // This check comes before the reads of those fields, and the one after them comes before any
    // write.
    if (At + 20 > State->size()) return false;
    const std::uint32_t Kind = U32(*State, At);
    const std::size_t Key = U32(*State, At + 4);
    const std::size_t Body = U32(*State, At + 8);
    if (U32(*State, At + 12) != 0 || At + 20 + Key + Body > State->size()) return false;
    if (Kind == 1 && Body >= 4) {
      // The record's version is the first four bytes of the body, which is why a body shorter than
      // 4 is passed over. The lengths stay the same, so no other offset in the file moves.
      PutU32(State, At + 20 + Key, 0x7FFF0000u);
      // Has to follow the change of the version, which it covers. The inner call sums the
      // section's first 16 bytes and the outer one goes on with key and body, so the checksum's
      // own four bytes at offset 16 are left out.
      PutU32(State, At + 16, Crc(*State, At + 20, Key + Body, Crc(*State, At, 16)));
      Spoilt++;
    }
    At += 20 + Key + Body;
  }
  // After the last section exactly 8 bytes must remain; anything else means that the walk went
  // astray.
  if (At + 8 != State->size()) return false;
  // The closing checksum covers all bytes before itself, the altered sections and their new
  // checksums included, so it can only be computed once the loop is done.
  PutU32(State, At + 4, Crc(*State, 0, At + 4));
  // False when no record was altered, so that the test cannot go on with an unchanged state and
  // pass or fail for the wrong reason.
  return Spoilt > 0;
}

// PPErrors says on standard output that it cannot read its record: with the report there,
// that must go to standard error instead.
TEST_F(EndToEnd, PluginMessagesStayOutOfAReportOnStandardOutput) {
  Write("in.log", SmallLog());
  // Creates the state from a real run, so the record spoilt below has the layout that the program
  // itself writes.
  RunResult R = Logreport({"--state", "errors.state", "in.log"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  std::string State = e2e::ReadFile(Dir.PathOf("errors.state"));
  ASSERT_TRUE(SpoilPluginRecordVersions(&State));
  Write("errors.state", State);

  // No log is named: with a state given, the report is made from the state alone. Whatever rows
  // appeared could therefore only come from the refused record.
  R = Logreport({"--state", "errors.state", "-o", "-"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("cannot be deserialized")) << R.Err;
  EXPECT_EQ(0u, R.Out.find("<!DOCTYPE html>\n"));
  ASSERT_GE(R.Out.size(), 8u);
  EXPECT_EQ("</html>\n", R.Out.substr(R.Out.size() - 8));
  EXPECT_EQ(std::string::npos, R.Out.find("deserialized"));
  // The record was refused, so nothing of it is counted.
  EXPECT_TRUE(e2e::ReportRows(R.Out).empty());
}

TEST_F(EndToEnd, ReportFileIsReplacedWhole) {
  Write("in.log", SmallLog());
  Write("report.html", "old report");
  Write("keep.html", "old report");
  // A run that fails before the report leaves the old one alone.
  RunResult R = e2e::Run(LOGREPORT_BIN, {"--set", "Filter=bogus", "in.log", "-o", "keep.html"}, "", Dir.GetPath());
  EXPECT_EQ(1, R.ExitCode);
  EXPECT_EQ("old report", e2e::ReadFile(Dir.PathOf("keep.html")));
  // The directory sub does not exist, so the report cannot be created. That is code 2, as for an
  // input that fails, and not the 1 of a bad setting.
  R = Logreport({"in.log", "-o", "sub/report.html"});
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Err.find("sub/report.html: cannot write the report")) << R.Err;
  R = Logreport({"in.log", "-o", "keep.html"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ(SmallLogCounts(), CountsOf(e2e::ReportRows(Html)));
  // Nothing but the report and the inputs is left in the directory: no temporary file.
  int Files = 0;
  // A temporary file left by any of the three runs, the failed ones included, would show up here
  // under a fourth name. report.html is still the one written at the start, since no run in this
  // test was sent there.
  for (const auto& E : std::filesystem::directory_iterator(Dir.GetPath())) {
    const std::string Name = E.path().filename().string();
    EXPECT_TRUE(Name == "in.log" || Name == "report.html" || Name == "keep.html") << Name;
    Files++;
  }
  EXPECT_EQ(3, Files);
}

TEST_F(EndToEnd, BadOptionsAreUsageErrors) {
  Write("a.log", SmallLog());
  struct Case {
    std::vector<std::string> Args;
    const char* Message;
  };
  // The same mistake is tried before and after the input name, because options may stand on either
  // side. In "-qz" the letters are separate options, so the message names -z alone; in "-qo" the
  // last letter lacks its value. The layout cases show that a bad format is refused before any log
  // is read, and an empty command line that a log is required.
  const Case kCases[] = {
      {{"--bogus", "a.log"}, "unknown option --bogus"},
      {{"a.log", "--bogus"}, "unknown option --bogus"},
      {{"-z", "a.log"}, "unknown option -z"},
      {{"a.log", "-z"}, "unknown option -z"},
      {{"-qz", "a.log"}, "unknown option -z"},
      {{"a.log", "--strip-query=yes"}, "option --strip-query takes no value"},
      {{"a.log", "-qo"}, "option -o needs a value"},
      {{"a.log", "-o"}, "option -o needs a value"},
      {{"a.log", "--output"}, "option --output needs a value"},
      {{"a.log", "--threads"}, "option --threads needs a value"},
      {{"a.log", "--set"}, "option --set needs a value"},
      {{"a.log", "-c"}, "option -c needs a value"},
      {{"--threads", "0", "a.log"}, "--threads needs a number from 1 to 1024, not '0'"},
      {{"--threads", "many", "a.log"}, "--threads needs a number from 1 to 1024, not 'many'"},
      {{"--format", "xml", "a.log"}, "--format: unknown format 'xml' (use auto, common, combined,"},
      {{"--format", "apache:%h %l %u %t \"%r\" %>s %Z", "a.log"},
       "--format: apache: unknown directive %Z in the layout"},
      {{"--format", "nginx:$remote_addr [$time_local] \"$request\" $stauts", "a.log"},
       "--format: nginx: unknown variable $stauts in the layout"},
      {{"--format", "json:status=code,uri=path,where=site", "a.log"}, "--format: json: unknown field name 'where'"},
      {{"--set", "LogFormat=nginx:$remote_addr $request", "a.log"}, "nginx: the layout has no status"},
      {{}, "no log given"},
      {{"-o", "out.html"}, "no log given"},
      {{"--site", "ftp://example.com/", "a.log"}, "--site needs an http:// or https:// address"},
      {{"--site", "https://example.com/\"><script>x</script>", "a.log"}, "--site needs an http:// or https:// address"},
      {{"--sections", " ,", "a.log"}, "--sections needs one or more section names"},
      {{"--sections", "PageErrors,Nope", "a.log"}, "--sections: no section 'Nope' (the loaded ones are "},
      {{"--set", "Sections=Nope", "a.log"}, "setting Sections: no section 'Nope' (the loaded ones are "},
  };
  for (const Case& C : kCases) {
    std::string Trace;
    for (const std::string& A : C.Args) Trace += A + " ";
    SCOPED_TRACE(Trace);
    const RunResult R = Logreport(C.Args);
    EXPECT_EQ(1, R.ExitCode);
    EXPECT_NE(std::string::npos, R.Err.find(C.Message)) << R.Err;
    // Usage errors belong on standard error alone, so that a caller who redirects standard output
    // gets nothing in the file.
    EXPECT_TRUE(R.Out.empty()) << R.Out;
    EXPECT_FALSE(ReportExists());
    // Needed for the case with "-o out.html", whose report would not be found under the default
    // name.
    EXPECT_FALSE(e2e::FileExists(Dir.PathOf("out.html")));
  }
}

TEST_F(EndToEnd, MissingInputIsAnInputError) {
  Write("good.log", SmallLog());
  RunResult R = Logreport({"absent.log"});
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Err.find("cannot open absent.log: No such file or directory")) << R.Err;

  // The other inputs are still read and reported.
  R = Logreport({"absent.log", "good.log"});
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Err.find("absent.log")) << R.Err;
  EXPECT_EQ(SmallLogCounts(), CountsOf(e2e::ReportRows(Html)));
  const std::vector<std::string> Absent = InputRow(Html, "absent.log");
  ASSERT_EQ(4u, Absent.size());
  EXPECT_EQ(0u, Absent[3].find("not counted")) << Absent[3];
  EXPECT_NE(std::string::npos, Absent[3].find("No such file or directory")) << Absent[3];

  // A directory exists and so passes a plain test for existence, but it cannot be read as a log.
  // Only its name is looked for in the message.
  std::filesystem::create_directory(Dir.PathOf("dir.log"));
  R = Logreport({"dir.log"});
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Err.find("dir.log")) << R.Err;
}

TEST_F(EndToEnd, HelpAndVersion) {
  for (const char* Option : {"--help", "-h"}) {
    SCOPED_TRACE(Option);
    const RunResult R = Logreport({Option});
    EXPECT_EQ(0, R.ExitCode);
    EXPECT_EQ(0u, R.Out.find("Usage: logreport")) << R.Out;
    // Only the presence of each option's name is checked, so the wording of the help can change
    // without touching this test. A new option has to be added here to be covered.
    for (const char* Named :
         {"--format", "--strip-query", "--output", "--site", "--config", "--set", "--threads", "--version"}) {
      EXPECT_NE(std::string::npos, R.Out.find(Named)) << Named;
    }
    EXPECT_TRUE(R.Err.empty()) << R.Err;
    EXPECT_FALSE(ReportExists());
  }
  const RunResult R = Logreport({"--version"});
  EXPECT_EQ(0, R.ExitCode);
  EXPECT_EQ(0u, R.Out.find(std::string("logreport ") + LOGREPORT_VERSION + "\n")) << R.Out;
  // The number comes from the constant this test was compiled with, so a program built with a
  // different interface version fails here.
  EXPECT_NE(std::string::npos,
            R.Out.find("\nplug-in interface version " + std::to_string(kPluginInterfaceVersion) + "\n"))
      << R.Out;
  EXPECT_NE(std::string::npos, R.Out.find("ISA-L 2.")) << R.Out;
#ifdef LOGREPORT_EXPECT_MIMALLOC
  // The macro is set when the test is built, so program and test have to be configured alike for
  // this check to agree.
  EXPECT_NE(std::string::npos, R.Out.find(", mimalloc 2.")) << R.Out;
#else
  EXPECT_NE(std::string::npos, R.Out.find("without mimalloc")) << R.Out;
#endif
  EXPECT_TRUE(R.Err.empty()) << R.Err;
  EXPECT_FALSE(ReportExists());
}

// A log several parse chunks long, with the counts it must give.
struct BigLog {
  // Expected, MalformedLines and Lines are filled in the same loop as Text, so they hold by
  // construction and need no second reader to confirm them.
  std::string Text;
  RowCounts Expected;
  std::vector<int> MalformedLines;
  int Lines = 0;
};

BigLog CombinedBigLog() {
  BigLog B;
  for (int i = 1; i <= 150000; i++) {
    B.Lines++;
    // Lines is raised before this branch, so i is also the line's number. Seven lines are
    // malformed, from 20011 to 140077, far enough apart that their numbers come out right only if
    // the line counts of separate chunks are added up correctly.
    if (i % 20011 == 0) {
      B.Text += "a line that is not a record " + std::to_string(i) + "\n";
      B.MalformedLines.push_back(i);
      continue;
    }
    // The first condition that holds wins: 21 is divisible by 7 and by 3 and gets 500, 22 gets
    // 302, and 23 gets 200 and no expected row.
    const int Status = i % 7 == 0 ? 500 : i % 3 == 0 ? 404 : i % 11 == 0 ? 302 : 200;
    // The product stays below 1.2 thousand million at i = 150000, within a 32-bit int. Since 613
    // is prime, the remainders run through all 613 pages instead of a few; raising the line count
    // or the factor needs the product checked again.
    std::string URL = "/page" + std::to_string((i * 7919) % 613);
    if (i % 5 == 0) URL += "?q=" + std::to_string(i % 3);
    B.Text += "10.0." + std::to_string(i % 250) + ".7 - - [10/Oct/2000:13:55:36 -0700] \"GET " + URL + " HTTP/1.1\" " +
              std::to_string(Status) + " " + std::to_string(i) + " \"http://ref.example/\" \"Agent/" +
              std::to_string(i % 17) + "\"\n";
    if (Status > 200) B.Expected[std::make_pair(Status, URL)]++;
  }
  return B;
}

BigLog W3CBigLog() {
  BigLog B;
  B.Text = "#Software: test\r\n#Fields: date time cs-uri-stem cs-uri-query sc-status\r\n";
  B.Lines = 2;
  for (int i = 1; i <= 260000; i++) {
    // Halfway through, the columns change places and the query column goes. The rows after this
    // line run on for megabytes, so a worker that starts on a later chunk must be told of this
    // directive, or it would read the status from the wrong column.
    if (i == 130001) {
      B.Text += "#Fields: date time sc-status s-ip cs-uri-stem\r\n";
      B.Lines++;
    }
    B.Lines++;
    const int Status = i % 3 == 0 ? 404 : i % 13 == 0 ? 503 : 200;
    const std::string Stem = "/w" + std::to_string((i * 31) % 97);
    std::string URL = Stem;
    if (i <= 130000) {
      // Row 6 shows the path: 6 % 3 is 0, so the status is 404; 6 * 31 % 97 is 89 and 6 % 4 is 2,
      // so the line holds /w89 and k=2 and the key is /w89?k=2. Each fourth row has "-" and so no
      // query.
      const std::string Query = i % 4 == 0 ? "-" : "k=" + std::to_string(i % 4);
      if (Query != "-") URL += "?" + Query;
      B.Text += "2009-11-07 00:00:00 " + Stem + " " + Query + " " + std::to_string(Status) + "\r\n";
    } else {
      B.Text += "2009-11-07 00:00:00 " + std::to_string(Status) + " 10.0.0.1 " + Stem + "\r\n";
    }
    if (Status > 200) B.Expected[std::make_pair(Status, URL)]++;
  }
  return B;
}

TEST_F(EndToEnd, ThreadCountDoesNotChangeTheReport) {
  const BigLog Logs[] = {CombinedBigLog(), W3CBigLog()};
  for (const BigLog& L : Logs) {
    // Three chunks of the pipeline's 4 MiB at least, so that the workers share the input.
    ASSERT_GT(L.Text.size(), 8u << 20);
    Write("big.log", L.Text);
    Write("big.log.gz", e2e::Gzip(L.Text));
    // Plain file, gzip file and standard input may be read in different ways, so each gets its own
    // reference run and its own comparison.
    for (const char* Input : {"big.log", "big.log.gz", "-"}) {
      SCOPED_TRACE(Input);
      const bool Stdin = std::string(Input) == "-";
      std::string Serial, SerialErr;
      // "1" has to come first, since its report becomes the reference. A null entry leaves
      // --threads out. The element type is spelled out because a bare list of strings and nullptr
      // has no common type to deduce.
      for (const char* Threads : std::initializer_list<const char*>{"1", nullptr, "3"}) {
        SCOPED_TRACE(Threads != nullptr ? Threads : "default");
        // MaxListLength=0 lifts the limit on rows; with the default of 1000 a count that went
        // wrong further down the table could stay hidden.
        std::vector<std::string> Args = {"--set", "MaxListLength=0", Input};
        if (Threads != nullptr) Args.insert(Args.begin(), {"--threads", Threads});
        const RunResult R = Logreport(Args, Stdin ? L.Text : std::string());
        ASSERT_EQ(0, R.ExitCode) << R.Err;
        const RowCounts Shown = CountsOf(e2e::ReportRows(Html));
        EXPECT_EQ(L.Expected, Shown) << e2e::DescribeDifferences(L.Expected, Shown);
        EXPECT_EQ(e2e::Grouped(static_cast<unsigned long long>(L.Lines)), e2e::SummaryValue(Html, "Lines read"));
        // Serial is empty only in the first round. Checks on the content of the messages are made
        // once; later rounds compare all of standard error with this one, which covers the order
        // of the notes as well as their text.
        if (Serial.empty()) {
          Serial = e2e::MaskClock(Html);
          SerialErr = R.Err;
          const std::string Name = Stdin ? "standard input" : Input;
          // No more than five malformed lines are told per input, hence the second bound. The W3C
          // log has none, and the loop does nothing there.
          for (std::size_t i = 0; i < L.MalformedLines.size() && i < 5; i++) {
            EXPECT_NE(std::string::npos,
                      R.Err.find(Name + ":" + std::to_string(L.MalformedLines[i]) + ": skipped a malformed line"))
                << R.Err;
          }
        } else {
          // The comparison stands inside EXPECT_TRUE so that a failure prints one sentence and not
          // two whole reports.
          EXPECT_TRUE(Serial == e2e::MaskClock(Html)) << "the report differs from the one --threads 1 wrote";
          EXPECT_EQ(SerialErr, R.Err);
        }
      }
    }
  }
}

// A log of many distinct broken links for the default sections: most URLs once, some again in
// later chunks (so that the workers' partitions share keys), over 20 days, with virtual hosts,
// referrers (a few shared by many rows, some of their own) and none.
std::string ManyKeysLog(int Lines, int Seed) {
  std::string Log;
  // The numbers come from a linear congruential generator in unsigned arithmetic, where overflow
  // wraps and is well defined. The same Seed thus gives the same log in each run, which the
  // comparison between thread counts depends on.
  unsigned X = static_cast<unsigned>(Seed) * 2654435761u + 1;
  char Line[512];
  for (int i = 0; i < Lines; i++) {
    X = X * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are dropped before R is
    // used for small remainders.
    const unsigned R = X >> 8;
    const int Key = R % 10 < 7 ? Seed * 1000000 + i : static_cast<int>(R % 5000);
    const int Status = R % 13 == 0 ? 500 : R % 17 == 0 ? 200 : 404;
    const int Day = 1 + static_cast<int>((R >> 4) % 20);
    const char* Host = R % 3 == 0 ? "shop.example" : "www.example";
    // About a quarter of the lines have no referrer, a quarter share one address, and the rest are
    // spread over at most 977 hosts.
    std::string Ref = R % 4 == 0   ? "-"
                      : R % 4 == 1 ? "https://www.example/"
                                   : "https://ref" + std::to_string(R % 977) + ".example/p";
    // snprintf would cut a line longer than the buffer and lose its newline, joining it to the
    // next one. The lines stay well under 200 characters; a longer field added here should be
    // weighed against the 512.
    std::snprintf(
        Line, sizeof Line,
        "%s 192.0.2.%u - - [%02d/Oct/2023:%02u:%02u:00 +0000] \"GET /k/%d?q=%u HTTP/1.1\" %d 99 \"%s\" \"ua\"\n", Host,
        R % 250, Day, (R >> 3) % 24, (R >> 5) % 60, Key, R % 3, Status, Ref.c_str());
    Log += Line;
  }
  return Log;
}

// Counting in partitions on the workers gives what counting on one thread gives: the same
// page (equal hits in the same order), the same export and the same state, byte for byte, for
// a run from nothing and for a second log added to a state (records gated by the ledger).
TEST_F(EndToEnd, ManyKeysGiveTheSameReportExportAndStateOnEveryThreadCount) {
  const std::string First = ManyKeysLog(50000, 1), Second = ManyKeysLog(25000, 2);
  // Several of the pipeline's 1 MiB chunks.
  ASSERT_GT(First.size(), 4u << 20);
  Write("first.log", First);
  Write("second.log.gz", e2e::Gzip(Second));
  // The slots are the first report, the first export, the second report, and the second export
  // with the state joined to it.
  std::string Serial[4];
  for (const char* Threads : std::initializer_list<const char*>{"1", nullptr, "3"}) {
    SCOPED_TRACE(Threads != nullptr ? Threads : "default");
    // Each thread count has to start from nothing. The state is then kept from the first log to
    // the second within the round, since adding to it is what the second run tests.
    std::remove(Dir.PathOf("s.state").c_str());
    std::string Got[4];
    for (int Run = 0; Run < 2; Run++) {
      std::vector<std::string> Args = {"--state", "s.state", "--export", "e.json",
                                       Run == 0 ? "first.log" : "second.log.gz"};
      if (Threads != nullptr) Args.insert(Args.begin(), {"--threads", Threads});
      const RunResult R = Logreport(Args);
      ASSERT_EQ(0, R.ExitCode) << R.Err;
      // Run 0 fills slots 0 and 1, run 1 fills 2 and 3.
      Got[Run * 2] = e2e::MaskClock(Html);
      const std::string Export = e2e::ReadFile(Dir.PathOf("e.json"));
      // The comparison starts at the "inputs" key; what the export says before it is not compared.
      // Were the key missing, substr would throw and the test would fail.
      Got[Run * 2 + 1] = Export.substr(Export.find("\"inputs\""));
      std::size_t Rows = 0;
      for (std::size_t At = Got[Run * 2 + 1].find("/k/"); At != std::string::npos;
           At = Got[Run * 2 + 1].find("/k/", At + 1)) {
        Rows++;
      }
      // Guards against equal but nearly empty exports. About 35,000 of the first log's 50,000
      // lines have a key of their own, and only a few of these drop out for a status of 200.
      ASSERT_GT(Rows, 30000u) << "the export holds too few rows";
    }
    const std::string State = e2e::ReadFile(Dir.PathOf("s.state"));
    ASSERT_FALSE(State.empty());
    if (Serial[0].empty()) {
      for (int k = 0; k < 4; k++) Serial[k] = Got[k];
      // The state joins slot 3 only after the slots are copied. That is why the loop below stops
      // at 3 and the last slot is compared separately with the state added on the other side.
      Serial[3] += State;
      continue;
    }
    const char* What[4] = {"the first report", "the first export", "the second report", "the second export"};
    for (int k = 0; k < 3; k++) EXPECT_TRUE(Serial[k] == Got[k]) << What[k] << " differs from --threads 1's";
    EXPECT_TRUE(Serial[3] == Got[3] + State) << "the second export or the state differs from --threads 1's";
  }
}

// The rows of a report in the order shown: equal hits stand in the order the keys were first
// counted, so this order tells whether the records reached the plug-in in the order of the inputs.
std::vector<std::string> RowsInOrder(const std::string& Html) {
  // A list and not a map, so that comparing two results also compares the order of the rows, which
  // RowCounts would lose. An entry reads like "404 /shared 2100".
  std::vector<std::string> Rows;
  for (const ReportRow& R : e2e::ReportRows(Html)) {
    Rows.push_back(std::to_string(R.Code) + " " + R.URL + " " + std::to_string(R.Hits));
  }
  return Rows;
}

TEST_F(EndToEnd, SeveralGzipAndPlainInputsCountAsTheirContentsInTheirOrder) {
  // Seven inputs, more than are opened ahead at once: gzip, plain, two-member gzip, standard
  // input in gzip.  Each has keys of its own, all with the same hits, and one key they share.
  std::vector<std::string> Texts;
  for (int f = 0; f < 7; f++) {
    std::string T;
    for (int i = 0; i < 3000; i++) {
      // 150 is even, so i and i % 150 are both odd or both even, and each page keeps one status.
      // Each input thus gives 150 keys with exactly 20 hits each, ties that only the order of
      // first counting can break.
      T += Common(Get("/f" + std::to_string(f) + "/p" + std::to_string(i % 150)), i % 2 == 0 ? 404 : 500);
      if (i % 10 == 0) T += Common(Get("/shared"), 404) + Common(Get("/fine"), 200);
    }
    Texts.push_back(T);
  }
  // Finds the first line end at or after the middle and steps past it, so here the second gzip
  // member starts with a whole line.
  const std::size_t Half = Texts[3].find('\n', Texts[3].size() / 2) + 1;
  Write("0.log.gz", e2e::Gzip(Texts[0]));
  Write("1.log", Texts[1]);
  Write("2.log.gz", e2e::Gzip(Texts[2]));
  Write("3.log.gz", e2e::Gzip(Texts[3].substr(0, Half)) + e2e::Gzip(Texts[3].substr(Half)));
  Write("4.log.gz", e2e::Gzip(Texts[4]));
  Write("6.log", Texts[6]);
  std::string All;
  for (const std::string& T : Texts) All += T;
  Write("all.log", All);
  // The positions match the indexes of Texts, with "-" in the place of Texts[5]. all.log joins the
  // texts in the same order, and only then do the ties fall alike.
  const std::vector<std::string> Inputs = {"0.log.gz", "1.log", "2.log.gz", "3.log.gz", "4.log.gz", "-", "6.log"};

  // The reference is one plain file read by one thread, with nothing to merge and no second input.
  ASSERT_EQ(0, Logreport({"--threads", "1", "--set", "MaxListLength=0", "all.log"}).ExitCode);
  const std::vector<std::string> Whole = RowsInOrder(Html);
  // 150 pages from each of the seven inputs and the one shared key make 1051 rows; /fine has
  // status 200 and gives none. The shared key is hit 300 times in each input, 2100 in all, and so
  // comes first.
  ASSERT_EQ(7u * 150 + 1, Whole.size());
  EXPECT_EQ("404 /shared 2100", Whole[0]);

  std::string Serial;
  for (const char* Threads : std::initializer_list<const char*>{"1", nullptr, "3"}) {
    SCOPED_TRACE(Threads != nullptr ? Threads : "default");
    std::vector<std::string> Args = {"--set", "MaxListLength=0"};
    if (Threads != nullptr) Args.insert(Args.end(), {"--threads", Threads});
    Args.insert(Args.end(), Inputs.begin(), Inputs.end());
    const RunResult R = Logreport(Args, e2e::Gzip(Texts[5]));
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    // Only the rows can be compared with the single file, because the two reports list different
    // inputs. The whole page is compared between thread counts further down.
    EXPECT_EQ(Whole, RowsInOrder(Html)) << "not the report of the inputs' contents one after the other";
    if (Serial.empty()) {
      Serial = e2e::MaskClock(Html);
    } else {
      EXPECT_TRUE(Serial == e2e::MaskClock(Html)) << "the report differs from the one --threads 1 wrote";
    }
  }
}

TEST_F(EndToEnd, AnInputThatCannotBeOpenedIsToldAtItsTurnAmongGzipInputs) {
  const std::string Log = Common(Get("/x"), 404);
  for (const char* Name : {"a.gz", "c.gz", "d.gz", "e.gz", "f.gz", "g.gz"}) Write(Name, e2e::Gzip(Log));
  const RunResult R = Logreport({"a.gz", "missing.gz", "c.gz", "d.gz", "e.gz", "f.gz", "g.gz"});
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("missing.gz")) << R.Err;
  // Each of the six files that exist adds one hit, so a failure in second place must neither stop
  // the inputs after it nor cause one to be left out or counted twice.
  EXPECT_EQ(Counts({{{404, "/x"}, 6}}), CountsOf(e2e::ReportRows(Html)));
}

TEST_F(EndToEnd, HostileURLsNeverReachTheMarkupRaw) {
  struct Case {
    std::string Request;
    std::string URL;  // as the report must show it
    bool DotSlash;    // the link gets ./ in front so that the browser cannot take a scheme or host
  };
  // The third field is true where a browser could read the text as a scheme or as another host. A
  // double slash further inside a path and a colon after a leading slash are harmless in that
  // respect and stay as they are, as do full http and https addresses. Text that already holds
  // &amp; must come back with its ampersand escaped once more, not taken for a reference.
  const Case kCases[] = {
      {Get("/<script>alert(1)</script>"), "/<script>alert(1)</script>", false},
      {"GET /'><img src=x onerror=alert(1)> HTTP/1.1", "GET /'><img src=x onerror=alert(1)> HTTP/1.1", false},
      {Get("'><img/src=x/onerror=alert(2)>"), "'><img/src=x/onerror=alert(2)>", false},
      {Get("javascript:alert(1)"), "javascript:alert(1)", true},
      {Get("JaVaScRiPt:alert(3)"), "JaVaScRiPt:alert(3)", true},
      {Get("\tjavascript:alert(4)"), "\tjavascript:alert(4)", true},
      {Get("data:text/html,<b>x</b>"), "data:text/html,<b>x</b>", true},
      {Get("vbscript:msgbox"), "vbscript:msgbox", true},
      // Apache writes a quote inside the request as \".
      // "/\" is "//" to a browser: another host's address unless made relative.
      {Get("/\\\"onmouseover=\\\"alert(5)"), "/\\\"onmouseover=\\\"alert(5)", true},
      {Get("//evil.example/x"), "//evil.example/x", true},
      {Get("\\\\evil.example\\x"), "\\\\evil.example\\x", true},
      {Get("/x//y"), "/x//y", false},
      {Get("/a&amp;b&lt;"), "/a&amp;b&lt;", false},
      {Get("http://example.com/ok"), "http://example.com/ok", false},
      {Get("HTTPS://example.com/ok"), "HTTPS://example.com/ok", false},
      {Get("/x:y"), "/x:y", false},
  };
  std::string Log;
  for (const Case& C : kCases) Log += Common(C.Request, 404);
  Write("in.log", Log);
  // With PageErrors alone, the page has one table and its row links can be counted against the
  // cases. The title is hostile too, since it also ends up in the markup.
  const std::vector<ReportRow> Shown =
      Rows({"--title", "<script>alert('t')</script>", "--sections", "PageErrors", "in.log"});
  ASSERT_EQ(sizeof kCases / sizeof kCases[0], Shown.size());
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.URL);
    // All rows have one hit, so they are found by their text and not by position. ReportRows has
    // already resolved the references, so both sides are plain text.
    const auto Row = std::find_if(Shown.begin(), Shown.end(), [&](const ReportRow& R) { return R.URL == C.URL; });
    ASSERT_NE(Shown.end(), Row);
    EXPECT_EQ((C.DotSlash ? "./" : "") + C.URL, Row->Href);
  }
  // These are looked for in the unparsed HTML. The same words may appear in escaped form; what
  // must not occur is the raw bracket or quote that would make them a tag or an attribute.
  for (const char* Raw : {"<script", "<img", "<b>", "onerror=alert(1)>", "\"onmouseover", "href='javascript",
                          "href='JaVaScRiPt", "href='data:", "href='\tjavascript", "<base"}) {
    EXPECT_EQ(std::string::npos, Html.find(Raw)) << Raw;
  }
  // Every link in the page is one of the rows' links, or one of the attention block's to a row.
  EXPECT_EQ(static_cast<int>(Shown.size()), CountOf(Html, "<a href='"));
  // Row links use single quotes and links within the page use double ones with #s. If their sum is
  // the number of all links, no log line has brought in a third kind.
  EXPECT_EQ(CountOf(Html, "<a "), CountOf(Html, "<a href='") + CountOf(Html, "<a href=\"#s"));
  const std::string Body = Html.substr(Html.find("</style>"));  // the style sheet names a[href=''] itself
  EXPECT_EQ(CountOf(Body, "href="), CountOf(Html, "<a href='") + CountOf(Html, "<a href=\"#s"));
}

TEST_F(EndToEnd, SiteSetsTheBaseOfTheLinks) {
  Write("in.log", SmallLog());
  // The returned rows are not needed; the call is made for its checks and for the report it leaves
  // in Html.
  Rows({"--site", "https://www.example.com/shop/", "in.log"});
  EXPECT_EQ(1, CountOf(Html, "<base href=\"https://www.example.com/shop/\">"));
}

// Sections come in the order of their plug-ins' priority, each headed by what it shows with the
// plug-in's name beside it; --sections keeps the named ones only, and with a state the records of
// the others stay as they were.
TEST_F(EndToEnd, SectionsComeByPriorityAndSectionsChoosesThem) {
  Write("a.log", SmallLog());
  ASSERT_EQ(0, Logreport({"a.log"}).ExitCode);
  const char* kHeadings[] = {"Requests by status <span class=\"plugin\">StatusOverview</span></h2>",
                             "Broken links and where they come from <span class=\"plugin\">BrokenLinks</span></h2>",
                             "Requests with a status above 200, by page <span class=\"plugin\">PageErrors</span></h2>"};
  std::size_t At = 0;
  for (const char* H : kHeadings) {
    const std::size_t Found = Html.find(H);
    ASSERT_NE(std::string::npos, Found) << H;
    // The strict comparison against the last position found makes the headings follow one another
    // in the order of the array.
    EXPECT_LT(At, Found) << H << " is out of order";
    At = Found;
  }
  ASSERT_EQ(0, Logreport({"--state", "s.state", "a.log"}).ExitCode);
  const RunResult Info = e2e::Run(LOGREPORT_BIN, {"--state-info", "s.state"}, "", Dir.GetPath());
  // The name is written in small letters, and the run is still expected to show PageErrors, so
  // names given to --sections are matched without regard to case.
  const RunResult One = Logreport({"--state", "s.state", "--sections", "pageerrors", "a.log"});
  ASSERT_EQ(0, One.ExitCode) << One.Err;
  EXPECT_EQ(1, CountOf(Html, "<span class=\"plugin\">"));
  EXPECT_NE(std::string::npos, Html.find(kHeadings[2]));
  const RunResult After = e2e::Run(LOGREPORT_BIN, {"--state-info", "s.state"}, "", Dir.GetPath());
  for (const char* Name : {"\"0StatusOverview\"", "\"0BrokenLinks\""}) {
    // Takes the part of the state listing from "section" and the quoted name up to the end of that
    // line, or nothing when there is no such line. The check that follows demands that it is not
    // empty, since two missing lines would compare as equal.
    const auto Line = [&](const std::string& Text) {
      const std::size_t P = Text.find("section " + std::string(Name));
      return P == std::string::npos ? std::string() : Text.substr(P, Text.find('\n', P) - P);
    };
    EXPECT_FALSE(Line(Info.Out).empty()) << Info.Out;
    EXPECT_EQ(Line(Info.Out), Line(After.Out)) << Name;
  }
}

TEST_F(EndToEnd, MaxListLengthLimitsTheRows) {
  // Three pages well ahead of 1,002 others.
  std::string Log;
  for (int Page = 0; Page < 3; Page++) {
    // 100, 90 and 80 hits, against at most 4 for the other pages, so these three stay on top in
    // this order under each limit of 3 or more.
    for (int Hit = 0; Hit < 100 - Page * 10; Hit++) Log += Common(Get("/top" + std::to_string(Page)), 404);
  }
  for (int Page = 0; Page < 1002; Page++) {
    for (int Hit = 0; Hit <= Page % 4; Hit++) Log += Common(Get("/p" + std::to_string(Page)), 500);
  }
  Write("in.log", Log);
  struct Case {
    const char* Setting;  // null: the default
    std::size_t Shown;
    const char* Note;  // null: none
  };
  // There are 1005 rows in all. The cases stand on both sides of that number: 1004 hides one row
  // and needs the singular "row", 1005 hides none and gets no note. With a limit of 3 the note
  // counts 1,002 hidden rows with a comma, while the limit itself is printed as it was set.
  const Case kCases[] = {
      {nullptr, 1000, "\xE2\x80\xA6 and 5 more rows not shown (MaxListLength is 1000)."},
      {"0", 1005, nullptr},
      {"3", 3, "\xE2\x80\xA6 and 1,002 more rows not shown (MaxListLength is 3)."},
      {"1004", 1004, "\xE2\x80\xA6 and 1 more row not shown (MaxListLength is 1004)."},
      {"1005", 1005, nullptr},
      {"5000", 1005, nullptr},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Setting != nullptr ? C.Setting : "default");
    std::vector<std::string> Args;
    if (C.Setting != nullptr) Args = {"--set", std::string("MaxListLength=") + C.Setting};
    Args.insert(Args.end(), {"--sections", "PageErrors", "in.log"});
    const std::vector<ReportRow> Shown = Rows(Args);
    ASSERT_EQ(C.Shown, Shown.size());
    EXPECT_EQ("/top0", Shown[0].URL);
    EXPECT_EQ("/top1", Shown[1].URL);
    EXPECT_EQ("/top2", Shown[2].URL);
    if (C.Note != nullptr) {
      EXPECT_EQ(1, CountOf(Html, std::string("<p class=\"more\">") + C.Note + "</p>"));
    } else {
      EXPECT_EQ(0, CountOf(Html, "class=\"more\">"));
    }
  }
}

}  // namespace

// The page as a triage page: the attention block first, naming the 5xx URLs with links to their
// rows; PageErrors' table of headings alone gets a sentence under it, the table kept as it is.
TEST_F(EndToEnd, AttentionBlockNamesServerErrorsAndAnEmptyTableIsSaidSo) {
  Write("in.log", Common(Get("/ok"), 200) + Common(Get("/cgi-bin/x"), 500) + Common(Get("/cgi-bin/x"), 500) +
                      Common(Get("/a.html"), 404));
  ASSERT_EQ(0, Logreport({"in.log"}).ExitCode);
  const std::size_t Block = Html.find("<section id=\"attention\"");
  ASSERT_NE(std::string::npos, Block);
  EXPECT_LT(Block, Html.find("<h2 id=\"summary\">"));
  // Cuts out the block alone, so that a link or a URL found in it cannot come from a table further
  // down.
  const std::string Attention = Html.substr(Block, Html.find("</section>\n</div>", Block) - Block);
  const std::size_t Link = Attention.find("<a href=\"#s");
  ASSERT_NE(std::string::npos, Link) << Attention;
  // Link + 10 skips the tag's start up to and including the "#", so Anchor begins with the s and
  // runs to the closing quote. It is the bare id, without "#", as the row's span must carry it.
  const std::string Anchor = Attention.substr(Link + 10, Attention.find('"', Link + 10) - Link - 10);
  EXPECT_NE(std::string::npos, Attention.find(">500 /cgi-bin/x</a> <span class=\"meta\">2 hits"));
  // The id taken from the link has to sit on the row with the same status and URL; a link to an id
  // that exists elsewhere would fail here.
  EXPECT_NE(std::string::npos, Html.find("<span id=\"" + Anchor + "\">500</span> -  /cgi-bin/x")) << Anchor;

  Write("calm.log", Common(Get("/ok"), 200) + Common(Get("/ok"), 200));
  ASSERT_EQ(0, Logreport({"calm.log"}).ExitCode);
  EXPECT_NE(std::string::npos, Html.find("<p>Nothing needs attention</p>"));
  const std::size_t Errors = Html.find("<span class=\"plugin\">PageErrors</span>");
  ASSERT_NE(std::string::npos, Errors);
  // The search starts at PageErrors' heading, because other sections may have a graph table as
  // well. The text runs from the table's opening to the end of the section, so a data row between
  // the headings and the sentence would break the match.
  EXPECT_NE(
      std::string::npos,
      Html.find("<table class=\"graph\">\n<thead><tr><th scope=\"col\">#</th><th scope=\"col\">Error Code - Web Page "
                "URL:</th><th scope=\"col\">Hits:</th></tr></thead>\n</table>\n<p class=\"empty\">No request had a "
                "status above 200.</p>\n</section>",
                Errors));
}

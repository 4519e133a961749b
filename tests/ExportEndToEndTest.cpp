// logreport --export and --metrics run as a user runs them: the files they write, read back
// with python's json and csv modules and prometheus_client's parser, against the report page,
// against an awk count of the log, and on the real logs of the shared folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "ExportReadBack.h"

namespace {

using readback::AsText;
using readback::Hex;
using readback::ReadBack;
using readback::TextOf;

std::string Line(const std::string& Target, int Status) {
  return "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET " + Target + " HTTP/1.1\" " + std::to_string(Status) +
         " 12 \"-\" \"agent\"\n";
}

// URLs a Combined line can carry as they are, each with its status and hits.
struct Counted {
  std::string URL;
  int Status;
  int Hits;
};
const Counted kCombined[] = {
    {"/a.html", 404, 5},
    {"/tab\there", 404, 4},
    {std::string("/nul\0byte", 9), 500, 3},
    {"/cr\rand\x01\x1f\x7f", 403, 3},
    {"/bad\xFF\xFE-utf8", 404, 2},
    {"/caf\xC3\xA9,\xE2\x82\xAC", 410, 2},
    {"/back\\slash\\\\", 404, 1},
    {"/q=\\\"quoted\\\"", 400, 1},
    {"/<script>&amp;'x'", 404, 1},
    {"=SUM(A1:A9)+cmd|'/C%20calc'!A0", 404, 1},
};

std::string CombinedLog() {
  std::string Log;
  for (const Counted& C : kCombined) {
    for (int i = 0; i < C.Hits; i++) Log += Line(C.URL, C.Status);
  }
  Log += Line("/fine", 200) + Line("/fine", 200) + Line("/moved", 301);
  Log += "this line is not a log line\n";
  return Log;
}

// A W3C log, whose URL column can hold a raw double quote and comma.
std::string W3CLog() {
  return "#Software: test\r\n#Fields: date time cs-method cs-uri-stem cs-uri-query sc-status\r\n"
         "2009-11-07 00:00:01 GET /w3c\"quote,comma - 404\r\n"
         "2009-11-07 00:00:02 GET /w3c\"quote,comma - 404\r\n"
         "2009-11-07 00:00:03 GET /w3c/ok - 200\r\n";
}

// Bytes as an export gives them: ill-formed UTF-8 as U+FFFD, the rest as counted.
std::string AsExported(const std::string& Bytes) {
  std::string Out;
  for (std::size_t i = 0; i < Bytes.size(); i++) {
    const unsigned char C = static_cast<unsigned char>(Bytes[i]);
    if (C == 0xFF || C == 0xFE) {
      Out += "\xEF\xBF\xBD";
    } else {
      Out += Bytes[i];
    }
  }
  return Out;
}

std::vector<std::string> DirEntries(const std::string& Path) {
  std::vector<std::string> Names;
  DIR* D = ::opendir(Path.c_str());
  if (D == nullptr) return Names;
  while (const dirent* E = ::readdir(D)) {
    const std::string N = E->d_name;
    if (N != "." && N != "..") Names.push_back(N);
  }
  ::closedir(D);
  std::sort(Names.begin(), Names.end());
  return Names;
}

class ExportEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CombinedPath = Dir.Write("access.log", CombinedLog());
    W3CPath = Dir.Write("u_ex.log", W3CLog());
  }

  e2e::TempDir Dir;
  std::string CombinedPath;
  std::string W3CPath;
};

// The export holds every row, whatever MaxListLength says, each URL exactly as counted, in the
// page's order, and the CSV and TSV files hold the same rows.
TEST_F(ExportEndToEndTest, HostileURLsRoundTripInEveryFormat) {
  const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, {"-q", CombinedPath, W3CPath, "--set", "MaxListLength=1", "-o",
                                                    Dir.PathOf("capped.html"), "--export", Dir.PathOf("x.json"),
                                                    "--export", Dir.PathOf("x.csv"), "--export", Dir.PathOf("x.tsv")});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  std::string Skip;
  const std::vector<std::string> Lines = ReadBack("json", Dir.PathOf("x.json"), &Skip);
  if (!Skip.empty()) GTEST_SKIP() << Skip;
  const std::vector<readback::Section> Json = readback::JsonSections(Lines);
  const readback::Section S = readback::SectionOf(Json, "PageErrors");
  ASSERT_EQ((std::vector<std::string>{"status:int", "url:text", "hits:int"}), S.Fields);

  std::map<std::pair<int, std::string>, int> Expected;
  for (const Counted& C : kCombined) Expected[{C.Status, AsExported(C.URL)}] = C.Hits;
  Expected[{301, "/moved"}] = 1;
  Expected[{404, "/w3c\"quote,comma"}] = 2;
  std::map<std::pair<int, std::string>, int> Got;
  long long Before = 1LL << 40;
  for (const std::vector<std::string>& Row : S.Rows) {
    ASSERT_EQ(3u, Row.size());
    ASSERT_EQ("i:", Row[0].substr(0, 2));
    ASSERT_EQ("t:", Row[1].substr(0, 2));
    ASSERT_EQ("i:", Row[2].substr(0, 2));
    const long long Hits = std::stoll(Row[2].substr(2));
    EXPECT_LE(Hits, Before) << "rows not most hits first";
    Before = Hits;
    Got[{std::stoi(Row[0].substr(2)), TextOf(Row[1])}] = static_cast<int>(Hits);
  }
  EXPECT_EQ(Expected, Got);
  EXPECT_EQ(1u, e2e::ReportRows(e2e::ReadFile(Dir.PathOf("capped.html"))).size());

  // The page with every row shows the same rows in the same order, as the page shows bytes.
  const e2e::RunResult Full =
      e2e::Run(LOGREPORT_BIN, {"-q", CombinedPath, W3CPath, "--set", "MaxListLength=0", "-o", Dir.PathOf("full.html")});
  ASSERT_EQ(0, Full.ExitCode) << Full.Err;
  const std::vector<e2e::ReportRow> Page = e2e::ReportRows(e2e::ReadFile(Dir.PathOf("full.html")));
  ASSERT_EQ(Page.size(), S.Rows.size());
  for (std::size_t r = 0; r < Page.size(); r++) {
    EXPECT_EQ("i:" + std::to_string(Page[r].Code), S.Rows[r][0]) << "row " << r;
    EXPECT_EQ(Page[r].URL, e2e::Mended(TextOf(S.Rows[r][1]))) << "row " << r;
    EXPECT_EQ("i:" + std::to_string(Page[r].Hits), S.Rows[r][2]) << "row " << r;
  }

  readback::ExpectDelimitedEqualsJson(Dir, Json, "x", "csv");
  readback::ExpectDelimitedEqualsJson(Dir, Json, "x", "tsv");
}

TEST_F(ExportEndToEndTest, JsonNamesTheGeneratorAndTheInputs) {
  const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, {"-q", CombinedPath, W3CPath, "--export", Dir.PathOf("x.json")});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  std::string Skip;
  const std::vector<std::string> Lines = ReadBack("json", Dir.PathOf("x.json"), &Skip);
  if (!Skip.empty()) GTEST_SKIP() << Skip;
  ASSERT_GE(Lines.size(), 3u);
  EXPECT_EQ("generator " + Hex(std::string("logreport ") + LOGREPORT_VERSION), Lines[0]);
  const std::string Combined = CombinedLog();
  const std::string W3C = W3CLog();
  EXPECT_EQ("input " + Hex(CombinedPath) + " " + Hex("combined") + " " + std::to_string(Combined.size()) + " " +
                std::to_string(std::count(Combined.begin(), Combined.end(), '\n')) + " 1",
            Lines[1]);
  EXPECT_EQ("input " + Hex(W3CPath) + " " + Hex("w3c") + " " + std::to_string(W3C.size()) + " 5 0", Lines[2]);
}

// -o may be left out when --export or --metrics is given: then no report is written.
TEST_F(ExportEndToEndTest, ReportIsWrittenOnlyWhenAskedForBesideAnExport) {
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Files;  // what the run leaves in its directory besides the logs
  } kCases[] = {
      {{"--export", "x.json"}, {"x.json"}},
      {{"--metrics", "m.prom"}, {"m.prom"}},
      {{"--export", "x.csv", "--metrics", "m.prom"}, {"m.prom", "x.PageErrors.csv"}},
      {{"--export", "x.tsv", "-o", "page.html"}, {"page.html", "x.PageErrors.tsv"}},
      {{}, {"report.html"}},
  };
  for (const auto& C : kCases) {
    e2e::TempDir Run;
    // PageErrors's files alone; the other sections' exports are checked with their plug-ins.
    std::vector<std::string> Args = {"-q", CombinedPath, "--sections", "PageErrors"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, Args, "", Run.GetPath());
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_EQ(C.Files, DirEntries(Run.GetPath())) << testing::PrintToString(C.Args);
  }
}

// Each file is written beside its target and renamed over it: a reader holding the old file
// keeps it whole, and no temporary file is left.
TEST_F(ExportEndToEndTest, FilesReplaceTheirTargetsWhole) {
  e2e::TempDir Out;
  const std::vector<std::string> Names = {"m.prom", "x.PageErrors.csv", "x.json"};
  for (const std::string& N : Names) {
    Out.Write(N, "old " + N);
    ASSERT_EQ(0, ::link(Out.PathOf(N).c_str(), Dir.PathOf("held." + N).c_str()));
  }
  const e2e::RunResult R = e2e::Run(LOGREPORT_BIN,
                                    {"-q", CombinedPath, "--sections", "PageErrors", "--metrics", Out.PathOf("m.prom"),
                                     "--export", Out.PathOf("x.csv"), "--export", Out.PathOf("x.json")});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ(Names, DirEntries(Out.GetPath()));
  for (const std::string& N : Names) {
    EXPECT_EQ("old " + N, e2e::ReadFile(Dir.PathOf("held." + N))) << N;
    EXPECT_NE("old " + N, e2e::ReadFile(Out.PathOf(N))) << N;
    struct stat St;
    ASSERT_EQ(0, ::stat(Out.PathOf(N).c_str(), &St));
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    EXPECT_EQ(0666 & ~Mask, St.st_mode & 0777) << N;
  }
}

TEST_F(ExportEndToEndTest, BadExportAndMetricsRequestsAreRefused) {
  const struct {
    std::vector<std::string> Args;
    int Code;
    std::string Message;
    std::vector<std::string> Left;  // files the run leaves: a run that got going leaves its metrics
  } kCases[] = {
      {{"--export", "x.txt"}, 1, "--export needs a file name ending in .json, .csv or .tsv, not 'x.txt'", {}},
      {{"--export", "json"}, 1, "--export needs a file name ending in .json, .csv or .tsv", {}},
      {{"--metrics", "-"}, 1, "--metrics needs a file name", {}},
      {{"--metrics", "m.prom", "--set", "MetricsTopURLs=-1"},
       1,
       "--set MetricsTopURLs=-1: setting MetricsTopURLs: -1 is out of range (0 to 10000)",
       {"m.prom"}},
      {{"--metrics", "m.prom", "--set", "MetricsTopURLs=ten"},
       1,
       "--set MetricsTopURLs=ten: setting MetricsTopURLs: 'ten' is not a whole number",
       {"m.prom"}},
      {{"--metrics", "no/such/dir/m.prom"}, 2, "no/such/dir/m.prom: cannot write the metrics", {}},
      {{"--export", "no/such/dir/x.csv"}, 2, "no/such/dir/x.PageErrors.csv: cannot write the export", {}},
  };
  for (const auto& C : kCases) {
    e2e::TempDir Run;
    // PageErrors's files alone; the other sections' exports are checked with their plug-ins.
    std::vector<std::string> Args = {"-q", CombinedPath, "--sections", "PageErrors"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, Args, "", Run.GetPath());
    EXPECT_EQ(C.Code, R.ExitCode) << testing::PrintToString(C.Args);
    EXPECT_NE(std::string::npos, R.Err.find(C.Message)) << R.Err;
    EXPECT_EQ(C.Left, DirEntries(Run.GetPath())) << testing::PrintToString(C.Args);
  }
}

// A full disk fails the run with a message that names the file; the other outputs still go out.
TEST_F(ExportEndToEndTest, WriteErrorsNameTheFileAndFailTheRun) {
  if (!e2e::FileExists("/dev/full")) GTEST_SKIP() << "/dev/full is not there";
  // A link is written through, so a link to /dev/full stands for a full disk.
  for (const char* N : {"full.json", "full.PageErrors.tsv"}) {
    ASSERT_EQ(0, ::symlink("/dev/full", Dir.PathOf(N).c_str())) << N;
  }
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } kCases[] = {
      {{"--export", Dir.PathOf("full.json"), "-o", Dir.PathOf("r.html")},
       Dir.PathOf("full.json") + ": cannot write the export: "},
      {{"--export", Dir.PathOf("full.tsv"), "-o", Dir.PathOf("r.html")},
       Dir.PathOf("full.PageErrors.tsv") + ": cannot write the export: "},
      {{"--metrics", "/dev/full", "-o", Dir.PathOf("r.html")}, "/dev/full: cannot write the metrics: "},
  };
  for (const auto& C : kCases) {
    ::unlink(Dir.PathOf("r.html").c_str());
    std::vector<std::string> Args = {"-q", CombinedPath};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, Args);
    EXPECT_EQ(2, R.ExitCode) << testing::PrintToString(C.Args);
    EXPECT_NE(std::string::npos, R.Err.find(C.Message + std::strerror(ENOSPC))) << R.Err;
    EXPECT_EQ(11u, e2e::ReportRows(e2e::ReadFile(Dir.PathOf("r.html"))).size()) << "the report is still written";
  }
}

// The samples of a metrics file read back: "name labels" -> value.
std::map<std::string, std::string> Samples(const std::vector<std::string>& Lines) {
  std::map<std::string, std::string> Out;
  for (const std::string& L : Lines) {
    const std::vector<std::string> W = readback::Words(L);
    if (W.size() == 5 && W[0] == "sample") Out[W[1] + " " + W[2]] = W[3];
  }
  return Out;
}

// The metrics of a run, against an awk count of the log's statuses.
TEST_F(ExportEndToEndTest, MetricsCountWhatTheLogHolds) {
  const long long Before = static_cast<long long>(std::time(nullptr));
  const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, {"-q", CombinedPath, W3CPath, Dir.PathOf("missing.log"), "--metrics",
                                                    Dir.PathOf("m.prom")});
  const long long After = static_cast<long long>(std::time(nullptr));
  EXPECT_EQ(2, R.ExitCode) << "a missing input fails the run";
  std::string Skip;
  const std::vector<std::string> Lines = ReadBack("prom", Dir.PathOf("m.prom"), &Skip);
  if (!Skip.empty()) GTEST_SKIP() << Skip;
  const std::map<std::string, std::string> S = Samples(Lines);
  for (const std::string& L : Lines) EXPECT_EQ("gauge", readback::Words(L).back()) << L;

  // The status is the fourth field from the end (status, size, referrer, agent: the fixture's
  // referrer and agent hold no blank); the malformed line has none there.  gawk reads NUL bytes.
  if (!e2e::FileExists("/usr/bin/gawk")) GTEST_SKIP() << "/usr/bin/gawk is not installed";
  const e2e::RunResult Awk =
      e2e::Run("/usr/bin/gawk",
               {"$(NF-3) ~ /^[0-9][0-9][0-9]$/ { n[$(NF-3)]++ } END { for (s in n) print s, n[s] }", CombinedPath});
  ASSERT_EQ(0, Awk.ExitCode) << Awk.Err;
  std::map<int, double> Expected = {{404, 2}, {200, 1}};  // the W3C log's
  const std::vector<std::string> Counts = readback::Words(Awk.Out);
  for (std::size_t i = 0; i + 1 < Counts.size(); i += 2) Expected[std::stoi(Counts[i])] += std::stod(Counts[i + 1]);
  std::map<std::string, double> Classes = {{"1xx", 0}, {"2xx", 0}, {"3xx", 0}, {"4xx", 0}, {"5xx", 0}};
  std::map<std::string, double> ErrorClasses = {{"2xx", 0}, {"3xx", 0}, {"4xx", 0}, {"5xx", 0}};
  double Records = 0;
  for (const auto& [Code, N] : Expected) {
    const std::string Label = "code=" + Hex(std::to_string(Code));
    EXPECT_EQ(N, std::stod(S.at("logreport_requests " + Label))) << Code;
    const std::string Class = std::to_string(Code / 100) + "xx";
    Classes[Class] += N;
    Records += N;
    if (Code > 200) {
      EXPECT_EQ(S.at("logreport_requests " + Label), S.at("logreport_errors " + Label)) << Code;
      ErrorClasses[Class] += N;
    } else {
      EXPECT_EQ(0u, S.count("logreport_errors " + Label)) << Code;
    }
  }
  std::size_t Codes = 0;
  for (const auto& KV : S) Codes += KV.first.compare(0, 19, "logreport_requests ") == 0 ? 1 : 0;
  EXPECT_EQ(Expected.size(), Codes);
  for (const auto& [Class, N] : Classes) {
    EXPECT_EQ(N, std::stod(S.at("logreport_requests_by_class class=" + Hex(Class)))) << Class;
  }
  for (const auto& [Class, N] : ErrorClasses) {
    EXPECT_EQ(N, std::stod(S.at("logreport_errors_by_class class=" + Hex(Class)))) << Class;
  }
  EXPECT_EQ("3.0", S.at("logreport_inputs -"));
  EXPECT_EQ("1.0", S.at("logreport_inputs_failed -"));
  const std::string Both = CombinedLog() + W3CLog();
  EXPECT_EQ(static_cast<double>(std::count(Both.begin(), Both.end(), '\n')), std::stod(S.at("logreport_lines_read -")))
      << "every line: records, directives and the malformed one";
  EXPECT_EQ("1.0", S.at("logreport_malformed_lines -"));
  EXPECT_EQ(Records, std::stod(S.at("logreport_records_handed -")));
  EXPECT_EQ("2.0", S.at("logreport_last_run_exit_code -"));
  const double At = std::stod(S.at("logreport_last_run_timestamp_seconds -"));
  EXPECT_GE(At, static_cast<double>(Before));
  EXPECT_LE(At, static_cast<double>(After + 1));
  EXPECT_GE(std::stod(S.at("logreport_last_run_duration_seconds -")), 0.0);
  EXPECT_EQ("12.0", S.at("logreport_section_rows section=" + Hex("PageErrors")));
  for (const auto& KV : S) EXPECT_EQ(std::string::npos, KV.first.find("url=")) << "a URL label by default";
}

// A run that stops before its outputs still writes its metrics, with its exit status and no
// sections, so that monitoring sees it fail.
TEST_F(ExportEndToEndTest, MetricsAreWrittenWhenTheRunStopsEarly) {
  const std::string Damaged = Dir.Write("damaged.state", "not a state file");
  const struct {
    std::vector<std::string> Args;
    std::string InputsFailed;
  } kCases[] = {
      {{CombinedPath, "--state", Damaged}, "0.0"},
      {{Dir.PathOf("missing.log")}, "1.0"},
  };
  for (const auto& C : kCases) {
    std::vector<std::string> Args = {"-q", "--metrics", Dir.PathOf("m.prom")};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, Args);
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    std::string Skip;
    const std::map<std::string, std::string> S = Samples(ReadBack("prom", Dir.PathOf("m.prom"), &Skip));
    if (!Skip.empty()) GTEST_SKIP() << Skip;
    EXPECT_EQ("2.0", S.at("logreport_last_run_exit_code -")) << testing::PrintToString(C.Args);
    EXPECT_EQ("1.0", S.at("logreport_inputs -"));
    EXPECT_EQ(C.InputsFailed, S.at("logreport_inputs_failed -"));
    EXPECT_EQ(0u, S.count("logreport_section_rows section=" + Hex("PageErrors")));
    ::unlink(Dir.PathOf("m.prom").c_str());
  }
  EXPECT_EQ("not a state file", e2e::ReadFile(Damaged));
}

// An export or metrics file that names an input or the state is refused before anything is
// read or written.
TEST_F(ExportEndToEndTest, OutputsThatWouldDestroyAnInputAreRefused) {
  const std::string Log = CombinedLog();
  // A state whose name an export could take.
  const std::string State = Dir.PathOf("s.json");
  ASSERT_EQ(0, e2e::Run(LOGREPORT_BIN, {"-q", CombinedPath, "--state", State, "-o", Dir.PathOf("r.html")}).ExitCode);
  const std::string Saved = e2e::ReadFile(State);
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } kCases[] = {
      {{"--metrics", CombinedPath}, "the metrics file " + CombinedPath + " is " + CombinedPath + ", one of the inputs"},
      {{"--export", State, "--state", State}, "the export " + State + " is " + State + ", the state file"},
      {{"--metrics", State + ".lock", "--state", State}, "the state's lock file"},
  };
  for (const auto& C : kCases) {
    // PageErrors's files alone; the other sections' exports are checked with their plug-ins.
    std::vector<std::string> Args = {"-q", CombinedPath, "--sections", "PageErrors"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, Args);
    EXPECT_EQ(1, R.ExitCode) << testing::PrintToString(C.Args);
    EXPECT_NE(std::string::npos, R.Err.find(C.Message)) << R.Err;
    EXPECT_EQ(Log, e2e::ReadFile(CombinedPath));
    EXPECT_EQ(Saved, e2e::ReadFile(State));
  }
}

// MetricsTopURLs=N gives the first N rows of the section, URLs exactly as the export has them.
TEST_F(ExportEndToEndTest, MetricsTopURLsFollowTheExportsFirstRows) {
  const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, {"-q", CombinedPath, W3CPath, "--sections", "PageErrors", "--set",
                                                    "MetricsTopURLs=7", "--metrics", Dir.PathOf("m.prom"), "--export",
                                                    Dir.PathOf("x.json")});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  std::string Skip;
  const std::vector<std::string> Lines = ReadBack("prom", Dir.PathOf("m.prom"), &Skip);
  if (!Skip.empty()) GTEST_SKIP() << Skip;
  const readback::Section Json =
      readback::SectionOf(readback::JsonSections(ReadBack("json", Dir.PathOf("x.json"), &Skip)), "PageErrors");
  ASSERT_GE(Json.Rows.size(), 7u);
  std::vector<std::string> Expected, Got;
  for (std::size_t r = 0; r < 7; r++) {
    Expected.push_back("logreport_section_top_hits rank=" + Hex(std::to_string(r + 1)) +
                       ",section=" + Hex("PageErrors") + ",status=" + Hex(Json.Rows[r][0].substr(2)) +
                       ",url=" + Json.Rows[r][1].substr(2) + " " + Json.Rows[r][2].substr(2) + ".0");
  }
  for (const std::string& L : Lines) {
    const std::vector<std::string> W = readback::Words(L);
    if (W.size() == 5 && W[1] == "logreport_section_top_hits") Got.push_back(W[1] + " " + W[2] + " " + W[3]);
  }
  EXPECT_EQ(Expected, Got);
}

}  // namespace

// The command line as an admin types it: the settings file read by default and the order in
// which settings are read, options before the merge subcommand, the list of sections and the
// name suggested for a misspelt one, and what the program says of an empty log, a damaged state
// started afresh, a section's fate and a state whose directory is missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace {

using e2e::RunResult;

const char kLog[] =
    "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /gone HTTP/1.1\" 404 9\n"
    "192.0.2.1 - - [10/Oct/2000:13:55:37 -0700] \"GET /cgi HTTP/1.1\" 500 9\n";

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { Dir.Write("a.log", kLog); }
  // Runs logreport in the test's directory with LOGREPORT_CONFIG set to Config.
  RunResult Logreport(const std::vector<std::string>& Args, const std::string& Config = "") const {
    std::vector<std::string> Env = {"LOGREPORT_CONFIG=" + Config, LOGREPORT_BIN};
    Env.insert(Env.end(), Args.begin(), Args.end());
    return e2e::Run("/usr/bin/env", Env, "", Dir.GetPath());
  }
  bool Has(const RunResult& R, const std::string& Text) const { return R.Err.find(Text) != std::string::npos; }
  int Count(const std::string& Text, const std::string& Part) const {
    int N = 0;
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) N++;
    return N;
  }
  // The PageErrors rows of a report in the test's directory.
  e2e::RowCounts Rows(const std::string& Report) const {
    return e2e::CountsOf(e2e::ReportRows(e2e::ReadFile(Dir.PathOf(Report))));
  }

  e2e::TempDir Dir;
};

// The default settings file (here named by LOGREPORT_CONFIG, as the installed one is read when
// it is not set) comes first, then each -c FILE, then each --set; --no-config or an empty
// LOGREPORT_CONFIG skips it; one that LOGREPORT_CONFIG names must be there and be right.
TEST_F(CommandLineTest, DefaultSettingsFileIsReadFirstAndCanBeSkipped) {
  const std::string Server = Dir.Write("server.conf", "# the machine's\nFilter = status:500\n");
  Dir.Write("client.conf", "Filter = status:404\n");
  Dir.Write("bad.conf", "\nMaxListLength = five\n");
  const e2e::RowCounts Both = {{{404, "/gone"}, 1}, {{500, "/cgi"}, 1}};
  const e2e::RowCounts Errors = {{{500, "/cgi"}, 1}};
  const e2e::RowCounts Missing = {{{404, "/gone"}, 1}};
  struct Case {
    std::string Config;
    std::vector<std::string> Args;
    int Exit;
    e2e::RowCounts Rows;  // of the report, when it is written
    std::string Message;  // on standard error, when there must be one
  };
  const Case kCases[] = {
      {Server, {}, 0, Errors, ""},
      {Server, {"--no-config"}, 0, Both, ""},
      {"", {}, 0, Both, ""},
      {Server, {"-c", "client.conf"}, 0, Missing, ""},
      {Server, {"--set", "Filter=status:404"}, 0, Missing, ""},
      {"client.conf", {"-c", "server.conf"}, 0, Errors, ""},
      {"client.conf", {"-c", "server.conf", "--set", "Filter=status:404"}, 0, Missing, ""},
      {"none.conf", {}, 1, {}, "none.conf: cannot open settings file: No such file or directory"},
      {"bad.conf", {}, 1, {}, "bad.conf:2: setting MaxListLength: 'five'"},
      {"bad.conf", {"--no-config"}, 0, Both, ""},
  };
  for (const Case& C : kCases) {
    std::string Trace = "LOGREPORT_CONFIG=" + C.Config;
    for (const std::string& A : C.Args) Trace += " " + A;
    SCOPED_TRACE(Trace);
    std::vector<std::string> Args = C.Args;
    Args.insert(Args.end(), {"a.log", "-o", "r.html"});
    ::unlink(Dir.PathOf("r.html").c_str());
    const RunResult R = Logreport(Args, C.Config);
    EXPECT_EQ(C.Exit, R.ExitCode) << R.Err;
    if (!C.Message.empty()) {
      EXPECT_TRUE(Has(R, C.Message)) << R.Err;
    }
    if (C.Exit == 0) {
      EXPECT_EQ("", e2e::DescribeDifferences(C.Rows, Rows("r.html")));
    }
  }
}

// The help names the installed file and the order; so does the man page (AdminFilesTest).
TEST_F(CommandLineTest, HelpNamesTheDefaultSettingsFileAndTheOrder) {
  const RunResult R = Logreport({"--help"});
  ASSERT_EQ(0, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Out.find("/etc/logreport/logreport.conf, each -c FILE,\neach --set")) << R.Out;
  EXPECT_NE(std::string::npos, R.Out.find("--no-config")) << R.Out;
  for (const char* Section : {"StatusOverview", "BrokenLinks", "PageErrors"}) {
    EXPECT_NE(std::string::npos, R.Out.find(Section)) << Section << " is not described in --help";
  }
}

// Options given before the word merge are the merge's; a run's option there is refused, and a
// value that happens to read "merge" is a value.
TEST_F(CommandLineTest, OptionsBeforeMergeAreTheMergesOwn) {
  ASSERT_EQ(0, Logreport({"--state", "a.state", "a.log", "-o", "a.html"}).ExitCode);
  Dir.Write("b.log", "192.0.2.9 - - [10/Oct/2000:13:56:36 -0700] \"GET /gone HTTP/1.1\" 404 9\n");
  ASSERT_EQ(0, Logreport({"--state", "b.state", "b.log", "-o", "b.html"}).ExitCode);
  struct Case {
    std::vector<std::string> Args;
    int Exit;
    std::string Message;  // empty: nothing on standard error
  };
  const Case kCases[] = {
      {{"-q", "merge", "m.state", "a.state", "b.state"}, 0, ""},
      {{"--quiet", "--wait", "5", "merge", "m.state", "a.state", "b.state"}, 0, ""},
      {{"--wait=5", "-q", "merge", "--no-wait", "m.state", "a.state", "b.state"}, 0, ""},
      {{"--plugins",
        std::string(LOGREPORT_BIN).substr(0, std::string(LOGREPORT_BIN).rfind('/')) + "/../lib/logreport/plugins", "-q",
        "merge", "m.state", "a.state", "b.state"},
       0,
       ""},
      {{"--state", "x.state", "merge", "m.state", "a.state", "b.state"}, 1, "merge: unknown option --state"},
      {{"-q", "merge", "m.state", "m.state"}, 1, "is the output and an input"},
  };
  for (const Case& C : kCases) {
    std::string Trace;
    for (const std::string& A : C.Args) Trace += A + " ";
    SCOPED_TRACE(Trace);
    ::unlink(Dir.PathOf("m.state").c_str());
    const RunResult R = Logreport(C.Args);
    EXPECT_EQ(C.Exit, R.ExitCode) << R.Err;
    if (C.Message.empty()) {
      EXPECT_EQ("", R.Err);
    } else {
      EXPECT_TRUE(Has(R, C.Message)) << R.Err;
    }
    EXPECT_FALSE(e2e::FileExists(Dir.PathOf("report.html"))) << "the merge's words were read as logs";
    if (C.Exit == 0) {
      const RunResult Info = Logreport({"--state-info", "m.state"});
      EXPECT_EQ(0, Info.ExitCode) << Info.Err;
    }
  }
  // -o takes "merge" as the report's name: a run, not a merge.
  const RunResult R = Logreport({"-qo", "merge", "a.log"});
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ("", e2e::DescribeDifferences({{{404, "/gone"}, 1}, {{500, "/cgi"}, 1}}, Rows("merge")));
}

TEST_F(CommandLineTest, ListSectionsGivesEachSectionsNameAndHeadingInTheReportsOrder) {
  const RunResult R = Logreport({"--list-sections"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ(
      "StatusOverview  Requests by status\n"
      "BrokenLinks     Broken links and where they come from\n"
      "PageErrors      Requests with a status above 200, by page\n",
      R.Out);
  EXPECT_EQ("", R.Err);
  Dir.MakeDir("none", 0755);
  const RunResult Empty = Logreport({"--plugins", "none", "--list-sections"});
  EXPECT_EQ(2, Empty.ExitCode);
  EXPECT_TRUE(Has(Empty, "no page plug-in could be loaded from none")) << Empty.Err;
}

// A section named in another letter case is found; a misspelt one is named as written, with
// the nearest section in its own letter case.
TEST_F(CommandLineTest, MisspeltSectionIsNamedWithTheNearestOne) {
  struct Case {
    std::string Sections;
    int Exit;
    std::string Message;
  };
  const Case kCases[] = {
      {"PageError", 1,
       "--sections: no section 'PageError'; did you mean PageErrors? (the loaded ones are "
       "StatusOverview, BrokenLinks, PageErrors)"},
      {"statusoverveiw", 1, "no section 'statusoverveiw'; did you mean StatusOverview?"},
      {"PageErrors,Brokenlink", 1, "no section 'Brokenlink'; did you mean BrokenLinks?"},
      {"Referrers", 1, "no section 'Referrers' (the loaded ones are"},
      {"pageerrors,BROKENLINKS", 0, ""},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Sections);
    const RunResult R = Logreport({"-q", "--sections", C.Sections, "a.log", "-o", "r.html"});
    EXPECT_EQ(C.Exit, R.ExitCode) << R.Err;
    if (C.Message.empty()) {
      EXPECT_EQ("", R.Err);
    } else {
      EXPECT_TRUE(Has(R, C.Message)) << R.Err;
    }
  }
}

TEST_F(CommandLineTest, MessagesSayEachThingOnceAndInTheUsersWords) {
  Dir.Write("empty.log", "");
  // An empty log, with a state or without: one line.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"empty.log", "-o", "r.html"},
        std::vector<std::string>{"--state", "e.state", "empty.log", "-o", "r.html"}}) {
    const RunResult R = Logreport(Args);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_EQ("logreport: empty.log: empty; nothing in it to count\n", R.Err);
  }
  // A damaged state started afresh on purpose: said once, with where the old file went.
  Dir.Write("d.state", "not a state\n");
  const RunResult Reset = Logreport({"--state", "d.state", "--reset", "a.log", "-o", "r.html"});
  EXPECT_EQ(0, Reset.ExitCode) << Reset.Err;
  EXPECT_EQ(1, Count(Reset.Err, "starting afresh")) << Reset.Err;
  EXPECT_TRUE(Has(Reset, "moved it aside to d.state.damaged-")) << Reset.Err;
  // Sections whose fates differ are named as --sections names them.
  ASSERT_EQ(0, Logreport({"--state", "s.state", "--sections", "PageErrors", "a.log", "-o", "r.html"}).ExitCode);
  const RunResult Fates = Logreport({"--state", "s.state", "a.log", "-o", "r.html"});
  EXPECT_EQ(0, Fates.ExitCode) << Fates.Err;
  EXPECT_TRUE(Has(Fates,
                  "a.log: new (139 bytes) for StatusOverview; new (139 bytes) for BrokenLinks; already counted "
                  "(nothing new) for PageErrors\n"))
      << Fates.Err;
  // A state in a directory that is not there is said to be so, not as a lock file.
  const RunResult NoDir = Logreport({"--state", "nodir/x.state", "a.log", "-o", "r.html"});
  EXPECT_EQ(2, NoDir.ExitCode);
  EXPECT_EQ(
      "logreport: nodir/x.state: its directory nodir does not exist (make it first, such as with install -d -m "
      "0750 nodir)\n",
      NoDir.Err);
}

}  // namespace

// `logreport merge OUT.state IN.state...` as a fleet uses it: each server's state made by its
// own nightly runs, the states merged in one place, the fleet reported from the sum.  The sum
// must equal one run over every server's logs, whatever the order and grouping of the merges,
// and a state that is damaged or foreign is refused, naming the file, with nothing written.
// Reports are compared as sets of (status, URL, hits) rows.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "StateFormat.h"

namespace {

using e2e::RowCounts;
using e2e::RunResult;

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

// A Combined line of a server; Second makes lines of one server differ.
std::string Line(const std::string& Server, int Second, const std::string& URL, int Status) {
  return "192.0.2." + std::to_string(Server.size()) + " - - [10/Oct/2026:13:" + std::to_string(10 + Second / 60) + ":" +
         std::to_string(10 + Second % 50) + " +0000] \"GET " + URL + " HTTP/1.1\" " + std::to_string(Status) +
         " 512 \"-\" \"" + Server + "\"\n";
}

// A server's log: pages that every server has and pages of its own, errors and successes.
std::string ServerLog(const std::string& Server, int Lines) {
  std::string Log;
  for (int i = 0; i < Lines; i++) {
    const std::string URL = i % 3 == 0 ? "/" + Server + "/p" + std::to_string(i % 17)
                                       : "/shared/p" + std::to_string(i % 11);
    const int Status = i % 7 == 0 ? 200 : i % 5 == 0 ? 503 : 404;
    Log += Line(Server, i, URL, Status);
  }
  return Log;
}

class Merge : public ::testing::Test {
 protected:
  RunResult Logreport(const std::vector<std::string>& Args) { return e2e::Run(LOGREPORT_BIN, Args, "", Dir.GetPath()); }

  // A server's nightly run: counts Logs into State.
  void Count(const std::string& State, const std::vector<std::string>& Logs,
             const std::vector<std::string>& More = {}) {
    std::vector<std::string> Args = {"-q", "--state", State, "-o", State + ".html"};
    Args.insert(Args.end(), More.begin(), More.end());
    Args.insert(Args.end(), Logs.begin(), Logs.end());
    const RunResult R = Logreport(Args);
    ASSERT_EQ(0, R.ExitCode) << R.Err;
  }

  RunResult MergeInto(const std::string& Out, const std::vector<std::string>& Inputs) {
    std::vector<std::string> Args = {"merge", Out};
    Args.insert(Args.end(), Inputs.begin(), Inputs.end());
    return Logreport(Args);
  }

  void MergeOk(const std::string& Out, const std::vector<std::string>& Inputs) {
    const RunResult R = MergeInto(Out, Inputs);
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_FALSE(Contains(R.Err, "warning")) << R.Err;
  }

  // The report's rows: from a state alone, or from logs without a state.
  RowCounts Report(const std::vector<std::string>& Args) {
    std::vector<std::string> All = {"-q", "-o", "report.html"};
    All.insert(All.end(), Args.begin(), Args.end());
    const RunResult R = Logreport(All);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    return e2e::CountsOf(e2e::ReportRows(e2e::ReadFile(Dir.PathOf("report.html"))));
  }
  RowCounts FromState(const std::string& State, const std::vector<std::string>& More = {}) {
    std::vector<std::string> Args = {"--state", State};
    Args.insert(Args.end(), More.begin(), More.end());
    return Report(Args);
  }

  std::string Read(const std::string& Name) { return e2e::ReadFile(Dir.PathOf(Name)); }

  e2e::TempDir Dir;
};

TEST_F(Merge, TwoStatesMergedEqualOneRunOverBothLogsInEitherOrder) {
  Dir.Write("web1.log", ServerLog("web1", 900));
  Dir.Write("web2.log", ServerLog("web2", 700));
  Count("web1.state", {"web1.log"});
  Count("web2.state", {"web2.log"});
  MergeOk("fleet12.state", {"web1.state", "web2.state"});
  MergeOk("fleet21.state", {"web2.state", "web1.state"});

  const RowCounts One = Report({"web1.log", "web2.log"});
  ASSERT_GT(One.size(), 20u);
  EXPECT_EQ("", e2e::DescribeDifferences(One, FromState("fleet12.state")));
  EXPECT_EQ("", e2e::DescribeDifferences(One, FromState("fleet21.state")));
  // The sum does not depend on the order of the inputs, to the byte.
  EXPECT_TRUE(Read("fleet12.state") == Read("fleet21.state"));
  // Each server's ledger is kept under the name of the state it came from.
  const RunResult Info = Logreport({"--state-info", "fleet12.state"});
  ASSERT_EQ(0, Info.ExitCode) << Info.Err;
  EXPECT_TRUE(Contains(Info.Out, "from \"web1.state\"")) << Info.Out;
  EXPECT_TRUE(Contains(Info.Out, "from \"web2.state\"")) << Info.Out;
  // The inputs are read, never changed.
  EXPECT_EQ("", e2e::DescribeDifferences(Report({"web1.log"}), FromState("web1.state")));
}

// Both servers' ledgers are in the sum: their logs, under any name or compression, count
// nothing again in the fleet's state, and what is new still counts.
TEST_F(Merge, MergedStateKnowsEveryServersLogs) {
  const std::string Web1 = ServerLog("web1", 600), Web2 = ServerLog("web2", 500);
  Dir.Write("web1.log", Web1);
  Dir.Write("web2.log", Web2);
  Count("web1.state", {"web1.log"});
  Count("web2.state", {"web2.log"});
  MergeOk("fleet.state", {"web1.state", "web2.state"});
  const std::string More = Line("web2", 999, "/late", 410);
  Dir.Write("web1.log.1.gz", e2e::Gzip(Web1));
  Dir.Write("web2.log", Web2 + More);
  const RunResult R = Logreport({"--state", "fleet.state", "-o", "fleet.html", "web1.log.1.gz", "web2.log"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "web1.log.1.gz: already counted")) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "web2.log: continued after")) << R.Err;
  Dir.Write("all.log", Web1 + Web2 + More);
  EXPECT_EQ("", e2e::DescribeDifferences(Report({"all.log"}), FromState("fleet.state")));
}

// (a + b) + c, a + (b + c) and a + b + c at once are one run over the three logs; every
// section (here one per filter, each fed logs of its own) adds up apart.
TEST_F(Merge, MergesGroupedEitherWayEqualOneRunOverAllLogs) {
  const std::vector<std::string> Servers = {"web1", "web2", "web3"};
  for (std::size_t i = 0; i < Servers.size(); i++) {
    Dir.Write(Servers[i] + ".log", ServerLog(Servers[i], 300 + 200 * static_cast<int>(i)));
    Dir.Write(Servers[i] + ".5xx.log", ServerLog(Servers[i] + "-api", 400));
    Count(Servers[i] + ".state", {Servers[i] + ".log"});
    Count(Servers[i] + ".state", {Servers[i] + ".5xx.log"}, {"--set", "Filter=status:5xx"});
  }
  MergeOk("ab.state", {"web1.state", "web2.state"});
  MergeOk("ab_c.state", {"ab.state", "web3.state"});
  MergeOk("bc.state", {"web2.state", "web3.state"});
  MergeOk("a_bc.state", {"bc.state", "web1.state"});
  MergeOk("abc.state", {"web3.state", "web1.state", "web2.state"});
  // A merged state merged again keeps the servers' names, not the name of the merged file.
  const RunResult Info = Logreport({"--state-info", "a_bc.state"});
  ASSERT_EQ(0, Info.ExitCode) << Info.Err;
  for (const char* Server : {"web1", "web2", "web3"}) {
    EXPECT_TRUE(Contains(Info.Out, "from \"" + std::string(Server) + ".state\"")) << Info.Out;
  }
  EXPECT_FALSE(Contains(Info.Out, "bc.state\"")) << Info.Out;
  for (const char* Filter : {"", "status:5xx"}) {
    SCOPED_TRACE(std::string("Filter=") + Filter);
    const std::vector<std::string> Set = {"--set", std::string("Filter=") + Filter};
    std::vector<std::string> Logs = Set;
    for (const std::string& S : Servers) Logs.push_back(S + (*Filter != '\0' ? ".5xx.log" : ".log"));
    const RowCounts One = Report(Logs);
    ASSERT_FALSE(One.empty());
    for (const char* State : {"ab_c.state", "a_bc.state", "abc.state"}) {
      EXPECT_EQ("", e2e::DescribeDifferences(One, FromState(State, Set))) << State;
    }
  }
}

// A state that is not whole, or not a state at all, is refused with its name, and the output
// is neither made nor changed.
TEST_F(Merge, DamagedOrForeignInputIsRefusedByNameAndNothingIsWritten) {
  Dir.Write("web1.log", ServerLog("web1", 200));
  Dir.Write("web2.log", ServerLog("web2", 200));
  Count("web1.state", {"web1.log"});
  Count("web2.state", {"web2.log"});
  const std::string Good = Read("web2.state");
  std::string Flipped = Good;
  Flipped[Flipped.size() / 2] = static_cast<char>(Flipped[Flipped.size() / 2] ^ 0x20);
  std::string Newer = Good;
  Newer[8] = 9;  // the format version
  const struct {
    const char* What;
    std::string Bytes;
    const char* Reason;
  } kCases[] = {
      {"a log", ServerLog("web2", 3), "not a logreport state file"},
      {"empty", "", "truncated"},
      {"cut short", Good.substr(0, Good.size() - 9), "truncated"},
      {"a flipped byte", Flipped, "damaged"},
      {"its header changed", Newer, "damaged"},
  };
  MergeOk("fleet.state", {"web1.state"});
  const std::string Before = Read("fleet.state");
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.What);
    Dir.Write("bad.state", C.Bytes);
    for (const char* Out : {"fleet.state", "new.state"}) {
      RunResult R = MergeInto(Out, {"web1.state", "bad.state"});
      EXPECT_EQ(2, R.ExitCode);
      EXPECT_TRUE(Contains(R.Err, "bad.state: ")) << R.Err;
      EXPECT_TRUE(Contains(R.Err, C.Reason)) << R.Err;
      EXPECT_TRUE(Contains(R.Err, "nothing was merged")) << R.Err;
    }
    EXPECT_TRUE(Before == Read("fleet.state"));
    EXPECT_FALSE(e2e::FileExists(Dir.PathOf("new.state")));
  }
  const RunResult Missing = MergeInto("new.state", {"web1.state", "gone.state"});
  EXPECT_EQ(2, Missing.ExitCode);
  EXPECT_TRUE(Contains(Missing.Err, "gone.state")) << Missing.Err;
  // An output that is something else than a state file is never overwritten.
  Dir.Write("notes.txt", "mine\n");
  const RunResult Foreign = MergeInto("notes.txt", {"web1.state"});
  EXPECT_EQ(2, Foreign.ExitCode);
  EXPECT_TRUE(Contains(Foreign.Err, "notes.txt")) << Foreign.Err;
  EXPECT_EQ("mine\n", Read("notes.txt"));
}

// A record of a plug-in version that PageErrors cannot read is refused with the file and the
// section, not added as if it were empty.
TEST_F(Merge, RecordThePlugInCannotReadIsRefused) {
  Dir.Write("web1.log", ServerLog("web1", 100));
  Count("web1.state", {"web1.log"});
  const std::string Record99 = std::string("\x63\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0", 16);
  std::string Bytes, Error;
  ASSERT_TRUE(EncodeState({StateSection{"0PageErrors", Record99}}, {}, &Bytes, &Error)) << Error;
  Dir.Write("old.state", Bytes);
  const RunResult R = MergeInto("fleet.state", {"web1.state", "old.state"});
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_TRUE(Contains(R.Err, "old.state: the record of \"0PageErrors\" cannot be added")) << R.Err;
  EXPECT_FALSE(e2e::FileExists(Dir.PathOf("fleet.state")));
}

TEST_F(Merge, OperandsThatWouldCountAStateTwiceAreRefused) {
  Dir.Write("web1.log", ServerLog("web1", 100));
  Count("web1.state", {"web1.log"});
  Count("web2.state", {"web1.log"}, {"--set", "Filter=status:5xx"});
  MergeOk("fleet.state", {"web1.state"});
  const std::string Before = Read("fleet.state");
  ASSERT_EQ(0, ::symlink("web1.state", Dir.PathOf("alias.state").c_str()));
  const struct {
    const char* What;
    std::vector<std::string> Args;
    const char* Says;
  } kCases[] = {
      {"output among the inputs", {"merge", "fleet.state", "web1.state", "fleet.state"}, "is the output and an input"},
      {"output among the inputs by another name",
       {"merge", "./fleet.state", "fleet.state"},
       "is the output and an input"},
      {"an input twice", {"merge", "new.state", "web1.state", "web2.state", "web1.state"}, "given twice"},
      {"an input twice by another name", {"merge", "new.state", "web1.state", "alias.state"}, "given twice"},
      {"no input", {"merge", "new.state"}, "at least one input"},
      {"nothing", {"merge"}, "at least one input"},
      {"an unknown option", {"merge", "--frobnicate", "new.state", "web1.state"}, "unknown option --frobnicate"},
      {"a misspelt option", {"merge", "--no-wiat", "new.state", "web1.state"}, "did you mean --no-wait?"},
      {"a value for an option that takes none",
       {"merge", "--quiet=yes", "new.state", "web1.state"},
       "option --quiet takes no value"},
      {"an option without its value", {"merge", "new.state", "web1.state", "--wait"}, "option --wait needs a value"},
      {"an unknown short option", {"merge", "-x", "new.state", "web1.state"}, "unknown option -x"},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.What);
    const RunResult R = Logreport(C.Args);
    EXPECT_EQ(1, R.ExitCode);
    EXPECT_TRUE(Contains(R.Err, C.Says)) << R.Err;
    EXPECT_TRUE(Before == Read("fleet.state"));
    EXPECT_FALSE(e2e::FileExists(Dir.PathOf("new.state")));
  }
  const RunResult Help = Logreport({"merge", "--help"});
  EXPECT_EQ(0, Help.ExitCode);
  EXPECT_EQ(0u, Help.Out.find("Usage: logreport merge")) << Help.Out;
}

// Without the plug-in that wrote a record, a record only one input holds is carried over as it
// is; records that would have to be added up are refused.
TEST_F(Merge, RecordsOfAPlugInNotLoadedAreCarriedOnlyWhenAlone) {
  Dir.Write("web1.log", ServerLog("web1", 100));
  Dir.Write("web2.log", ServerLog("web2", 100));
  Count("web1.state", {"web1.log"}, {"--sections", "PageErrors"});
  Count("web2.state", {"web2.log"}, {"--sections", "PageErrors", "--set", "Filter=status:5xx"});
  ASSERT_EQ(0, ::mkdir(Dir.PathOf("none").c_str(), 0755));
  const RunResult Alone = Logreport({"merge", "--plugins", "none", "fleet.state", "web1.state", "web2.state"});
  ASSERT_EQ(0, Alone.ExitCode) << Alone.Err;
  EXPECT_TRUE(Contains(Alone.Err, "copied from web1.state as it is")) << Alone.Err;
  EXPECT_EQ("", e2e::DescribeDifferences(Report({"web1.log"}), FromState("fleet.state")));

  Count("web3.state", {"web2.log"}, {"--sections", "PageErrors"});
  const RunResult Both = Logreport({"merge", "--plugins", "none", "fleet2.state", "web1.state", "web3.state"});
  EXPECT_EQ(2, Both.ExitCode);
  EXPECT_TRUE(Contains(Both.Err, "cannot add up the records of \"0PageErrors\" in web1.state and web3.state"))
      << Both.Err;
  EXPECT_FALSE(e2e::FileExists(Dir.PathOf("fleet2.state")));
}

// As in a run, a module of the plug-in directory that does not load makes the exit status 2;
// the merge is still done with the plug-ins that did load.
TEST_F(Merge, AModuleThatFailsToLoadMakesTheExitStatusTwo) {
  Dir.Write("web1.log", ServerLog("web1", 100));
  Dir.Write("web2.log", ServerLog("web2", 100));
  Count("web1.state", {"web1.log"}, {"--sections", "PageErrors"});
  Count("web2.state", {"web2.log"}, {"--sections", "PageErrors"});
  ASSERT_EQ(0, ::mkdir(Dir.PathOf("plugins").c_str(), 0755));
  const std::string Bin = LOGREPORT_BIN;
  const std::string Module = e2e::ReadFile(Bin.substr(0, Bin.rfind('/')) + "/../lib/logreport/plugins/PPErrors.so");
  ASSERT_FALSE(Module.empty());
  Dir.Write("plugins/PPErrors.so", Module);
  Dir.Write("plugins/broken.so", "not a module\n");
  const RunResult R = Logreport({"merge", "--plugins", "plugins", "fleet.state", "web1.state", "web2.state"});
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_TRUE(Contains(R.Err, "broken.so")) << R.Err;
  Dir.Write("all.log", ServerLog("web1", 100) + ServerLog("web2", 100));
  EXPECT_EQ("", e2e::DescribeDifferences(Report({"all.log"}), FromState("fleet.state")));
}

// The same content in two inputs (a state and its copy, or one log counted on two servers) is
// added twice, as the inputs say; the merge says so.
TEST_F(Merge, ContentCountedInTwoInputsIsNamedInAWarning) {
  Dir.Write("web1.log", ServerLog("web1", 100));
  Count("web1.state", {"web1.log"});
  Dir.Write("copy.state", Read("web1.state"));
  const RunResult R = MergeInto("fleet.state", {"web1.state", "copy.state"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "warning: web1.state, copy.state each counted the same")) << R.Err;
}

// The differences between the sections of two --export FILE.json documents, compared with
// python's json module as sets of rows per section name (rows of equal rank may come in any
// order); empty when every section holds the same rows.
std::string ExportDifferences(const std::string& A, const std::string& B) {
  static const char kScript[] =
      "import json, sys\n"
      "def rows(path):\n"
      "    d = json.load(open(path, encoding='utf-8'))\n"
      "    return {s['name']: sorted(json.dumps(r, sort_keys=True) for r in s['rows']) for s in d['sections']}\n"
      "a, b = rows(sys.argv[1]), rows(sys.argv[2])\n"
      "if sorted(a) != sorted(b): print('sections', sorted(a), 'against', sorted(b))\n"
      "for name in sorted(set(a) & set(b)):\n"
      "    if not a[name]: print(name, 'has no rows')\n"
      "    if a[name] != b[name]:\n"
      "        print(name, len(a[name]), 'rows against', len(b[name]))\n"
      "        print(' only in the first:', sorted(set(a[name]) - set(b[name]))[:3])\n"
      "        print(' only in the second:', sorted(set(b[name]) - set(a[name]))[:3])\n";
  const RunResult R = e2e::Run("/usr/bin/env", {"python3", "-c", kScript, A, B});
  if (R.ExitCode != 0) return "python3 failed: " + R.Err;
  return R.Out;
}

bool HavePython() { return e2e::Run("/usr/bin/env", {"python3", "-c", "import json"}).ExitCode == 0; }

// Every section, not PageErrors' alone, adds up: the export of the fleet's state holds the rows
// of one run over the servers' logs.
TEST_F(Merge, EverySectionOfTheMergedStateExportsTheRowsOfOneRun) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  Dir.Write("web1.log", ServerLog("web1", 800));
  Dir.Write("web2.log", ServerLog("web2", 600));
  Count("web1.state", {"web1.log"});
  Count("web2.state", {"web2.log"});
  MergeOk("fleet.state", {"web2.state", "web1.state"});
  ASSERT_EQ(0, Logreport({"-q", "--state", "fleet.state", "--export", "fleet.json"}).ExitCode);
  ASSERT_EQ(0, Logreport({"-q", "web1.log", "web2.log", "--export", "one.json"}).ExitCode);
  EXPECT_EQ("", ExportDifferences(Dir.PathOf("fleet.json"), Dir.PathOf("one.json")));
}

bool HaveSharedLogs() {
  DIR* D = ::opendir(LOGREPORT_SHARED_LOGS);
  if (D == nullptr) return false;
  ::closedir(D);
  return true;
}

// Three servers of real logs, one of them gzip and in two files.
TEST_F(Merge, RealLogsOfThreeServersMergedEqualOneRun) {
  if (!HaveSharedLogs()) GTEST_SKIP() << "no public logs in " << LOGREPORT_SHARED_LOGS;
  const std::string Logs = LOGREPORT_SHARED_LOGS;
  const std::vector<std::vector<std::string> > Servers = {
      {Logs + "/apache-combined-honeynet-2004.log"},
      {Logs + "/apache-common-appserv-windows.log", Logs + "/iis-w3c-waikolai-u_ex091107.log"},
      {Logs + "/nginx-combined-podcast.log", Logs + "/nginx-combined-podcast-3.log.gz"},
  };
  std::vector<std::string> States, All;
  for (std::size_t i = 0; i < Servers.size(); i++) {
    States.push_back("server" + std::to_string(i + 1) + ".state");
    Count(States.back(), Servers[i]);
    All.insert(All.end(), Servers[i].begin(), Servers[i].end());
  }
  MergeOk("fleet.state", States);
  const RowCounts One = Report(All);
  EXPECT_GT(One.size(), 300u);
  EXPECT_EQ("", e2e::DescribeDifferences(One, FromState("fleet.state")));
  if (!HavePython()) return;
  ASSERT_EQ(0, Logreport({"-q", "--state", "fleet.state", "--export", "fleet.json"}).ExitCode);
  std::vector<std::string> Once = {"-q", "--export", "one.json"};
  Once.insert(Once.end(), All.begin(), All.end());
  ASSERT_EQ(0, Logreport(Once).ExitCode);
  EXPECT_EQ("", ExportDifferences(Dir.PathOf("fleet.json"), Dir.PathOf("one.json")));
}

}  // namespace

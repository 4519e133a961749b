// The state ledger over histories that broke the whole-prefix ledger: logs sharing their first
// lines, a filter added later, a gzip file read while it was being written, a long half-written
// line, a Combined log that starts with '#', and logs counted again inside a pipe
// (zcat -f access.log* | logreport -), wherever they stand in it.  Each report must equal one
// run without a state over every line written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "LedgerTestSupport.h"
#include "SourceLedger.h"

namespace {

namespace fs = std::filesystem;
using ledgertest::MakeLines;
using ledgertest::Rotate;
using ledgertest::Site;

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

bool IsBoundary(const std::string& Line) { return IsChunkBoundary(HashLine(Line.data(), Line.size() - 1)); }

// Count lines as MakeLines makes them, none of them a chunk boundary (a burst-ridden log can go
// thousands of lines without one): such a log lies inside one chunk of any stream it is read in.
std::string MakeLinesWithoutBoundary(std::uint64_t Seed, int Count, std::int64_t* Clock) {
  std::string Text;
  for (int Made = 0; Made < Count; Seed++) {
    const std::string Line = MakeLines(Seed, 1, Clock);
    if (IsBoundary(Line)) continue;
    Text += Line;
    Made++;
  }
  return Text;
}

// One line that is a chunk boundary.
std::string MakeBoundaryLine(std::uint64_t Seed, std::int64_t* Clock) {
  for (;; Seed++) {
    const std::string Line = MakeLines(Seed, 1, Clock);
    if (IsBoundary(Line)) return Line;
  }
}

// A log and an early copy of it share their first 6 KiB; the log grows every night and both are
// read every night.  The lines they share are one log's lines: they count once, and so does each
// night's growth, however many nights go by.
TEST(LedgerHistoryTest, LogsSharingTheirFirstLinesCountOnceNightAfterNight) {
  Site S;
  std::int64_t Clock = 1700000000;
  const std::string Head = MakeLines(1, 60, &Clock);
  ASSERT_GT(Head.size(), 4096u);
  std::string Log = Head;
  const std::string CopyOwn = MakeLines(2, 25, &Clock);
  S.Write("copy.log", Head + CopyOwn);
  std::string History = Head + CopyOwn;
  for (int Night = 1; Night <= 70; Night++) {
    const std::string Grown = MakeLines(100 + static_cast<std::uint64_t>(Night), 3, &Clock);
    Log += Grown;
    History += Grown;
    S.Write("access.log", Log);
    S.Run({"access.log", "copy.log"});
    if (Night % 10 == 0 || Night > 64) {
      SCOPED_TRACE("night " + std::to_string(Night));
      EXPECT_SAME_ROWS(Site::Stateless(History), S.Shown());
    }
  }
}

// Each section counts every log it is given once, whatever the other sections saw; a section
// this run makes no instance of keeps what it had.
TEST(LedgerHistoryTest, FilterAddedLaterCountsEveryLogItIsGivenOnce) {
  Site S;
  std::int64_t Clock = 1700000000;
  const std::string A = MakeLines(11, 300, &Clock), B = MakeLines(12, 300, &Clock), C = MakeLines(13, 300, &Clock);
  S.Write("a.log", A);
  S.Write("b.log", B);
  S.Write("c.log", C);
  const std::vector<std::string> Missing = {"--set", "Filter=status:404"};
  S.Run({"a.log"});
  EXPECT_SAME_ROWS(Site::Stateless(A), S.Shown());
  std::vector<std::string> Args = Missing;
  Args.insert(Args.end(), {"a.log", "b.log"});
  S.Run(Args);
  EXPECT_SAME_ROWS(Site::Stateless(A + B, Missing), S.Shown());
  const e2e::RunResult Info = e2e::Run(LOGREPORT_BIN, {"--state-info", "s.state"}, "", S.GetPath());
  S.Run({"a.log", "b.log", "c.log"});
  EXPECT_SAME_ROWS(Site::Stateless(A + B + C), S.Shown());
  // The filtered section was not made by that run: its record and ledger are as they were.
  const e2e::RunResult After = e2e::Run(LOGREPORT_BIN, {"--state-info", "s.state"}, "", S.GetPath());
  auto LineOf = [](const std::string& Text, const std::string& Start) {
    const std::size_t At = Text.find(Start);
    return At == std::string::npos ? std::string() : Text.substr(At, Text.find('\n', At) - At);
  };
  const std::string Filtered = "section \"0PageErrorsstatus:404\": record kept, " +
                               std::to_string(A.size() + B.size()) + " bytes counted in all";
  EXPECT_TRUE(Contains(Info.Out, Filtered)) << Info.Out;
  EXPECT_EQ(LineOf(Info.Out, "section \"0PageErrorsstatus:404\""),
            LineOf(After.Out, "section \"0PageErrorsstatus:404\""));
  Args = Missing;
  Args.insert(Args.end(), {"a.log", "b.log", "c.log"});
  S.Run(Args);
  EXPECT_SAME_ROWS(Site::Stateless(A + B + C, Missing), S.Shown());
}

// A gzip file read while it is still being written (or cut short): what was read is counted up
// to its last whole line, and the complete file later counts the rest, the line at the cut once.
TEST(LedgerHistoryTest, GzipReadWhileBeingWrittenCountsTheRestOnceComplete) {
  Site S;
  std::int64_t Clock = 1700000000;
  const std::string Log = MakeLines(21, 3000, &Clock);
  const std::string Gz = e2e::Gzip(Log);
  for (const double Part : {0.3, 0.61, 0.9}) {
    SCOPED_TRACE(Part);
    Site T;
    T.Write("access.log.2.gz", Gz.substr(0, static_cast<std::size_t>(static_cast<double>(Gz.size()) * Part)));
    const e2e::RunResult Cut = T.Run({"access.log.2.gz"}, "", 2);
    EXPECT_TRUE(Contains(Cut.Err, "access.log.2.gz")) << Cut.Err;
    T.Write("access.log.2.gz", Gz);
    T.Run({"access.log.2.gz"});
    EXPECT_SAME_ROWS(Site::Stateless(Log), T.Shown());
  }
}

// A last line still being written is left for the next run however long it is.
TEST(LedgerHistoryTest, HalfWrittenLastLineLongerThan64KiBIsCountedOnceComplete) {
  Site S;
  std::int64_t Clock = 1700000000;
  const std::string Before = MakeLines(31, 200, &Clock);
  const std::string Long = ledgertest::LogLine(Clock, 0x0A000001u, "/long/" + std::string(80 << 10, 'x'), 404);
  const std::string After = MakeLines(32, 50, &Clock);
  S.Write("access.log", Before + Long.substr(0, Long.size() - 200));
  const e2e::RunResult First = S.Run({"access.log"});
  EXPECT_TRUE(Contains(First.Err, "are not a whole line yet")) << First.Err;
  EXPECT_SAME_ROWS(Site::Stateless(Before), S.Shown());
  S.Write("access.log", Before + Long + After);
  S.Run({"access.log"});
  EXPECT_SAME_ROWS(Site::Stateless(Before + Long + After), S.Shown());
  EXPECT_EQ(1, S.Shown().count(std::make_pair(404, "/long/" + std::string(80 << 10, 'x'))));
}

// The format is told by the lines that parse, not by the first character.
TEST(LedgerHistoryTest, CombinedLogWhoseFirstLineStartsWithAHashIsReadAsCombined) {
  Site S;
  std::int64_t Clock = 1700000000;
  const std::string Lines = MakeLines(41, 100, &Clock);
  S.Write("access.log", "# access log of www.example.org, exported 2026-12-24\n" + Lines);
  const e2e::RunResult R = S.Run({"access.log"});
  EXPECT_FALSE(Contains(R.Err, "no line is an access-log record")) << R.Err;
  EXPECT_SAME_ROWS(Site::Stateless(Lines), S.Shown());
  EXPECT_FALSE(S.Shown().empty());
}

// The common cron line reads every file the rotation left through one pipe, newest first: each
// log counted before stands somewhere in the stream, between others that change every night.
TEST(LedgerStreamTest, ZcatOfTheRotatedLogsCountsEveryLineOnce) {
  Site S;
  fs::create_directory(S / "logs");
  S.Write("logs/access.log", "");
  std::int64_t Clock = 1700000000;
  std::string History;
  for (int Night = 1; Night <= 12; Night++) {
    SCOPED_TRACE("night " + std::to_string(Night));
    // Some days are quiet: a log of a few lines has no chunk boundary of its own.
    const int Lines = Night % 3 == 0 ? 7 : 400 + 37 * Night;
    const std::string Day = MakeLines(500 + static_cast<std::uint64_t>(Night), Lines, &Clock);
    S.Write("logs/access.log", Day);
    History += Day;
    const e2e::RunResult R = e2e::Run("sh",
                                      {"-c", "zcat -f logs/access.log* | '" + std::string(LOGREPORT_BIN) +
                                                 "' --set MaxListLength=0 --state s.state -o report.html -"},
                                      "", S.GetPath());
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_SAME_ROWS(Site::Stateless(History), S.Shown());
    Rotate(S, 4);
  }
}

// Logs joined in a pipe in any order and overlapping any way count once: a log met again from its
// head, or a long and varied run of a counted stream's chunks in their order.  A log of fewer
// lines than a head has neither where it stands beside another: it counts again, a short overlap
// counted twice rather than a request lost.
TEST(LedgerStreamTest, LogsJoinedInAnyOrderCountOnce) {
  std::int64_t Clock = 1700000000;
  const std::string L1 = MakeLines(61, 900, &Clock), L2 = MakeLines(62, 700, &Clock), L3 = MakeLines(63, 800, &Clock);
  const std::string Small = MakeLines(64, 5, &Clock);  // no boundary of its own
  // Over 32 KiB with no boundary line: inside a stream it ends the chunk the log before it began,
  // and the chunk it begins goes on into the log after it.
  const std::string Plain = MakeLinesWithoutBoundary(1000, 500, &Clock);
  // The same with one boundary line near its start: the chunk after it is the stream's last.
  const std::string Early = MakeLinesWithoutBoundary(3000, 3, &Clock) + MakeBoundaryLine(4000, &Clock) +
                            MakeLinesWithoutBoundary(5000, 500, &Clock);
  // A few lines at a time, one of them a burst of one line.
  const std::string Grown1 = MakeLines(65, 2, &Clock);
  const std::string Grown2 = ledgertest::LogLine(Clock, 0x0A000002u, "/again", 404);
  ASSERT_GT(Plain.size(), kRunBytes);
  ASSERT_LT(Plain.size(), 2 * kRunBytes);
  struct Case {
    const char* What;
    std::vector<std::string> Streams;
    std::vector<const std::string*> Logs;  // every log given, once each
    std::string Twice;                     // counted again by design
  };
  const Case kCases[] = {
      {"cat L1 L2, then cat L2 L3", {L1 + L2, L2 + L3}, {&L1, &L2, &L3}, ""},
      {"cat L2 L3, then cat L1 L2", {L2 + L3, L1 + L2}, {&L1, &L2, &L3}, ""},
      {"cat L1 L2 L3, then each alone backwards", {L1 + L2 + L3, L3, L2, L1}, {&L1, &L2, &L3}, ""},
      {"a small log at the end, then at the start", {L1 + Small, Small + L2, L3}, {&L1, &L2, &L3, &Small}, Small},
      {"a small log at the start, then at the end", {Small + L2, L1 + Small, L3}, {&L1, &L2, &L3, &Small}, Small},
      {"the middle first, then all", {L2, L3 + L2 + L1}, {&L1, &L2, &L3}, ""},
      {"a log without a boundary line: cat L1 P, then cat P L3", {L1 + Plain, Plain + L3}, {&L1, &Plain, &L3}, ""},
      {"a log with one boundary line near its start: cat L1 E, then cat E L3",
       {L1 + Early, Early + L3},
       {&L1, &Early, &L3},
       ""},
      {"cat L1, then every night the last night's log and the new one",
       {L1, L1 + Small, Small + L2, L2 + Plain, Plain + Early, Early + L3},
       {&L1, &Small, &L2, &Plain, &Early, &L3},
       ""},
      {"a log read again as it grows by a few lines, a burst among them",
       {L1, L1 + Grown1, L1 + Grown1 + Grown2 + Grown2, L1 + Grown1 + Grown2 + Grown2 + Grown2 + L2},
       {&L1, &Grown1, &Grown2, &Grown2, &Grown2, &L2},
       ""},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    Site S;
    for (const std::string& In : C.Streams) S.Run({"-"}, In);
    std::string Everything = C.Twice;
    for (const std::string* Log : C.Logs) Everything += *Log;
    EXPECT_SAME_ROWS(Site::Stateless(Everything), S.Shown());
  }
  // The same logs as files after they went through a pipe, and the pipe after the files.
  Site S;
  S.Write("l1.log", L1);
  S.Write("l2.log", L2);
  S.Run({"-"}, L1 + L2);
  const e2e::RunResult Files = S.Run({"l2.log", "l1.log"});
  EXPECT_TRUE(Contains(Files.Err, "l2.log: already counted (nothing new)")) << Files.Err;
  EXPECT_TRUE(Contains(Files.Err, "l1.log: already counted (nothing new)")) << Files.Err;
  S.Run({"-"}, L3 + L2);
  EXPECT_SAME_ROWS(Site::Stateless(L1 + L2 + L3), S.Shown());
  // Joined logs given as files: what follows the log without a boundary line is all that is new.
  Site T;
  T.Write("a.log", L1 + Plain);
  T.Write("b.log", Plain + L3);
  T.Run({"a.log"});
  const e2e::RunResult Joined = T.Run({"b.log"});
  EXPECT_TRUE(Contains(Joined.Err, "b.log: continued after " + std::to_string(Plain.size()) + " bytes")) << Joined.Err;
  EXPECT_SAME_ROWS(Site::Stateless(L1 + Plain + L3), T.Shown());
}

// Overwrites one byte of the file in place (same inode, same size).
void Poke(const std::string& Path, std::size_t At) {
  std::FILE* F = std::fopen(Path.c_str(), "r+b");
  ASSERT_NE(nullptr, F) << Path;
  std::fseek(F, static_cast<long>(At), SEEK_SET);
  const int C = std::fgetc(F);
  std::fseek(F, static_cast<long>(At), SEEK_SET);
  std::fputc(C ^ 0x20, F);
  std::fclose(F);
}

// What the file marks trust: a file with the same device and inode, no shorter (a gzip file: the
// same size), with the same first bytes and the same bytes before the end counted, still holds
// what was counted; it is not read again.  Anything else is read and matched by its content.
TEST(LedgerShortcutTest, FileMarksSkipWhatTheyProveAndNothingElse) {
  Site S;
  std::int64_t Clock = 1700000000;
  const std::string A = MakeLines(81, 3000, &Clock), B = MakeLines(82, 2000, &Clock);
  S.Write("access.log", A);
  S.Write("access.log.2.gz", e2e::Gzip(B));
  S.Run({"access.log", "access.log.2.gz"});
  // A byte changed in the middle of each, in place: neither is read again.
  Poke(S / "access.log", A.size() / 2);
  Poke(S / "access.log.2.gz", e2e::ReadFile(S / "access.log.2.gz").size() / 2);
  const e2e::RunResult Same = S.Run({"access.log", "access.log.2.gz"});
  EXPECT_TRUE(Contains(Same.Err, "access.log: already counted (nothing new)")) << Same.Err;
  EXPECT_TRUE(Contains(Same.Err, "access.log.2.gz: already counted (nothing new)")) << Same.Err;
  EXPECT_SAME_ROWS(Site::Stateless(A + B), S.Shown());
  // The same bytes under another inode are read whole, and the changed line is new.
  S.Write("copy.log", e2e::ReadFile(S / "access.log"));
  const e2e::RunResult Copy = S.Run({"copy.log"});
  EXPECT_TRUE(Contains(Copy.Err, "copy.log: ")) << Copy.Err;
  EXPECT_FALSE(Contains(Copy.Err, "copy.log: already counted")) << Copy.Err;
  // Its head changed: read whole, the lines it shares with what was counted are known.
  Poke(S / "access.log", 10);
  const e2e::RunResult Head = S.Run({"access.log"});
  EXPECT_FALSE(Contains(Head.Err, "access.log: already counted")) << Head.Err;
  EXPECT_TRUE(Contains(Head.Err, "bytes counted before")) << Head.Err;
}

// A state file written by the logreport before section ledgers (format version 1) is read, its
// ledger still keeps counted logs from counting again, and the next save upgrades it.
TEST(LedgerUpgradeTest, VersionOneStateIsReadAndUpgradedOnSave) {
  const std::string Fixtures = std::string(LOGREPORT_FIXTURES) + "/state-v1";
  const std::string Log = e2e::ReadFile(Fixtures + "/access.log");
  const std::string Old = e2e::ReadFile(Fixtures + "/errors.state");
  ASSERT_FALSE(Log.empty());
  ASSERT_GE(Old.size(), 12u);
  ASSERT_EQ(1, Old[8]) << "the fixture is a version-1 file";
  Site S;
  S.Write("s.state", Old);
  S.Write("access.log", Log);
  const e2e::RunResult Again = S.Run({"access.log"});
  // PageErrors's record is in the fixture; plug-ins that came later count the log as new.
  EXPECT_TRUE(Contains(Again.Err, "already counted (nothing new)")) << Again.Err;
  EXPECT_SAME_ROWS(Site::Stateless(Log), S.Shown());
  const std::string Upgraded = e2e::ReadFile(S / "s.state");
  ASSERT_GE(Upgraded.size(), 12u);
  EXPECT_EQ(4, Upgraded[8]) << "saved in this version";
  // The log grown, renamed and compressed: only the new lines count, with the old ledger or the new.
  std::int64_t Clock = 1800000000;
  const std::string More = MakeLines(71, 300, &Clock);
  S.Write("access.log.1.gz", e2e::Gzip(Log + More));
  S.Run({"access.log.1.gz"});
  EXPECT_SAME_ROWS(Site::Stateless(Log + More), S.Shown());
  S.Run({"-"}, Log + More);
  EXPECT_SAME_ROWS(Site::Stateless(Log + More), S.Shown());
  const e2e::RunResult Info = e2e::Run(LOGREPORT_BIN, {"--state-info", "s.state"}, "", S.GetPath());
  EXPECT_TRUE(Contains(Info.Out, "format version 4")) << Info.Out;
  EXPECT_TRUE(Contains(Info.Out, "also the version-1 ledger")) << Info.Out;
}

}  // namespace

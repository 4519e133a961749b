// What the ledger trusts as evidence that a line was counted: where it stood (a source met again
// from its head, as far as it was counted), never what it says.  Bursts of identical lines split
// by a run or a rotation, the same health checks in two logs, W3C lines that carry only the time
// of day: every request is counted once, as files, through the pipe and both, whatever the
// rotation does and whatever --keep-days says; a run that finds nothing new changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "LedgerTestSupport.h"
#include "StateFormat.h"

namespace {

namespace fs = std::filesystem;
using ledgertest::LogLine;
using ledgertest::MakeLines;
using ledgertest::Site;

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

std::string Repeat(const std::string& Line, int N) {
  std::string T;
  for (int I = 0; I < N; I++) T += Line;
  return T;
}

// The balancer's health check, the same request in the same second from the same address.
std::string Check(std::int64_t Time) { return LogLine(Time, 0x0A0000FEu, "/health", 503); }

// Count lines of which most stand in runs of identical lines (a client that logs the same
// request many times in one second), as in the honeypot logs.
std::string MakeBursty(std::uint64_t Seed, int Count, std::int64_t* Clock) {
  std::mt19937_64 R(Seed);
  std::string Text;
  int Made = 0;
  while (Made < Count) {
    *Clock += static_cast<std::int64_t>(1 + R() % 5);
    const int Run = R() % 3 == 0 ? 1 : static_cast<int>(2 + R() % 40);
    const std::string Line = R() % 4 == 0 ? Check(*Clock)
                                          : LogLine(*Clock, static_cast<unsigned>(R() % 7),
                                                    "/dav/" + std::to_string(R() % 30), R() % 2 == 0 ? 404 : 405);
    for (int I = 0; I < Run && Made < Count; I++, Made++) Text += Line;
  }
  return Text;
}

// One W3C file of a night: the date only in its #Date: header, the lines the time of day alone;
// a health check every 30 s and a few failed requests, the same every night.
std::string W3CNight(int Day) {
  char Head[200];
  std::snprintf(
      Head, sizeof Head,
      "#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n#Date: 2026-12-%02d 00:00:00\r\n"
      "#Fields: time cs-method cs-uri-stem sc-status\r\n",
      Day);
  std::string Text = Head;
  for (int S = 0; S < 6 * 3600; S += 30) {
    char Line[80];
    std::snprintf(Line, sizeof Line, "%02d:%02d:%02d GET /health 503\r\n", S / 3600, S / 60 % 60, S % 60);
    Text += Line;
    if (S % 600 == 0) {
      std::snprintf(Line, sizeof Line, "%02d:%02d:%02d GET /p%d.asp 404\r\n", S / 3600, S / 60 % 60, S % 60, S % 7);
      Text += Line;
    }
  }
  return Text;
}

// Text cut into N nights at random line boundaries, each night at least half the average (a
// night of a few repeated lines has no head to be known by in a stream).
std::vector<std::string> CutIntoNights(const std::string& Text, int N, std::uint64_t Seed) {
  std::mt19937_64 R(Seed);
  std::vector<std::size_t> Cuts = {0};
  const std::size_t Step = Text.size() / static_cast<std::size_t>(N);
  for (int I = 1; I < N; I++) {
    const std::size_t Near = Step * static_cast<std::size_t>(I) - Step / 4 + R() % (Step / 2);
    const std::size_t At = Text.find('\n', Near);
    Cuts.push_back(At == std::string::npos ? Text.size() : At + 1);
  }
  Cuts.push_back(Text.size());
  std::vector<std::string> Nights;
  for (std::size_t I = 0; I + 1 < Cuts.size(); I++) Nights.push_back(Text.substr(Cuts[I], Cuts[I + 1] - Cuts[I]));
  return Nights;
}

enum class Rotation { CreateCompress, CopyTruncate, DateExt };
// Joined: yesterday's plain log and tonight's through one pipe, oldest first.
enum class Form { Files, Pipe, Mixed, Joined };

// logrotate's nightly step on S's logs/access.log (compress, delaycompress, rotate 5).
void Rotate(Site& S, Rotation How, int Night) {
  if (How == Rotation::CreateCompress) {
    ledgertest::Rotate(S, 5);
    return;
  }
  if (How == Rotation::CopyTruncate) {
    for (int N = 4; N >= 2; N--) {
      const std::string From = S / ("logs/access.log." + std::to_string(N) + ".gz");
      if (fs::exists(From)) fs::rename(From, S / ("logs/access.log." + std::to_string(N + 1) + ".gz"));
    }
    if (fs::exists(S / "logs/access.log.1")) {
      S.Write("logs/access.log.2.gz", e2e::Gzip(e2e::ReadFile(S / "logs/access.log.1")));
      fs::remove(S / "logs/access.log.1");
    }
    S.Write("logs/access.log.1", e2e::ReadFile(S / "logs/access.log"));
    fs::resize_file(S / "logs/access.log", 0);
    return;
  }
  // dateext: yesterday's plain log is compressed, today's is renamed with its date.
  for (const auto& E : fs::directory_iterator(S / "logs")) {
    const std::string Name = E.path().filename().string();
    if (Name != "access.log" && Name.find(".gz") == std::string::npos) {
      S.Write("logs/" + Name + ".gz", e2e::Gzip(e2e::ReadFile(E.path().string())));
      fs::remove(E.path());
    }
  }
  fs::rename(S / "logs/access.log", S / ("logs/access.log-202612" + std::to_string(10 + Night)));
  S.Write("logs/access.log", "");
}

void RunJoined(Site& S) {
  const std::string Yesterday = fs::exists(S / "logs/access.log.1") ? e2e::ReadFile(S / "logs/access.log.1") : "";
  S.Run({"-"}, Yesterday + e2e::ReadFile(S / "logs/access.log"));
}

void RunNight(Site& S, bool Piped, const std::vector<std::string>& Extra = {}) {
  if (Piped) {
    std::string Options;
    for (const std::string& E : Extra) Options += " '" + E + "'";
    const e2e::RunResult R = e2e::Run("sh",
                                      {"-c", "zcat -f logs/access.log* | '" + std::string(LOGREPORT_BIN) +
                                                 "' --set MaxListLength=0 --state s.state -o report.html" + Options +
                                                 " -"},
                                      "", S.GetPath());
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    return;
  }
  std::vector<std::string> Args = Extra;
  for (const auto& E : fs::directory_iterator(S / "logs")) Args.push_back("logs/" + E.path().filename().string());
  S.Run(Args);
}

// Nightly runs over Nights written one after another to logs/access.log and rotated as How
// does; some nights a run at noon reads the day half written.  The report must equal one run
// without a state over every line written.
void ExpectEveryLineOnce(const std::vector<std::string>& Nights, Rotation How, Form Way) {
  Site S;
  fs::create_directory(S / "logs");
  S.Write("logs/access.log", "");
  std::string History;
  for (std::size_t Night = 0; Night < Nights.size(); Night++) {
    SCOPED_TRACE("night " + std::to_string(Night + 1));
    const std::string Log = e2e::ReadFile(S / "logs/access.log");
    const bool Piped = Way == Form::Pipe || (Way == Form::Mixed && Night % 2 == 1);
    if (Night % 3 == 1) {
      const std::size_t Half = Nights[Night].find('\n', Nights[Night].size() / 2);
      if (Half != std::string::npos) {
        S.Write("logs/access.log", Log + Nights[Night].substr(0, Half + 1));
        Way == Form::Joined ? RunJoined(S) : RunNight(S, Piped);
      }
    }
    S.Write("logs/access.log", Log + Nights[Night]);
    History += Nights[Night];
    Way == Form::Joined ? RunJoined(S) : RunNight(S, Piped);
    if (::testing::Test::HasFailure()) return;
    Rotate(S, How, static_cast<int>(Night));
  }
  EXPECT_SAME_ROWS(Site::Stateless(History), S.Shown());
}

const struct {
  const char* What;
  Rotation How;
  Form Way;
} kHistories[] = {
    {"create, compress, delaycompress, as files", Rotation::CreateCompress, Form::Files},
    {"create, compress, delaycompress, through the pipe", Rotation::CreateCompress, Form::Pipe},
    {"create, compress, delaycompress, both", Rotation::CreateCompress, Form::Mixed},
    {"copytruncate, as files", Rotation::CopyTruncate, Form::Files},
    {"copytruncate, through the pipe", Rotation::CopyTruncate, Form::Pipe},
    {"dateext, both", Rotation::DateExt, Form::Mixed},
    {"create, compress, delaycompress, yesterday's log and tonight's through the pipe", Rotation::CreateCompress,
     Form::Joined},
};

// With a fresh state, a run reports exactly what the same run without one reports: content
// identical to other content in the run is counted where it stands.
TEST(LedgerEvidenceTest, AFreshStateCountsWhatARunWithoutOneCounts) {
  std::int64_t Clock = 1700000000;
  std::string Checks;
  for (int I = 0; I < 40; I++) Checks += Repeat(Check(Clock + 30 * I), 3);
  const std::string Host1 = MakeLines(1, 300, &Clock), Host2 = MakeLines(2, 300, &Clock);
  const std::string Burst = Repeat(Check(Clock), 30);
  struct Case {
    const char* What;
    std::vector<std::string> Files;
  };
  const Case kCases[] = {
      {"two virtual hosts' logs with the balancer's identical health checks",
       {Host1.substr(0, 9000) + Checks + Host1.substr(9000), Host2.substr(0, 12000) + Checks + Host2.substr(12000)}},
      {"yesterday's log ends in 2 checks, today's starts with 10",
       {Host1 + Repeat(Check(Clock), 2), Repeat(Check(Clock), 10) + Host2}},
      {"the same burst in three logs", {Burst, Host1 + Burst, Burst + Host2}},
      {"W3C nights whose lines carry only the time", {W3CNight(1), W3CNight(2), W3CNight(3)}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    std::string All;
    for (const std::string& F : C.Files) All += F;
    const e2e::RowCounts Expected = Site::Stateless(All);
    Site Files;
    std::vector<std::string> Names;
    for (std::size_t I = 0; I < C.Files.size(); I++) {
      Names.push_back("f" + std::to_string(I) + ".log");
      Files.Write(Names.back(), C.Files[I]);
    }
    Files.Run(Names);
    EXPECT_SAME_ROWS(Expected, Files.Shown());
    Site Piped;
    Piped.Run({"-"}, All);
    EXPECT_SAME_ROWS(Expected, Piped.Shown());
  }
}

// Bursts cut at random lines by the nights, over every rotation and form.
TEST(LedgerEvidenceTest, BurstsSplitByNightsAndRotationsAreAllCounted) {
  std::int64_t Clock = 1700000000;
  const std::vector<std::string> Nights = CutIntoNights(MakeBursty(5, 6000, &Clock), 7, 9);
  for (const auto& H : kHistories) {
    SCOPED_TRACE(H.What);
    ExpectEveryLineOnce(Nights, H.How, H.Way);
  }
}

// W3C nights that differ only in their #Date: header, over every rotation and form.
TEST(LedgerEvidenceTest, W3CLinesOfTheTimeOfDayAloneAreCountedEveryNight) {
  std::vector<std::string> Nights;
  for (int Day = 1; Day <= 5; Day++) Nights.push_back(W3CNight(Day));
  for (const auto& H : kHistories) {
    SCOPED_TRACE(H.What);
    ExpectEveryLineOnce(Nights, H.How, H.Way);
  }
}

// A real log in which two thirds of the lines stand in runs of identical lines, cut into 8 nights
// at random line boundaries (inside bursts, mostly), another cut for each history.
TEST(LedgerEvidenceTest, RealLogCutInsideBurstsCountsEveryRequest) {
  const std::string Log = e2e::ReadFile(std::string(LOGREPORT_SHARED_LOGS) + "/apache-combined-honeynet-2004.log");
  if (Log.empty()) GTEST_SKIP() << "the shared logs are not here";
  std::uint64_t Seed = 1;
  for (const auto& H : kHistories) {
    SCOPED_TRACE(std::string(H.What) + ", cut " + std::to_string(Seed));
    ExpectEveryLineOnce(CutIntoNights(Log, 8, Seed++), H.How, H.Way);
  }
}

// The logs as files, in the shell's order of logs/access.log* (the newest first) or the other way.
void RunFiles(Site& S, bool OldestFirst) {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(S / "logs")) Names.push_back("logs/" + E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  if (OldestFirst) std::reverse(Names.begin(), Names.end());
  S.Run(Names);
}

// A log of a few lines (a quiet night, or the end of a burst cut by the rotation), rotated, and a
// new log whose first lines are those very lines: the new log's lines are requests of their own,
// and where the short log stands whole in the same run, it is the one counted before.  A short
// log counted at noon and grown by night is the same log, and its lines count once (but for one
// request repeated, which counts again: a short overlap counted twice, never a request lost).
TEST(LedgerEvidenceTest, ANewLogThatStartsWithTheLinesOfARotatedShortLogLosesNone) {
  std::int64_t Clock = 1700000000;
  const std::string Before = MakeLines(800, 400, &Clock);
  const std::string Short[] = {MakeLines(801, 1, &Clock), MakeLines(802, 2, &Clock), MakeLines(803, 3, &Clock),
                               Repeat(Check(Clock), 3)};
  const std::string& Burst = Short[3];
  const std::string After = MakeLines(804, 400, &Clock);
  // Copied: rotated by copytruncate, so that the new log is written into the file of the short
  // log, whose mark then holds (the same inode, the same first bytes), as it does where the file
  // system gives the new log the inode of a log removed.
  enum Night2 { kRotated, kCopied, kAtNoon };
  enum Way { kPipe, kFiles, kFilesOldestFirst };
  const struct {
    const char* What;
    Night2 Shape;
    Way Second, Third;
  } kCases[] = {
      {"rotated, through the pipe both nights", kRotated, kPipe, kPipe},
      {"rotated, as files, then through the pipe", kRotated, kFiles, kPipe},
      {"rotated, through the pipe, then as files", kRotated, kPipe, kFiles},
      {"rotated, through the pipe, then as files, the oldest first", kRotated, kPipe, kFilesOldestFirst},
      {"rotated, as files both nights", kRotated, kFiles, kFiles},
      {"rotated, as files both nights, the oldest first", kRotated, kFiles, kFilesOldestFirst},
      {"copied, as files both nights", kCopied, kFiles, kFiles},
      {"copied, as files both nights, the oldest first", kCopied, kFiles, kFilesOldestFirst},
      {"copied, through the pipe both nights", kCopied, kPipe, kPipe},
      {"counted at noon through the pipe, grown by night", kAtNoon, kPipe, kPipe},
      {"counted at noon as a file, grown by night and read through the pipe", kAtNoon, kFiles, kPipe},
  };
  const auto RunAs = [](Site& S, Way W) { W == kPipe ? RunNight(S, true) : RunFiles(S, W == kFilesOldestFirst); };
  for (const std::string& Lines : Short) {
    for (const auto& C : kCases) {
      SCOPED_TRACE(std::string(C.What) + ", " +
                   (&Lines == &Burst ? "one request 3 times" : std::to_string(e2e::CountOf(Lines, "\n")) + " lines"));
      Site S;
      fs::create_directory(S / "logs");
      S.Write("logs/access.log", Before);
      const Rotation How = C.Shape == kCopied ? Rotation::CopyTruncate : Rotation::CreateCompress;
      RunNight(S, true);
      Rotate(S, How, 1);
      S.Write("logs/access.log", Lines);
      RunAs(S, C.Second);
      if (C.Shape != kAtNoon) Rotate(S, How, 2);
      S.Write("logs/access.log", Lines + After);
      RunAs(S, C.Third);
      if (::testing::Test::HasFatalFailure()) return;
      const std::string Written = Before + Lines + (C.Shape != kAtNoon ? Lines : std::string()) + After;
      // One request repeated is known only standing whole: grown, it counts again.
      const std::string Twice = C.Shape == kAtNoon && &Lines == &Burst ? Lines : std::string();
      EXPECT_SAME_ROWS(Site::Stateless(Written + Twice), S.Shown());
    }
    // The very file given twice in a run is one log.
    Site S;
    S.Write("access.log", Lines);
    S.Run({"access.log"});
    const e2e::RunResult Twice = S.Run({"access.log", "access.log"});
    EXPECT_EQ(2, e2e::CountOf(Twice.Err, "access.log: already counted (nothing new)")) << Twice.Err;
    EXPECT_SAME_ROWS(Site::Stateless(Lines), S.Shown());
  }
}

// Logs of the same few lines in files of their own (a quiet host's hourly logs, each the same
// check) are requests of their own: the first run counts every one, a run over the same files
// counts none again, and one more such file is counted.
TEST(LedgerEvidenceTest, ShortLogsOfTheSameLinesInFilesOfTheirOwnAreEachCounted) {
  std::int64_t Clock = 1700000000;
  const std::string Short[] = {MakeLines(821, 1, &Clock), MakeLines(822, 3, &Clock), Repeat(Check(Clock), 5)};
  for (const std::string& Lines : Short) {
    SCOPED_TRACE(std::to_string(e2e::CountOf(Lines, "\n")) + " lines" + (&Lines == &Short[2] ? " of one request" : ""));
    Site S;
    for (const char* Name : {"a.log", "b.log", "c.log", "d.log"}) S.Write(Name, Lines);
    S.Run({"a.log", "b.log", "c.log"});
    EXPECT_SAME_ROWS(Site::Stateless(Lines + Lines + Lines), S.Shown());
    const e2e::RunResult Again = S.Run({"a.log", "b.log", "c.log"});
    EXPECT_EQ(3, e2e::CountOf(Again.Err, ": already counted (nothing new)")) << Again.Err;
    S.Run({"a.log", "b.log", "c.log", "d.log", "a.log"});
    EXPECT_SAME_ROWS(Site::Stateless(Lines + Lines + Lines + Lines), S.Shown());
  }
}

// The same short log and the log after it, rotated on for two more nights: the log after it, met
// again from its head where the short log's lines begin it, is that log, and the short log's own
// file (compressed, known by its mark) is the short log.
TEST(LedgerEvidenceTest, AShortLogAndTheLogThatStartsWithItsLinesStayCountedOnceAsTheyAreRotatedOn) {
  std::int64_t Clock = 1700000000;
  const std::string Before = MakeLines(810, 400, &Clock);
  const std::string Short[] = {MakeLines(811, 1, &Clock), MakeLines(812, 3, &Clock), Repeat(Check(Clock), 3)};
  const std::string After = MakeLines(814, 400, &Clock);
  const std::string Days[] = {MakeLines(815, 300, &Clock), MakeLines(816, 300, &Clock)};
  const struct {
    const char* What;
    bool Piped, OldestFirst;
  } kWays[] = {
      {"as files", false, false}, {"as files, the oldest first", false, true}, {"through the pipe", true, false}};
  for (const std::string& Lines : Short) {
    for (const auto& W : kWays) {
      SCOPED_TRACE(std::string(W.What) + ", " + std::to_string(e2e::CountOf(Lines, "\n")) + " lines" +
                   (&Lines == &Short[2] ? " of one request" : ""));
      Site S;
      fs::create_directory(S / "logs");
      std::string Written;
      for (const std::string& Log : {Before, Lines, Lines + After, Days[0], Days[1]}) {
        if (!Written.empty()) ledgertest::Rotate(S, 5);
        S.Write("logs/access.log", Log);
        Written += Log;
        W.Piped ? RunNight(S, true) : RunFiles(S, W.OldestFirst);
        if (::testing::Test::HasFatalFailure()) return;
      }
      EXPECT_SAME_ROWS(Site::Stateless(Written), S.Shown());
    }
  }
}

// Moves every day the state remembers Days back, as if that many nights had passed.
void Age(const Site& S, std::uint32_t Days) {
  StateImage Image;
  std::string Why, Bytes;
  ASSERT_TRUE(DecodeState(e2e::ReadFile(S / "s.state"), &Image, &Why)) << Why;
  for (SectionLedger& L : Image.Ledgers) {
    for (Source& Src : L.Sources) Src.Day -= std::min(Src.Day, Days);
    for (FileMark& M : L.Files) M.Day -= std::min(M.Day, Days);
    for (auto& C : L.Chunks) C.second.Day -= std::min(C.second.Day, Days);
  }
  ASSERT_TRUE(EncodeState(Image, &Bytes, &Why)) << Why;
  S.Write("s.state", Bytes);
}

// Content skipped because it is known (a file read on from its mark, a gzip file recognised
// unread) is still seen: it stays known however short --keep-days is, and only content absent
// for longer is forgotten.
TEST(LedgerEvidenceTest, ContentGivenEveryNightStaysKnownWhateverKeepDaysSays) {
  std::int64_t Clock = 1700000000;
  {
    SCOPED_TRACE("weekly rotation with --keep-days 2");
    Site S;
    fs::create_directory(S / "logs");
    S.Write("logs/access.log", "");
    std::string History;
    for (int Night = 1; Night <= 21; Night++) {
      SCOPED_TRACE("night " + std::to_string(Night));
      const std::string Day = MakeLines(300 + static_cast<std::uint64_t>(Night), 150, &Clock);
      S.Write("logs/access.log", e2e::ReadFile(S / "logs/access.log") + Day);
      History += Day;
      RunNight(S, false, {"--keep-days", "2"});
      Age(S, 1);
      if (Night % 7 == 0) ledgertest::Rotate(S, 5);
    }
    EXPECT_SAME_ROWS(Site::Stateless(History), S.Shown());
  }
  {
    SCOPED_TRACE("a log left unrotated for 14 months, then compressed");
    Site S;
    std::string Log;
    for (int Month = 1; Month <= 14; Month++) {
      Log += MakeLines(400 + static_cast<std::uint64_t>(Month), 50, &Clock);
      S.Write("access.log", Log);
      S.Run({"access.log"});
      Age(S, 31);
    }
    S.Write("access.log.1.gz", e2e::Gzip(Log));
    std::filesystem::remove(S / "access.log");
    S.Run({"access.log.1.gz"});
    EXPECT_SAME_ROWS(Site::Stateless(Log), S.Shown());
  }
  {
    SCOPED_TRACE("one run with the clock two years ahead");
    Site S;
    const std::string Old = MakeLines(500, 400, &Clock), New = MakeLines(501, 300, &Clock);
    S.Write("access.log.2.gz", e2e::Gzip(Old));
    S.Run({"access.log.2.gz"});
    Age(S, 730);
    S.Run({"access.log.2.gz"});
    S.Write("access.log", New);
    S.Run({"access.log", "access.log.2.gz"});
    EXPECT_SAME_ROWS(Site::Stateless(Old + New), S.Shown());
  }
}

// Through a pipe a last line without its line end may be half a line still being written: it is
// left for the night that has it whole.
TEST(LedgerEvidenceTest, HalfWrittenLastLineThroughThePipeCountsOnceWhole) {
  std::int64_t Clock = 1700000000;
  const std::string Combined = MakeLines(600, 400, &Clock);
  const std::string W3C = W3CNight(7);
  for (const std::string* Log : {&Combined, &W3C}) {
    SCOPED_TRACE(Log == &W3C ? "W3C" : "Combined");
    Site S;
    // Inside the last field of a line: what is there reads as a record (a bogus status in W3C).
    const std::size_t Cut = Log->find('\n', Log->size() / 2) - 3;
    S.Write("access.log", Log->substr(0, Cut));
    const e2e::RunResult Half = e2e::Run("sh",
                                         {"-c", "cat access.log | '" + std::string(LOGREPORT_BIN) +
                                                    "' --set MaxListLength=0 --state s.state -o report.html -"},
                                         "", S.GetPath());
    ASSERT_EQ(0, Half.ExitCode) << Half.Err;
    EXPECT_SAME_ROWS(Site::Stateless(Log->substr(0, Log->rfind('\n', Cut) + 1)), S.Shown());
    S.Write("access.log", *Log);
    S.Run({"-"}, *Log);
    EXPECT_SAME_ROWS(Site::Stateless(*Log), S.Shown());
  }
}

// A run that reads nothing new leaves the state file byte for byte as it was and shows the rows
// in the same order, those of equal hits too.
TEST(LedgerEvidenceTest, ARunWithNothingNewLeavesStateAndRowsAsTheyWere) {
  std::int64_t Clock = 1700000000;
  const std::string A = MakeLines(700, 2000, &Clock), B = MakeLines(701, 800, &Clock);
  for (bool Piped : {false, true}) {
    SCOPED_TRACE(Piped ? "through the pipe" : "as files");
    Site S;
    S.Write("a.log", A);
    S.Write("b.log.1.gz", e2e::Gzip(B));
    const std::vector<std::string> Args = Piped ? std::vector<std::string>{"-"}
                                                : std::vector<std::string>{"a.log", "b.log.1.gz"};
    S.Run(Args, Piped ? A + B : "");
    std::string State = e2e::ReadFile(S / "s.state");
    std::vector<e2e::ReportRow> Rows = e2e::ReportRows(e2e::ReadFile(S / "report.html"));
    for (int Again = 0; Again < 3; Again++) {
      SCOPED_TRACE("again " + std::to_string(Again + 1));
      const e2e::RunResult R = S.Run(Args, Piped ? A + B : "");
      EXPECT_TRUE(Contains(R.Err, "already counted (nothing new)")) << R.Err;
      EXPECT_TRUE(State == e2e::ReadFile(S / "s.state")) << "the state file changed";
      const std::vector<e2e::ReportRow> Now = e2e::ReportRows(e2e::ReadFile(S / "report.html"));
      ASSERT_EQ(Rows.size(), Now.size());
      for (std::size_t I = 0; I < Rows.size(); I++) {
        EXPECT_EQ(Rows[I].URL, Now[I].URL) << "row " << I + 1;
        EXPECT_EQ(Rows[I].Hits, Now[I].Hits) << "row " << I + 1;
      }
    }
  }
}

// The logs the old states in tests/fixtures counted (they are kept beside the version-2 one).
std::string FixtureLog(const std::string& Name) {
  return e2e::ReadFile(std::string(LOGREPORT_FIXTURES) + "/state-v2/" + Name);
}

// An old version's state (at least its header; its version is byte 8).
std::string FixtureState(const std::string& Dir) {
  const std::string Old = e2e::ReadFile(std::string(LOGREPORT_FIXTURES) + "/" + Dir + "/errors.state");
  EXPECT_GE(Old.size(), 12u) << Dir;
  return Old.size() < 12 ? std::string(12, '\0') : Old;
}

// The old state Old and the two logs it counted put in *S, then one run over the logs: nothing is
// counted again, the rows are those of the logs, and the state is saved in this version. Gives the
// saved state, or nothing where it is not one of this version.
std::string UpgradeOnce(Site* S, const std::string& Old, const std::string& Log, const std::string& Piped) {
  EXPECT_FALSE(Log.empty());
  S->Write("s.state", Old);
  S->Write("access.log", Log);
  S->Write("access.log.1", Piped);
  const e2e::RunResult Again = S->Run({"access.log", "access.log.1"});
  EXPECT_EQ(2, e2e::CountOf(Again.Err, "already counted (nothing new)")) << Again.Err;
  EXPECT_SAME_ROWS(Site::Stateless(Log + Piped), S->Shown());
  const std::string Upgraded = e2e::ReadFile(*S / "s.state");
  if (Upgraded.size() < 12 || Upgraded[8] != static_cast<char>(kStateFormatVersion)) {
    ADD_FAILURE() << "not saved in this version";
    return std::string();
  }
  return Upgraded;
}

// A state written by the logreport of format version 2 (chunks known by their content, file
// marks without sources) is read, what it counted stays counted, and the next save upgrades it.
TEST(LedgerEvidenceTest, VersionTwoStateIsReadAndUpgraded) {
  Site S;
  const std::string Log = FixtureLog("access.log"), Piped = FixtureLog("access.log.1");
  const std::string Old = FixtureState("state-v2");
  ASSERT_EQ(2, Old[8]) << "the fixture is a version-2 file";
  const std::string Upgraded = UpgradeOnce(&S, Old, Log, Piped);
  ASSERT_FALSE(Upgraded.empty());
  // Grown and compressed, through the pipe and as files: only the new lines count.
  std::int64_t Clock = 1800000000;
  const std::string More = MakeLines(71, 300, &Clock);
  S.Write("access.log.2.gz", e2e::Gzip(Log + More));
  S.Run({"-"}, Piped + Log + More);
  EXPECT_SAME_ROWS(Site::Stateless(Log + Piped + More), S.Shown());
  S.Run({"access.log.2.gz", "access.log.1"});
  EXPECT_SAME_ROWS(Site::Stateless(Log + Piped + More), S.Shown());
}

// The rows every section exports (of a run with --export FILE in Dir), without the inputs.
std::string SectionRows(const std::string& File) {
  const std::string Json = e2e::ReadFile(File);
  const std::size_t At = Json.find("\"sections\":");
  return At == std::string::npos ? std::string() : Json.substr(At);
}

// A state written by the logreport of format version 3 (one ledger per section, the three alike)
// is read, what it counted stays counted, and the next save keeps one ledger for the three; a run
// that counts nothing new after that leaves the file as it was, its time too.
TEST(LedgerEvidenceTest, VersionThreeStateIsReadAndUpgradedToOneSharedLedger) {
  Site S;
  const std::string Log = FixtureLog("access.log"), Piped = FixtureLog("access.log.1");
  const std::string Old = FixtureState("state-v3");
  ASSERT_EQ(3, Old[8]) << "the fixture is a version-3 file";
  const std::string Upgraded = UpgradeOnce(&S, Old, Log, Piped);
  ASSERT_FALSE(Upgraded.empty());
  EXPECT_LT(Upgraded.size(), Old.size());
  const e2e::RunResult Info = e2e::Run(LOGREPORT_BIN, {"--state-info", "s.state"}, "", S.GetPath());
  EXPECT_EQ(2, e2e::CountOf(Info.Out, "the same as \"0StatusOverview\"'s")) << Info.Out;

  const fs::file_time_type Written = fs::last_write_time(S / "s.state");
  fs::last_write_time(S / "s.state", Written - std::chrono::hours(1));
  const fs::file_time_type Before = fs::last_write_time(S / "s.state");
  S.Run({"access.log", "access.log.1"});
  EXPECT_EQ(Upgraded, e2e::ReadFile(S / "s.state"));
  EXPECT_TRUE(fs::last_write_time(S / "s.state") == Before) << "a state with nothing new was written";
  // Grown, through the pipe and as files: only the new lines count, for every section.
  std::int64_t Clock = 1800000000;
  const std::string More = MakeLines(72, 300, &Clock);
  S.Write("access.log", Log + More);
  S.Run({"access.log", "access.log.1", "--export", "x.json"});
  e2e::TempDir D;
  D.Write("all.log", Log + Piped + More);
  e2e::Run(LOGREPORT_BIN, {"-o", "all.html", "--export", "all.json", "all.log"}, "", D.GetPath());
  EXPECT_EQ(SectionRows(D.PathOf("all.json")), SectionRows(S / "x.json"));
}

// The three sections keep one ledger while they are given the same logs.  A run that makes only
// one of them gives it a ledger of its own (the two others keep theirs as they were); then each
// section counts what it had not counted, and the sections are the ones of a run over everything.
TEST(LedgerEvidenceTest, ASharedLedgerIsSplitWhenOneSectionCountsWhatTheOthersDidNot) {
  std::int64_t Clock = 1800000000;
  const std::string A = MakeLines(81, 400, &Clock), B = MakeLines(82, 300, &Clock);
  Site S;
  S.Write("a.log", A);
  S.Run({"a.log"});
  auto Info = [&S] { return e2e::Run(LOGREPORT_BIN, {"--state-info", "s.state"}, "", S.GetPath()).Out; };
  EXPECT_EQ(2, e2e::CountOf(Info(), "the same as")) << Info();
  S.Write("b.log", B);
  S.Run({"--sections", "PageErrors", "b.log"});
  const std::string Split = Info();
  EXPECT_EQ(1, e2e::CountOf(Split, "the same as \"0StatusOverview\"'s")) << Split;
  EXPECT_EQ(1, e2e::CountOf(Split, "ledger of \"0PageErrors\", 2 sources")) << Split;
  const e2e::RunResult Both = S.Run({"a.log", "b.log", "--export", "x.json"});
  EXPECT_EQ(1, e2e::CountOf(Both.Err, "a.log: already counted (nothing new)\n")) << Both.Err;
  EXPECT_EQ(1, e2e::CountOf(Both.Err, "for BrokenLinks; already counted (nothing new) for PageErrors")) << Both.Err;
  e2e::TempDir D;
  D.Write("all.log", A + B);
  e2e::Run(LOGREPORT_BIN, {"-o", "all.html", "--export", "all.json", "all.log"}, "", D.GetPath());
  EXPECT_EQ(SectionRows(D.PathOf("all.json")), SectionRows(S / "x.json"));
  // Alike again, the three keep one ledger again.
  EXPECT_EQ(2, e2e::CountOf(Info(), "the same as")) << Info();
}

}  // namespace

// Runs the built logreport with --state as a nightly job would, and checks that no request is
// ever counted twice (nor lost) across runs, renames, compression, copies, rotation and
// concurrent runs, and that a bad state file is refused without being touched.  Reports are
// compared as sets of (status, URL, hits) rows: rows of equal hits may come in any order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EndToEndSupport.h"
#include "StateFile.h"
#include "StateFormat.h"

namespace {

namespace fs = std::filesystem;

void WriteAll(const std::string& Path, const std::string& Bytes, bool Append = false) {
  std::ofstream F(Path, std::ios::binary | (Append ? std::ios::app : std::ios::trunc));
  F.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  F.close();
  if (!F) ADD_FAILURE() << "cannot write " << Path;
}

bool StartsWith(const std::string& S, const std::string& Prefix) { return S.compare(0, Prefix.size(), Prefix) == 0; }

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

// A fresh directory, removed with its content at the end of the test.
class Scratch : public e2e::TempDir {
 public:
  const std::string& GetDir() const { return GetPath(); }
};

typedef e2e::RunResult Outcome;
using e2e::Child;

// Polls Ready until it holds or the child ends; false when the child ended first or a minute
// passed (a safeguard against a hang, not a measure of speed).
template <typename F>
bool AwaitWhileRunning(Child& C, F Ready) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < Deadline) {
    if (Ready()) return true;
    if (!C.IsRunning()) return Ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

Outcome RunProgram(const std::vector<std::string>& Argv, const std::string& Dir, const std::string* Input = nullptr) {
  return e2e::Run(Argv[0], std::vector<std::string>(Argv.begin() + 1, Argv.end()), Input != nullptr ? *Input : "", Dir);
}

std::vector<std::string> LogreportArgs(std::vector<std::string> Args) {
  // These runs follow PageErrors's records alone; the other plug-ins' are checked elsewhere.
  Args.insert(Args.begin(), {LOGREPORT_BIN, "--set", "MaxListLength=0", "--sections", "PageErrors"});
  return Args;
}

// (status, URL) -> hits.
typedef e2e::RowCounts Rows;

// The report's rows; adds a failure when they do not parse or a (status, URL) is shown twice.
Rows RowsOf(const std::string& Html) { return e2e::CountsOf(e2e::ReportRows(Html)); }

#define EXPECT_ROWS(Expected, Actual) \
  EXPECT_TRUE((Expected) == (Actual)) << e2e::DescribeDifferences((Expected), (Actual))

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string LogLine(std::int64_t Time, unsigned Ip, const std::string& URL, int Status, const std::string& Agent) {
  const time_t T = static_cast<time_t>(Time);
  struct tm G;
  gmtime_r(&T, &G);
  char Stamp[64];
  std::snprintf(Stamp, sizeof Stamp, "[%02d/%s/%04d:%02d:%02d:%02d +0000]", G.tm_mday, kMonths[G.tm_mon],
                G.tm_year + 1900, G.tm_hour, G.tm_min, G.tm_sec);
  return std::to_string(Ip >> 24) + "." + std::to_string((Ip >> 16) & 255) + "." + std::to_string((Ip >> 8) & 255) +
         "." + std::to_string(Ip & 255) + " - - " + Stamp + " \"GET " + URL + " HTTP/1.1\" " + std::to_string(Status) +
         " " + std::to_string(Ip % 9000) + " \"-\" \"" + Agent + "\"\n";
}

// Combined lines with a spread of statuses and URLs (some needing HTML escapes, some with a
// query); the same Seed gives the same lines.  *Clock (seconds) advances with every line, so
// that batches made one after another read as one log.
std::string MakeLines(std::uint64_t Seed, int Count, std::int64_t* Clock) {
  static const int kStatuses[] = {200, 200, 200, 200, 200, 200, 404, 404, 404, 404, 301, 302,
                                  304, 206, 403, 401, 410, 500, 502, 503, 400, 200, 200, 404};
  static const char* const kSpecial[] = {"/search?q=a&b=c",     "/a<b>.html", "/it's/here",    "/t?x=&amp;y",
                                         "/cgi-bin/x.cgi?id=1", "/%7Euser/",  "/wp-login.php", "/.env"};
  static const char* const kAgents[] = {"Mozilla/5.0 (X11; Linux x86_64)", "curl/8.5.0", "Googlebot/2.1"};
  std::mt19937_64 R(Seed);
  std::string Text;
  for (int i = 0; i < Count; i++) {
    *Clock += static_cast<std::int64_t>(R() % 40);
    const std::uint64_t Pick = R() % 100;
    std::string URL;
    if (Pick < 12) {
      URL = kSpecial[R() % 8];
    } else if (Pick < 20) {
      URL = "/once/" + std::to_string(R() % 100000);
    } else {
      URL = "/page" + std::to_string(R() % 60) + (Pick % 3 == 0 ? ".html" : ".php");
    }
    const int Status = kStatuses[R() % (sizeof kStatuses / sizeof kStatuses[0])];
    Text += LogLine(*Clock, static_cast<unsigned>(R()), URL, Status, kAgents[R() % 3]);
  }
  return Text;
}

// What the report should show for a log of MakeLines' lines: every request above 200, by status
// and URL.
Rows ModelOf(const std::string& Log) {
  Rows R;
  std::istringstream Lines(Log);
  std::string L;
  while (std::getline(Lines, L)) {
    const std::size_t Get = L.find("\"GET ");
    const std::size_t Version = L.find(" HTTP/1.1\" ", Get);
    if (Get == std::string::npos || Version == std::string::npos) {
      ADD_FAILURE() << "not a generated line: " << L;
      continue;
    }
    const int Status = std::atoi(L.c_str() + Version + 11);
    if (Status > 200) R[std::make_pair(Status, L.substr(Get + 5, Version - Get - 5))]++;
  }
  return R;
}

// The fate lines logreport wrote for its inputs, in order.
std::vector<std::string> Fates(const std::string& Err) {
  std::vector<std::string> F;
  std::istringstream Lines(Err);
  std::string L;
  while (std::getline(Lines, L)) {
    if (!StartsWith(L, "logreport: ")) continue;
    L = L.substr(11);
    if (Contains(L, ": new (") || Contains(L, ": continued after ") || Contains(L, ": already counted")) F.push_back(L);
  }
  return F;
}

std::string NewFate(const std::string& Name, std::size_t Bytes) {
  return Name + ": new (" + std::to_string(Bytes) + " bytes)";
}
std::string ContinuedFate(const std::string& Name, std::size_t Counted, std::size_t Total) {
  return Name + ": continued after " + std::to_string(Counted) + " bytes (" + std::to_string(Total - Counted) +
         " new bytes)";
}
std::string CountedFate(const std::string& Name) { return Name + ": already counted (nothing new)"; }

// A gzip file made by the system's gzip, as rotation makes them (with the original name in its
// header).
void GzipInPlace(const Scratch& S, const std::string& Name) {
  const Outcome G = RunProgram({"gzip", "-f", Name}, S.GetDir());
  ASSERT_EQ(0, G.ExitCode) << G.Err;
}

std::string GzipOf(const Scratch& S, const std::string& Name) {
  const Outcome G = RunProgram({"gzip", "-c", Name}, S.GetDir());
  EXPECT_EQ(0, G.ExitCode) << G.Err;
  return G.Out;
}

struct FileStamp {
  std::string Bytes;
  struct timespec Modified {};
  bool operator==(const FileStamp& O) const {
    return Bytes == O.Bytes && Modified.tv_sec == O.Modified.tv_sec && Modified.tv_nsec == O.Modified.tv_nsec;
  }
};

// The file's bytes and modification time, after setting the time to a fixed past moment so that
// a rewrite within the same clock tick still shows.
FileStamp StampOf(const std::string& Path, bool SetOldTime) {
  if (SetOldTime) {
    const struct timespec Times[2] = {{978307200, 0}, {978307200, 123456789}};
    EXPECT_EQ(0, ::utimensat(AT_FDCWD, Path.c_str(), Times, 0)) << Path;
  }
  FileStamp F;
  F.Bytes = e2e::ReadFile(Path);
  struct stat St;
  if (::stat(Path.c_str(), &St) == 0) F.Modified = St.st_mtim;
  return F;
}

// Holds the lock a run takes on STATE (a flock on STATE.lock) until destroyed.
class HeldLock {
 public:
  explicit HeldLock(const std::string& StatePath) {
    Fd = ::open((StatePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(Fd, 0) << std::strerror(errno);
    EXPECT_EQ(0, ::flock(Fd, LOCK_EX | LOCK_NB)) << std::strerror(errno);
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }

 private:
  int Fd = -1;
};

// True when some process holds the lock on STATE.lock.
bool IsLocked(const std::string& StatePath) {
  const int Fd = ::open((StatePath + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Held = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(Fd);
  return Held;
}

// Runs in one scratch directory; the state file is "errors.state" there.
class StateRunTest : public ::testing::Test {
 protected:
  std::string StatePath() const { return Dir / "errors.state"; }

  Outcome Logreport(const std::vector<std::string>& Args, const std::string* Input = nullptr) {
    return RunProgram(LogreportArgs(Args), Dir.GetDir(), Input);
  }

  // A run with the state over Logs (names in the scratch directory; "-" reads Input); expects
  // success and returns the report's rows.  The run's standard error is kept in LastErr.
  Rows StateRun(const std::vector<std::string>& Logs, const std::vector<std::string>& Extra = {},
                const std::string* Input = nullptr) {
    std::vector<std::string> Args = {"--state", "errors.state", "-o", "report.html"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Args.insert(Args.end(), Logs.begin(), Logs.end());
    const Outcome O = Logreport(Args, Input);
    LastErr = O.Err;
    EXPECT_EQ(0, O.ExitCode) << O.Err;
    return RowsOf(e2e::ReadFile(Dir / "report.html"));
  }

  // One run without a state over Logs.
  Rows PlainRun(const std::vector<std::string>& Logs) {
    std::vector<std::string> Args = {"-o", "plain.html"};
    Args.insert(Args.end(), Logs.begin(), Logs.end());
    const Outcome O = Logreport(Args);
    EXPECT_EQ(0, O.ExitCode) << O.Err;
    return RowsOf(e2e::ReadFile(Dir / "plain.html"));
  }

  std::string Write(const std::string& Name, const std::string& Bytes) {
    WriteAll(Dir / Name, Bytes);
    return Name;
  }

  Scratch Dir;
  std::string LastErr;
  std::int64_t Clock = 1700000000;
};

TEST_F(StateRunTest, TwoRunsAddUpToOneRunOverBothLogs) {
  const std::string A = MakeLines(1, 400, &Clock), B = MakeLines(2, 300, &Clock);
  Write("a.log", A);
  Write("b.log", B);
  StateRun({"a.log"});
  EXPECT_EQ(std::vector<std::string>{NewFate("a.log", A.size())}, Fates(LastErr));
  const Rows Two = StateRun({"b.log"});
  EXPECT_EQ(std::vector<std::string>{NewFate("b.log", B.size())}, Fates(LastErr));
  EXPECT_ROWS(PlainRun({"a.log", "b.log"}), Two);
  EXPECT_ROWS(ModelOf(A + B), Two);
}

// Sizes either side of the first 64 KiB (what is kept in memory to tell the format) and of the
// first 1 MiB (one read), since the counted part may end in or after the first read.
TEST_F(StateRunTest, GrownLogIsReadOnlyPastWhereTheLastRunStopped) {
  const int kSizes[][2] = {{300, 200}, {1000, 300}, {12000, 400}};
  for (const auto& Lines : kSizes) {
    Scratch S;
    const std::string A = MakeLines(3, Lines[0], &Clock), B = MakeLines(4, Lines[1], &Clock);
    SCOPED_TRACE(std::to_string(A.size()) + " bytes, then " + std::to_string(B.size()) + " more");
    const std::vector<std::string> Args = LogreportArgs({"--state", "errors.state", "-o", "report.html", "access.log"});
    auto Counted = [&](const std::string& Fate) {
      const Outcome O = RunProgram(Args, S.GetDir());
      EXPECT_EQ(0, O.ExitCode) << O.Err;
      EXPECT_EQ(std::vector<std::string>{Fate}, Fates(O.Err));
      return RowsOf(e2e::ReadFile(S / "report.html"));
    };
    WriteAll(S / "access.log", A);
    EXPECT_ROWS(ModelOf(A), Counted(NewFate("access.log", A.size())));
    WriteAll(S / "access.log", B, true);
    EXPECT_ROWS(ModelOf(A + B), Counted(ContinuedFate("access.log", A.size(), A.size() + B.size())));
    EXPECT_ROWS(ModelOf(A + B), Counted(CountedFate("access.log")));
  }
}

// A log of a few lines (shorter than the ledger's 4 KiB head) grows past the head, one step at a
// time and across exactly 4096 bytes.
TEST_F(StateRunTest, ShortLogGrowsPastTheHeadOneStepAtATime) {
  std::string Log = MakeLines(5, 4, &Clock);
  ASSERT_LT(Log.size(), 1024u);
  std::vector<std::string> Steps = {Log, MakeLines(6, 8, &Clock)};
  // A padding line that brings the log to exactly 4096 bytes, then lines past it.
  const std::size_t SoFar = Log.size() + Steps[1].size();
  const std::string Bare = LogLine(Clock, 0x01020304u, "/pad", 404, "");
  ASSERT_LT(SoFar + Bare.size(), 4096u);
  Steps.push_back(LogLine(Clock, 0x01020304u, "/pad", 404, std::string(4096 - SoFar - Bare.size(), 'x')));
  Steps.push_back(MakeLines(7, 3, &Clock));
  Steps.push_back(MakeLines(8, 300, &Clock));
  std::string Whole;
  for (std::size_t i = 0; i < Steps.size(); i++) {
    SCOPED_TRACE("step " + std::to_string(i));
    const std::size_t Before = Whole.size();
    Whole += Steps[i];
    if (i == 2) {
      ASSERT_EQ(4096u, Whole.size());
    }
    WriteAll(Dir / "access.log", Steps[i], i > 0);
    EXPECT_ROWS(ModelOf(Whole), StateRun({"access.log"}));
    const std::string Fate = i == 0 ? NewFate("access.log", Whole.size())
                                    : ContinuedFate("access.log", Before, Whole.size());
    EXPECT_EQ(std::vector<std::string>{Fate}, Fates(LastErr));
  }
}

// The content counted first, then the same content (or more of it) in another form.
TEST_F(StateRunTest, ContentSeenAgainInAnotherFormIsNotCountedTwice) {
  enum Form { kRenamed, kGzipped, kCopied, kStdin };
  struct Case {
    const char* What;
    Form How;
    bool Grown;  // the second input holds A and then B
  };
  static const Case kCases[] = {
      {"renamed by rotation", kRenamed, false},
      {"compressed with gzip -c", kGzipped, false},
      {"copied", kCopied, false},
      {"piped on standard input", kStdin, false},
      {"grown, then renamed", kRenamed, true},
      {"grown, then compressed", kGzipped, true},
      {"a copy with more appended", kCopied, true},
      {"piped with more appended", kStdin, true},
  };
  for (const Case& C : kCases) {
    for (const int Lines : {350, 1500}) {
      SCOPED_TRACE(std::string(C.What) + ", " + std::to_string(Lines) + " lines");
      Scratch S;
      const std::string A = MakeLines(9, Lines, &Clock), B = MakeLines(10, 150, &Clock);
      const std::string Second = C.Grown ? A + B : A;
      WriteAll(S / "access.log", A);
      auto StateRunIn = [&S](const std::vector<std::string>& Logs, const std::string* Input, std::string* Err) {
        std::vector<std::string> Args = {"--state", "errors.state", "-o", "report.html"};
        Args.insert(Args.end(), Logs.begin(), Logs.end());
        const Outcome O = RunProgram(LogreportArgs(Args), S.GetDir(), Input);
        EXPECT_EQ(0, O.ExitCode) << O.Err;
        *Err = O.Err;
        return RowsOf(e2e::ReadFile(S / "report.html"));
      };
      std::string Err;
      EXPECT_ROWS(ModelOf(A), StateRunIn({"access.log"}, nullptr, &Err));

      std::string Name;
      const std::string* Input = nullptr;
      WriteAll(S / "access.log", Second);
      switch (C.How) {
        case kRenamed:
          Name = "access.log.1";
          fs::rename(S / "access.log", S / Name);
          break;
        case kGzipped:
          Name = "access.log.1.gz";
          WriteAll(S / Name, GzipOf(S, "access.log"));
          fs::remove(S / "access.log");
          break;
        case kCopied:
          Name = "copy.log";
          WriteAll(S / Name, Second);
          break;
        case kStdin:
          Name = "standard input";
          Input = &Second;
          break;
      }
      const Rows R = StateRunIn({Input != nullptr ? std::string("-") : Name}, Input, &Err);
      EXPECT_ROWS(ModelOf(Second), R);
      const std::string Fate = C.Grown ? ContinuedFate(Name, A.size(), Second.size()) : CountedFate(Name);
      EXPECT_EQ(std::vector<std::string>{Fate}, Fates(Err));
      // Seen once more, it adds nothing.
      EXPECT_ROWS(ModelOf(Second), StateRunIn({Input != nullptr ? std::string("-") : Name}, Input, &Err));
      EXPECT_EQ(std::vector<std::string>{CountedFate(Name)}, Fates(Err));
    }
  }
}

// A copy made before the log grew (a backup, a rotated copy left behind) turns up after the grown
// log was counted: its content was counted at that length, so it adds nothing.
TEST_F(StateRunTest, CopyFromBeforeTheLogGrewIsNotCountedAgain) {
  const std::string A = MakeLines(35, 300, &Clock), B = MakeLines(36, 200, &Clock), C = MakeLines(37, 100, &Clock);
  Write("access.log", A);
  StateRun({"access.log"});
  Write("backup-1.log", A);
  WriteAll(Dir / "access.log", B, true);
  StateRun({"access.log"});
  Write("backup-2.log", A + B);
  WriteAll(Dir / "access.log", C, true);
  EXPECT_ROWS(ModelOf(A + B + C), StateRun({"access.log", "backup-2.log", "backup-1.log"}));
  EXPECT_EQ((std::vector<std::string>{ContinuedFate("access.log", A.size() + B.size(), A.size() + B.size() + C.size()),
                                      CountedFate("backup-2.log"), CountedFate("backup-1.log")}),
            Fates(LastErr));
}

// What is in the log now does not begin with what was counted: it is counted whole.
TEST_F(StateRunTest, TruncatedOrReplacedLogIsReadFromTheStart) {
  struct Case {
    const char* What;
    int PrefixLines;  // lines of the counted log the new one keeps at its start
    int NewLines;
  };
  static const Case kCases[] = {
      {"truncated, then a few lines written", 0, 40},
      {"replaced by a longer log", 0, 600},
      {"cut back to its first lines, then written on", 60, 200},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    Scratch S;
    const std::string A = MakeLines(11, 400, &Clock);
    WriteAll(S / "access.log", A);
    std::string Kept;
    std::istringstream Lines(A);
    std::string L;
    for (int i = 0; i < C.PrefixLines && std::getline(Lines, L); i++) Kept += L + "\n";
    const std::string Now = Kept + MakeLines(12, C.NewLines, &Clock);
    ASSERT_NE(0, A.compare(0, std::min(A.size(), Now.size()), Now, 0, std::min(A.size(), Now.size())));
    std::vector<std::string> Args = LogreportArgs({"--state", "errors.state", "-o", "report.html", "access.log"});
    ASSERT_EQ(0, RunProgram(Args, S.GetDir()).ExitCode);
    WriteAll(S / "access.log", Now);
    const Outcome O = RunProgram(Args, S.GetDir());
    ASSERT_EQ(0, O.ExitCode) << O.Err;
    // The lines it kept were counted before, wherever they come from: only the rest is new.
    if (Kept.empty()) {
      EXPECT_EQ(std::vector<std::string>{NewFate("access.log", Now.size())}, Fates(O.Err));
    } else {
      EXPECT_EQ(std::vector<std::string>{ContinuedFate("access.log", Kept.size(), Now.size())}, Fates(O.Err));
    }
    EXPECT_ROWS(ModelOf(A + Now.substr(Kept.size())), RowsOf(e2e::ReadFile(S / "report.html")));
  }
}

// A nightly run may read the log while the server is half way through writing a line.  That
// line must be counted once: not lost, and not counted in two halves.  Whatever follows the last
// line end is left for a later run, even when it would read as a record already (all that is
// missing is in the fields after the size, or just the line end): counted then, the complete
// line would be new content to the ledger and count a second time.
TEST_F(StateRunTest, LineBeingWrittenWhenTheLogIsReadIsCountedOnce) {
  const std::string Before = MakeLines(31, 200, &Clock);
  const std::string Line = LogLine(Clock, 0x0A000001u, "/half/written?id=7", 404, "Mozilla/5.0 (X11)");
  const std::string After = MakeLines(32, 100, &Clock);
  const std::string Whole = Before + Line + After;
  struct Case {
    const char* What;
    std::size_t Cut;  // bytes of Line written when the first run reads the log
    bool CountedAtOnce;
  };
  const Case kCases[] = {
      {"cut in the address", 3, false},
      {"cut in the time", Line.find('[') + 5, false},
      {"cut in the URL", Line.find("/written"), false},
      {"cut in the status", Line.find("\" 404") + 3, false},
      {"cut after the status", Line.find("\" 404") + 5, false},
      {"cut in the user agent", Line.size() - 6, false},
      {"all but the line end", Line.size() - 1, false},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    Scratch S;
    const std::vector<std::string> Args = LogreportArgs({"--state", "errors.state", "-o", "report.html", "access.log"});
    WriteAll(S / "access.log", Before + Line.substr(0, C.Cut));
    const std::size_t Counted = Before.size() + (C.CountedAtOnce ? C.Cut : 0);
    const Outcome First = RunProgram(Args, S.GetDir());
    ASSERT_EQ(0, First.ExitCode) << First.Err;
    EXPECT_EQ(std::vector<std::string>{NewFate("access.log", Counted)}, Fates(First.Err));
    EXPECT_EQ(!C.CountedAtOnce,
              Contains(First.Err, "access.log: the last " + std::to_string(C.Cut) + " bytes are not a whole line"))
        << First.Err;
    EXPECT_ROWS(ModelOf(C.CountedAtOnce ? Before + Line : Before), RowsOf(e2e::ReadFile(S / "report.html")));
    // Seen again unchanged, nothing is new.
    const Outcome Again = RunProgram(Args, S.GetDir());
    ASSERT_EQ(0, Again.ExitCode) << Again.Err;
    EXPECT_EQ(std::vector<std::string>{CountedFate("access.log")}, Fates(Again.Err));

    WriteAll(S / "access.log", Whole);
    const Outcome Second = RunProgram(Args, S.GetDir());
    ASSERT_EQ(0, Second.ExitCode) << Second.Err;
    EXPECT_EQ(std::vector<std::string>{ContinuedFate("access.log", Counted, Whole.size())}, Fates(Second.Err));
    if (!C.CountedAtOnce) {
      EXPECT_FALSE(Contains(Second.Err, "malformed")) << Second.Err;
    }
    EXPECT_ROWS(ModelOf(Whole), RowsOf(e2e::ReadFile(S / "report.html")));
  }
}

// The half line is left in the log for good (the server stopped), and the log is rotated and
// compressed: the compressed log is complete, so it is read to its end, as standard input is.
TEST_F(StateRunTest, HalfLineLeftInACompressedOrPipedLogIsReadAsItIs) {
  const std::string Before = MakeLines(33, 200, &Clock);
  const std::string Half = LogLine(Clock, 0x0A000002u, "/never/finished", 500, "curl/8.5.0").substr(0, 60);
  const std::string Log = Before + Half;
  Write("access.log", Log);
  EXPECT_ROWS(ModelOf(Before), StateRun({"access.log"}));
  EXPECT_EQ(std::vector<std::string>{NewFate("access.log", Before.size())}, Fates(LastErr));
  fs::rename(Dir / "access.log", Dir / "access.log.1");
  GzipInPlace(Dir, "access.log.1");
  EXPECT_ROWS(ModelOf(Before), StateRun({"access.log.1.gz"}));
  EXPECT_EQ(std::vector<std::string>{ContinuedFate("access.log.1.gz", Before.size(), Log.size())}, Fates(LastErr));
  EXPECT_TRUE(Contains(LastErr, "access.log.1.gz:201: skipped a malformed line")) << LastErr;
  EXPECT_ROWS(ModelOf(Before), StateRun({"access.log.1.gz"}));
  EXPECT_EQ(std::vector<std::string>{CountedFate("access.log.1.gz")}, Fates(LastErr));
  EXPECT_ROWS(ModelOf(Before), StateRun({"-"}, {}, &Log));
  EXPECT_EQ(std::vector<std::string>{CountedFate("standard input")}, Fates(LastErr));
}

// New lines that do not parse are skipped like any others: the log still holds records (those
// counted before), so it is no error, and they are not read again.
TEST_F(StateRunTest, LogGrownByOnlyMalformedLinesIsNoError) {
  const std::string A = MakeLines(34, 200, &Clock);
  const std::string Junk = "\x16\x03\x01 not a request\n";
  Write("access.log", A);
  StateRun({"access.log"});
  WriteAll(Dir / "access.log", Junk, true);
  EXPECT_ROWS(ModelOf(A), StateRun({"access.log"}));
  EXPECT_EQ(std::vector<std::string>{ContinuedFate("access.log", A.size(), A.size() + Junk.size())}, Fates(LastErr));
  EXPECT_TRUE(Contains(LastErr, "access.log:201: skipped a malformed line")) << LastErr;
  EXPECT_ROWS(ModelOf(A), StateRun({"access.log"}));
  EXPECT_EQ(std::vector<std::string>{CountedFate("access.log")}, Fates(LastErr));
  // A log of which no line ever parsed is still refused.
  Write("junk.log", Junk);
  const Outcome O = Logreport({"--state", "errors.state", "-o", "junk.html", "junk.log"});
  EXPECT_EQ(2, O.ExitCode);
  EXPECT_TRUE(Contains(O.Err, "junk.log: no line is an access-log record")) << O.Err;
}

// A W3C log written with a byte-order mark before its #Fields: line: the lines added after a run
// are read with the columns that line names, however far the counted part reaches (30,000 lines
// are more than the first 1 MiB read).
TEST_F(StateRunTest, GrownW3CLogWithAByteOrderMarkKeepsItsColumns) {
  auto W3CLines = [](int From, int Count) {
    std::string Text;
    for (int i = From; i < From + Count; i++) {
      Text += "2024-01-02 03:04:05 GET /w3c/" + std::to_string(i % 50) + " - " + (i % 3 == 1 ? "404" : "200") +
              " 512\r\n";
    }
    return Text;
  };
  auto ModelOfW3C = [](int Count) {
    Rows R;
    for (int i = 0; i < Count; i++)
      if (i % 3 == 1) R[std::make_pair(404, "/w3c/" + std::to_string(i % 50))]++;
    return R;
  };
  for (const int Lines : {200, 20000, 30000}) {
    Scratch S;
    SCOPED_TRACE(std::to_string(Lines) + " lines before the log grows");
    const std::string Head = "\xEF\xBB\xBF#Fields: date time cs-method cs-uri-stem cs-uri-query sc-status sc-bytes\r\n";
    const std::string A = Head + W3CLines(0, Lines - 1);
    const std::string B = W3CLines(Lines - 1, 1);
    const std::vector<std::string> Args = LogreportArgs({"--state", "errors.state", "-o", "report.html", "u.log"});
    WriteAll(S / "u.log", A);
    Outcome O = RunProgram(Args, S.GetDir());
    ASSERT_EQ(0, O.ExitCode) << O.Err;
    EXPECT_ROWS(ModelOfW3C(Lines - 1), RowsOf(e2e::ReadFile(S / "report.html")));
    WriteAll(S / "u.log", B, true);
    O = RunProgram(Args, S.GetDir());
    ASSERT_EQ(0, O.ExitCode) << O.Err;
    EXPECT_FALSE(Contains(O.Err, "malformed")) << O.Err;
    EXPECT_EQ(std::vector<std::string>{ContinuedFate("u.log", A.size(), A.size() + B.size())}, Fates(O.Err));
    EXPECT_ROWS(ModelOfW3C(Lines), RowsOf(e2e::ReadFile(S / "report.html")));
  }
}

TEST_F(StateRunTest, SameContentTwiceInOneRunCountsOnce) {
  const std::string A = MakeLines(13, 300, &Clock);
  Write("access.log", A);
  Write("copy.log", A);
  EXPECT_ROWS(ModelOf(A), StateRun({"access.log", "access.log", "copy.log"}));
  EXPECT_EQ((std::vector<std::string>{NewFate("access.log", A.size()), CountedFate("access.log"),
                                      CountedFate("copy.log")}),
            Fates(LastErr));
}

TEST_F(StateRunTest, ResetStartsAfreshAndForgetsWhatWasCounted) {
  const std::string A = MakeLines(14, 300, &Clock), B = MakeLines(15, 300, &Clock);
  Write("a.log", A);
  Write("b.log", B);
  StateRun({"a.log"});
  EXPECT_ROWS(ModelOf(B), StateRun({"b.log"}, {"--reset"}));
  EXPECT_TRUE(Contains(LastErr, "errors.state: starting afresh (--reset)")) << LastErr;
  // The ledger started afresh too: a.log counts as new.
  EXPECT_ROWS(ModelOf(A + B), StateRun({"a.log"}));
  EXPECT_EQ(std::vector<std::string>{NewFate("a.log", A.size())}, Fates(LastErr));
}

TEST_F(StateRunTest, NoLogsReportsFromTheStateAlone) {
  const std::string A = MakeLines(16, 300, &Clock), B = MakeLines(17, 300, &Clock);
  Write("a.log", A);
  Write("b.log", B);
  StateRun({"a.log"});
  const Rows Last = StateRun({"b.log"});
  const Rows FromState = StateRun({});
  EXPECT_ROWS(Last, FromState);
  EXPECT_ROWS(ModelOf(A + B), FromState);
  EXPECT_TRUE(Fates(LastErr).empty()) << LastErr;
  // And again: reporting from the state adds nothing to it.
  EXPECT_ROWS(Last, StateRun({}));
}

TEST_F(StateRunTest, StateInfoDescribesTheFileAndChangesNothing) {
  const std::string A = MakeLines(18, 300, &Clock), B = MakeLines(19, 200, &Clock);
  Write("access.log", A);
  StateRun({"access.log"});
  WriteAll(Dir / "access.log", B, true);
  StateRun({"access.log"}, {"--set", "Filter=status:5xx"});
  fs::rename(Dir / "access.log", Dir / "access.log.1");
  Write("other.log", MakeLines(20, 10, &Clock));
  StateRun({"access.log.1", "other.log"});

  // Another directory, so that a lock file made by --state-info would show.
  Scratch Elsewhere;
  fs::copy_file(StatePath(), Elsewhere / "copy.state");
  const FileStamp Before = StampOf(Elsewhere / "copy.state", true);
  const Outcome O = RunProgram(LogreportArgs({"--state-info", "copy.state"}), Elsewhere.GetDir());
  ASSERT_EQ(0, O.ExitCode) << O.Err;
  EXPECT_TRUE(StampOf(Elsewhere / "copy.state", false) == Before);
  EXPECT_EQ(1, std::distance(fs::directory_iterator(Elsewhere.GetDir()), fs::directory_iterator()))
      << "--state-info left a file beside the state";

  StateImage Image;
  std::string Why;
  ASSERT_TRUE(DecodeState(Before.Bytes, &Image, &Why)) << Why;
  ASSERT_EQ(4u, Image.Layout.size());
  ASSERT_EQ(2u, Image.Ledgers.size());
  // Each section has its ledger: the filtered one counted A and B in its one run, the other one
  // A, then B and other.log.
  const std::size_t Other = e2e::ReadFile(Dir / "other.log").size();
  const std::string Expected[] = {
      "copy.state: logreport state file, format version 4, " + std::to_string(Before.Bytes.size()) +
          " bytes, 4 sections\n",
      "  section 1: plug-in record \"0PageErrors\", " + std::to_string(Image.Layout[0].Size) + " bytes\n",
      "  section 2: plug-in record \"0PageErrorsstatus:5xx\", " + std::to_string(Image.Layout[1].Size) + " bytes\n",
      "  section 3: ledger of \"0PageErrors\", " + std::to_string(Image.Ledgers[0].Sources.size()) + " source",
      "  section 4: ledger of \"0PageErrorsstatus:5xx\", " + std::to_string(Image.Ledgers[1].Sources.size()) +
          " source",
      "section \"0PageErrors\": record kept, " + std::to_string(A.size() + B.size() + Other) +
          " bytes counted in all, ",
      "section \"0PageErrorsstatus:5xx\": record kept, " + std::to_string(A.size() + B.size()) +
          " bytes counted in all, ",
      " bytes of ledger per GB, counted or seen ",
  };
  for (const std::string& Line : Expected) EXPECT_TRUE(Contains(O.Out, Line)) << "no '" << Line << "' in\n" << O.Out;

  // It reads without the lock, so a run holding it does not hold it up.
  HeldLock Lock(StatePath());
  const Outcome Locked = Logreport({"--state-info", "errors.state"});
  EXPECT_EQ(0, Locked.ExitCode) << Locked.Err;
  EXPECT_TRUE(StartsWith(Locked.Out, "errors.state: logreport state file, format version 4, ")) << Locked.Out;
}

TEST_F(StateRunTest, FilterSettingsKeepSeparateRecords) {
  const std::string A = MakeLines(21, 400, &Clock), B = MakeLines(22, 400, &Clock), C = MakeLines(23, 400, &Clock);
  Write("a.log", A);
  Write("b.log", B);
  Write("c.log", C);
  auto Only = [](const Rows& All, int Low, int High) {
    Rows R;
    for (const auto& E : All) {
      if (E.first.first >= Low && E.first.first <= High) R.insert(E);
    }
    return R;
  };
  const std::vector<std::string> Errors5xx = {"--set", "Filter=status:5xx"};
  const std::vector<std::string> Missing404 = {"--set", "Filter=status:404"};
  EXPECT_ROWS(ModelOf(A), StateRun({"a.log"}));
  EXPECT_ROWS(Only(ModelOf(B), 500, 599), StateRun({"b.log"}, Errors5xx));
  EXPECT_ROWS(Only(ModelOf(C), 404, 404), StateRun({"c.log"}, Missing404));
  EXPECT_ROWS(ModelOf(A), StateRun({}));
  EXPECT_ROWS(Only(ModelOf(B), 500, 599), StateRun({}, Errors5xx));
  EXPECT_ROWS(Only(ModelOf(C), 404, 404), StateRun({}, Missing404));

  StateImage Image;
  std::string Why;
  ASSERT_TRUE(DecodeState(e2e::ReadFile(StatePath()), &Image, &Why)) << Why;
  std::vector<std::string> Keys;
  for (const StateSection& S : Image.Sections) Keys.push_back(S.Key);
  std::sort(Keys.begin(), Keys.end());
  EXPECT_EQ((std::vector<std::string>{"0PageErrors", "0PageErrorsstatus:404", "0PageErrorsstatus:5xx"}), Keys);
}

TEST_F(StateRunTest, DamagedOrForeignStateIsRefusedAndLeftAsItIs) {
  const std::string A = MakeLines(24, 300, &Clock);
  Write("access.log", A);
  StateRun({"access.log"});
  const std::string Good = e2e::ReadFile(StatePath());
  StateImage Image;
  std::string Why;
  ASSERT_TRUE(DecodeState(Good, &Image, &Why)) << Why;
  ASSERT_EQ(2u, Image.Layout.size());
  const std::size_t Record = kStateHeaderSize + kStateSectionHeaderSize + Image.Layout[0].Key.size();
  const std::size_t Ledger = Record + Image.Layout[0].Size + kStateSectionHeaderSize + Image.Layout[1].Key.size();
  auto Flip = [&Good](std::size_t At) {
    std::string B = Good;
    B[At] = static_cast<char>(B[At] ^ 0x01);
    return B;
  };
  std::string Newer = Good;
  Newer[8] = 5;
  const std::uint32_t Crc = StateCrc32(0, Newer.data(), 24);
  for (std::size_t i = 0; i < 4; i++) Newer[24 + i] = static_cast<char>((Crc >> (8 * i)) & 0xFF);

  struct Case {
    std::string What;
    std::string Bytes;
    std::string Reason;
  };
  const Case kCases[] = {
      {"magic flipped", Flip(0), "not a logreport state file (bad magic)"},
      {"version flipped", Flip(8), "damaged (header checksum mismatch)"},
      {"section header flipped", Flip(kStateHeaderSize + 4), "damaged"},
      {"record flipped", Flip(Record + Image.Layout[0].Size / 2), "damaged (section 1 checksum mismatch)"},
      {"ledger flipped", Flip(Ledger + 10), "damaged (section 2 checksum mismatch)"},
      {"file checksum flipped", Flip(Good.size() - 1), "damaged (file checksum mismatch)"},
      {"a newer version", Newer, "unsupported format version 5"},
      {"empty", "", "truncated (empty file)"},
      {"cut in the header", Good.substr(0, 20), "truncated"},
      {"cut in half", Good.substr(0, Good.size() / 2), "truncated"},
      {"last byte cut", Good.substr(0, Good.size() - 1), "truncated"},
      {"a text file", "errors: none\nall good\n", "not a logreport state file (bad magic)"},
      {"an access log", A, "not a logreport state file (bad magic)"},
      {"a gzip file", GzipOf(Dir, "access.log"), "not a logreport state file (bad magic)"},
  };
  // Every case goes through the functions the program refuses a state with (StateFile::Open for
  // a run, with logs or without; StateFile::Inspect for --state-info), and through the program
  // itself in a run with a log; the run without logs and --state-info, which refuse through the
  // same two functions, are started on a flipped record and a foreign file.
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    WriteAll(StatePath(), C.Bytes);
    const FileStamp Before = StampOf(StatePath(), true);
    const std::string Message = "errors.state: " + C.Reason;
    std::string Error, Report, InspectError;
    EXPECT_EQ(nullptr, StateFile::Open(StatePath(), 0, &Error));
    EXPECT_TRUE(Contains(Error, StatePath() + ": " + C.Reason)) << Error;
    EXPECT_FALSE(StateFile::Inspect(StatePath(), &Report, &InspectError));
    EXPECT_TRUE(Contains(InspectError, StatePath() + ": " + C.Reason)) << InspectError;
    EXPECT_TRUE(StampOf(StatePath(), false) == Before) << "the refused state file was changed";
    const bool EveryWay = C.What == "record flipped" || C.What == "an access log";
    std::vector<std::vector<std::string>> Ways = {{"access.log"}};
    if (EveryWay) Ways.push_back({});
    for (const std::vector<std::string>& Logs : Ways) {
      std::vector<std::string> Args = {"--state", "errors.state", "-o", "refused.html"};
      Args.insert(Args.end(), Logs.begin(), Logs.end());
      const Outcome O = Logreport(Args);
      EXPECT_EQ(2, O.ExitCode);
      EXPECT_TRUE(Contains(O.Err, Message)) << O.Err;
      EXPECT_TRUE(StampOf(StatePath(), false) == Before) << "the refused state file was changed";
      EXPECT_FALSE(fs::exists(Dir / "refused.html")) << "a report was written from a refused state";
    }
    if (EveryWay) {
      const Outcome Info = Logreport({"--state-info", "errors.state"});
      EXPECT_EQ(2, Info.ExitCode);
      EXPECT_TRUE(Contains(Info.Err, Message)) << Info.Err;
    }
    for (const auto& E : fs::directory_iterator(Dir.GetDir())) {
      EXPECT_FALSE(StartsWith(E.path().filename().string(), ".errors.state.tmp-")) << E.path();
    }
  }
}

TEST_F(StateRunTest, LockedStateIsRefusedWhenNotWaitingOrWhenTheWaitRunsOut) {
  const std::string A = MakeLines(25, 200, &Clock);
  Write("access.log", A);
  StateRun({"access.log"});
  const FileStamp Before = StampOf(StatePath(), true);
  HeldLock Lock(StatePath());
  struct Case {
    std::vector<std::string> Wait;
    const char* Message;
  };
  const Case kCases[] = {
      {{"--no-wait"}, "errors.state is locked by another run (not waiting for it)"},
      {{"--wait", "0"}, "errors.state is locked by another run (not waiting for it)"},
      {{"--wait", "1"}, "errors.state is still locked by another run after waiting 1 second; giving up"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Wait.back());
    std::vector<std::string> Args = {"--state", "errors.state", "-o", "refused.html"};
    Args.insert(Args.end(), C.Wait.begin(), C.Wait.end());
    Args.push_back("access.log");
    const Outcome O = Logreport(Args);
    EXPECT_EQ(2, O.ExitCode);
    EXPECT_TRUE(Contains(O.Err, C.Message)) << O.Err;
    EXPECT_TRUE(StampOf(StatePath(), false) == Before);
    EXPECT_FALSE(fs::exists(Dir / "refused.html"));
  }
}

TEST_F(StateRunTest, RunWaitsForTheLockThenAddsItsCounts) {
  const std::string A = MakeLines(26, 300, &Clock), B = MakeLines(27, 300, &Clock);
  Write("a.log", A);
  Write("b.log", B);
  StateRun({"a.log"});
  const std::string Saved = e2e::ReadFile(StatePath());
  HeldLock Lock(StatePath());
  Child Waiting(LogreportArgs({"--state", "errors.state", "--wait", "30", "-o", "report.html", "b.log"}), Dir.GetDir());
  const std::string Notice = "logreport: waiting for the lock on errors.state held by another run\n";
  ASSERT_TRUE(AwaitWhileRunning(Waiting, [&] { return Contains(Waiting.ErrSoFar(), Notice); })) << Waiting.ErrSoFar();
  EXPECT_TRUE(Waiting.IsRunning()) << "gave up instead of waiting: " << Waiting.ErrSoFar();
  EXPECT_EQ(Saved, e2e::ReadFile(StatePath()));
  Lock.Release();
  const Outcome O = Waiting.Wait();
  ASSERT_EQ(0, O.ExitCode) << O.Err;
  EXPECT_EQ(O.Err.find(Notice), O.Err.rfind(Notice)) << "the notice was repeated: " << O.Err;
  EXPECT_ROWS(ModelOf(A + B), RowsOf(e2e::ReadFile(Dir / "report.html")));
}

// Two real runs: the first holds the state while it reads a standard input that the test keeps
// open, the second waits for it and then adds its log to what the first saved.
TEST_F(StateRunTest, TwoRunsOnOneStateNeverInterleave) {
  const std::string A = MakeLines(28, 3000, &Clock), B = MakeLines(29, 500, &Clock);
  Write("b.log", B);
  Child First(LogreportArgs({"--state", "errors.state", "--wait", "30", "-o", "first.html", "-"}), Dir.GetDir());
  ASSERT_TRUE(AwaitWhileRunning(First, [&] { return IsLocked(StatePath()); })) << First.ErrSoFar();
  Child Second(LogreportArgs({"--state", "errors.state", "--wait", "30", "-o", "second.html", "b.log"}), Dir.GetDir());
  ASSERT_TRUE(AwaitWhileRunning(Second, [&] { return Contains(Second.ErrSoFar(), "waiting for the lock"); }))
      << Second.ErrSoFar();
  const Outcome Third = Logreport({"--state", "errors.state", "--no-wait", "-o", "third.html", "b.log"});
  EXPECT_EQ(2, Third.ExitCode);
  EXPECT_TRUE(Contains(Third.Err, "errors.state is locked by another run")) << Third.Err;
  EXPECT_FALSE(fs::exists(StatePath())) << "saved while the first run held the state";

  First.Feed(A);
  const Outcome One = First.Wait();
  ASSERT_EQ(0, One.ExitCode) << One.Err;
  const Outcome Two = Second.Wait();
  ASSERT_EQ(0, Two.ExitCode) << Two.Err;
  EXPECT_ROWS(ModelOf(A), RowsOf(e2e::ReadFile(Dir / "first.html")));
  EXPECT_ROWS(ModelOf(A + B), RowsOf(e2e::ReadFile(Dir / "second.html")));
  EXPECT_ROWS(ModelOf(A + B), StateRun({}));
}

// A plug-in record of another version: the plug-in resets it and says so on standard output,
// which must reach standard error when the report itself goes to standard output.
TEST_F(StateRunTest, RecordOfAnotherVersionIsResetAndItsMessageStaysOutOfTheReport) {
  const char kMessage[] =
      "Serialized PageErrors Page plugin is of a version that cannot be deserialized\n"
      "with this version of the plugin.  Reseting state.\n";
  const std::string A = MakeLines(30, 300, &Clock);
  Write("access.log", A);
  for (const bool WithLog : {true, false}) {
    SCOPED_TRACE(WithLog ? "with a log" : "from the state alone");
    const std::string Record = std::string("\x63\0\0\0", 4) + std::string("\x01\0\0\0stale", 9);
    std::string Bytes, Why;
    ASSERT_TRUE(EncodeState({StateSection{"0PageErrors", Record}}, {}, &Bytes, &Why)) << Why;
    WriteAll(StatePath(), Bytes);
    std::vector<std::string> Args = {"--state", "errors.state", "-o", "-"};
    if (WithLog) Args.push_back("access.log");
    const Outcome O = Logreport(Args);
    ASSERT_EQ(0, O.ExitCode) << O.Err;
    EXPECT_TRUE(Contains(O.Err, kMessage)) << O.Err;
    EXPECT_FALSE(Contains(O.Out, "Serialized")) << "the plug-in's message went into the report";
    EXPECT_TRUE(StartsWith(O.Out, "<!DOCTYPE html>")) << O.Out.substr(0, 200);
    EXPECT_TRUE(O.Out.size() > 8 && O.Out.compare(O.Out.size() - 8, 8, "</html>\n") == 0);
    EXPECT_ROWS(WithLog ? ModelOf(A) : Rows(), RowsOf(O.Out));
    // The state now holds this version's record: no message, same rows.
    const Outcome Again = Logreport({"--state", "errors.state", "-o", "-"});
    ASSERT_EQ(0, Again.ExitCode) << Again.Err;
    EXPECT_FALSE(Contains(Again.Err, "Serialized")) << Again.Err;
    EXPECT_ROWS(WithLog ? ModelOf(A) : Rows(), RowsOf(Again.Out));
  }
}

// logrotate's scheme, run nightly over every file present: access.log -> access.log.1 ->
// access.log.2.gz -> access.log.3.gz ...
struct Schedule {
  const char* Name;
  bool MidDay;          // a run in the middle of the day, while the log is half written
  bool BeforeRotation;  // a run at the end of the day, before the rotation
};

void PrintTo(const Schedule& S, std::ostream* Out) { *Out << S.Name; }

void Rotate(const Scratch& S) {
  std::vector<int> Old;
  for (const auto& E : fs::directory_iterator(S / "logs")) {
    const std::string Name = E.path().filename().string();
    const std::string Prefix = "access.log.", Suffix = ".gz";
    if (Name.size() > Prefix.size() + Suffix.size() && StartsWith(Name, Prefix) &&
        Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
      Old.push_back(std::atoi(Name.c_str() + Prefix.size()));
    }
  }
  std::sort(Old.rbegin(), Old.rend());
  for (int N : Old) {
    fs::rename(S / ("logs/access.log." + std::to_string(N) + ".gz"),
               S / ("logs/access.log." + std::to_string(N + 1) + ".gz"));
  }
  if (fs::exists(S / "logs/access.log.1")) {
    fs::rename(S / "logs/access.log.1", S / "logs/access.log.2");
    GzipInPlace(S, "logs/access.log.2");
  }
  fs::rename(S / "logs/access.log", S / "logs/access.log.1");
  WriteAll(S / "logs/access.log", "");
}

std::vector<std::string> LogsPresent(const Scratch& S) {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(S / "logs")) Names.push_back("logs/" + E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Inputs expected to bring content not counted before: name -> (bytes counted before, bytes now).
typedef std::map<std::string, std::pair<std::size_t, std::size_t>> FreshInputs;

void SimulateNights(const Schedule& P) {
  Scratch S;
  fs::create_directory(S / "logs");
  WriteAll(S / "logs/access.log", "");
  std::int64_t Clock = 1700000000;
  std::string History;
  // Runs over every log present; inputs not in Fresh must be already counted.
  auto Night = [&](const std::string& When, const FreshInputs& Fresh) {
    SCOPED_TRACE(When);
    const std::vector<std::string> Logs = LogsPresent(S);
    std::vector<std::string> Args = {"--state", "errors.state", "-o", "report.html"};
    Args.insert(Args.end(), Logs.begin(), Logs.end());
    const Outcome O = RunProgram(LogreportArgs(Args), S.GetDir());
    ASSERT_EQ(0, O.ExitCode) << O.Err;
    std::vector<std::string> Expected;
    for (const std::string& L : Logs) {
      const auto F = Fresh.find(L);
      if (F == Fresh.end()) {
        Expected.push_back(CountedFate(L));
      } else if (F->second.first == 0) {
        // An empty log is said to be empty, and nothing else.
        if (F->second.second > 0) Expected.push_back(NewFate(L, F->second.second));
      } else {
        Expected.push_back(ContinuedFate(L, F->second.first, F->second.second));
      }
    }
    EXPECT_EQ(Expected, Fates(O.Err));
    // The reference: one run without a state over the whole history, kept out of logs/.
    Scratch Reference;
    WriteAll(Reference / "history.log", History);
    const Outcome R = RunProgram(LogreportArgs({"-o", "history.html", "history.log"}), Reference.GetDir());
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    const Rows Shown = RowsOf(e2e::ReadFile(S / "report.html"));
    EXPECT_ROWS(RowsOf(e2e::ReadFile(Reference / "history.html")), Shown);
    EXPECT_ROWS(ModelOf(History), Shown);
  };
  for (int Day = 1; Day <= 7; Day++) {
    SCOPED_TRACE("day " + std::to_string(Day));
    // Day 4 is a busy one: its morning alone is more than the 64 KiB looked at to tell the format.
    const std::string Morning = MakeLines(100 + static_cast<std::uint64_t>(Day), Day == 4 ? 900 : 120 + 17 * Day,
                                          &Clock);
    const std::string Evening = MakeLines(200 + static_cast<std::uint64_t>(Day), 150 + 11 * Day, &Clock);
    const std::size_t Whole = Morning.size() + Evening.size();
    const std::size_t Counted = P.MidDay ? Morning.size() : 0;
    WriteAll(S / "logs/access.log", Morning, true);
    History += Morning;
    if (P.MidDay) Night("mid-day run", {{"logs/access.log", {0, Morning.size()}}});
    WriteAll(S / "logs/access.log", Evening, true);
    History += Evening;
    if (P.BeforeRotation) Night("run before the rotation", {{"logs/access.log", {Counted, Whole}}});
    Rotate(S);
    if (P.BeforeRotation) {
      Night("run after the rotation", {{"logs/access.log", {0, 0}}});
    } else {
      Night("run after the rotation", {{"logs/access.log", {0, 0}}, {"logs/access.log.1", {Counted, Whole}}});
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  // A week of rotation leaves the new empty log, the plain .1 and six gzipped ones.
  EXPECT_EQ(8u, LogsPresent(S).size());
}

// A week of nights on one log that rotates each night, run on different schedules.
class NightlyTest : public ::testing::TestWithParam<Schedule> {};

TEST_P(NightlyTest, EveryLineIsCountedOnce) { SimulateNights(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Schedules, NightlyTest,
                         ::testing::Values(Schedule{"RunAfterEachRotation", false, false},
                                           Schedule{"RunBeforeAndAfterEachRotation", false, true},
                                           Schedule{"MidDayRunOnTheGrowingLog", true, false},
                                           Schedule{"MidDayAndEveningRuns", true, true}),
                         [](const ::testing::TestParamInfo<Schedule>& I) { return std::string(I.param.Name); });

// The records of a state file by key; empty when it does not decode.
std::map<std::string, std::string> RecordsOf(const std::string& Bytes) {
  StateImage Image;
  std::string Reason;
  std::map<std::string, std::string> Records;
  if (!DecodeState(Bytes, &Image, &Reason)) {
    ADD_FAILURE() << Reason;
    return Records;
  }
  for (const StateSection& S : Image.Sections) Records[S.Key] = S.Bytes;
  return Records;
}

// The default run (three sections) over a log it counted leaves the state file as it was, its
// time too; when one thing changes, the file is written, with the records of the sections that
// counted nothing new as they were: one line only StatusOverview counts, one every section
// counts, and only a mark of the ledger (the same log under another name).
TEST(StateEndToEnd, DefaultRunWritesTheStateOnlyWhenSomethingChanged) {
  std::int64_t Clock = 1700000000;
  const std::string Log = MakeLines(41, 400, &Clock);
  const std::string Fine = LogLine(Clock + 5, 0x0a000001, "/fine", 200, "curl/8.5.0");
  const std::string Broken = LogLine(Clock + 5, 0x0a000001, "/gone", 404, "curl/8.5.0");
  ASSERT_EQ(std::string::npos, Log.find("/gone"));
  Scratch D;
  const fs::path Dir = D.GetDir();
  auto Run = [&D](const std::string& Input) {
    const Outcome O = RunProgram({LOGREPORT_BIN, "--state", "s.state", "-o", "report.html", Input}, D.GetDir());
    EXPECT_EQ(0, O.ExitCode) << O.Err;
    return O;
  };
  WriteAll(Dir / "access.log", Log);
  Run("access.log");
  const std::string Counted = e2e::ReadFile(Dir / "s.state");
  const std::map<std::string, std::string> Before = RecordsOf(Counted);
  ASSERT_EQ(3u, Before.size());
  {
    SCOPED_TRACE("nothing new");
    fs::last_write_time(Dir / "s.state", fs::last_write_time(Dir / "s.state") - std::chrono::hours(1));
    const fs::file_time_type Then = fs::last_write_time(Dir / "s.state");
    EXPECT_TRUE(Contains(Run("access.log").Err, "already counted (nothing new)"));
    EXPECT_EQ(Counted, e2e::ReadFile(Dir / "s.state"));
    EXPECT_TRUE(fs::last_write_time(Dir / "s.state") == Then) << "a state with nothing new was written";
  }
  struct Case {
    const char* Name;
    std::string Input, Content;        // the file read, and what it holds
    std::vector<std::string> Changed;  // the records that change
  } Cases[] = {
      {"a line only StatusOverview counts", "access.log", Log + Fine, {"0StatusOverview"}},
      {"a line every section counts", "access.log", Log + Broken, {"0StatusOverview", "0BrokenLinks", "0PageErrors"}},
      {"the same log under another name", "copy.log", Log, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteAll(Dir / "s.state", Counted);
    fs::remove(Dir / "copy.log");
    WriteAll(Dir / "access.log", Log);
    WriteAll(Dir / C.Input, C.Content);
    Run(C.Input);
    const std::string Saved = e2e::ReadFile(Dir / "s.state");
    EXPECT_NE(Counted, Saved) << "the state was not written";
    const std::map<std::string, std::string> After = RecordsOf(Saved);
    ASSERT_EQ(Before.size(), After.size());
    for (const auto& R : Before) {
      const bool Changes = std::find(C.Changed.begin(), C.Changed.end(), R.first) != C.Changed.end();
      EXPECT_EQ(Changes, After.at(R.first) != R.second) << R.first;
    }
    // Counted on from that state, the report is the one of a run over the whole log.
    const std::string Shown = e2e::ReadFile(Dir / "report.html");
    WriteAll(Dir / "all.log", Log + (C.Content.size() > Log.size() ? C.Content.substr(Log.size()) : ""));
    const Outcome Plain = RunProgram({LOGREPORT_BIN, "-o", "plain.html", "all.log"}, D.GetDir());
    ASSERT_EQ(0, Plain.ExitCode) << Plain.Err;
    EXPECT_ROWS(RowsOf(e2e::ReadFile(Dir / "plain.html")), RowsOf(Shown));
  }
}

}  // namespace

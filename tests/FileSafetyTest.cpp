// What logreport does to the files around it when it runs as root from cron: the report path
// may be a device, a FIFO, a link or one of the logs; the state's lock may be a planted link;
// a run may be interrupted.  None of it may replace, create or leave behind what it should not.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "SafetySupport.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;

RunResult Logreport(const std::vector<std::string>& Args, const e2e::TempDir& Dir) {
  return e2e::Run(LOGREPORT_BIN, Args, "", Dir.GetPath());
}

bool IsReport(const std::string& Text) {
  return Text.compare(0, 15, "<!DOCTYPE html>") == 0 && Text.find("/missing.html") != std::string::npos;
}

// Everything a FIFO delivers until its writer closes it, read on a thread of its own that
// gives up after a minute, so that a run that replaced the FIFO cannot hang the test.
class FifoReader {
 public:
  explicit FifoReader(const std::string& Path) {
    Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Fd >= 0) Reader = std::thread([this] { Read(); });
  }
  ~FifoReader() {
    if (Reader.joinable()) Reader.join();
    if (Fd >= 0) ::close(Fd);
  }
  bool IsOpen() const { return Fd >= 0; }
  std::string Finish() {
    if (Reader.joinable()) Reader.join();
    return Text;
  }

 private:
  void Read() {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool Seen = false;
    char Buffer[65536];
    while (std::chrono::steady_clock::now() < Deadline) {
      const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
      if (N > 0) {
        Text.append(Buffer, static_cast<std::size_t>(N));
        Seen = true;
      } else if (N == 0 && Seen) {
        return;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  int Fd = -1;
  std::thread Reader;
  std::string Text;
};

TEST(FileSafetyTest, OutputThatIsNotARegularFileIsWrittenInPlace) {
  e2e::TempDir Dir;
  Dir.Write("in.log", safety::SmallLog());

  const std::string Fifo = Dir.PathOf("report.fifo");
  ASSERT_EQ(0, ::mkfifo(Fifo.c_str(), 0600));
  {
    FifoReader Reader(Fifo);
    ASSERT_TRUE(Reader.IsOpen());
    const RunResult R = Logreport({"in.log", "-o", "report.fifo"}, Dir);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_TRUE(IsReport(Reader.Finish())) << "the FIFO's reader did not get the report";
  }
  struct stat St;
  ASSERT_EQ(0, ::lstat(Fifo.c_str(), &St));
  EXPECT_TRUE(S_ISFIFO(St.st_mode)) << "the FIFO was replaced";

  // Standard output by the names the system gives it; here it is a pipe to the test.
  for (const char* Name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(Name);
    struct stat Before;
    const bool Known = ::lstat(Name, &Before) == 0;
    const RunResult R = Logreport({"in.log", "-o", Name}, Dir);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_TRUE(IsReport(R.Out)) << R.Out.substr(0, 200);
    struct stat After;
    if (Known) {
      ASSERT_EQ(0, ::lstat(Name, &After));
      EXPECT_EQ(Before.st_mode, After.st_mode);
      EXPECT_EQ(Before.st_ino, After.st_ino);
    }
  }
  EXPECT_TRUE(safety::NamesStartingWith("/dev", ".stdout").empty());
  EXPECT_TRUE(safety::NamesStartingWith("/dev", ".null").empty());
  // A file of a file system under /dev is an ordinary report, made new and replaced whole.
  if (::access("/dev/shm", W_OK) == 0) {
    const std::string Shm = "/dev/shm/logreport-test-" + std::to_string(::getpid()) + ".html";
    for (int Run = 0; Run < 2; Run++) {
      const RunResult R = Logreport({"in.log", "-o", Shm}, Dir);
      EXPECT_EQ(0, R.ExitCode) << R.Err;
      EXPECT_TRUE(IsReport(e2e::ReadFile(Shm)));
    }
    EXPECT_TRUE(safety::NamesStartingWith("/dev/shm", ".logreport-test-").empty());
    ::unlink(Shm.c_str());
  }

  if (!safety::IsRoot()) GTEST_SKIP() << "devices: making one and writing /dev/null's directory need root";
  // A device node of our own (the null device's numbers), and the real /dev/null.
  const std::string Device = Dir.PathOf("null-device");
  ASSERT_EQ(0, ::mknod(Device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)));
  for (const std::string& Target : {Device, std::string("/dev/null")}) {
    SCOPED_TRACE(Target);
    const RunResult R = Logreport({"in.log", "-o", Target}, Dir);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    ASSERT_EQ(0, ::lstat(Target.c_str(), &St));
    EXPECT_TRUE(S_ISCHR(St.st_mode)) << "the device was replaced by a file";
    EXPECT_EQ(::makedev(1, 3), St.st_rdev);
  }
  EXPECT_TRUE(safety::NamesStartingWith("/dev", ".null").empty());
}

TEST(FileSafetyTest, SymlinkedReportReplacesItsTargetAndStaysALink) {
  e2e::TempDir Dir;
  Dir.Write("in.log", safety::SmallLog());
  fs::create_directory(Dir.PathOf("www"));
  Dir.Write("www/errors.html", "old report");
  fs::create_symlink("www/errors.html", Dir.PathOf("report.html"));
  // A link to a link, and one whose target does not exist yet.
  fs::create_symlink(Dir.PathOf("report.html"), Dir.PathOf("again.html"));
  fs::create_symlink("www/new.html", Dir.PathOf("dangling.html"));

  for (const char* Name : {"report.html", "again.html"}) {
    SCOPED_TRACE(Name);
    Dir.Write("www/errors.html", "old report");
    const RunResult R = Logreport({"in.log", "-o", Name}, Dir);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_TRUE(fs::is_symlink(Dir.PathOf(Name)));
    EXPECT_TRUE(IsReport(e2e::ReadFile(Dir.PathOf("www/errors.html"))));
  }
  const RunResult R = Logreport({"in.log", "-o", "dangling.html"}, Dir);
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_TRUE(fs::is_symlink(Dir.PathOf("dangling.html")));
  EXPECT_TRUE(IsReport(e2e::ReadFile(Dir.PathOf("www/new.html"))));
  // The temporaries were made beside the target and are gone.
  EXPECT_EQ(std::vector<std::string>{}, safety::NamesStartingWith(Dir.GetPath(), ".report"));
  EXPECT_EQ(std::vector<std::string>{}, safety::NamesStartingWith(Dir.PathOf("www"), ".errors.html"));
  EXPECT_EQ(std::vector<std::string>{}, safety::NamesStartingWith(Dir.PathOf("www"), ".new.html"));
}

// umask is the process's: the child inherits the one set here.
class Umask {
 public:
  explicit Umask(mode_t M) : Old(::umask(M)) {}
  ~Umask() { ::umask(Old); }

 private:
  mode_t Old;
};

TEST(FileSafetyTest, ExistingReportKeepsModeOwnerAndGroupNewOneFollowsTheUmask) {
  e2e::TempDir Dir;
  Dir.Write("in.log", safety::SmallLog());
  {
    const Umask Mask(027);
    const RunResult R = Logreport({"in.log", "-o", "new.html"}, Dir);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_EQ(0640, safety::ModeOf(Dir.PathOf("new.html")));
  }
  {
    const Umask Mask(0);
    const RunResult R = Logreport({"in.log", "-o", "open.html"}, Dir);
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_EQ(0666, safety::ModeOf(Dir.PathOf("open.html")));
  }
  const std::string Old = Dir.Write("old.html", "old report");
  ASSERT_EQ(0, ::chmod(Old.c_str(), 0604));
  RunResult R = Logreport({"in.log", "-o", "old.html"}, Dir);
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ(0604, safety::ModeOf(Old));
  EXPECT_TRUE(IsReport(e2e::ReadFile(Old)));

  if (!safety::IsRoot()) GTEST_SKIP() << "owner and group: giving a file away needs root";
  ASSERT_EQ(0, ::chown(Old.c_str(), 65534, 65534));
  ASSERT_EQ(0, ::chmod(Old.c_str(), 0640));
  R = Logreport({"in.log", "-o", "old.html"}, Dir);
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  struct stat St;
  ASSERT_EQ(0, ::stat(Old.c_str(), &St));
  EXPECT_EQ(65534u, St.st_uid);
  EXPECT_EQ(65534u, St.st_gid);
  EXPECT_EQ(0640u, St.st_mode & 07777);
  EXPECT_TRUE(IsReport(e2e::ReadFile(Old)));
}

TEST(FileSafetyTest, OutputNamingAnInputOrTheStateIsRefusedBeforeReading) {
  e2e::TempDir Dir;
  const std::string Log = safety::SmallLog();
  Dir.Write("in.log", Log);
  Dir.Write("other.log", Log);
  fs::create_symlink("in.log", Dir.PathOf("alias.log"));
  fs::create_hard_link(Dir.PathOf("in.log"), Dir.PathOf("hard.log"));
  struct Case {
    std::vector<std::string> Args;
    const char* Named;  // the file the message names as endangered
  };
  const Case kCases[] = {
      {{"in.log", "-o", "in.log"}, "in.log"},
      {{"other.log", "in.log", "-o", "./in.log"}, "in.log"},
      {{"alias.log", "-o", "in.log"}, "alias.log"},
      {{"in.log", "-o", "alias.log"}, "in.log"},
      {{"in.log", "-o", "hard.log"}, "in.log"},
      {{"other.log", "--state", "errors.state", "-o", "errors.state"}, "errors.state"},
  };
  // A state file that is there to be endangered.
  RunResult R = Logreport({"other.log", "--state", "errors.state", "-o", "first.html"}, Dir);
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::string State = e2e::ReadFile(Dir.PathOf("errors.state"));
  for (const Case& C : kCases) {
    std::string Trace;
    for (const std::string& A : C.Args) Trace += A + " ";
    SCOPED_TRACE(Trace);
    R = Logreport(C.Args, Dir);
    EXPECT_EQ(1, R.ExitCode) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("would destroy it")) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find(C.Named)) << R.Err;
    EXPECT_EQ(Log, e2e::ReadFile(Dir.PathOf("in.log")));
    EXPECT_EQ(State, e2e::ReadFile(Dir.PathOf("errors.state")));
    // Refused before anything was read: not one input is named as read or counted.
    EXPECT_EQ(std::string::npos, R.Err.find("new (")) << R.Err;
  }
}

TEST(FileSafetyTest, NoReadableInputLeavesTheOldReportAndState) {
  e2e::TempDir Dir;
  Dir.Write("in.log", safety::SmallLog());
  RunResult R = Logreport({"in.log", "--state", "errors.state"}, Dir);
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::string Report = e2e::ReadFile(Dir.PathOf("report.html"));
  const std::string State = e2e::ReadFile(Dir.PathOf("errors.state"));
  ASSERT_TRUE(IsReport(Report));
  fs::create_directory(Dir.PathOf("a-directory.log"));
  // A typo, a glob that matched nothing (the shell passes it on as it is), a directory.
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"in.lgo"},
                                               {"/var/log/nginx/no-such-*.log", "absent.log"},
                                               {"a-directory.log"},
                                               {"in.lgo", "--state", "errors.state"}}) {
    SCOPED_TRACE(Args[0]);
    R = Logreport(Args, Dir);
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("no input could be read")) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("report.html is left as it was")) << R.Err;
    EXPECT_EQ(Report, e2e::ReadFile(Dir.PathOf("report.html")));
    EXPECT_EQ(State, e2e::ReadFile(Dir.PathOf("errors.state")));
  }
  // One readable input among unreadable ones still makes a report, and says what failed.
  R = Logreport({"in.lgo", "in.log"}, Dir);
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("in.lgo")) << R.Err;
  EXPECT_NE(Report, e2e::ReadFile(Dir.PathOf("report.html")));
  EXPECT_TRUE(IsReport(e2e::ReadFile(Dir.PathOf("report.html"))));
}

TEST(FileSafetyTest, LockFileIsNeverFollowedNorCreatedThroughALink) {
  e2e::TempDir Dir;
  Dir.Write("in.log", safety::SmallLog());
  fs::create_directory(Dir.PathOf("elsewhere"));
  // A link to where a file would be created, and one to a file that exists.
  fs::create_symlink(Dir.PathOf("elsewhere/created-by-root"), Dir.PathOf("errors.state.lock"));
  const std::string Precious = Dir.Write("elsewhere/precious", "precious");
  fs::create_symlink(Precious, Dir.PathOf("other.state.lock"));
  for (const char* State : {"errors.state", "other.state"}) {
    SCOPED_TRACE(State);
    const RunResult R = Logreport({"in.log", "--state", State}, Dir);
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("symbolic link")) << R.Err;
    EXPECT_TRUE(fs::is_symlink(Dir.PathOf(std::string(State) + ".lock")));
    EXPECT_FALSE(e2e::FileExists(Dir.PathOf(State)));
  }
  EXPECT_FALSE(fs::exists(Dir.PathOf("elsewhere/created-by-root")));
  EXPECT_EQ("precious", e2e::ReadFile(Precious));
}

TEST(FileSafetyTest, StatePathThatIsNotARegularFileIsRefusedAtOnce) {
  e2e::TempDir Dir;
  Dir.Write("in.log", safety::SmallLog());
  const std::string Fifo = Dir.PathOf("fifo.state");
  ASSERT_EQ(0, ::mkfifo(Fifo.c_str(), 0600));
  fs::create_directory(Dir.PathOf("dir.state"));
  // Each would hang (a FIFO has no writer) or write beside a device; refused before the lock
  // is made beside it.
  for (const std::string& State : {Fifo, Dir.PathOf("dir.state"), std::string("/dev/null")}) {
    SCOPED_TRACE(State);
    RunResult R = Logreport({"in.log", "--state", State}, Dir);
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("not a regular file")) << R.Err;
    EXPECT_FALSE(fs::exists(State + ".lock"));
    R = Logreport({"--state-info", State}, Dir);
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("not a regular file")) << R.Err;
  }
  EXPECT_FALSE(e2e::FileExists(Dir.PathOf("report.html")));
}

TEST(FileSafetyTest, StateAndLockAreReadableByTheOwnerOnly) {
  e2e::TempDir Dir;
  Dir.Write("in.log", safety::SmallLog());
  const Umask Mask(0);
  RunResult R = Logreport({"in.log", "--state", "errors.state"}, Dir);
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ(0600, safety::ModeOf(Dir.PathOf("errors.state")));
  EXPECT_EQ(0600, safety::ModeOf(Dir.PathOf("errors.state.lock")));
  // A mode the admin chose for an existing state is kept.
  ASSERT_EQ(0, ::chmod(Dir.PathOf("errors.state").c_str(), 0640));
  R = Logreport({"in.log", "--state", "errors.state"}, Dir);
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_EQ(0640, safety::ModeOf(Dir.PathOf("errors.state")));
}

// Starts a run that writes Name (the report or the state) from a large log and sends it Signal
// once its temporary file is there.  The temporary shows only for the moment of the write, so
// a run that ends first, or ends on its own before the signal lands, is tried again.  Returns false when no run was caught.
bool InterruptWhileWriting(const e2e::TempDir& Dir, const std::vector<std::string>& Args, const std::string& Name,
                           int Signal, int* Exit, std::string* Err) {
  for (int Try = 0; Try < 20; Try++) {
    safety::Background Run(Args, Dir.GetPath(), Dir.GetPath());
    if (!Run.Started()) return false;
    if (!safety::WaitForName(Run, Dir.GetPath(), "." + Name + ".tmp-", 120)) {
      Run.Wait();
      continue;
    }
    Run.Signal(Signal);
    *Exit = Run.Wait();
    *Err = Run.Err();
    // It may have ended on its own between the look and the signal: then try again.
    if (*Exit == 0) continue;
    return true;
  }
  return false;
}

// Distinct error URLs of the log whose report or state takes long enough to write that a signal
// finds its temporary file; the sanitizer build writes it several times slower.
constexpr int kBigLogErrors = e2e::kSanitized ? 50000 : 200000;

TEST(FileSafetyTest, InterruptedRunRemovesItsTemporaries) {
  e2e::TempDir Dir;
  Dir.Write("big.log", safety::DistinctErrorsLog(kBigLogErrors));
  struct Case {
    int Signal;
    const char* Name;  // the file being written when the signal comes
    std::vector<std::string> Args;
  };
  const Case kCases[] = {
      {SIGTERM, "report.html", {"big.log", "-o", "report.html"}},
      {SIGINT, "report.html", {"big.log", "-o", "report.html"}},
      {SIGHUP, "report.html", {"big.log", "-o", "report.html"}},
      {SIGTERM, "errors.state", {"big.log", "--state", "errors.state", "--reset", "-o", "/dev/null"}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(std::string(strsignal(C.Signal)) + " while writing " + C.Name);
    int Exit = -1;
    std::string Err;
    if (!InterruptWhileWriting(Dir, C.Args, C.Name, C.Signal, &Exit, &Err)) {
      ADD_FAILURE() << "no run was caught with its temporary file";
      continue;
    }
    EXPECT_EQ(128 + C.Signal, Exit) << "ended by the signal it was sent; " << Err;
    EXPECT_EQ(std::vector<std::string>{}, safety::NamesStartingWith(Dir.GetPath(), "." + std::string(C.Name)));
  }
}

TEST(FileSafetyTest, KilledRunsLeftoversAreRemovedByTheNextRun) {
  e2e::TempDir Dir;
  Dir.Write("big.log", safety::DistinctErrorsLog(kBigLogErrors));
  Dir.Write("in.log", safety::SmallLog());
  int Exit = -1;
  std::string Err;
  ASSERT_TRUE(InterruptWhileWriting(Dir, {"big.log", "-o", "report.html"}, "report.html", SIGKILL, &Exit, &Err));
  EXPECT_EQ(128 + SIGKILL, Exit);
  const std::vector<std::string> Left = safety::NamesStartingWith(Dir.GetPath(), ".report.html.tmp-");
  ASSERT_EQ(1u, Left.size()) << "a killed run leaves its temporary";

  // Files that only look like ours, and one of a process that still runs (this one), stay.
  const std::string Live = ".report.html.tmp-" + std::to_string(::getpid()) + "-abcDE1";
  const std::vector<std::string> Kept = {Live,
                                         ".report.html.tmp-12-abcdefg",
                                         ".report.html.tmp--abcdef",
                                         "report.html.tmp-12-abcdef",
                                         ".report.htm.tmp-12-abcdef",
                                         ".report.html.tmp-12-abc-ef"};
  for (const std::string& K : Kept) Dir.Write(K, "not ours to remove");
  const RunResult R = Logreport({"in.log", "-o", "report.html"}, Dir);
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_FALSE(e2e::FileExists(Dir.PathOf(Left[0])));
  for (const std::string& K : Kept) EXPECT_TRUE(e2e::FileExists(Dir.PathOf(K))) << K;
}

}  // namespace

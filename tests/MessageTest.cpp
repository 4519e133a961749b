// What logreport says when something is off: settings that cannot be right, a misspelt option,
// a lock it cannot make or must wait for, a damaged gzip file or state, an empty input; and what
// the page says each section counted.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SafetySupport.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;

// Each test runs the logreport binary as a child process in a temporary directory of its own and
// judges it by its exit status, its standard error and the files it leaves. The fixture is built
// anew for every test, so state files, locks and settings files never carry over from one test to
// the next; runs within one test share the directory, and several tests depend on that order.
class MessageTest : public ::testing::Test {
 protected:
  // The log has to exist before the test body starts, since the tests name it as in.log, relative
  // to the directory the child runs in.
  void SetUp() override { Dir.Write("in.log", safety::SmallLog()); }
  RunResult Logreport(const std::vector<std::string>& Args) { return e2e::Run(LOGREPORT_BIN, Args, "", Dir.GetPath()); }
  // Searches standard error only, for a literal part of the text. An empty Text is found in any
  // string, so silence has to be checked by comparing Err with "".
  bool Has(const RunResult& R, const std::string& Text) const { return R.Err.find(Text) != std::string::npos; }

  e2e::TempDir Dir;
};

TEST_F(MessageTest, SettingsThatCannotBeRightNameTheirFileAndLine) {
  Dir.Write("bom.conf",
            "\xEF\xBB\xBF"
            "MaxListLength = 5\n");
  Dir.Write("pie.conf", "# chart\n\nFormat = pie\n");
  Dir.Write("filter.conf", "BarColor = red\nFilter = status:4xx bogus:1\n");
  Dir.Write("typo.conf", "MaxListLenght = 3\n");
  // 2u << 20 is 2097152 bytes, twice the 1 MiB limit, in one line without a line end.
  Dir.Write("big.conf", std::string(2u << 20, '#'));
  struct Case {
    std::vector<std::string> Args;
    int Exit;
    std::string Message;  // empty: nothing on standard error
  };
  // A misspelt setting in a file only warns and exits with 0, while a misspelt option or a bad
  // value exits with 1. /dev/zero never ends and has no useful size, so its case passes only if
  // the limit is applied while reading.
  const Case kCases[] = {
      {{"-c", "bom.conf", "in.log"}, 0, ""},
      {{"-c", "pie.conf", "in.log"}, 1, "pie.conf:3: setting Format: 'pie' is not a format"},
      {{"-c", "filter.conf", "in.log"}, 1, "filter.conf:2: setting Filter: "},
      {{"--set", "MaxListLength=five", "in.log"}, 1, "--set MaxListLength=five: setting MaxListLength: 'five' is not"},
      {{"--set", "BarColor=blurple", "in.log"}, 1, "--set BarColor=blurple: setting BarColor: 'blurple' is not"},
      {{"--set", "UpdateFreq=abc", "in.log"}, 1, "--set UpdateFreq=abc: setting UpdateFreq: 'abc' is not"},
      {{"--set", "MaxLineLength=1", "in.log"}, 1, "setting MaxLineLength: 1 is out of range"},
      {{"-c", "typo.conf", "in.log"},
       0,
       "warning: typo.conf:1: unknown setting 'MaxListLenght'; did you mean MaxListLength?"},
      {{"-c", "/dev/zero", "in.log"}, 1, "/dev/zero: not a settings file: larger than 1 MiB"},
      {{"-c", "big.conf", "in.log"}, 1, "big.conf: not a settings file: larger than 1 MiB"},
      {{"--stat", "x.state", "in.log"}, 1, "unknown option --stat; did you mean --state?"},
      {{"--treads=2", "in.log"}, 1, "unknown option --treads; did you mean --threads?"},
  };
  for (const Case& C : kCases) {
    // Uses the first two arguments, so every case needs at least two.
    SCOPED_TRACE(C.Args[0] + " " + C.Args[1]);
    const RunResult R = Logreport(C.Args);
    EXPECT_EQ(C.Exit, R.ExitCode) << R.Err;
    if (C.Message.empty()) {
      // For bom.conf this also shows that the mark was not read as part of the name, because an
      // unknown name would warn as typo.conf does.
      EXPECT_EQ("", R.Err);
    } else {
      EXPECT_TRUE(Has(R, C.Message)) << R.Err;
    }
  }
  // The byte-order mark did not hide the first setting.
  const RunResult R = Logreport({"-c", "bom.conf", "in.log", "-o", "bom.html"});
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, e2e::ReadFile(Dir.PathOf("bom.html")).find("/missing.html"));
}

TEST_F(MessageTest, LockThatCannotBeMadeSaysWhy) {
  fs::create_directory(Dir.PathOf("locked"));
  std::vector<std::string> Prefix;
  if (safety::IsRoot()) {
    // Root may write anywhere: the run that must be refused runs as nobody.
    Prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", LOGREPORT_BIN};
    // Tries the same change of user with --version, which touches no file of the test, so that a
    // machine where setpriv cannot do this skips the test instead of failing it.
    const RunResult Probe = e2e::Run("/usr/bin/setpriv",
                                     {"--reuid=65534", "--regid=65534", "--clear-groups", LOGREPORT_BIN, "--version"});
    // After a good probe, the modes below let the other user enter the directory and read the log,
    // which leaves the lock file as the step that is refused.
    if (Probe.ExitCode != 0) GTEST_SKIP() << "cannot run logreport as nobody with setpriv: " << Probe.Err;
    ::chmod(Dir.GetPath().c_str(), 0755);
    ::chmod(Dir.PathOf("in.log").c_str(), 0644);
  }
  // Creating a file needs write permission on its directory, and 0555 gives that to nobody but
  // root.
  ASSERT_EQ(0, ::chmod(Dir.PathOf("locked").c_str(), 0555));
  std::vector<std::string> Args = Prefix;
  // The report goes to /dev/null because the unprivileged user could not create one in the test's
  // directory.
  Args.insert(Args.end(), {"--state", Dir.PathOf("locked/errors.state"), Dir.PathOf("in.log"), "-o", "/dev/null"});
  // With a prefix the program started is setpriv, and the logreport binary is the last of the
  // prefix arguments, followed by its own.
  const RunResult R = e2e::Run(Prefix.empty() ? LOGREPORT_BIN : "/usr/bin/setpriv", Args, "", Dir.GetPath());
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  EXPECT_TRUE(Has(R, "cannot create or open the lock file " + Dir.PathOf("locked/errors.state.lock") +
                         ": Permission denied"))
      << R.Err;
  // The lock file does not exist yet, so this error could come from a plain open, but it would
  // hide the real cause, the directory's permissions.
  EXPECT_FALSE(Has(R, "No such file or directory")) << R.Err;
}

TEST_F(MessageTest, QuietHidesTheWaitForTheLock) {
  const std::string State = Dir.PathOf("errors.state");
  // O_CLOEXEC keeps the child from inheriting this descriptor. The lock belongs to the open file,
  // so it holds against the child's own open until Fd is closed after both runs.
  const int Fd = ::open((State + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(Fd, 0);
  // LOCK_NB makes the test fail at once, not hang, if the lock cannot be had.
  ASSERT_EQ(0, ::flock(Fd, LOCK_EX | LOCK_NB));
  RunResult R = Logreport({"--state", State, "--wait", "1", "in.log"});
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  EXPECT_TRUE(Has(R, "waiting for the lock")) << R.Err;
  R = Logreport({"-q", "--state", State, "--wait", "1", "in.log"});
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  EXPECT_FALSE(Has(R, "waiting for the lock")) << R.Err;
  // -q drops the progress note but not the error that explains exit status 2.
  EXPECT_TRUE(Has(R, "still locked by another run")) << R.Err;
  ::close(Fd);
}

TEST_F(MessageTest, GzipErrorNamesTheFileOnce) {
  const std::string Packed = e2e::Gzip(safety::SmallLog() + safety::SmallLog());
  // A gzip stream ends with 8 bytes of checksum and length, so cutting 12 also removes the last 4
  // bytes of compressed data.
  Dir.Write("cut.gz", Packed.substr(0, Packed.size() - 12));
  Dir.Write("tail.gz", Packed + "trailing junk");
  for (const char* Name : {"cut.gz", "tail.gz"}) {
    SCOPED_TRACE(Name);
    // Each file is read once without a state and once with one, as the message must be the same in
    // form either way.
    for (const std::vector<std::string>& Args : {std::vector<std::string>{Name}, {"--state", "s.state", Name}}) {
      const RunResult R = Logreport(Args);
      EXPECT_EQ(2, R.ExitCode) << R.Err;
      EXPECT_TRUE(Has(R, "logreport: " + std::string(Name) + ": ")) << R.Err;
      // Looks for the name doubled, as in "cut.gz: cut.gz", which would appear if two layers each
      // put it in front.
      EXPECT_FALSE(Has(R, std::string(Name) + ": " + Name)) << R.Err;
    }
  }
}

TEST_F(MessageTest, ResetOverADamagedStateMovesItAsideAndSaysSo) {
  const std::string Damaged = "not a state file at all";
  Dir.Write("errors.state", Damaged);
  RunResult R = Logreport({"--state", "errors.state", "in.log"});
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  // Without --reset the run refuses and must leave the damaged bytes as they were.
  EXPECT_EQ(Damaged, e2e::ReadFile(Dir.PathOf("errors.state")));

  R = Logreport({"-q", "--reset", "--state", "errors.state", "in.log"});
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  // The move is reported even under -q.
  EXPECT_TRUE(Has(R, "moved it aside to errors.state.damaged-")) << R.Err;
  // The end of the name is not fixed, so the file is found by its beginning; exactly one may
  // exist, holding the old bytes.
  const std::vector<std::string> Aside = safety::NamesStartingWith(Dir.GetPath(), "errors.state.damaged-");
  ASSERT_EQ(1u, Aside.size());
  EXPECT_EQ(Damaged, e2e::ReadFile(Dir.PathOf(Aside[0])));
  // The new state is a good one: the next run adds to it.
  R = Logreport({"--state", "errors.state", "in.log"});
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  // The reset run counted in.log into the new state, so this run must recognise it.
  EXPECT_TRUE(Has(R, "already counted")) << R.Err;
}

TEST_F(MessageTest, EmptyInputGetsANote) {
  Dir.Write("empty.log", "");
  RunResult R = Logreport({"empty.log", "in.log"});
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_TRUE(Has(R, "empty.log: empty; nothing in it to count")) << R.Err;
  EXPECT_FALSE(Has(R, "in.log: empty")) << R.Err;
  R = Logreport({"-q", "empty.log", "in.log"});
  // With -q nothing at all is left on standard error, unlike the lock error, which stays.
  EXPECT_EQ("", R.Err);
}

TEST_F(MessageTest, PageSaysWhichFilterEachSectionCountedWith) {
  RunResult R = Logreport({"--set", "Filter=status:4xx -url:/health*", "in.log", "-o", "filtered.html"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos,
            e2e::ReadFile(Dir.PathOf("filtered.html"))
                .find("<p class=\"filter\">Counted with the filter <span>status:4xx -url:/health*</span></p>"));
  R = Logreport({"in.log", "-o", "all.html"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  // Without a filter the paragraph is left out altogether, not written empty.
  EXPECT_EQ(std::string::npos, e2e::ReadFile(Dir.PathOf("all.html")).find("class=\"filter\""));
}

}  // namespace

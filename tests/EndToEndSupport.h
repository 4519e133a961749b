#ifndef LOGREPORT_TESTS_ENDTOENDSUPPORT_H
#define LOGREPORT_TESTS_ENDTOENDSUPPORT_H

// Helpers for the tests that run the built logreport as a user would: start it, feed its
// standard input, collect what it wrote, and read the report's rows back out of the HTML.
// The one place for these in the end-to-end, hostile-log and state tests.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

// LOGREPORT_ASAN is defined in a build with AddressSanitizer: gcc says so with
// __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define LOGREPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOGREPORT_ASAN 1
#endif
#endif

// True in the sanitizer build, whose programs run several times slower: the longest trials run
// a shorter form of themselves there, and the Release build runs them whole.
#if defined(LOGREPORT_ASAN)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct RunResult {
  int ExitCode = -1;      // 128 + signal number when the program was killed by a signal
  std::string Out;        // standard output (empty when it went to a file)
  std::string Err;        // standard error
  bool TimedOut = false;  // killed by Wait because its time ran out
};

// A program started with posix_spawn, no shell in between: Argv[0] is a path, or a name looked
// up on PATH.  Its standard output and error go to unlinked temporary files that can be read at
// any time, its standard input comes from a pipe that Feed fills (or that closes at once).
// Every descriptor the test holds is close-on-exec, so a child never keeps another child's input
// open or inherits a lock.  A child still running when the object goes is killed.  One object
// belongs to one thread; several may run at once on different threads.
class Child {
 public:
  struct Options {
    std::string Dir;      // working directory; empty: the test's own
    std::string OutPath;  // standard output into this file instead of being captured
  };
  Child(const std::vector<std::string>& Argv, const Options& O);
  explicit Child(const std::vector<std::string>& Argv) : Child(Argv, Options()) {}
  Child(const std::vector<std::string>& Argv, const std::string& Dir) : Child(Argv, Options{Dir, std::string()}) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True when the program started, or could not be executed (it then ended with 127, or 126 when
  // the working directory could not be entered, as a forked child would have).
  bool Started() const { return Pid > 0 || Reaped; }
  pid_t GetPid() const { return Pid; }

  // Writes Bytes to standard input on a thread of its own, then closes it, so that a child that
  // reads slowly or not at all cannot stall the test.
  void Feed(std::string Bytes);
  void CloseInput();

  // True until the child has ended (it is reaped then).
  bool IsRunning();
  void Kill(int Signal = SIGKILL);
  std::string OutSoFar() const;
  std::string ErrSoFar() const;

  // Closes the input unless it is being fed, waits for the end and collects what it wrote.
  // With a Limit above zero, a child still running after it is killed (TimedOut).
  RunResult Wait(std::chrono::milliseconds Limit = std::chrono::milliseconds(0));

 private:
  class Capture;
  pid_t Pid = -1;
  bool Reaped = false;
  int Input = -1;
  std::unique_ptr<Capture> Out;
  std::unique_ptr<Capture> Err;
  std::thread Writer;
  RunResult Result;
};

// The first line of Err in which a sanitizer reported an error; empty when there is none.
std::string SanitizerReport(const std::string& Err);

// Adds a test failure when R shows that Program could not be started, ran out of time or had a
// sanitizer report an error, so that an expected exit code cannot hide one.
void ExpectCleanRun(const RunResult& R, const std::string& Program);

// Runs Program with Args in directory Cwd (empty: the current one), writes Input to its standard
// input and then closes it, and waits for it to end, killing it after Limit (a safeguard against
// a hang, not a measure of speed).  Checks the run with ExpectCleanRun.
RunResult Run(const std::string& Program, const std::vector<std::string>& Args, const std::string& Input = "",
              const std::string& Cwd = "", std::chrono::seconds Limit = std::chrono::seconds(600));

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the directory could not be made (a failure has been added then).
  bool IsValid() const { return !Path.empty(); }
  const std::string& GetPath() const { return Path; }
  // Writes Bytes to the file Name inside the directory and returns its path.
  std::string Write(const std::string& Name, const std::string& Bytes) const;
  std::string PathOf(const std::string& Name) const { return Path + "/" + Name; }
  std::string operator/(const std::string& Name) const { return PathOf(Name); }
  // A new directory Name inside this one; its path.
  std::string MakeDir(const std::string& Name, mode_t Mode = 0755) const;

 private:
  std::string Path;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& Path);
bool FileExists(const std::string& Path);

// Data compressed as one gzip member.  Concatenate two results for a multi-member file.
std::string Gzip(const std::string& Data);

// One data row of PageErrors's graph table (the first graph table when no section is marked
// as PageErrors's).
struct ReportRow {
  int Rank = 0;      // the row number the report shows, from 1
  int Code = 0;      // the status
  std::string URL;   // the link text, character references resolved
  std::string Href;  // the link target, character references resolved
  long long Hits = 0;
  int Clamp = 0;  // 0: the cell as it stands; 1: clamped to lines; 2: to one line
};

// The data rows of the graph table in Html, in the order shown.  Returns false with the reason
// in *Why when the table is missing or a row does not have the markup the table writer gives
// it; that includes text that holds a raw < > " ' or an & that does not start one of
// &amp; &lt; &gt; &quot; &#39;.
bool ParseReportRows(const std::string& Html, std::vector<ReportRow>* Rows, std::string* Why);

// As ParseReportRows, adding a test failure (and returning no rows) when the rows do not parse.
std::vector<ReportRow> ReportRows(const std::string& Html);

// Resolves the five character references the report writes; false on a raw markup character
// or any other '&'.
bool Unescape(const std::string& Text, std::string* Out);

// (code, URL) -> hits.
typedef std::map<std::pair<int, std::string>, long long> RowCounts;
// The rows as counts; adds a test failure when a (code, URL) pair appears twice.
RowCounts CountsOf(const std::vector<ReportRow>& Rows);
// The differences between two sets of counts, one per line, at most Limit of them; empty when
// they are equal.
std::string DescribeDifferences(const RowCounts& Expected, const RowCounts& Actual, int Limit = 20);

// The value of a summary entry (<dt>Name</dt><dd>VALUE</dd>); empty when there is none.
std::string SummaryValue(const std::string& Html, const std::string& Name);
// The cells of the inputs table's row for Name (Format, Bytes, Lines, Fate); empty when the
// input is not listed.
std::vector<std::string> InputRow(const std::string& Html, const std::string& Name);
// The names in the inputs table, in order.
std::vector<std::string> InputNames(const std::string& Html);

// The report with the parts that depend on the clock replaced by fixed text: the run time in
// the summary and the date in the footer.
std::string MaskClock(const std::string& Html);

// Bytes as the report's cells show them: every ill-formed UTF-8 sequence (one U+FFFD per
// maximal ill-formed part), C0 control but tab and line feed, DEL, C1 control,
// noncharacter and bidirectional embedding, override or isolate becomes U+FFFD.
std::string Mended(const std::string& Bytes);

// N with a comma between groups of three digits, as the report writes counts.
std::string Grouped(unsigned long long N);

// Occurrences of Needle in Haystack.
int CountOf(const std::string& Haystack, const std::string& Needle);

}  // namespace e2e

#endif  // LOGREPORT_TESTS_ENDTOENDSUPPORT_H

#ifndef LOGREPORT_TESTS_SAFETYSUPPORT_H
#define LOGREPORT_TESTS_SAFETYSUPPORT_H

// Helpers for the tests that try to make logreport hurt the machine it runs on: a run that can
// be watched and signalled while it works, file modes, and a user to drop privileges to.

#include <sys/types.h>

#include <string>
#include <vector>

namespace safety {

// A logreport run started in the background, in directory Cwd, standard input from /dev/null,
// standard output and error into files of Scratch.  Killed by the destructor if still running.
class Background {
 public:
  // StdinPath: the file standard input reads (empty: /dev/null).
  Background(const std::vector<std::string>& Args, const std::string& Cwd, const std::string& Scratch,
             const std::string& StdinPath = "");
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool Started() const { return Pid > 0; }
  bool HasEnded() const;
  void Signal(int S) const;
  // Waits for the end; the exit code, or 128 + the signal that ended it.
  int Wait();
  std::string Err() const;
  // The largest resident size the run reached, in KiB; after Wait.
  long MaxResidentKiB() const { return MaxRss; }

 private:
  long MaxRss = 0;
  pid_t Pid = -1;
  std::string ErrPath;
  int Status = -1;
};

// The names in Dir that start with Prefix.
std::vector<std::string> NamesStartingWith(const std::string& Dir, const std::string& Prefix);

// Permission bits of Path (following links); -1 when it cannot be examined.
int ModeOf(const std::string& Path);

// A log of Lines distinct error URLs (404 /page/N), in the Common Log Format.
std::string DistinctErrorsLog(int Lines);

// A small log with one known error row: 404 /missing.html, twice.
std::string SmallLog();

// Waits (at most Seconds) until a name starting with Prefix exists in Dir or Run ended; true
// when the name was seen while Run still ran.
bool WaitForName(const Background& Run, const std::string& Dir, const std::string& Prefix, int Seconds);

// True when the test runs as root.
bool IsRoot();

}  // namespace safety

#endif  // LOGREPORT_TESTS_SAFETYSUPPORT_H

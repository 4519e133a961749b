/*
 * Starts the logreport binary as a child process that a test can watch, signal and wait for, and
 * supplies the logs and file checks such tests use. The constructor spawns the child. HasEnded and
 * Signal may then be used freely until Wait collects the exit status, after which they work from
 * the stored Status. WaitForName polls a directory and the child together, so that a test can act
 * while the run is at work.
 */
#include "SafetySupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "EndToEndSupport.h"

extern char** environ;

namespace safety {

Background::Background(const std::vector<std::string>& Args, const std::string& Cwd, const std::string& Scratch,
                       const std::string& StdinPath)
    : ErrPath(Scratch + "/background.err") {
  std::vector<std::string> Words{LOGREPORT_BIN};
  Words.insert(Words.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  // These pointers go into the strings of Words, so Words must not change or go away before the
  // spawn.
  for (std::string& W : Words) Argv.push_back(&W[0]);
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, StdinPath.empty() ? "/dev/null" : StdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, (Scratch + "/background.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so the opens above resolve relative paths against the
  // test's directory, not Cwd.
  posix_spawn_file_actions_addchdir_np(&Actions, Cwd.c_str());
  // The signals a test sends get their default action, whatever the test runner ignores (a
  // shell's background job ignores SIGINT, nohup SIGHUP).
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  sigset_t Defaults;
  sigemptyset(&Defaults);
  for (const int S : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&Defaults, S);
  posix_spawnattr_setsigdefault(&Attributes, &Defaults);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF);
  if (posix_spawn(&Pid, Argv[0], &Actions, &Attributes, Argv.data(), environ) != 0) Pid = -1;
  posix_spawnattr_destroy(&Attributes);
  posix_spawn_file_actions_destroy(&Actions);
}

Background::~Background() {
  // A negative Status means the child has not been reaped, so Pid still belongs to it. Wait after
  // the kill leaves no zombie.
  if (Pid > 0 && Status < 0) {
    ::kill(Pid, SIGKILL);
    Wait();
  }
}

bool Background::HasEnded() const {
  if (Status >= 0) return true;
  siginfo_t Info;
  Info.si_pid = 0;
  // WNOWAIT leaves an ended child for Wait to collect, with its status and memory use. While the
  // child runs, WNOHANG returns 0 too, and only the zeroed si_pid tells the two cases apart.
  return ::waitid(P_PID, static_cast<id_t>(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == Pid;
}

void Background::Signal(int S) const {
  if (Pid > 0 && Status < 0) ::kill(Pid, S);
}

int Background::Wait() {
  if (Status >= 0 || Pid <= 0) return Status;
  int S = 0;
  struct rusage Usage;
  std::memset(&Usage, 0, sizeof Usage);
  while (::wait4(Pid, &S, 0, &Usage) < 0 && errno == EINTR) {
  }
  MaxRss = Usage.ru_maxrss;
  // A run ended by SIGTERM (15) gives 143.
  Status = WIFEXITED(S) ? WEXITSTATUS(S) : 128 + WTERMSIG(S);
  return Status;
}

std::string Background::Err() const { return e2e::ReadFile(ErrPath); }

std::vector<std::string> NamesStartingWith(const std::string& Dir, const std::string& Prefix) {
  std::vector<std::string> Found;
  DIR* D = ::opendir(Dir.c_str());
  if (D == nullptr) return Found;
  while (const dirent* E = ::readdir(D)) {
    // An empty Prefix matches every entry, "." and ".." included.
    if (std::strncmp(E->d_name, Prefix.c_str(), Prefix.size()) == 0) Found.push_back(E->d_name);
  }
  ::closedir(D);
  return Found;
}

int ModeOf(const std::string& Path) {
  struct stat St;
  if (::stat(Path.c_str(), &St) != 0) return -1;
  return static_cast<int>(St.st_mode & 07777);
}

std::string DistinctErrorsLog(int Lines) {
  std::string Log;
  // A line is 73 bytes plus the digits of i, so 80 suffices up to seven digits.
  Log.reserve(static_cast<std::size_t>(Lines) * 80);
  for (int i = 0; i < Lines; i++) {
    Log += "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /page/" + std::to_string(i) + " HTTP/1.1\" 404 512\n";
  }
  return Log;
}

std::string SmallLog() {
  const std::string Line = "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /missing.html HTTP/1.1\" 404 512\n";
  return Line + Line + "192.0.2.1 - - [10/Oct/2000:13:55:37 -0700] \"GET / HTTP/1.1\" 200 512\n";
}

bool WaitForName(const Background& Run, const std::string& Dir, const std::string& Prefix, int Seconds) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (std::chrono::steady_clock::now() < Deadline) {
    // A name found once the run has ended gives false.
    if (!NamesStartingWith(Dir, Prefix).empty()) return !Run.HasEnded();
    if (Run.HasEnded()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool IsRoot() { return ::geteuid() == 0; }

}  // namespace safety

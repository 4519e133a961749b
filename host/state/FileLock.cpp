#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

std::unique_ptr<FileLock> FileLock::Acquire(const std::string& LockPath, const std::string& Subject,
                                            int TimeoutSeconds,
                                            const std::function<void(const std::string&)>& Notice,
                                            std::string* Error) {
  int Fd = open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // flock needs no write access, so a lock file we may only read still serves.
  if (Fd < 0 && (errno == EACCES || errno == EROFS)) Fd = open(LockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    *Error = "cannot lock " + Subject + ": cannot open the lock file " + LockPath + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<FileLock> Lock(new FileLock(Fd));
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(TimeoutSeconds, 0));
  // Polling rather than a blocking flock keeps the timeout free of signals and alarms.
  auto Pause = std::chrono::milliseconds(10);
  bool Told = false;
  for (;;) {
    if (flock(Fd, LOCK_EX | LOCK_NB) == 0) return Lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *Error = "cannot lock " + Subject + ": flock on " + LockPath + ": " + std::strerror(errno);
      return nullptr;
    }
    if (TimeoutSeconds == 0) {
      *Error = Subject + " is locked by another run (not waiting for it)";
      return nullptr;
    }
    if (TimeoutSeconds > 0 && std::chrono::steady_clock::now() >= Deadline) {
      *Error = Subject + " is still locked by another run after waiting " + std::to_string(TimeoutSeconds) +
               (TimeoutSeconds == 1 ? " second" : " seconds") + "; giving up";
      return nullptr;
    }
    if (!Told) {
      if (Notice) Notice("waiting for the lock on " + Subject + " held by another run");
      Told = true;
    }
    std::this_thread::sleep_for(Pause);
    Pause = std::min(Pause * 2, std::chrono::milliseconds(200));
  }
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file description releases the lock.
  close(Fd);
}

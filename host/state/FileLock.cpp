#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

std::unique_ptr<FileLock> FileLock::Acquire(const std::string& LockPath, const std::string& Subject, int TimeoutSeconds,
                                            const std::function<void(const std::string&)>& Notice, std::string* Error) {
  // Never through a symbolic link: a link planted at the lock's name would make us create or
  // lock any file the link names.  Private, like the state it guards.
  int Fd = open(LockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  int Why = errno;
  // flock needs no write access, so a lock file we may only read still serves.
  if (Fd < 0 && (Why == EACCES || Why == EROFS)) {
    Fd = open(LockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A lock file that is not there was ours to create: the first failure says why we could not.
    if (Fd < 0 && errno != ENOENT) Why = errno;
  }
  if (Fd < 0) {
    std::string Reason = std::strerror(Why);
    if (Why == ELOOP) Reason = "it is a symbolic link, which is never followed";
    if (Why == EACCES) Reason += " (this user may not create or open files there)";
    *Error = "cannot lock " + Subject + ": cannot create or open the lock file " + LockPath + ": " + Reason;
    return nullptr;
  }
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    close(Fd);
    *Error = "cannot lock " + Subject + ": the lock file " + LockPath + " is not a regular file";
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

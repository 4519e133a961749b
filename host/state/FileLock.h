#ifndef LOGREPORT_HOST_STATE_FILELOCK_H
#define LOGREPORT_HOST_STATE_FILELOCK_H

#include <functional>
#include <memory>
#include <string>

// An exclusive advisory lock (flock) on a lock file, held for the life of the object.  flock
// belongs to the open file description, so a second FileLock on the same file conflicts with
// the first even in one process, and a fork that inherits the descriptor shares the lock.
// The lock file is created if missing (mode 0600, never through a symbolic link) and never
// removed: removing it would let a run lock a new file while another still holds the old one.
// Not thread-safe.
class FileLock {
 public:
  // Locks LockPath.  Subject names what the lock guards in messages.  TimeoutSeconds > 0 waits
  // that long, 0 refuses at once, < 0 waits without limit; before waiting, Notice is called once
  // with "waiting for the lock on SUBJECT held by another run".  Returns nullptr with a message
  // in *Error when the lock file cannot be opened or the lock is not had.
  static std::unique_ptr<FileLock> Acquire(const std::string& LockPath, const std::string& Subject, int TimeoutSeconds,
                                           const std::function<void(const std::string&)>& Notice, std::string* Error);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int F) : Fd(F) {}
  int Fd;
};

#endif  // LOGREPORT_HOST_STATE_FILELOCK_H

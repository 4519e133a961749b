/*
 * Reads size, device and inode through stat or fstat; both overloads accept regular files only and
 * write *Id only on success.
 */
#include "FileIdentity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

void Fill(const struct stat& St, FileIdentity* Id) {
  Id->Size = static_cast<uint64_t>(St.st_size);
  Id->Device = static_cast<uint64_t>(St.st_dev);
  Id->Inode = static_cast<uint64_t>(St.st_ino);
}

}  // namespace

bool GetFileIdentity(const std::string& Path, FileIdentity* Id, std::string* Error) {
  struct stat St;
  if (stat(Path.c_str(), &St) != 0) {
    if (Error) *Error = "cannot examine " + Path + ": " + std::strerror(errno);
    return false;
  }
  // stat has succeeded by now, so errno holds no reason and the message states its own.
  if (!S_ISREG(St.st_mode)) {
    if (Error) *Error = Path + ": not a regular file";
    return false;
  }
  Fill(St, Id);
  return true;
}

bool GetFileIdentity(int Fd, FileIdentity* Id) {
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) return false;
  Fill(St, Id);
  return true;
}

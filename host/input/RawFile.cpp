#include "RawFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Larger reads gain nothing measurable and a single read(2) is limited to about 2 GiB anyway.
constexpr size_t kMaxReadSize = size_t(1) << 30;

std::string ErrnoText(int Code) { return std::strerror(Code); }

}  // namespace

RawFile::RawFile(int Descriptor, bool Owned, const std::string& DisplayName)
    : Fd(Descriptor), OwnsFd(Owned), Name(DisplayName) {}

RawFile::~RawFile() {
  if (OwnsFd && Fd >= 0) close(Fd);
  if (CancelFd >= 0) close(CancelFd);
}

std::unique_ptr<RawFile> RawFile::Open(const std::string& Path, const std::string& Name, std::string* Error) {
  int Fd;
  do {
    Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) {
    *Error = "cannot open " + Name + ": " + ErrnoText(errno);
    return nullptr;
  }
  std::unique_ptr<RawFile> File(new RawFile(Fd, true, Name));
  if (!File->Describe(Error)) return nullptr;
  return File;
}

std::unique_ptr<RawFile> RawFile::FromDescriptor(int Fd, bool Owned, const std::string& Name, std::string* Error) {
  std::unique_ptr<RawFile> File(new RawFile(Fd, Owned, Name));
  if (!File->Describe(Error)) return nullptr;
  return File;
}

bool RawFile::Describe(std::string* Error) {
  struct stat St;
  if (fstat(Fd, &St) != 0) {
    *Error = "cannot open " + Name + ": " + ErrnoText(errno);
    return false;
  }
  if (S_ISDIR(St.st_mode)) {
    *Error = "cannot open " + Name + ": " + ErrnoText(EISDIR);
    return false;
  }
  Regular = S_ISREG(St.st_mode);
  if (Regular) {
    Identity.Size = static_cast<uint64_t>(St.st_size);
    Identity.Device = static_cast<uint64_t>(St.st_dev);
    Identity.Inode = static_cast<uint64_t>(St.st_ino);
    // Only a hint; a kernel that ignores it costs nothing.
    (void)posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return true;
}

bool RawFile::GetIdentity(FileIdentity* Id) const {
  if (!Regular) return false;
  *Id = Identity;
  return true;
}

void RawFile::EnableCancel() {
  if (Regular || CancelFd >= 0) return;
  CancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void RawFile::Cancel() {
  if (CancelFd < 0) return;
  uint64_t One = 1;
  ssize_t Written;
  do {
    Written = write(CancelFd, &One, sizeof One);
  } while (Written < 0 && errno == EINTR);
}

// Waits until Fd has data (or its end, or an error) and returns false when cancelled instead.
bool RawFile::WaitReadable() {
  struct pollfd Fds[2];
  Fds[0] = {Fd, POLLIN, 0};
  Fds[1] = {CancelFd, POLLIN, 0};
  nfds_t Count = CancelFd >= 0 ? 2 : 1;
  for (;;) {
    int Ready = poll(Fds, Count, -1);
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready < 0) return true;  // let read(2) report the problem
    if (Count == 2 && (Fds[1].revents & POLLIN)) return false;
    if (Fds[0].revents) return true;
  }
}

long RawFile::ReadDescriptor(char* Buffer, size_t Capacity) {
  if (Failed) return -1;
  if (Capacity > kMaxReadSize) Capacity = kMaxReadSize;
  for (;;) {
    // Polling first is what makes Cancel work; regular files skip it, they never block.
    if (CancelFd >= 0 && !WaitReadable()) {
      Failed = true;
      ReadError = Name + ": reading was cancelled";
      return -1;
    }
    ssize_t Got = read(Fd, Buffer, Capacity);
    if (Got >= 0) return static_cast<long>(Got);
    if (errno == EINTR) continue;
    // A non-blocking descriptor, as standard input may be when inherited that way.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (CancelFd < 0) {
        struct pollfd P = {Fd, POLLIN, 0};
        (void)poll(&P, 1, -1);
      }
      continue;
    }
    Failed = true;
    ReadError = Name + ": read error: " + ErrnoText(errno);
    return -1;
  }
}

long RawFile::Read(char* Buffer, size_t Capacity) {
  if (PeekPos < PeekLength) {
    size_t N = PeekLength - PeekPos;
    if (N > Capacity) N = Capacity;
    std::memcpy(Buffer, PeekBuffer + PeekPos, N);
    PeekPos += N;
    // Topping up keeps later reads of a regular file aligned to the caller's block size; a
    // pipe returns what it has rather than wait for more.
    if (!Regular || N == Capacity) return static_cast<long>(N);
    long More = ReadDescriptor(Buffer + N, Capacity - N);
    return static_cast<long>(N) + (More > 0 ? More : 0);
  }
  return ReadDescriptor(Buffer, Capacity);
}

bool RawFile::Peek(size_t Wanted, const char** Data, size_t* Length) {
  if (Wanted > kPeekMax) Wanted = kPeekMax;
  if (PeekPos > 0) {
    std::memmove(PeekBuffer, PeekBuffer + PeekPos, PeekLength - PeekPos);
    PeekLength -= PeekPos;
    PeekPos = 0;
  }
  while (PeekLength < Wanted) {
    long Got = ReadDescriptor(PeekBuffer + PeekLength, Wanted - PeekLength);
    if (Got < 0) return false;
    if (Got == 0) break;
    PeekLength += static_cast<size_t>(Got);
  }
  *Data = PeekBuffer;
  *Length = PeekLength;
  return true;
}

bool RawFile::Rewind(std::string* Error) {
  if (!Regular) {
    *Error = Name + ": cannot rewind, not a regular file";
    return false;
  }
  if (lseek(Fd, 0, SEEK_SET) != 0) {
    *Error = Name + ": cannot rewind: " + ErrnoText(errno);
    return false;
  }
  PeekLength = PeekPos = 0;
  Failed = false;
  ReadError.clear();
  return true;
}

#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TempFiles.h"

// 64 KiB: the report and export writers hand over blocks about that size, so a larger buffer
// would only be more fresh memory to copy them through.
FdStreamBuf::FdStreamBuf(int F) : Fd(F), Buffer(1 << 16) { setp(Buffer.data(), Buffer.data() + Buffer.size()); }

FdStreamBuf::~FdStreamBuf() { Flush(); }

bool FdStreamBuf::WriteAll(const char* P, std::size_t N) {
  while (N > 0 && Error == 0) {
    const ssize_t W = ::write(Fd, P, N);
    if (W < 0) {
      if (errno == EINTR) continue;
      Error = errno;
      break;
    }
    P += W;
    N -= static_cast<std::size_t>(W);
  }
  return Error == 0;
}

bool FdStreamBuf::Flush() {
  const std::size_t N = static_cast<std::size_t>(pptr() - pbase());
  const bool Ok = WriteAll(pbase(), N);
  setp(Buffer.data(), Buffer.data() + Buffer.size());
  return Ok;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type C) {
  if (!Flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(C, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(C);
    pbump(1);
  }
  return traits_type::not_eof(C);
}

std::streamsize FdStreamBuf::xsputn(const char* S, std::streamsize N) {
  const std::size_t Room = static_cast<std::size_t>(epptr() - pptr());
  const std::size_t Want = static_cast<std::size_t>(N);
  if (Want <= Room) {
    std::memcpy(pptr(), S, Want);
    pbump(static_cast<int>(Want));
    return N;
  }
  if (!Flush()) return 0;
  if (Want >= Buffer.size()) return WriteAll(S, Want) ? N : 0;
  std::memcpy(pptr(), S, Want);
  pbump(static_cast<int>(Want));
  return N;
}

namespace {

void SplitPath(const std::string& P, std::string* Dir, std::string* Base) {
  const std::size_t Slash = P.rfind('/');
  *Dir = Slash == std::string::npos ? "." : P.substr(0, Slash == 0 ? 1 : Slash);
  *Base = Slash == std::string::npos ? P : P.substr(Slash + 1);
}

// Where P leads through symbolic links (the last component's only: a directory reached through
// a link is the same directory for the rename).  The result may not exist yet.
bool FollowLinks(const std::string& P, const std::string& What, std::string* Out, std::string* Error) {
  std::string T = P;
  for (int Hops = 0; Hops < 40; Hops++) {
    struct stat St;
    if (::lstat(T.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) {
      *Out = T;
      return true;
    }
    std::vector<char> Link(static_cast<std::size_t>(St.st_size > 0 ? St.st_size : 255) + 2);
    const ssize_t N = ::readlink(T.c_str(), Link.data(), Link.size() - 1);
    if (N < 0) {
      *Error = P + ": cannot write " + What + ": cannot read the symbolic link " + T + ": " + std::strerror(errno);
      return false;
    }
    const std::string Next(Link.data(), static_cast<std::size_t>(N));
    if (!Next.empty() && Next[0] == '/') {
      T = Next;
    } else {
      std::string Dir, Base;
      SplitPath(T, &Dir, &Base);
      T = Dir + "/" + Next;
    }
  }
  *Error = P + ": cannot write " + What + ": " + std::strerror(ELOOP);
  return false;
}

// Names of an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N): whatever stat says of
// what they lead to now (a regular file a shell redirected to, say), the report goes into that
// descriptor's file, never beside it.
bool IsDescriptorName(const std::string& P) {
  if (P == "/dev/stdout" || P == "/dev/stderr" || P.compare(0, 8, "/dev/fd/") == 0) return true;
  return P.compare(0, 6, "/proc/") == 0 && P.find("/fd/") != std::string::npos;
}

}  // namespace

bool OutputFile::IsSameFile(const std::string& Output, const std::string& P) {
  if (Output == "-" || P == "-") return false;
  struct stat A, B;
  if (::stat(Output.c_str(), &A) != 0 || ::stat(P.c_str(), &B) != 0) return false;
  // Two character devices (/dev/null twice, say) are not a file that the report would destroy.
  if (!S_ISREG(A.st_mode)) return false;
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

OutputFile::~OutputFile() {
  Stream.rdbuf(nullptr);
  delete Buf;
  if (Fd >= 0 && Fd != STDOUT_FILENO) ::close(Fd);
  if (!TempPath.empty()) ::unlink(TempPath.c_str());
  tempfiles::Unregister(Slot);
}

bool OutputFile::Open(const std::string& P, std::string* Error) {
  Path = P;
  if (P == "-") {
    Fd = STDOUT_FILENO;
  } else {
    struct stat St;
    const bool Exists = ::stat(P.c_str(), &St) == 0;
    if (Exists && S_ISDIR(St.st_mode)) {
      *Error = P + ": cannot write " + What + ": " + std::strerror(EISDIR);
      return false;
    }
    if ((Exists && !S_ISREG(St.st_mode)) || (Exists && IsDescriptorName(P))) {
      // A device or a pipe: renaming a file over it would replace it for everyone.
      const int Flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (Exists && S_ISREG(St.st_mode) ? O_TRUNC : 0);
      do {
        Fd = ::open(P.c_str(), Flags);
      } while (Fd < 0 && errno == EINTR);
      if (Fd < 0) {
        *Error = P + ": cannot write " + What + ": " + std::strerror(errno);
        return false;
      }
    } else {
      if (!FollowLinks(P, What, &Target, Error)) return false;
      std::string Dir, Base;
      SplitPath(Target, &Dir, &Base);
      tempfiles::RemoveLeftovers(Dir, Base);
      // Private until it is complete; its mode is set below.
      Fd = tempfiles::Create(Dir, Base, 0600, &TempPath, &Slot);
      if (Fd < 0) {
        *Error = P + ": cannot write " + What + ": " + std::strerror(errno);
        return false;
      }
      if (Exists) {
        // The report replaces a file the admin made: it keeps its owner, group and mode.  Only
        // root may give a file away; others keep at least the group where they belong to it.
        if (::fchown(Fd, St.st_uid, St.st_gid) != 0 && ::fchown(Fd, static_cast<uid_t>(-1), St.st_gid) != 0) {
          // Not in that group either: the new file keeps this user's group.
        }
        ::fchmod(Fd, St.st_mode & 07777);
      } else {
        // A new report is an ordinary file, as the umask makes one.
        const mode_t Mask = ::umask(0);
        ::umask(Mask);
        ::fchmod(Fd, 0666 & ~Mask);
      }
    }
  }
  Buf = new FdStreamBuf(Fd);
  Stream.rdbuf(Buf);
  return true;
}

bool OutputFile::Commit(std::string* Error) {
  const bool Written = Buf->Flush() && !Stream.bad();
  const std::string Shown = Path == "-" ? "standard output" : Path;
  if (!Written) {
    *Error = Shown + ": cannot write " + What + ": " + std::strerror(Buf->GetErrno() != 0 ? Buf->GetErrno() : EIO);
    return false;
  }
  if (Path == "-") return true;
  const bool InPlace = TempPath.empty();
  if (::close(Fd) != 0) {
    Fd = -1;
    *Error = Shown + ": cannot write " + What + ": " + std::strerror(errno);
    return false;
  }
  Fd = -1;
  if (InPlace) return true;
  if (::rename(TempPath.c_str(), Target.c_str()) != 0) {
    *Error = Shown + ": cannot write " + What + ": " + std::strerror(errno);
    return false;
  }
  TempPath.clear();
  tempfiles::Unregister(Slot);
  Slot = -1;
  return true;
}

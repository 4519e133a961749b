#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

FdStreamBuf::FdStreamBuf(int F) : Fd(F), Buffer(1 << 20) { setp(Buffer.data(), Buffer.data() + Buffer.size()); }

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

OutputFile::~OutputFile() {
  Stream.rdbuf(nullptr);
  delete Buf;
  if (Fd >= 0 && Fd != STDOUT_FILENO) ::close(Fd);
  if (!TempPath.empty()) ::unlink(TempPath.c_str());
}

bool OutputFile::Open(const std::string& P, std::string* Error) {
  Path = P;
  if (P == "-") {
    Fd = STDOUT_FILENO;
  } else {
    const std::size_t Slash = P.rfind('/');
    const std::string Dir = Slash == std::string::npos ? "." : P.substr(0, Slash == 0 ? 1 : Slash);
    const std::string Base = Slash == std::string::npos ? P : P.substr(Slash + 1);
    std::string Pattern = Dir + "/." + Base + ".XXXXXX";
    std::vector<char> Name(Pattern.begin(), Pattern.end());
    Name.push_back('\0');
    Fd = ::mkstemp(Name.data());
    if (Fd < 0) {
      *Error = P + ": cannot write " + What + ": " + std::strerror(errno);
      return false;
    }
    TempPath = Name.data();
    // mkstemp makes the file private; a report is an ordinary file.
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    ::fchmod(Fd, 0666 & ~Mask);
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
  if (::close(Fd) != 0) {
    Fd = -1;
    *Error = Shown + ": cannot write " + What + ": " + std::strerror(errno);
    return false;
  }
  Fd = -1;
  if (::rename(TempPath.c_str(), Path.c_str()) != 0) {
    *Error = Shown + ": cannot write " + What + ": " + std::strerror(errno);
    return false;
  }
  TempPath.clear();
  return true;
}

/*
 * Reads a regular file at chosen offsets through a duplicated descriptor, and finds where its last
 * complete line ends. Read is ReadAt at a running offset, and a failed pread is kept as an errno
 * for GetError, since callers otherwise see only a short count.
 */
#include "PositionalFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FileIdentity.h"

std::unique_ptr<PositionalFile> PositionalFile::FromDescriptor(int Fd) {
  FileIdentity Id;
  if (!GetFileIdentity(Fd, &Id)) return nullptr;
  const int Own = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
  if (Own < 0) return nullptr;
  return std::unique_ptr<PositionalFile>(new PositionalFile(Own, Id.Size));
}

PositionalFile::~PositionalFile() { ::close(Fd); }

std::size_t PositionalFile::Read(char* Buffer, std::size_t Capacity) {
  const std::size_t Got = ReadAt(Offset, Buffer, Capacity);
  Offset += Got;
  return Got;
}

std::size_t PositionalFile::ReadAt(std::uint64_t At, char* Buffer, std::size_t N) {
  // Checked first, so that Size - At cannot wrap around.
  if (At >= Size) return 0;
  N = static_cast<std::size_t>(std::min<std::uint64_t>(N, Size - At));
  std::size_t Done = 0;
  while (Done < N) {
    const ssize_t Got = ::pread(Fd, Buffer + Done, N - Done, static_cast<off_t>(At + Done));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) Errno.store(errno);
    if (Got <= 0) break;
    Done += static_cast<std::size_t>(Got);
  }
  return Done;
}

bool PositionalFile::GetError(std::string* Why) const {
  const int E = Errno.load();
  if (E == 0) return false;
  *Why = std::strerror(E);
  return true;
}

bool LastLineEnd(PositionalFile& File, std::uint64_t Size, std::size_t Span, std::uint64_t* Length) {
  std::uint64_t Now = 0;
  File.GetSize(&Now);
  if (Now < Size) return false;
  std::string Block;
  // Blocks adjoin going backwards, and Span must be above 0 for To to move. With Size 10, Span 4
  // and the last newline at byte 3, bytes 6 to 9 have none; then To is 6, NL is 1 and Length is 2
  // + 1 + 1 = 4.
  for (std::uint64_t To = Size; To > 0;) {
    const std::size_t N = static_cast<std::size_t>(std::min<std::uint64_t>(To, Span));
    Block.resize(N);
    if (File.ReadAt(To - N, &Block[0], N) != N) return false;
    const std::size_t NL = Block.rfind('\n');
    if (NL != std::string::npos) {
      *Length = To - N + NL + 1;
      return true;
    }
    To -= N;
  }
  *Length = 0;
  return true;
}

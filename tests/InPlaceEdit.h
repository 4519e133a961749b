// Edits of a test's file in place, for loops that try thousands of damaged copies of one file.
// Writing each copy afresh frees the file's blocks and allocates them again, and the file system
// writes them back at close (it does so for a file rewritten from empty); on a disk shared with
// other work that cost most of such a loop.  A byte put in place or a cut by truncate(2) leaves
// the same bytes in the file as a fresh copy would.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace inplace {

// Puts Byte at offset At of the file at Path, which must be longer than At.
inline void PutByte(const std::string& Path, size_t At, char Byte) {
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(Fd, 0) << Path << ": " << std::strerror(errno);
  EXPECT_EQ(1, ::pwrite(Fd, &Byte, 1, static_cast<off_t>(At))) << Path << ": " << std::strerror(errno);
  ::close(Fd);
}

// Cuts the file at Path to its first Size bytes.
inline void CutTo(const std::string& Path, size_t Size) {
  ASSERT_EQ(0, ::truncate(Path.c_str(), static_cast<off_t>(Size))) << Path << ": " << std::strerror(errno);
}

}  // namespace inplace

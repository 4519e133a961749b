#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ContentSource.h"

// A plain file read at any offset, by several threads at once, no further than its size when
// opened.  A file that shrinks meanwhile just ends early: reads, unlike a mapping, cannot kill
// the process.  Read goes front to back from the first byte, for a caller that reads in order.
class PositionalFile : public ContentSource {
 public:
  // Reads the regular file open on Fd, through a descriptor of its own (Fd stays the caller's).
  // Null when Fd is not a regular file.
  static std::unique_ptr<PositionalFile> FromDescriptor(int Fd);
  ~PositionalFile() override;
  PositionalFile(const PositionalFile&) = delete;
  PositionalFile& operator=(const PositionalFile&) = delete;

  std::size_t Read(char* Buffer, std::size_t Capacity) override;
  bool GetSize(std::uint64_t* S) const override {
    *S = Size;
    return true;
  }
  std::size_t ReadAt(std::uint64_t At, char* Buffer, std::size_t N) override;
  bool GetError(std::string* Why) const override;
  // Reads no further than Limit bytes.
  void SetLimit(std::uint64_t Limit) { Size = std::min(Size, Limit); }

 private:
  PositionalFile(int Descriptor, std::uint64_t Bytes) : Fd(Descriptor), Size(Bytes) {}

  int Fd;
  std::uint64_t Size;
  std::uint64_t Offset = 0;  // of Read
  std::atomic<int> Errno{0};
};

// How far to read File, which was Size bytes when the run began, so that a line still being
// written is left for a later run: up to and including the last line end before Size (0 when there
// is none), looked for backwards Span bytes at a time.  Returns false when the file is shorter
// than Size by now or cannot be read.
bool LastLineEnd(PositionalFile& File, std::uint64_t Size, std::size_t Span, std::uint64_t* Length);

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A source of an input's content (decompressed), read front to back.
class ContentSource {
 public:
  virtual ~ContentSource() {}
  // Up to Capacity bytes into Buffer; 0 at the end or on an error.
  virtual std::size_t Read(char* Buffer, std::size_t Capacity) = 0;
  // True, with the reason in *Why, when reading stopped on an error.
  virtual bool GetError(std::string* Why) const = 0;
  // A source that can also be read at any offset (a plain file) gives its size here; the
  // pipeline's workers then read their own chunks with ReadAt, at the same time.
  virtual bool GetSize(std::uint64_t* Size) const {
    (void)Size;
    return false;
  }
  // Up to N bytes at Offset, fewer only at the end or on an error.  Called from several
  // threads at once.
  virtual std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t N) {
    (void)Offset;
    (void)Buffer;
    (void)N;
    return 0;
  }
};

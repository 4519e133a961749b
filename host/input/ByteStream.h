#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A producer of an input's decoded bytes, read front to back: the plain content of a file or
// the inflated content of a gzip file. The stages of InputSource implement it. Not thread-safe.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to Capacity (> 0) bytes; 0 at the end or after an error. Bytes decoded before an error
  // are returned first, so GetError may turn non-empty while Read still returns data.
  virtual size_t Read(char* Buffer, size_t Capacity) = 0;
  // Empty unless the stream failed; the text names the input.
  virtual const std::string& GetError() const = 0;
  // Bytes of the undecoded input behind what Read has returned so far (or about that much:
  // a decoder may have taken a little more input than the output it gave needs).
  virtual uint64_t RawBytesConsumed() const = 0;
};

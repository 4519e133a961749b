#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FileIdentity.h"

class ByteStream;
struct LentBlock;
class InflateBudget;
class InflatePipeline;
class PositionalFile;
class RawFile;

struct InputOptions {
  // Inflate gzip input on a thread of its own, ahead of the caller. Plain input is always read
  // on the caller's thread, straight into its buffer.
  bool InflateThread = true;
  // The ring the inflate thread fills: BlockCount (at least 2) blocks of BlockSize bytes of its
  // own, and with a Budget as many more of the budget's as it lends (its block size is then the
  // ring's), the lowest Rank first.
  size_t BlockSize = size_t(1) << 20;
  size_t BlockCount = 4;
  std::shared_ptr<InflateBudget> Budget;
  uint64_t Rank = 0;
  // Opened before its turn: its own blocks are made at the first Read, so that until then it
  // holds only what the budget lends.
  bool Ahead = false;
};

// The decompressed content of one input: a file by path, or "-" for standard input. gzip is
// recognised by its first two bytes, never by the name; a gzip file made of several members
// reads as their contents in order. Owns its descriptor (standard input is left open).
// Not thread-safe, except RawBytesConsumed, which a progress display may call from any thread.
class InputSource {
 public:
  // Returns null and sets *Error when the input cannot be opened (the text names the file and
  // gives the system's reason) or is a directory. A damaged gzip file still opens; its error
  // comes from Read. On a pipe, waits for its first two bytes (or its end) to tell gzip.
  static std::unique_ptr<InputSource> Open(const std::string& Path, std::string* Error, bool InflateThread = true);
  static std::unique_ptr<InputSource> Open(const std::string& Path, const InputOptions& Options, std::string* Error);
  // Reads from Fd, which it closes when done. Path is only what it is called; "-" makes it
  // standard input for messages and IsStdin. Returns null and sets *Error (and closes Fd) when
  // Fd is not readable.
  static std::unique_ptr<InputSource> FromDescriptor(int Fd, const std::string& Path, const InputOptions& Options,
                                                     std::string* Error);
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // Copies up to Capacity (> 0) bytes of content into Buffer; returns 0 at the end or after an
  // error, and may return fewer than Capacity before that. Content decoded before an error is
  // returned first; check HasError once Read has returned 0.
  size_t Read(char* Buffer, size_t Capacity);
  // The next content in place, an inflated block lent by the inflate thread (see
  // InflatePipeline::Lend): false when there is none to lend (plain input, no inflate thread, or
  // the ring short of blocks), and Read gives the bytes instead.  Every block lent must be given
  // back before this source is rewound or destroyed.
  bool Lend(LentBlock* Block);
  bool HasError() const;
  // Names the input ("standard input" for "-"); empty when there is no error.
  const std::string& GetError() const;

  bool IsCompressed() const { return Compressed; }
  bool IsStdin() const { return Stdin; }
  // True for a regular file opened by path or descriptor; never for standard input.
  bool CanRewind() const;
  // Starts again from the first byte, detecting the compression anew and forgetting any error.
  // Returns false and sets *Error when it cannot: standard input and pipes are left as they
  // were; a regular file that fails to seek or read again is left ended with that error.
  bool Rewind(std::string* Error);

  // Undecoded bytes behind the content Read has returned so far (for gzip, about the
  // compressed bytes inflated so far).
  uint64_t RawBytesConsumed() const { return Consumed.load(std::memory_order_relaxed); }
  // Size of a regular file when opened; 0 when unknown (pipes, terminals).
  uint64_t RawSize() const;
  // Size, device and inode of a regular file when opened; false for anything else.
  bool GetIdentity(FileIdentity* Id) const;
  // The same file read at any offset (its size as it is now), for a plain regular file; null
  // for standard input, a pipe or a compressed file.  Independent of this source's reads.
  std::unique_ptr<PositionalFile> OpenPositional() const;
  // The undecoded bytes of a regular file (compressed or not) read at any offset; null for
  // standard input or a pipe.
  std::unique_ptr<PositionalFile> OpenRaw() const;

  // Blocks of inflated content ready and not yet read (0 for plain input or without an inflate
  // thread). Thread-safe.
  size_t GetBlocksReady() const;

  // As given: "-" for standard input.
  const std::string& GetPath() const { return Path; }
  // As messages call it: the path, or "standard input".
  const std::string& GetDisplayName() const { return DisplayName; }

 private:
  InputSource(const std::string& Path, const InputOptions& Options);
  static std::unique_ptr<InputSource> Start(std::unique_ptr<InputSource> Source, std::unique_ptr<RawFile> File,
                                            std::string* Error);
  bool BuildStream(std::string* Error);

  std::string Path;
  std::string DisplayName;
  InputOptions Options;
  bool Stdin;
  bool Compressed = false;
  // Declared before Stream, which reads from it and must go first.
  std::unique_ptr<RawFile> File;
  std::unique_ptr<ByteStream> Stream;
  InflatePipeline* Ring = nullptr;  // Stream, when it is one
  std::atomic<uint64_t> Consumed{0};
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FileIdentity.h"

// The undecoded bytes of one input: a file opened by path or a descriptor handed over (standard
// input, a pipe). Reads with read(2), retrying on EINTR and waiting on a non-blocking
// descriptor. Bytes looked at by Peek are served again by the next Read, so that a format can be
// told from content on a pipe too.
// Not thread-safe, except Cancel, which another thread may call while a Read is blocked.
class RawFile {
 public:
  // Opens Path read-only. Name is how messages call the input. Returns null and sets *Error
  // (naming the file and giving strerror) when it cannot be opened or is a directory.
  static std::unique_ptr<RawFile> Open(const std::string& Path, const std::string& Name, std::string* Error);
  // Wraps Fd, which stays open at destruction unless Owned. Returns null and sets *Error when
  // Fd is not a readable descriptor.
  static std::unique_ptr<RawFile> FromDescriptor(int Fd, bool Owned, const std::string& Name, std::string* Error);
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Up to Capacity bytes, fewer on a pipe or at the end; 0 at the end, -1 on an error (then
  // GetError tells it; further reads return -1).
  long Read(char* Buffer, size_t Capacity);
  // Makes the first bytes still unread available without consuming them: up to Wanted (at most
  // kPeekMax) bytes, fewer only at the end. Returns false on a read error.
  bool Peek(size_t Wanted, const char** Data, size_t* Length);
  static constexpr size_t kPeekMax = 16;

  // Seeks back to the first byte and forgets any error. Only for regular files.
  bool Rewind(std::string* Error);
  bool IsRegular() const { return Regular; }
  // Size at open time for a regular file, 0 otherwise.
  uint64_t GetSize() const { return Regular ? Identity.Size : 0; }
  // Size, device and inode at open time; false for anything but a regular file.
  bool GetIdentity(FileIdentity* Id) const;
  const std::string& GetName() const { return Name; }
  // The descriptor read, for reading the same file at offsets of one's own (pread).
  int GetDescriptor() const { return Fd; }
  const std::string& GetError() const { return ReadError; }

  // Lets Cancel interrupt a Read blocked on a pipe or terminal. Regular files never block for
  // long, so this is a no-op for them.
  void EnableCancel();
  // Makes a blocked or later Read on a non-regular input return -1 at once. Thread-safe.
  void Cancel();

 private:
  RawFile(int Descriptor, bool Owned, const std::string& Name);
  bool Describe(std::string* Error);
  long ReadDescriptor(char* Buffer, size_t Capacity);
  bool WaitReadable();

  int Fd;
  bool OwnsFd;
  std::string Name;
  bool Regular = false;
  FileIdentity Identity;
  // eventfd written by Cancel; -1 until EnableCancel on a non-regular input.
  int CancelFd = -1;
  // Bytes read ahead by Peek; PeekPos of them already handed out by Read.
  char PeekBuffer[kPeekMax];
  size_t PeekLength = 0;
  size_t PeekPos = 0;
  // Set with ReadError by the first failed read; cleared by Rewind.
  bool Failed = false;
  std::string ReadError;
};

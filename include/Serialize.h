#ifndef LOGREPORT_SERIALIZE_H
#define LOGREPORT_SERIALIZE_H

#include <cstddef>
#include <string>
#include <utility>

// The host's binary state stream: a byte buffer that writes append to and reads consume from
// the front, so a record can be written and read back on one object.  An int is 4 bytes,
// little-endian.  A read past the end yields 0 (or nothing) and puts the stream into a
// failed state that stays; every later read then yields 0 too.  Not thread-safe.
class Serialize {
 public:
  Serialize() : ReadPos(0), Failed(false) {}
  // A stream to read Bytes from.
  explicit Serialize(std::string Bytes) : Buffer(std::move(Bytes)), ReadPos(0), Failed(false) {}

  Serialize& operator<<(int V) { return WriteU32(static_cast<unsigned int>(V)); }
  Serialize& operator<<(unsigned int V) { return WriteU32(V); }
  Serialize& operator>>(int& V) {
    V = static_cast<int>(ReadU32());
    return *this;
  }
  Serialize& operator>>(unsigned int& V) {
    V = ReadU32();
    return *this;
  }

  void WriteBytes(const void* P, std::size_t N) { Buffer.append(static_cast<const char*>(P), N); }
  // The next N bytes, consumed; null (and the stream failed) when fewer than N are left or
  // the stream has already failed.  Valid until the next write.
  const char* ReadBytes(std::size_t N);

  // The Remaining() bytes not read yet, without consuming them; null once the stream has failed.
  const char* Peek() const { return Failed ? nullptr : Buffer.data() + ReadPos; }

  bool HasFailed() const { return Failed; }
  // Marks the stream failed, for a reader that finds its record inconsistent.
  void SetFailed() { Failed = true; }
  std::size_t Remaining() const { return Failed ? 0 : Buffer.size() - ReadPos; }
  // Everything written, including what has been read.
  const std::string& GetBuffer() const { return Buffer; }
  // The same, handed over: the stream is left empty.
  std::string TakeBuffer() {
    ReadPos = 0;
    return std::move(Buffer);
  }

 private:
  Serialize& WriteU32(unsigned int V);
  unsigned int ReadU32();

  std::string Buffer;
  std::size_t ReadPos;  // bytes consumed from the front
  bool Failed;          // sticky
};

#endif  // LOGREPORT_SERIALIZE_H

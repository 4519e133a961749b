#ifndef LOGREPORT_SERIALIZE_H
#define LOGREPORT_SERIALIZE_H

#include <cstddef>
#include <string>
#include <utility>

// The host's binary state stream: a byte buffer that writes append to and reads consume from
// the front, so a record can be written and read back on one object.  An int is 4 bytes,
// little-endian.  A read past the end yields 0 (or nothing) and puts the stream into a
// failed state that stays; every later read then yields 0 too.  Not thread-safe.
//
// A stream may also read bytes it does not own (Lending): the host hands a plug-in its record
// that way, straight from the state file read, without a copy.  Lent bytes stay where they are
// and unchanged for as long as the instance that LoadState handed them to lives, so a plug-in
// may keep pointers into them (IsLent tells it may).  A lent stream that is written to, or asked
// for its buffer, first copies the lent bytes into a buffer of its own.
class Serialize {
 public:
  Serialize() : Lent(nullptr), LentSize(0), ReadPos(0), Failed(false) {}
  // A stream to read Bytes from.
  explicit Serialize(std::string Bytes)
      : Buffer(std::move(Bytes)), Lent(nullptr), LentSize(0), ReadPos(0), Failed(false) {}
  // A stream to read the Size bytes at Data from, without copying them.
  static Serialize Lending(const char* Data, std::size_t Size) {
    Serialize S;
    S.Lent = Data;
    S.LentSize = Size;
    return S;
  }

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

  void WriteBytes(const void* P, std::size_t N) {
    Own();
    Buffer.append(static_cast<const char*>(P), N);
  }
  // The next N bytes, consumed; null (and the stream failed) when fewer than N are left or
  // the stream has already failed.  Valid until the next write (of a lent stream: for as long
  // as the lent bytes).
  const char* ReadBytes(std::size_t N) {
    if (Failed || Size() - ReadPos < N) {
      Failed = true;
      return nullptr;
    }
    const char* P = Data() + ReadPos;
    ReadPos += N;
    return P;
  }

  // The Remaining() bytes not read yet, without consuming them; null once the stream has failed.
  const char* Peek() const { return Failed ? nullptr : Data() + ReadPos; }

  bool HasFailed() const { return Failed; }
  // Marks the stream failed, for a reader that finds its record inconsistent.
  void SetFailed() { Failed = true; }
  std::size_t Remaining() const { return Failed ? 0 : Size() - ReadPos; }
  // Bytes consumed from the front so far.
  std::size_t Consumed() const { return ReadPos; }
  // Whether the stream reads lent bytes (see above), which stay valid past the stream.
  bool IsLent() const { return Lent != nullptr; }
  // Everything written or lent, including what has been read (a lent stream's bytes copied).
  const std::string& GetBuffer() const {
    Own();
    return Buffer;
  }
  // The same, handed over: the stream is left empty.
  std::string TakeBuffer() {
    Own();
    ReadPos = 0;
    return std::move(Buffer);
  }

 private:
  const char* Data() const { return Lent != nullptr ? Lent : Buffer.data(); }
  std::size_t Size() const { return Lent != nullptr ? LentSize : Buffer.size(); }
  void Own() const {
    if (Lent == nullptr) return;
    Buffer.assign(Lent, LentSize);
    Lent = nullptr;
    LentSize = 0;
  }
  Serialize& WriteU32(unsigned int V);
  unsigned int ReadU32();

  mutable std::string Buffer;
  mutable const char* Lent;  // the bytes read when lent, else null
  mutable std::size_t LentSize;
  std::size_t ReadPos;  // bytes consumed from the front
  bool Failed;          // sticky
};

#endif  // LOGREPORT_SERIALIZE_H

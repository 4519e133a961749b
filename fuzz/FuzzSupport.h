#ifndef LOGREPORT_FUZZ_FUZZSUPPORT_H
#define LOGREPORT_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

// What the fuzz targets share: a check that stops the process in every build (a failed
// invariant is a crash for libFuzzer and a failed test for the replay), line splitting, and
// a model of the table record that the state readers are compared with.

#define FUZZ_CHECK(Condition)                                            \
  do {                                                                   \
    if (!(Condition)) FuzzSupport::Fail(#Condition, __FILE__, __LINE__); \
  } while (0)

namespace FuzzSupport {

[[noreturn]] inline void Fail(const char* What, const char* File, int Line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", File, Line, What);
  std::fflush(stderr);
  std::abort();
}

// Calls Fn(Line, Length) for every line of Data without its '\n'.  A last line without a
// '\n' counts; nothing after a final '\n' does.
template <class Function>
void ForEachLine(const char* Data, std::size_t Size, Function&& Fn) {
  const char* P = Data;
  const char* End = Data + Size;
  while (P < End) {
    const char* NewLine = static_cast<const char*>(std::memchr(P, '\n', static_cast<std::size_t>(End - P)));
    const char* LineEnd = NewLine != nullptr ? NewLine : End;
    Fn(P, static_cast<std::size_t>(LineEnd - P));
    if (NewLine == nullptr) break;
    P = NewLine + 1;
  }
}

// True when [Span, Span + Length) lies inside [Begin, Begin + Size).
inline bool SpanInside(const char* Begin, std::size_t Size, const char* Span, long long Length) {
  if (Length < 0) return false;
  if (Length == 0) return Span == nullptr || (Span >= Begin && Span <= Begin + Size);
  return Span != nullptr && Span >= Begin && Span + Length <= Begin + Size;
}

// Reads 32-bit little-endian words and length-prefixed strings the way the state stream
// lays them out, written apart from Serialize so that the two can be compared.
class RecordModel {
 public:
  RecordModel(const std::uint8_t* Data, std::size_t Size) : P(Data), Left(Size) {}

  bool Word(std::int32_t* V) {
    if (Failed || Left < 4) return Fail();
    std::uint32_t U = static_cast<std::uint32_t>(P[0]) | static_cast<std::uint32_t>(P[1]) << 8 |
                      static_cast<std::uint32_t>(P[2]) << 16 | static_cast<std::uint32_t>(P[3]) << 24;
    std::memcpy(V, &U, 4);
    P += 4;
    Left -= 4;
    return true;
  }
  bool Text(std::string* S) {
    std::int32_t N = 0;
    if (!Word(&N)) return false;
    if (N < 0 || static_cast<std::size_t>(N) > Left) return Fail();
    S->assign(reinterpret_cast<const char*>(P), static_cast<std::size_t>(N));
    P += N;
    Left -= static_cast<std::size_t>(N);
    return true;
  }
  bool HasFailed() const { return Failed; }
  std::size_t Remaining() const { return Failed ? 0 : Left; }

 private:
  bool Fail() {
    Failed = true;
    return false;
  }

  const std::uint8_t* P;
  std::size_t Left;
  bool Failed = false;
};

// What reading a table record should give: the pairs stored before the first failed read
// (a key read twice keeps its last value), and the default when its flag and value were read.
struct TableModel {
  bool Failed = false;
  bool DefaultRead = false;
  int Default = 0;
  std::map<std::string, int> Pairs;
  std::size_t Remaining = 0;
};

inline TableModel ReadTableModel(RecordModel& M) {
  TableModel T;
  std::int32_t Flag = 0, Default = 0, Count = 0;
  if (M.Word(&Flag) && Flag != 0 && M.Word(&Default)) {
    T.DefaultRead = true;
    T.Default = Default;
  }
  if (M.Word(&Count) && Count >= 0) {
    for (std::int32_t I = 0; I < Count; ++I) {
      std::string Key;
      std::int32_t Value = 0;
      if (!M.Text(&Key) || !M.Word(&Value)) break;
      T.Pairs[Key] = Value;
    }
  }
  T.Failed = M.HasFailed() || Count < 0;
  T.Remaining = T.Failed ? 0 : M.Remaining();
  return T;
}

}  // namespace FuzzSupport

#endif  // LOGREPORT_FUZZ_FUZZSUPPORT_H

#ifndef LOGREPORT_PLUGINS_SUPPORT_STATEWORDS_H
#define LOGREPORT_PLUGINS_SUPPORT_STATEWORDS_H

#include <cstdint>
#include <string>

#include "Serialize.h"

// 64-bit counts and byte strings in a state stream, which carries 32-bit words: a count as its
// low and high words, a string as its length and bytes.  A read past the end leaves the
// stream failed and the value 0 or empty, as Serialize does.
namespace state {

inline void Put64(Serialize& O, std::int64_t V) {
  const std::uint64_t U = static_cast<std::uint64_t>(V);
  O << static_cast<unsigned int>(U & 0xFFFFFFFFu) << static_cast<unsigned int>(U >> 32);
}

inline std::int64_t Get64(Serialize& I) {
  unsigned int Low = 0, High = 0;
  I >> Low >> High;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(High) << 32) | Low);
}

inline void PutText(Serialize& O, const std::string& S) {
  O << static_cast<unsigned int>(S.size());
  O.WriteBytes(S.data(), S.size());
}

inline std::string GetText(Serialize& I) {
  unsigned int N = 0;
  I >> N;
  const char* P = I.ReadBytes(N);
  return P != nullptr ? std::string(P, N) : std::string();
}

}  // namespace state

#endif  // LOGREPORT_PLUGINS_SUPPORT_STATEWORDS_H

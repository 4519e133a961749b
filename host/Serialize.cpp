/*
 * Carries 32-bit numbers through the byte stream lowest byte first, whatever the machine's own
 * order, so 258 travels as 02 01 00 00.
 */
#include "Serialize.h"

Serialize& Serialize::WriteU32(unsigned int V) {
  const char Bytes[4] = {static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF),
                         static_cast<char>((V >> 16) & 0xFF), static_cast<char>((V >> 24) & 0xFF)};
  WriteBytes(Bytes, 4);
  return *this;
}

unsigned int Serialize::ReadU32() {
  const char* P = ReadBytes(4);
  if (P == nullptr) return 0;
  // Unsigned, because a negative char would sign-extend over the higher bytes.
  const unsigned char* U = reinterpret_cast<const unsigned char*>(P);
  return static_cast<unsigned int>(U[0]) | (static_cast<unsigned int>(U[1]) << 8) |
         (static_cast<unsigned int>(U[2]) << 16) | (static_cast<unsigned int>(U[3]) << 24);
}

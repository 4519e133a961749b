/*
 * Wraps a heap-held Nettle context that the constructors allocate and the destructor frees; the
 * one-shot form runs construction, feeding and digest over a single buffer.
 */
#include "Sha256.h"

#include <nettle/sha2.h>

Sha256::Sha256() : Ctx(new sha256_ctx) { sha256_init(Ctx); }

Sha256::Sha256(const Sha256& Other) : Ctx(new sha256_ctx(*Other.Ctx)) {}

// Copies the state, not the pointer, so each object still frees its own context.
Sha256& Sha256::operator=(const Sha256& Other) {
  *Ctx = *Other.Ctx;
  return *this;
}

Sha256::~Sha256() { delete Ctx; }

void Sha256::Update(const void* Data, size_t Size) {
  if (Size != 0) sha256_update(Ctx, Size, static_cast<const uint8_t*>(Data));
}

Sha256Digest Sha256::Digest() const {
  // Taking the digest starts a context afresh, so take it of a copy and leave ours running.
  sha256_ctx Copy = *Ctx;
  Sha256Digest D{};
  sha256_digest(&Copy, D.size(), D.data());
  return D;
}

Sha256Digest Sha256::Of(const void* Data, size_t Size) {
  Sha256 H;
  H.Update(Data, Size);
  return H.Digest();
}

std::string Sha256::ToHex(const Sha256Digest& D) {
  static const char Digits[] = "0123456789abcdef";
  std::string S;
  S.reserve(2 * D.size());
  for (uint8_t B : D) {
    // High nibble first: 0xA3 gives "a3".
    S += Digits[B >> 4];
    S += Digits[B & 15];
  }
  return S;
}

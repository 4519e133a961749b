#include "Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace {

EVP_MD_CTX* NewContext() {
  EVP_MD_CTX* C = EVP_MD_CTX_new();
  if (C == nullptr) throw std::bad_alloc();
  return C;
}

}  // namespace

Sha256::Sha256() : Ctx(NewContext()) {
  if (EVP_DigestInit_ex(Ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(Ctx);
    throw std::bad_alloc();
  }
}

Sha256::Sha256(const Sha256& Other) : Ctx(NewContext()) {
  if (EVP_MD_CTX_copy_ex(Ctx, Other.Ctx) != 1) {
    EVP_MD_CTX_free(Ctx);
    throw std::bad_alloc();
  }
}

Sha256& Sha256::operator=(const Sha256& Other) {
  if (this != &Other && EVP_MD_CTX_copy_ex(Ctx, Other.Ctx) != 1) throw std::bad_alloc();
  return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(Ctx); }

void Sha256::Update(const void* Data, size_t Size) {
  if (Size != 0) EVP_DigestUpdate(Ctx, Data, Size);
}

Sha256Digest Sha256::Digest() const {
  // Finalising consumes a context, so finalise a copy and leave ours running.
  Sha256 Copy(*this);
  Sha256Digest D{};
  unsigned int Length = 0;
  EVP_DigestFinal_ex(Copy.Ctx, D.data(), &Length);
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
    S += Digits[B >> 4];
    S += Digits[B & 15];
  }
  return S;
}

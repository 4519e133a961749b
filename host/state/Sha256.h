#ifndef LOGREPORT_HOST_STATE_SHA256_H
#define LOGREPORT_HOST_STATE_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct sha256_ctx;

using Sha256Digest = std::array<uint8_t, 32>;

// A running SHA-256 over bytes fed in order.  Copies are independent, so a caller can take
// the digest of a prefix and keep feeding.  Not thread-safe; copying allocates.  Nettle's
// SHA-256: a small library, so that a run that needs no digest pays little for loading it.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& Other);
  Sha256& operator=(const Sha256& Other);
  ~Sha256();

  void Update(const void* Data, size_t Size);

  // Digest of every byte fed so far; the running state is left as it was, so feeding may go on.
  Sha256Digest Digest() const;

  static Sha256Digest Of(const void* Data, size_t Size);

  // 64 lowercase hex digits.
  static std::string ToHex(const Sha256Digest& D);

 private:
  sha256_ctx* Ctx;
};

#endif  // LOGREPORT_HOST_STATE_SHA256_H

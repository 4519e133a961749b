/*
 * Hashes lines to 64 bits and digests sequences of those hashes to 128, from which source heads
 * and chunks are built and later recognised. Matching tries a chunk's whole digest first, then
 * falls back to comparing 16-bit line prints from one end. Nothing is kept between calls.
 */
#include "SourceLedger.h"

#include <xxhash.h>

#include <algorithm>
#include <string>
#include <unordered_set>

uint64_t HashLine(const char* Line, size_t Length) { return XXH3_64bits(Line, Length); }

ChunkDigest DigestLines(const uint64_t* LineHashes, size_t Count) {
  static_assert(sizeof(uint64_t) == 8, "line hashes are 8 bytes");
  XXH128_hash_t H;
  if (Count == 0) {
    H = XXH3_128bits(nullptr, 0);
  } else {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    H = XXH3_128bits(LineHashes, Count * 8);
#else
    // Lays each hash out low byte first, so the digest equals the one a little-endian host gets
    // from the array directly.
    std::string Bytes;
    for (size_t I = 0; I < Count; ++I) {
      for (int B = 0; B < 8; ++B) Bytes += static_cast<char>((LineHashes[I] >> (8 * B)) & 0xFF);
    }
    H = XXH3_128bits(Bytes.data(), Bytes.size());
#endif
  }
  ChunkDigest D;
  D.Low = H.low64;
  D.High = H.high64;
  return D;
}

uint64_t Source::Bytes() const {
  uint64_t N = 0;
  for (const SourceChunk& C : Chunks) N += C.Bytes;
  return N;
}

uint64_t Source::Lines() const {
  uint64_t N = 0;
  for (const SourceChunk& C : Chunks) N += C.Lines;
  return N;
}

size_t HeadLength(const uint64_t* H, size_t N, uint32_t* Distinct) {
  // Repeats lengthen the head without growing Seen: hashes 5, 5, 9 give 3 lines, 2 distinct.
  std::unordered_set<uint64_t> Seen;
  size_t Lines = 0;
  while (Lines < N && Lines < kHeadMostLines && Seen.size() < kHeadDistinct) Seen.insert(H[Lines++]);
  *Distinct = static_cast<uint32_t>(Seen.size());
  return Lines;
}

void SetHead(Source* S, const uint64_t* H, size_t N) {
  const size_t Lines = HeadLength(H, N, &S->HeadDistinct);
  S->First = N > 0 ? H[0] : 0;
  S->HeadLines = static_cast<uint32_t>(Lines);
  S->Head = DigestLines(H, Lines);
}

SourceChunk MakeSourceChunk(const uint64_t* H, const uint32_t* Lengths, size_t N, bool Prints) {
  SourceChunk C;
  C.Digest = DigestLines(H, N);
  C.Lines = static_cast<uint32_t>(N);
  // Summed in 64 bits and then capped, so an oversized chunk cannot wrap to a small count.
  uint64_t Bytes = 0;
  for (size_t I = 0; I < N; ++I) Bytes += Lengths[I];
  C.Bytes = static_cast<uint32_t>(std::min<uint64_t>(Bytes, UINT32_MAX));
  if (Prints) {
    C.Prints.resize(N);
    for (size_t I = 0; I < N; ++I) C.Prints[I] = LinePrint(H[I]);
  }
  return C;
}

size_t MatchForward(const SourceChunk& E, const uint64_t* H, size_t N) {
  if (E.Lines <= N && DigestLines(H, E.Lines) == E.Digest) return E.Lines;
  size_t M = 0;
  // Without prints this is 0, so such a chunk matches whole or not at all.
  const size_t Most = std::min<size_t>(N, E.Prints.size());
  while (M < Most && E.Prints[M] == LinePrint(H[M])) ++M;
  return M;
}

size_t MatchBackward(const SourceChunk& E, const uint64_t* H, size_t N) {
  // E.Lines <= N is tested first, or N - E.Lines would wrap; N = 10 and E.Lines = 4 digest
  // H[6..10).
  if (E.Lines <= N && DigestLines(H + (N - E.Lines), E.Lines) == E.Digest) return E.Lines;
  size_t M = 0;
  const size_t Most = std::min<size_t>(N, E.Prints.size());
  while (M < Most && E.Prints[E.Prints.size() - 1 - M] == LinePrint(H[N - 1 - M])) ++M;
  return M;
}

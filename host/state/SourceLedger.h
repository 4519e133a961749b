#ifndef LOGREPORT_HOST_STATE_SOURCELEDGER_H
#define LOGREPORT_HOST_STATE_SOURCELEDGER_H

// What a section counted, kept by where it stood: a source is a stretch of content that began at
// a head (the start of an input, a known source's head met again, or the start of a file of the
// format, such as a W3C header block), with the chunks it held in their order, as far as it was
// counted.  A line is known only as part of a source's extent met again from its head, or inside a
// long and varied run of a source's chunks in their order; identical content elsewhere is new (see
// docs/StateFormat.md, "The ledger").

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A line's hash: XXH3-64 of its bytes without the line end.
uint64_t HashLine(const char* Line, size_t Length);
// A chunk ends after a line whose hash has these top bits all zero: one line in 256.
constexpr int kChunkBoundaryBits = 8;
inline bool IsChunkBoundary(uint64_t LineHash) { return (LineHash >> (64 - kChunkBoundaryBits)) == 0; }
inline uint16_t LinePrint(uint64_t LineHash) { return static_cast<uint16_t>(LineHash); }

struct ChunkDigest {
  uint64_t Low = 0, High = 0;
  bool operator==(const ChunkDigest& O) const { return Low == O.Low && High == O.High; }
  bool operator!=(const ChunkDigest& O) const { return !(*this == O); }
};
struct ChunkDigestHash {
  size_t operator()(const ChunkDigest& D) const { return static_cast<size_t>(D.Low ^ (D.High >> 7)); }
};
// XXH3-128 of the lines' hashes, each as 8 little-endian bytes.
ChunkDigest DigestLines(const uint64_t* LineHashes, size_t Count);

// A head is the first lines of a source up to the one that makes this many distinct lines (or
// all of it, when it has fewer; at most kHeadMostLines lines).
constexpr uint32_t kHeadDistinct = 8;
constexpr uint32_t kHeadMostLines = 4096;
// A run of a source's chunks met in their order, away from any known head, proves that it was
// counted only when it is at least this long and holds this many distinct lines.
constexpr uint64_t kRunBytes = 32u << 10;
constexpr uint32_t kRunDistinct = 32;
// A source of this many distinct lines in its order is not made by repeated requests, even when it
// has fewer than a head.
constexpr uint32_t kFreeDistinct = 4;

// One chunk of a source: its lines end after a boundary line, except the source's last, which
// ends where counting stopped (or where the next head began).
struct SourceChunk {
  ChunkDigest Digest;            // DigestLines of its lines
  uint32_t Lines = 0;            // > 0
  uint32_t Bytes = 0;            // content bytes, line ends included
  std::vector<uint16_t> Prints;  // LinePrint of each line; empty for a chunk kept by digest only
  bool operator==(const SourceChunk& O) const {
    return Digest == O.Digest && Lines == O.Lines && Bytes == O.Bytes && Prints == O.Prints;
  }
};

struct Source {
  uint64_t First = 0;               // hash of its first line
  ChunkDigest Head;                 // DigestLines of its first HeadLines lines
  uint32_t HeadLines = 0;           // 0 < HeadLines <= the lines of its chunks
  uint32_t HeadDistinct = 0;        // distinct lines among them
  uint32_t Day = 0;                 // day it was last counted or seen
  std::string Name;                 // the input it was last counted in, for people
  std::vector<SourceChunk> Chunks;  // the extent counted, in order; never empty

  uint64_t Bytes() const;
  uint64_t Lines() const;
  // A head of kHeadDistinct distinct lines is looked for anywhere in a stream.  A source with
  // fewer distinct lines is all head: it is known only as a whole, where an input or a file of
  // the format starts and ends.
  bool Strong() const { return HeadDistinct >= kHeadDistinct; }
  // Fewer than kFreeDistinct distinct lines, all of them head: a few requests, perhaps one
  // repeated, that other logs may hold too.  It stands for the one occurrence that was counted.
  bool Short() const { return HeadDistinct < kFreeDistinct && HeadLines == Lines(); }
};

// The length of the head of lines H[0..N): the lines up to the one that makes kHeadDistinct
// distinct ones, else N (at most kHeadMostLines); *Distinct gets how many distinct it holds.
size_t HeadLength(const uint64_t* H, size_t N, uint32_t* Distinct);
// Sets S's head from its first lines H[0..N) (N at least its head, or all its lines).
void SetHead(Source* S, const uint64_t* H, size_t N);
// Builds the chunk of lines H[0..N) with their lengths; Prints: keep the lines' prints.
SourceChunk MakeSourceChunk(const uint64_t* H, const uint32_t* Lengths, size_t N, bool Prints);
// How many of the lines H[0..N) are the first lines of E, in E's order: all of E when they hash to
// its digest, else as far as its prints agree (0 without prints).
size_t MatchForward(const SourceChunk& E, const uint64_t* H, size_t N);
// How many of the last lines of H[0..N) are the last lines of E, the same way.
size_t MatchBackward(const SourceChunk& E, const uint64_t* H, size_t N);

#endif  // LOGREPORT_HOST_STATE_SOURCELEDGER_H

#ifndef LOGREPORT_HOST_STATE_CHUNKLEDGER_H
#define LOGREPORT_HOST_STATE_CHUNKLEDGER_H

// The ledger of content counted into one report section, kept as line-anchored,
// content-defined chunks (see docs/StateFormat.md, "The ledger").
//
// Content is cut into chunks after every line whose hash meets kChunkBoundaryBits, so the
// chunks of a log are the same wherever the log stands in a stream.  A chunk counted before is
// found by its digest; a chunk that is not (one that straddles the junction of two files, or the
// end of a log that has grown since) is compared line by line with the chunks it shares a line
// with: every chunk keeps a 16-bit fingerprint of each of its lines and the full hash of a few of
// them (its first, its last, and those meeting kChunkAnchorBits), from which a match is extended
// both ways until the lines differ.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ledger.h"

// A line's hash: XXH3-64 of its bytes without the line end.
uint64_t HashLine(const char* Line, size_t Length);
// A chunk ends after a line whose hash has these top bits all zero: one line in 256.
constexpr int kChunkBoundaryBits = 8;
inline bool IsChunkBoundary(uint64_t LineHash) { return (LineHash >> (64 - kChunkBoundaryBits)) == 0; }
// A line whose hash has these bits (below the boundary ones) all zero is an anchor: one in 32.
constexpr int kChunkAnchorBits = 5;
inline bool IsChunkAnchor(uint64_t LineHash) {
  return ((LineHash >> (64 - kChunkBoundaryBits - kChunkAnchorBits)) & ((1u << kChunkAnchorBits) - 1)) == 0;
}
inline uint16_t LinePrint(uint64_t LineHash) { return static_cast<uint16_t>(LineHash); }

struct ChunkDigest {
  uint64_t Low = 0, High = 0;
  bool operator==(const ChunkDigest& O) const { return Low == O.Low && High == O.High; }
  bool operator!=(const ChunkDigest& O) const { return !(*this == O); }
};
struct ChunkDigestHash {
  size_t operator()(const ChunkDigest& D) const { return static_cast<size_t>(D.Low ^ (D.High >> 7)); }
};
// XXH3-128 of the chunk's line hashes, each as 8 little-endian bytes.
ChunkDigest DigestLines(const uint64_t* LineHashes, size_t Count);

struct ChunkEntry {
  uint32_t Count = 0;   // times this content was counted (identical chunks in one log count apart)
  uint32_t Day = 0;     // day (since 1970-01-01 UTC) it was last counted or seen
  uint32_t Bytes = 0;   // content bytes, for statistics
  std::vector<uint16_t> Prints;  // LinePrint of each line; empty for a chunk known by digest only
  std::vector<std::pair<uint32_t, uint64_t>> Anchors;    // (line index, line hash), ascending
};

// A plain file whose counted prefix need not be read again while it is provably the same file:
// same device and inode, not shorter, and the same bytes at its head and before the recorded end;
// or a gzip file counted whole, which need not be read again while it has the same device, inode,
// size and first and last bytes.
struct FileMark {
  uint64_t Device = 0, Inode = 0;
  uint64_t End = 0;        // content bytes counted (a line end)
  uint64_t Resume = 0;     // where the chunk that holds End starts: reading resumes there
  uint64_t HeadHash = 0;   // XXH3-64 of the first min(End, kFileMarkSample) bytes
  uint64_t EndHash = 0;    // XXH3-64 of the min(End, kFileMarkSample) bytes before End
  uint64_t ResumeLines = 0;  // lines before Resume
  // A gzip file counted whole: its size, and the samples are of its compressed bytes (the first
  // 4096 and the last 4096); 0 for a plain file.
  uint64_t Compressed = 0;
  uint32_t Day = 0;
  std::string Name;        // for people
};
constexpr uint64_t kFileMarkSample = 4096;

// What one section has counted.  Several ledgers may describe one section (a state merged from
// others keeps each one's ledger with its origin); a run matches against all of them and records
// into the one of origin "".
struct SectionLedger {
  SectionLedger() = default;
  // The anchor index points into Chunks, so a copy builds its own.
  SectionLedger(const SectionLedger& O)
      : Section(O.Section), Origin(O.Origin), CountedBytes(O.CountedBytes), Chunks(O.Chunks), Files(O.Files) {
    Reindex();
  }
  SectionLedger& operator=(const SectionLedger& O) {
    if (this != &O) {
      Section = O.Section;
      Origin = O.Origin;
      CountedBytes = O.CountedBytes;
      Chunks = O.Chunks;
      Files = O.Files;
      Reindex();
    }
    return *this;
  }
  SectionLedger(SectionLedger&&) = default;
  SectionLedger& operator=(SectionLedger&&) = default;

  std::string Section;  // the full name of the section (plug-in instance)
  std::string Origin;   // "" for this state's own; else the state it was merged from
  uint64_t CountedBytes = 0;  // content bytes ever counted into it (statistics only)
  std::unordered_map<ChunkDigest, ChunkEntry, ChunkDigestHash> Chunks;
  std::vector<FileMark> Files;

  // Anchor line hash -> (chunk, line index); rebuilt by Reindex, kept by AddChunk.
  std::unordered_multimap<uint64_t, std::pair<const ChunkDigest*, uint32_t>> AnchorIndex;
  void Reindex();
  ChunkEntry& AddChunk(const ChunkDigest& D, ChunkEntry E);
  // Forgets chunks and file marks last counted or seen before day Oldest.
  void Forget(uint32_t Oldest);
  // Adds everything From holds (counts add up, days take the later).
  void Unite(const SectionLedger& From);
  // Bytes of content whose chunks are remembered.
  uint64_t RememberedBytes() const;
};

// Lines [0, N) of a chunk not found by its digest: sets Known[i] for every line found, by an
// anchor and its fingerprints, in the chunks of any of Ledgers.
void FindKnownLines(const std::vector<const SectionLedger*>& Ledgers, const uint64_t* LineHashes, size_t N,
                    std::vector<char>* Known);

// Builds the entry that remembers a chunk of these lines.
ChunkEntry MakeChunkEntry(const uint64_t* LineHashes, size_t N, uint64_t Bytes, uint32_t Day);

// Today as a day number.
uint32_t DayNumber(int64_t UnixSeconds);

// Encoding of one SectionLedger body (see docs/StateFormat.md); Decode fails with a reason.
std::string EncodeSectionLedger(const SectionLedger& L);
bool DecodeSectionLedger(const uint8_t* P, uint64_t Size, SectionLedger* Out, std::string* Reason);

#endif  // LOGREPORT_HOST_STATE_CHUNKLEDGER_H

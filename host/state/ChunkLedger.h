#ifndef LOGREPORT_HOST_STATE_CHUNKLEDGER_H
#define LOGREPORT_HOST_STATE_CHUNKLEDGER_H

// The ledger of content counted into one report section: the sources it counted with their
// extents (SourceLedger.h), the files it may read on from a mark, and what a version-2 state
// knew by content alone (see docs/StateFormat.md, "The ledger").
//
// Content is cut into chunks after every line whose hash meets kChunkBoundaryBits, so the
// chunks of a log are the same wherever the log stands in a stream, from its first boundary on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ledger.h"
#include "SourceLedger.h"

// A line whose hash has these bits (below the boundary ones) all zero is an anchor: one in 32.
constexpr int kChunkAnchorBits = 5;
inline bool IsChunkAnchor(uint64_t LineHash) {
  return ((LineHash >> (64 - kChunkBoundaryBits - kChunkAnchorBits)) & ((1u << kChunkAnchorBits) - 1)) == 0;
}

// A chunk of content counted by a version-2 state, known by its digest wherever it comes: kept for
// matching until it is forgotten, never recorded into any more.
struct ChunkEntry {
  uint32_t Count = 0;            // times this content was counted (identical chunks in one log count apart)
  uint32_t Day = 0;              // day (since 1970-01-01 UTC) it was last counted or seen
  uint32_t Bytes = 0;            // content bytes, for statistics
  std::vector<uint16_t> Prints;  // LinePrint of each line; empty for a chunk known by digest only
  std::vector<std::pair<uint32_t, uint64_t>> Anchors;  // (line index, line hash), ascending
};

// A plain file whose counted prefix need not be read again while it is provably the same file:
// same device and inode, not shorter, and the same bytes at its head and before the recorded end;
// or a gzip file counted whole, which need not be read again while it has the same device, inode,
// size and first and last bytes.
struct FileMark {
  uint64_t Device = 0, Inode = 0;
  uint64_t End = 0;          // content bytes counted (a line end)
  uint64_t Resume = 0;       // where the chunk that holds End starts: reading resumes there
  uint64_t HeadHash = 0;     // XXH3-64 of the first min(End, kFileMarkSample) bytes
  uint64_t EndHash = 0;      // XXH3-64 of the min(End, kFileMarkSample) bytes before End
  uint64_t ResumeLines = 0;  // lines before Resume
  // A gzip file counted whole: its size, and the samples are of its compressed bytes (the first
  // 4096 and the last 4096); 0 for a plain file.
  uint64_t Compressed = 0;
  ChunkDigest Source;       // the head of the source the file's content is
  ChunkDigest ResumeChunk;  // the digest of that source's chunk that starts at Resume
  uint32_t Day = 0;
  std::string Name;  // for people
};
constexpr uint64_t kFileMarkSample = 4096;

// What one section has counted.  Several ledgers may describe one section (a state merged from
// others keeps each one's ledger with its origin); a run matches against all of them and records
// into the one of origin "".
struct SectionLedger {
  SectionLedger() = default;
  // The anchor index points into Chunks, so a copy builds its own.
  SectionLedger(const SectionLedger& O)
      : Section(O.Section),
        Shared(O.Shared),
        Origin(O.Origin),
        CountedBytes(O.CountedBytes),
        Chunks(O.Chunks),
        Files(O.Files),
        Sources(O.Sources) {
    Reindex();
  }
  SectionLedger& operator=(const SectionLedger& O) {
    if (this != &O) {
      Section = O.Section;
      Shared = O.Shared;
      Origin = O.Origin;
      CountedBytes = O.CountedBytes;
      Chunks = O.Chunks;
      Files = O.Files;
      Sources = O.Sources;
      Reindex();
    }
    return *this;
  }
  SectionLedger(SectionLedger&&) = default;
  SectionLedger& operator=(SectionLedger&&) = default;

  std::string Section;  // the full name of the section (plug-in instance)
  // Other sections this very ledger also speaks for: sections that were always given the same
  // content keep one ledger between them, in the file and in a run that makes all of them.
  std::vector<std::string> Shared;
  bool SpeaksFor(const std::string& Name) const {
    return Section == Name || std::find(Shared.begin(), Shared.end(), Name) != Shared.end();
  }
  std::string Origin;         // "" for this state's own; else the state it was merged from
  uint64_t CountedBytes = 0;  // content bytes ever counted into it (statistics only)
  std::unordered_map<ChunkDigest, ChunkEntry, ChunkDigestHash> Chunks;  // of a version-2 state
  std::vector<FileMark> Files;
  std::vector<Source> Sources;

  // Anchor line hash -> (chunk, line index); rebuilt by Reindex, kept by AddChunk.
  std::unordered_multimap<uint64_t, std::pair<const ChunkDigest*, uint32_t>> AnchorIndex;
  // First line hash -> index in Sources; chunk digest -> (source, chunk), a few places each.
  std::unordered_multimap<uint64_t, uint32_t> HeadIndex;
  std::unordered_multimap<ChunkDigest, std::pair<uint32_t, uint32_t>, ChunkDigestHash> ChunkIndex;
  // Sources whose last chunk keeps its lines' prints, by the print of that chunk's first line.  A
  // source's last chunk ends where counting stopped, not after a boundary line, so where the
  // content goes on it is never met whole: it is found as the start of an input chunk instead.
  std::unordered_multimap<uint16_t, uint32_t> TailIndex;
  // Rebuilds the indexes (after Sources or Chunks changed).
  void Reindex();
  ChunkEntry& AddChunk(const ChunkDigest& D, ChunkEntry E);
  // Forgets sources, chunks and file marks last counted or seen before day Oldest.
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

// Encoding of one SectionLedger body (see docs/StateFormat.md), always in the current layout;
// Decode reads the layout of file format Version (2 or 3) and fails with a reason.  A version-2
// body's file marks name no source, so they are dropped: those files are read whole once.
std::string EncodeSectionLedger(const SectionLedger& L);
bool DecodeSectionLedger(const uint8_t* P, uint64_t Size, uint32_t Version, SectionLedger* Out, std::string* Reason);

#endif  // LOGREPORT_HOST_STATE_CHUNKLEDGER_H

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
#include <functional>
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

// Places of a chunk digest that matching follows runs from: a chunk that recurs in many places (a
// burst of one repeated line) starts no run that could be told from repeated requests anyway.
constexpr size_t kChunkPlaces = 8;

// A chunk of content counted by a version-2 state, known by its digest wherever it comes: kept for
// matching until it is forgotten, never recorded into any more.
struct ChunkEntry {
  uint32_t Count = 0;            // times this content was counted (identical chunks in one log count apart)
  uint32_t Day = 0;              // day (since 1970-01-01 UTC) it was last counted or seen
  uint32_t Bytes = 0;            // content bytes, for statistics
  std::vector<uint16_t> Prints;  // LinePrint of each line; empty for a chunk known by digest only
  std::vector<std::pair<uint32_t, uint64_t>> Anchors;  // (line index, line hash), ascending
};

// Places of each key, ascending: the indexes of a SectionLedger.  A key's places are kept in one
// vector, so that what holds a key in many places is found without walking them.
template <class Key, class Place, class KeyHash = std::hash<Key>>
class PlaceIndex {
 public:
  // The places of K, ascending; empty when it has none.
  const std::vector<Place>& Of(const Key& K) const {
    static const std::vector<Place> kNone;
    const auto It = Map.find(K);
    return It == Map.end() ? kNone : It->second;
  }
  bool Has(const Key& K) const { return Map.count(K) > 0; }
  bool Empty() const { return Map.empty(); }
  void Clear() { Map.clear(); }
  void Reserve(std::size_t Keys) { Map.reserve(Keys); }
  // Adds P to K's places at its place in their order (at their end, in the usual case of a place
  // beyond all of them, without a search).
  void Add(const Key& K, const Place& P) {
    std::vector<Place>& V = Map[K];
    if (V.empty() || V.back() < P) {
      V.push_back(P);
    } else {
      V.insert(std::lower_bound(V.begin(), V.end(), P), P);
    }
  }
  // Adds the places [First, Last), ascending, to K's places.
  template <class It>
  void AddAscending(const Key& K, It First, It Last) {
    if (First == Last) return;
    std::vector<Place>& V = Map[K];
    V.insert(std::lower_bound(V.begin(), V.end(), *First), First, Last);
  }
  // Removes the places of K in [From, To).
  void Remove(const Key& K, const Place& From, const Place& To) {
    const auto It = Map.find(K);
    if (It == Map.end()) return;
    std::vector<Place>& V = It->second;
    V.erase(std::lower_bound(V.begin(), V.end(), From), std::lower_bound(V.begin(), V.end(), To));
    if (V.empty()) Map.erase(It);
  }

 private:
  std::unordered_map<Key, std::vector<Place>, KeyHash> Map;
};

// A file by device and inode.
struct FileKey {
  std::uint64_t Device = 0, Inode = 0;
  bool operator==(const FileKey& O) const { return Device == O.Device && Inode == O.Inode; }
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& F) const {
    return static_cast<std::size_t>(F.Inode * 0x9E3779B97F4A7C15ull ^ F.Device);
  }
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
  // A later mark of the same file took its place (SectionLedger::PutMark): it is not written, and
  // it leaves Files when the ledger settles its marks.
  bool Replaced = false;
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
  // The indexes of Sources and Files, all rebuilt by Reindex and kept by AddSource, PutSource and
  // PutMark.  First line hash -> indexes in Sources; chunk digest -> (source, chunk), of which
  // matching takes the first kChunkPlaces; the head's digest -> indexes in Sources.
  PlaceIndex<uint64_t, uint32_t> HeadIndex;
  PlaceIndex<ChunkDigest, std::pair<uint32_t, uint32_t>, ChunkDigestHash> ChunkIndex;
  PlaceIndex<ChunkDigest, uint32_t, ChunkDigestHash> SourceHeads;
  // Sources whose last chunk keeps its lines' prints, by the print of that chunk's first line.  A
  // source's last chunk ends where counting stopped, not after a boundary line, so where the
  // content goes on it is never met whole: it is found as the start of an input chunk instead.
  PlaceIndex<uint16_t, uint32_t> TailIndex;
  // The lines of those last chunks from which kRunDistinct lines or more go on to the chunk's end,
  // by their prints -> (source, line), ascending: an input chunk that begins inside a source's
  // last chunk starts on one of them when its first lines are that chunk's last (no fewer can
  // prove it).  Made at its first use, since only an input chunk that begins inside a chunk and
  // is not known whole asks for it, and kept from then on.
  const std::vector<std::pair<uint32_t, uint32_t>>& TailLinesOf(uint16_t Print) const;
  // (device, inode) -> indexes in Files.
  PlaceIndex<FileKey, uint32_t, FileKeyHash> FileIndex;
  // Rebuilds the indexes (after Sources, Files or Chunks changed other than by the calls below).
  void Reindex();
  // Appends S to Sources; PutSource puts S in place of Sources[I].  Both keep the indexes, in time
  // proportional to S's chunks rather than to all sources.
  void AddSource(Source S);
  void PutSource(std::size_t I, Source S);
  // Puts M in place of the marks of the same file (device and inode), at the end of Files: those
  // are marked Replaced, and leave Files at the latest when replaced ones are half of them.
  void PutMark(const FileMark& M);
  // Removes the marks that were replaced.  Reindex, Forget and Unite settle the marks first.
  void SettleMarks();
  ChunkEntry& AddChunk(const ChunkDigest& D, ChunkEntry E);
  // Forgets sources, chunks and file marks last counted or seen before day Oldest.
  void Forget(uint32_t Oldest);
  // Adds everything From holds (counts add up, days take the later).
  void Unite(const SectionLedger& From);
  // Bytes of content whose chunks are remembered.
  uint64_t RememberedBytes() const;

 private:
  // Adds the places of Sources[I] to the indexes, or removes them.
  void IndexSource(uint32_t I);
  void UnindexSource(uint32_t I);
  void IndexTailLines(uint32_t I, bool Add);
  void IndexFiles();

  size_t ReplacedMarks = 0;  // marked Replaced by PutMark since the marks were last settled
  // TailLinesOf's places, one vector per print; empty until first asked for.
  mutable std::vector<std::vector<std::pair<uint32_t, uint32_t>>> TailLines;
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

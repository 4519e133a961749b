#ifndef LOGREPORT_HOST_STATE_COUNTEDCONTENT_H
#define LOGREPORT_HOST_STATE_COUNTEDCONTENT_H

// Records what a run counted of one input into each section's own ledger: every stretch that held
// something new becomes a source (in place of the source whose whole extent it began with), and
// the sources met in stretches that held nothing new have their day refreshed.  In a stream, new
// lines right after known ones (the next log joined behind a counted one, or what a log grew by)
// begin a source of their own, so that a later stream that begins with them meets them from their
// head; but only where each such part holds kFreeDistinct distinct lines, enough to be known
// wherever it stands, or the stretch is recorded whole.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "KnownContent.h"

// Where a file's content ends as one section's ledger now knows it, for its file mark.
struct CountedExtent {
  bool Valid = false;           // the input was one stretch, recorded or known whole
  ChunkDigest Head;             // of its source
  ChunkDigest Last;             // the digest of the source's last chunk
  std::uint64_t Bytes = 0;      // content bytes of the source
  std::uint64_t LastStart = 0;  // content offset where its last chunk starts
  std::uint64_t LastLines = 0;  // lines before it
  bool Short = false;           // the input recorded a short source (Source::Short)
};

// Moves S's day to Today once it is older than RefreshAfter, when S is one of Own's sources.
void RefreshSource(SectionLedger& Own, const Source* S, std::uint32_t Today, std::uint32_t RefreshAfter);

class CountedContent {
 public:
  // Stream: the input is a pipe or standard input.
  CountedContent(std::size_t Sections, bool Stream) : Built(Sections), Split(Stream) {}
  // C is decided; Known tells where each section's stretches begin.
  void Take(const InputChunk& C, const KnownContent& Known);
  // Into each section's Own.  EdgesOnly (a file, not a stream): of a source's chunks only the first
  // and the last keep their lines' prints.  Days of sources met are moved to Today once older than
  // RefreshAfter.  Extents gets one entry per section.
  void Commit(std::vector<IngestSection>& Sections, const KnownContent& Known, std::uint32_t Today,
              std::uint32_t RefreshAfter, const std::string& Name, bool EdgesOnly,
              std::vector<CountedExtent>* Extents) const;

 private:
  // The first lines of a stretch or a part, as far as its head goes.
  struct Head {
    std::vector<std::uint64_t> Lines;
    std::unordered_set<std::uint64_t> Seen;
    bool Done = false;
    void Add(std::uint64_t Hash);
  };
  // Where a part of a stretch begins: at Chunks[Chunk], or at its piece Piece when it was cut.
  struct PartStart {
    std::size_t Chunk = 0, Piece = 0;
    Head First;
  };
  struct Stretch {
    std::vector<SourceChunk> Chunks;
    Head First;
    std::uint64_t Lines = 0;
    std::uint64_t Bytes = 0;
    bool New = false;
    bool LastKnown = false;  // its last line so far was known
    bool NewBefore = false;  // a new line came before its first part
    std::vector<PartStart> Parts;
    std::map<std::size_t, std::vector<SourceChunk>> Pieces;  // chunks cut where parts begin inside them
  };
  // True when S is recorded as its parts: there are some, each of kFreeDistinct distinct lines.
  static bool InParts(const Stretch& S);
  // The chunks of S before its first part, then of each part.
  static std::vector<std::vector<SourceChunk>> CutIntoParts(const Stretch& S);
  // Notes the parts that begin in lines [From, To) of C, which S holds as its last chunk.
  void FindParts(Stretch& St, const InputChunk& C, std::size_t S, std::size_t From, std::size_t To) const;

  std::vector<std::vector<Stretch>> Built;  // per section, one per stretch
  bool Split;
};

#endif  // LOGREPORT_HOST_STATE_COUNTEDCONTENT_H

#ifndef LOGREPORT_HOST_STATE_COUNTEDCONTENT_H
#define LOGREPORT_HOST_STATE_COUNTEDCONTENT_H

// Records what a run counted of one input into each section's own ledger: every stretch that held
// something new becomes a source (in place of the source whose whole extent it began with), and
// the sources met in stretches that held nothing new have their day refreshed.

#include <cstddef>
#include <cstdint>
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
};

// Moves S's day to Today once it is older than RefreshAfter, when S is one of Own's sources.
void RefreshSource(SectionLedger& Own, const Source* S, std::uint32_t Today, std::uint32_t RefreshAfter);

class CountedContent {
 public:
  explicit CountedContent(std::size_t Sections) : Built(Sections) {}
  // C is decided; Known tells where each section's stretches begin.
  void Take(const InputChunk& C, const KnownContent& Known);
  // Into each section's Own.  EdgesOnly (a file, not a stream): of a source's chunks only the first
  // and the last keep their lines' prints.  Days of sources met are moved to Today once older than
  // RefreshAfter.  Extents gets one entry per section.
  void Commit(std::vector<IngestSection>& Sections, const KnownContent& Known, std::uint32_t Today,
              std::uint32_t RefreshAfter, const std::string& Name, bool EdgesOnly,
              std::vector<CountedExtent>* Extents) const;

 private:
  struct Stretch {
    std::vector<SourceChunk> Chunks;
    std::vector<std::uint64_t> Head;  // the hashes of its first lines, as far as its head goes
    std::unordered_set<std::uint64_t> HeadSeen;
    bool HeadDone = false;
    std::uint64_t Lines = 0;
    std::uint64_t Bytes = 0;
    bool New = false;
  };
  std::vector<std::vector<Stretch>> Built;  // per section, one per stretch
};

#endif  // LOGREPORT_HOST_STATE_COUNTEDCONTENT_H

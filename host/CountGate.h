#ifndef LOGREPORT_HOST_COUNTGATE_H
#define LOGREPORT_HOST_COUNTGATE_H

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ChunkLedger.h"
#include "Pipeline.h"

// One report section as a run with a state file sees it.
struct IngestSection {
  std::string Name;                          // its full name, for messages
  std::vector<const SectionLedger*> Lookup;  // every ledger of the section (Own included)
  SectionLedger* Own = nullptr;              // where this run records what it counted
  bool Legacy = false;                       // the version-1 whole-prefix ledger speaks for it
};

// The ledger's side of reading one input: cuts the lines into chunks (after every boundary
// line), finds for each section which lines it counted before (the chunk's digest, else its
// lines by anchors and fingerprints, else a known prefix from the version-1 ledger), and after
// the input records what was counted.  Lines that cannot be counted whole are new for no section
// and recorded nowhere: a last line without its line end when reading failed or the file ended
// short of its expected length, and everything after a line cut short in the middle of the
// content (a file truncated while it was read).
class CountGate : public LineGate {
 public:
  // KnownPrefix[i]: leading content bytes known to section i without a look at their chunks
  // (the version-1 ledger's match, or a file mark's); missing entries are 0.  Expected: the
  // content length a plain file is read to, or 0 when unknown.  Start: the content offset of the
  // first line given (a file read on from a file mark's Resume), whose bytes before it are known
  // to every section.
  CountGate(const std::vector<IngestSection>& Sections, std::vector<std::uint64_t> KnownPrefix,
            std::uint64_t Expected, std::uint32_t Today, std::uint64_t Start = 0, std::uint32_t RefreshAfter = 0);

  void AddLines(const std::uint64_t* Hashes, const std::uint32_t* Lengths, std::size_t N, bool Terminated) override;
  void Cut() override { Close(); }
  void Finish(bool Failed) override;
  std::uint64_t GetDecided() const override { return MaskBase + Masks.size(); }
  std::uint64_t GetSections(std::uint64_t Line) const override { return Masks[static_cast<std::size_t>(Line - MaskBase)]; }
  void Release(std::uint64_t Line) override;

  // After Finish: content bytes that could be counted, and per section what was new.
  std::uint64_t GetBytes() const { return Bytes; }
  // True when lines were dropped because the content was cut (reading failed, the file shrank).
  bool WasCut() const { return Dropped; }
  std::uint64_t GetNewBytes(std::size_t Section) const { return Tallies[Section].New; }
  std::uint64_t GetKnownBytes(std::size_t Section) const { return Tallies[Section].Known; }
  // True when every known byte comes before every new one.
  bool IsKnownPrefix(std::size_t Section) const { return !Tallies[Section].KnownAfterNew; }
  // Where the last chunk starts (content offset and lines before it).
  std::uint64_t GetLastChunkOffset() const { return LastOffset; }
  std::uint64_t GetLastChunkLine() const { return LastLine; }
  // Records what was counted into each section's own ledger.  EdgesOnly (a file, not a stream):
  // of the new chunks only the first and the last keep their lines' fingerprints and anchors; a
  // file's other chunks are whole wherever the file is read again, and are known by their digest.
  void Commit(std::vector<IngestSection>& Sections, bool EdgesOnly = false) const;

 private:
  struct Tally {
    std::unordered_map<ChunkDigest, std::uint32_t, ChunkDigestHash> Seen;  // occurrences in this input
    std::vector<std::pair<ChunkDigest, ChunkEntry>> Fresh;                 // chunks to add
    std::vector<ChunkDigest> Refresh;                                      // known chunks seen again
    std::uint64_t Known = 0, New = 0;
    bool NewSeen = false, KnownAfterNew = false;
  };

  void Close();
  void DropLastOpenLine();

  const std::vector<IngestSection>& Sections;
  std::vector<std::uint64_t> KnownPrefix;
  std::uint64_t Expected;
  std::uint32_t Today;
  std::uint32_t RefreshAfter;  // a known chunk's day is moved to today once it is older than this

  std::vector<std::uint64_t> OpenHashes;
  std::vector<std::uint32_t> OpenLengths;
  std::uint64_t OpenOffset = 0;  // content offset where the open chunk starts
  std::uint64_t OpenLine = 0;
  std::uint64_t LastOffset = 0, LastLine = 0;
  std::deque<std::uint64_t> Masks;  // of lines [MaskBase, MaskBase + Masks.size())
  std::uint64_t MaskBase = 0;
  bool PrevUnterminated = false;
  bool Truncated = false;
  bool Dropped = false;
  std::uint64_t Bytes = 0;
  std::vector<Tally> Tallies;
  std::vector<char> Known;  // scratch
};

#endif  // LOGREPORT_HOST_COUNTGATE_H

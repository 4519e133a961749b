#ifndef LOGREPORT_HOST_COUNTGATE_H
#define LOGREPORT_HOST_COUNTGATE_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "CountedContent.h"
#include "KnownContent.h"
#include "Pipeline.h"

// The ledger's side of reading one input: cuts the lines into chunks (after every boundary
// line), asks KnownContent which lines each section counted before, holds the lines back until
// their chunk is decided, and after the input records what was counted (CountedContent).  Lines
// that cannot be counted whole are new for no section and recorded nowhere: a last line without
// its line end when reading failed, the file ended short of its expected length, or the input is
// a stream (it may be the half of a line still being written), and everything after a line cut
// short in the middle of the content (a file truncated while it was read).
class CountGate : public LineGate {
 public:
  // Resume, KnownPrefix: per section, as KnownContent takes them.  Expected: the content length a
  // plain file is read to, or 0 when unknown.  Start: the content offset of the first line given
  // (a file read on from a mark), whose bytes before it are known to every section.  Stream: the
  // input is a pipe or standard input.
  CountGate(const std::vector<IngestSection>& Sections, std::vector<ResumePoint> Resume,
            std::vector<std::uint64_t> KnownPrefix, std::uint64_t Expected, std::uint64_t Start, bool Stream);

  void AddLines(const std::uint64_t* Hashes, const std::uint32_t* Lengths, std::size_t N, bool Terminated,
                const std::uint32_t* Directives, std::size_t NumDirectives) override;
  void Cut() override;
  void Finish(bool Failed) override;
  std::uint64_t GetDecided() const override { return MaskBase + Masks.size(); }
  std::uint64_t GetSections(std::uint64_t Line) const override {
    return Masks[static_cast<std::size_t>(Line - MaskBase)];
  }
  void Release(std::uint64_t Line) override;

  // After Finish: content bytes that could be counted, and per section what was new.
  std::uint64_t GetBytes() const { return Bytes; }
  // True when lines were dropped because the content was cut (reading failed, the file shrank).
  bool WasCut() const { return Dropped; }
  std::uint64_t GetNewBytes(std::size_t Section) const { return Tallies[Section].New; }
  std::uint64_t GetKnownBytes(std::size_t Section) const { return Tallies[Section].Known; }
  // True when every known byte comes before every new one.
  bool IsKnownPrefix(std::size_t Section) const { return !Tallies[Section].KnownAfterNew; }
  // Records what was counted into each section's own ledger (CountedContent::Commit).
  void Commit(std::vector<IngestSection>& Sections, std::uint32_t Today, std::uint32_t RefreshAfter,
              const std::string& Name, bool EdgesOnly, std::vector<CountedExtent>* Extents) const;

 private:
  struct Tally {
    std::uint64_t Known = 0, New = 0;
    bool NewSeen = false, KnownAfterNew = false;
  };

  // AtBoundary: the open chunk ends after a boundary line, so the next one starts aligned.
  // ByCut: it ends where the pipeline cut it.
  void Close(bool AtBoundary = false, bool ByCut = false);
  void Drain();
  void DropLastOpenLine();

  KnownContent Known;
  CountedContent Counted;
  std::uint64_t Expected;
  bool Stream;

  std::vector<std::uint64_t> OpenHashes;
  std::vector<std::uint32_t> OpenLengths;
  std::vector<std::uint32_t> OpenStarts;  // lines of the open chunk that start a file of the format
  std::uint64_t OpenOffset = 0;           // content offset where the open chunk starts
  std::uint64_t OpenLine = 0;
  bool OpenAligned = false;      // the open chunk starts just after a boundary line
  std::uint64_t BatchStart = 0;  // the first line of the latest AddLines
  bool PrevDirective = false;    // the line before was a header line of the format
  bool SeenHeader = false;
  std::deque<std::uint64_t> Masks;  // of lines [MaskBase, MaskBase + Masks.size())
  std::uint64_t MaskBase = 0;
  bool PrevUnterminated = false;
  bool Truncated = false;
  bool Dropped = false;
  std::uint64_t Bytes = 0;
  std::vector<Tally> Tallies;
};

#endif  // LOGREPORT_HOST_COUNTGATE_H

#ifndef LOGREPORT_HOST_STATE_KNOWNCONTENT_H
#define LOGREPORT_HOST_STATE_KNOWNCONTENT_H

// What an input holds that each section counted before.  An input is read as stretches, each from
// a head on: its own start (or the mark of a file read on), a known source's head met again, or the
// start of a file of the format (a header line after records).  Lines are known when they are a
// source's extent met from its head, in the source's order; a file mark's or a version-1 entry's
// prefix; a long and varied run of a source's chunks in their order, away from any head (before the
// format's first header line only); or content a version-2 state counted, by its chunks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ChunkLedger.h"

// A source of a section's ledgers, by its place: Ledger is its ledger's index in
// IngestSection::Lookup, Index its place in that ledger's Sources (which a run only appends to, or
// replaces a source in place by what it grew into).
struct SourceRef {
  std::uint32_t Ledger = 0;
  std::uint32_t Index = 0;
};

// Sources of a section's ledgers marked one by one: a byte per source, up to the last marked.
class SourceMarks {
 public:
  bool Has(const SourceRef& R) const {
    return R.Ledger < Marks.size() && R.Index < Marks[R.Ledger].size() && Marks[R.Ledger][R.Index] != 0;
  }
  void Add(const SourceRef& R) {
    if (Marks.size() <= R.Ledger) Marks.resize(std::size_t{R.Ledger} + 1);
    std::vector<char>& M = Marks[R.Ledger];
    if (M.size() <= R.Index) M.resize(std::size_t{R.Index} + 1);
    M[R.Index] = 1;
  }

 private:
  std::vector<std::vector<char>> Marks;
};

// One report section as a run with a state file sees it.
struct IngestSection {
  std::string Name;                          // its full name, for messages
  std::vector<const SectionLedger*> Lookup;  // every ledger of the section (Own included)
  SectionLedger* Own = nullptr;              // where this run records what it counted
  bool Legacy = false;                       // the version-1 whole-prefix ledger speaks for it
  // Short sources (Source::Short) an earlier input of this run held: each is known at one place
  // of a run at most.
  SourceMarks Met;
  // Files (device, inode) an earlier input of this run was read on from the mark of, where the
  // mark's source is a short one: given again, such a file is the same file.
  std::set<std::pair<std::uint64_t, std::uint64_t>> MetFiles;
};

// True when an earlier section of S records into the same ledger as S[I] (sections that share a
// ledger, which count the same lines new): what they counted is recorded once, by the first.
inline bool RecordsElsewhere(const std::vector<IngestSection>& S, std::size_t I) {
  for (std::size_t J = 0; J < I; ++J) {
    if (S[J].Own == S[I].Own) return true;
  }
  return false;
}

// A closed chunk of an input: it ends after a boundary line, where the pipeline held no more, or
// at the end of the input.
struct InputChunk {
  std::uint64_t FirstLine = 0;  // its first line, counted from the first line read
  std::uint64_t Offset = 0;     // content offset of its first line
  std::uint64_t Bytes = 0;
  std::vector<std::uint64_t> Hashes;
  std::vector<std::uint32_t> Lengths;
  std::vector<std::uint32_t> FileStarts;  // its lines that start a file of the format, ascending
  bool AfterHeader = false;               // a header line of the format came in it or before
  // It starts just after a boundary line; else it starts where the input starts or where the
  // pipeline cut a chunk, which may be anywhere inside a chunk of a source.
  bool Aligned = false;
  bool CutShort = false;  // it ends where the pipeline cut it, not after a boundary line
  ChunkDigest Digest;
  std::vector<std::vector<char>> Known;  // per section, per line: counted before
};

// Where a file given again is read on from, for one section: a mark of its own ledger, and the
// source whose chunk Chunk starts at the mark's Resume.
struct ResumePoint {
  const FileMark* Mark = nullptr;
  const Source* From = nullptr;
  std::size_t Chunk = 0;
};
// The mark of (Device, Inode) in S's own ledger (a merged ledger's marks speak of another
// machine's files) with the source it counted; false when there is none, or when that source is a
// short one an earlier input of this run held.  The caller still has to check that the file holds
// what the mark describes.
bool FindResume(const IngestSection& S, std::uint64_t Device, std::uint64_t Inode, bool Compressed, ResumePoint* Out);

// A stretch of an input, from its head to the next stretch's.
struct InputStretch {
  std::uint64_t Line = 0;        // its first line
  const Source* Base = nullptr;  // read on from a mark: Base's first BaseChunks chunks precede it
  std::size_t BaseChunks = 0;
  const Source* Extends = nullptr;  // a source whose whole extent it begins with
  std::vector<const Source*> Seen;  // sources it met, whose days are refreshed
};

// Decides, chunk by chunk, which lines of one input each section counted before.  A chunk may
// wait for the chunks after it (a run that is not proven yet, a head that may lie just behind);
// chunks are decided in order.  Not thread-safe.
class KnownContent {
 public:
  // Resume and KnownPrefix: per section (missing ones: none, 0); KnownPrefix bytes from the first
  // line read on are known without looking at them.
  KnownContent(const std::vector<IngestSection>& Sections, std::vector<ResumePoint> Resume,
               std::vector<std::uint64_t> KnownPrefix);

  void Add(InputChunk C);
  // Decides every chunk that starts before line Line (the pipeline needs their buffers).
  void Force(std::uint64_t Line);
  // The input has ended: decides everything.
  void Finish();
  // The first chunk not taken yet, once every section has decided it.
  bool HasDecided() const;
  const InputChunk& Front() const { return Chunks.front(); }
  void PopFront();
  const std::vector<InputStretch>& GetStretches(std::size_t S) const { return Sections[S].Stretches; }
  // The short sources this input held for section S, to be added to its IngestSection::Met.
  const std::vector<SourceRef>& GetMet(std::size_t S) const { return Sections[S].Taken; }
  // The file read on from its mark for section S when the mark's source is a short one, to be
  // added to its IngestSection::MetFiles; false when there is none.
  bool GetMetFile(std::size_t S, std::pair<std::uint64_t, std::uint64_t>* File) const;

 private:
  struct Cursor {
    const Source* S;
    std::size_t K;        // S's chunk whose line Off is expected to start the next input chunk
    std::size_t Off;      // (not 0 where the input's chunks and S's fall apart: a chunk was cut)
    std::size_t Stretch;  // the stretch it belongs to
    bool Inside;          // it began inside S, not at its head: it does not make the stretch extend S
  };
  struct Run {
    const Source* S;
    std::size_t K;       // S's chunk expected next
    std::size_t StartK;  // S's chunk that began the run
    std::size_t First;   // the input chunk that began it
    std::uint64_t Bytes;
    std::unordered_set<std::uint64_t> Distinct;  // kept up to kRunDistinct
    bool Proven;
  };
  // Lines of a run, where it starts or ends inside an input chunk, towards its proof.
  struct Tally {
    std::uint64_t Bytes = 0;
    std::unordered_set<std::uint64_t> Distinct;  // kept up to kRunDistinct
    void Add(const InputChunk& C, std::size_t From, std::size_t To);
    bool Proves() const { return Bytes >= kRunBytes && Distinct.size() >= kRunDistinct; }
  };
  // A known source's first line met at Line of chunk Chunk, its head not yet read whole.
  struct Candidate {
    const Source* S;
    SourceRef Ref;
    std::size_t Chunk;
    std::size_t Line;
    bool AtStart;  // where the input or a file of the format starts
  };
  struct SectionState {
    const IngestSection* Sec = nullptr;
    std::uint64_t KnownPrefix = 0;
    bool Resumed = false;
    bool Runs = false;  // its ledgers have sources' chunks to run along
    bool Heads = false;
    bool Legacy = false;  // its ledgers hold a version-2 state's chunks
    std::vector<Cursor> Cursors;
    std::vector<Run> Live;
    std::vector<Candidate> Waiting;                                        // heads not yet read whole
    std::unordered_map<ChunkDigest, std::uint32_t, ChunkDigestHash> Seen;  // version-2 chunks met
    std::vector<InputStretch> Stretches;
    SourceMarks Met;               // short sources this input holds (Source::Short)
    std::vector<SourceRef> Taken;  // the same, in the order they were taken
    // The file read on from its mark, when its source is short (Device and Inode, or 0 and 0).
    std::pair<std::uint64_t, std::uint64_t> ShortFile;
    std::size_t Decided = 0;  // chunks [0, Decided) are decided
  };

  InputChunk& At(std::size_t I) { return Chunks[I - Base]; }
  void Examine(std::size_t S, std::size_t I);
  void FollowCursors(SectionState& T, const InputChunk& C, std::vector<char>& K);
  // Follows Src from line *Off of its chunk *K along lines [From, end) of C, marking in Known the
  // lines that go on in Src's order: a chunk of Src that C holds whole, wherever it starts in C, by
  // its digest, else as far as the prints agree.  True when it followed C to its end and Src goes
  // on from *K, *Off; *Whole is set when Src ended.
  static bool Follow(const Source& Src, std::size_t* K, std::size_t* Off, const InputChunk& C, std::size_t From,
                     std::vector<char>& Known, bool* Whole);
  void FindHeads(SectionState& T, const InputChunk& C, std::size_t I);
  // Decides the candidates whose heads have come whole (all of them when Ending).
  void ResolveHeads(std::size_t S, SectionState& T, bool Ending);
  // What the input holds from one place on, as far as a head of some length: the head's lines
  // (Got of them; their digest once all have come) and the line after them, when it has come.
  struct HeadView {
    std::size_t Got = 0;
    bool After = false;
    bool NextStart = false;  // it starts a file of the format
    bool NextKnown = false;  // it is a known source's first line
    std::uint64_t Next = 0;
    ChunkDigest Digest;
  };
  // By (chunk, line, head length), for one call of ResolveHeads (the chunks do not change in it).
  typedef std::map<std::tuple<std::size_t, std::size_t, std::uint32_t>, HeadView> HeadViews;
  HeadView ViewHead(std::size_t S, std::size_t Chunk, std::size_t Line, std::uint32_t HeadLines);
  bool HeadHolds(std::size_t S, const Candidate& H, bool Ending, bool* Decided, HeadViews* Views);
  // A short source whose head holds at H takes that place, unless the run holds it elsewhere
  // already or its lines there are known already (another source of the same lines took them).
  bool TakeShort(std::size_t S, SectionState& T, const Candidate& H);
  static void Take(SectionState& T, const SourceRef& R);
  bool KnownFirstLine(const SectionState& T, std::uint64_t Hash) const;
  void FollowHead(std::size_t S, SectionState& T, const Candidate& H);
  void MatchLegacy(SectionState& T, const InputChunk& C, std::vector<char>& K);
  void FollowRuns(std::size_t S, SectionState& T, std::size_t I);
  // Marks the run known over input chunks [R.First, End) and the end of the chunk before them.
  void Prove(std::size_t S, SectionState& T, Run& R, std::size_t End);
  // How many of the last lines of input chunk I - 1 end Src's chunk K - 1, while that input chunk
  // is still undecided (0 when it is decided or there is none).
  std::size_t LinesBefore(const SectionState& T, const Source& Src, std::size_t K, std::size_t I);
  // Runs made of a source's last chunk: as the first lines of input chunk I, or, where I starts
  // inside a chunk of a source, its last lines as the first lines of I.
  void FollowTails(std::size_t S, SectionState& T, std::size_t I);
  std::size_t StretchAt(SectionState& T, std::uint64_t Line);
  void Credit(SectionState& T, std::size_t Stretch, const Source* S, bool Whole);

  std::vector<SectionState> Sections;
  std::deque<InputChunk> Chunks;
  std::size_t Base = 0;   // index of Chunks.front()
  std::size_t Count = 0;  // chunks added
};

#endif  // LOGREPORT_HOST_STATE_KNOWNCONTENT_H

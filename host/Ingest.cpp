#include "Ingest.h"

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "InputSource.h"
#include "LineParser.h"
#include "PositionalFile.h"

namespace {

// Bytes of a streamed input kept in memory while the ledger decides how much of it was
// counted before; past this, a file is read again from its start instead, and standard input
// is kept in a temporary file.
constexpr std::size_t kRetainLimit = 64u << 20;
// Content looked at to tell the format.
constexpr std::size_t kDetectBytes = 64u << 10;

std::string Shown(const std::string& Path) { return Path == "-" ? "standard input" : Path; }

// Why reading Path failed, naming it once: the readers' messages may name the input already.
std::string Named(const std::string& Path, const std::string& Why) {
  const std::string Name = Shown(Path);
  if (Why.compare(0, Name.size() + 2, Name + ": ") == 0) return Why;
  return Name + ": " + Why;
}

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// An input read no further than a limit.
class BoundedInput {
 public:
  explicit BoundedInput(InputSource& S) : Source(S) {}
  void SetLimit(std::uint64_t L) { Limit = L; }
  std::size_t Read(char* Buffer, std::size_t Capacity) {
    if (Done >= Limit) return 0;
    const std::size_t N = Source.Read(Buffer,
                                      static_cast<std::size_t>(std::min<std::uint64_t>(Capacity, Limit - Done)));
    Done += N;
    return N;
  }
  // Only without a limit: a lent block cannot be cut short.
  bool Lend(LentBlock* Block) {
    if (Limit != kNoLimit || !Source.Lend(Block)) return false;
    Done += Block->Length;
    return true;
  }
  bool Rewind(std::string* Error) {
    Done = 0;
    return Source.Rewind(Error);
  }
  bool HasError() const { return Source.HasError(); }
  const std::string& GetError() const { return Source.GetError(); }

 private:
  InputSource& Source;
  std::uint64_t Limit = kNoLimit;
  std::uint64_t Done = 0;
};

// Bytes held in memory (or in a spool file), then the rest of an input.
class ReplaySource : public ContentSource {
 public:
  ReplaySource(std::string Bytes, std::FILE* Copy, BoundedInput& After)
      : Held(std::move(Bytes)), Spool(Copy), Rest(After) {}
  std::size_t Read(char* Buffer, std::size_t Capacity) override {
    if (Spool != nullptr) {
      const std::size_t Got = std::fread(Buffer, 1, Capacity, Spool);
      if (Got > 0) return Got;
      if (std::ferror(Spool)) {
        SpoolFailed = true;
        return 0;
      }
      Spool = nullptr;
    }
    if (Offset < Held.size()) {
      const std::size_t N = std::min(Capacity, Held.size() - Offset);
      std::memcpy(Buffer, Held.data() + Offset, N);
      Offset += N;
      return N;
    }
    return Rest.Read(Buffer, Capacity);
  }
  bool Borrow(LentBlock* Block) override { return Spool == nullptr && Offset >= Held.size() && Rest.Lend(Block); }
  bool GetError(std::string* Why) const override {
    if (SpoolFailed) {
      *Why = "cannot read back the temporary copy of standard input";
      return true;
    }
    if (!Rest.HasError()) return false;
    *Why = Rest.GetError();
    return true;
  }

 private:
  std::string Held;
  std::size_t Offset = 0;
  std::FILE* Spool;
  bool SpoolFailed = false;
  BoundedInput& Rest;
};

class InputOnlySource : public ContentSource {
 public:
  explicit InputOnlySource(BoundedInput& S) : Source(S) {}
  std::size_t Read(char* Buffer, std::size_t Capacity) override { return Source.Read(Buffer, Capacity); }
  bool Borrow(LentBlock* Block) override { return Source.Lend(Block); }
  bool GetError(std::string* Why) const override {
    if (!Source.HasError()) return false;
    *Why = Source.GetError();
    return true;
  }

 private:
  BoundedInput& Source;
};

LogFormat Detect(const IngestOptions& O, const char* Data, std::size_t Length) {
  if (O.Format != LogFormat::Auto) return O.Format;
  return DetectFormat(Data, Length);
}

bool Conclude(const std::string& Path, const IngestOptions& O, IngestResult* R, bool ReadOk,
              const std::string& ReadError) {
  if (!ReadOk) {
    R->Error = Named(Path, ReadError);
    return false;
  }
  // An input that holds records somewhere (counted now or before) is no error for lines that do
  // not parse.
  if (R->Stats.RecordsSeen == 0 && R->Stats.MalformedSeen > 0 && R->Stats.SkippedLines == 0) {
    R->Error = Shown(Path) + ": no line is an access-log record ";
    if (O.Format == LogFormat::Auto) {
      R->Error += "(tried " + FormatChoices(false, ", ", " and ") + " formats)";
    } else {
      R->Error += std::string("(read as ") + FormatName(O.Format) + ", the format asked for)";
    }
    return false;
  }
  return true;
}

// Passes records on, and turns the pipeline's progress into the file's own.
class ProgressRelay : public RecordSink {
 public:
  ProgressRelay(RecordSink& S, const InputSource& I, const IngestProgress& P) : Sink(S), In(I), Report(P) {}
  void OnRecord(const ParsedRecord& R) override { Sink.OnRecord(R); }
  void OnRecords(const ParsedRecord* R, std::size_t N) override { Sink.OnRecords(R, N); }
  void OnSections(std::uint64_t Sections) override { Sink.OnSections(Sections); }
  bool WantsRecords() const override { return Sink.WantsRecords(); }
  void OnProgress(std::uint64_t Bytes, std::uint64_t Lines) override {
    if (!Report) return;
    // A plain file's bytes are its content, and the pipeline's workers may read them without
    // going through the input (each its own part), which then stays at what the probe read;
    // a run that starts at a file mark reads from Offset on.  A compressed file's progress is
    // in its compressed bytes, which the input counts.
    const std::uint64_t Consumed = In.RawBytesConsumed();
    Report(In.IsCompressed() ? Consumed : std::max(Consumed, Offset + Bytes), In.RawSize(), Lines);
  }
  void SetOffset(std::uint64_t O) { Offset = O; }

 private:
  RecordSink& Sink;
  const InputSource& In;
  const IngestProgress& Report;
  std::uint64_t Offset = 0;
};

// What reading the start of an input told: its format, how much of it the ledger had counted
// before, and the bytes read so far, kept for the run (in memory or a spool file) unless the
// input can be read again from its start.
struct Probe {
  LogFormat Format = LogFormat::Unknown;
  std::uint64_t Fed = 0;   // bytes read, all fed to the ledger matcher
  std::uint64_t Skip = 0;  // leading bytes counted before
  std::string Held;        // the bytes read, while Retaining
  bool Retaining = true;
  std::FILE* Spool = nullptr;  // the bytes read, once too many to hold (standard input, pipes)
  std::string Pending;         // read past the point where the ledger decided, neither fed nor followed
  // The lines of the bytes fed, followed once the format is known: the parser as the run goes on
  // after them, and their count.
  std::unique_ptr<LineFollower> Follower;

  Probe() = default;
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (Spool != nullptr) std::fclose(Spool);
  }
};

// Reads the start of the input: enough to tell its format, and as far as the ledger needs to
// decide how much of it was counted before.  With no version-1 ledger to feed, the bytes read
// serve only to tell the format: they are read in small blocks until they hold every line the
// format is told from, or as much as a first block of a pipeline chunk holds, so that the format
// is the one that block tells.  Whatever the probe reads is copied again (into what it keeps,
// and what the pipeline replays) on this thread while the workers wait for the input to start:
// a whole chunk was a megabyte of every gzip input copied four times.
bool ProbeInput(InputSource& In, BoundedInput& Input, const IngestOptions& Options, LedgerMatcher* Matcher, Probe* P,
                std::string* Error) {
  const std::size_t FirstBlock = Options.Pipeline.ChunkSize;
  const bool Sampling = Matcher == nullptr && FirstBlock > kDetectBytes;
  std::vector<char> Block(Sampling ? kDetectBytes : FirstBlock);
  // The bytes held tell the format as a first block of a chunk's size would.
  auto Enough = [&] {
    if (!Sampling) return P->Held.size() >= kDetectBytes;
    return P->Held.size() >= FirstBlock || HoldsDetectionSample(P->Held.data(), P->Held.size());
  };
  bool Ended = false;
  // Tells the format from the bytes held, and follows them.
  auto Detected = [&] {
    P->Format = Detect(Options, P->Held.data(), P->Held.size());
    P->Follower.reset(new LineFollower(LineParser(P->Format, Options.StripQuery)));
    P->Follower->Add(P->Held.data(), P->Held.size());
  };
  // Keeps a piece of the bytes read: in memory up to kRetainLimit, then, for an input that
  // cannot be read again, in a spool file.
  auto Keep = [&](const char* Data, std::size_t N) {
    if (P->Retaining) {
      P->Held.append(Data, N);
      if (P->Held.size() <= kRetainLimit) return true;
      if (P->Follower == nullptr) Detected();
      P->Retaining = false;
      if (In.CanRewind()) {
        std::string().swap(P->Held);
        return true;
      }
      P->Spool = std::tmpfile();
      const bool Ok = P->Spool != nullptr && std::fwrite(P->Held.data(), 1, P->Held.size(), P->Spool) == P->Held.size();
      std::string().swap(P->Held);
      if (Ok) return true;
    } else if (P->Spool == nullptr || std::fwrite(Data, 1, N, P->Spool) == N) {
      return true;
    }
    *Error = std::string("cannot keep a temporary copy of the input: ") + std::strerror(errno);
    return false;
  };
  for (;;) {
    const bool Decided = Matcher == nullptr || Matcher->IsDecided();
    if (P->Follower != nullptr && Decided) break;
    const std::size_t Got = Input.Read(Block.data(), Block.size());
    if (Got == 0) {
      Ended = true;
      break;
    }
    std::size_t Used = 0;
    while (Used < Got) {
      std::size_t Piece = Got - Used;
      if (Matcher != nullptr && !Matcher->IsDecided()) {
        const std::uint64_t Limit = Matcher->GetDecisionOffset() - P->Fed;
        if (Limit > 0 && Limit < Piece) Piece = static_cast<std::size_t>(Limit);
      } else if (P->Follower != nullptr || Enough()) {
        break;
      }
      const char* Data = Block.data() + Used;
      if (Matcher != nullptr) Matcher->Feed(Data, Piece);
      if (P->Follower != nullptr) P->Follower->Add(Data, Piece);
      if (!Keep(Data, Piece)) return false;
      P->Fed += Piece;
      Used += Piece;
    }
    if (Used < Got) P->Pending.assign(Block.data() + Used, Got - Used);
    if (P->Follower == nullptr && (Enough() || !P->Retaining)) Detected();
    if (!P->Pending.empty()) break;
  }
  if (P->Follower == nullptr) Detected();
  if (Matcher != nullptr && Ended) Matcher->Finish();
  P->Skip = Matcher != nullptr ? Matcher->GetSkip() : 0;
  return true;
}

// The content the pipeline reads, and how much of its start was counted before (Skip bytes, of
// which the first Fed are seen by the ledger matcher already).
struct Plan {
  std::unique_ptr<ContentSource> Source;
  LineParser Parser{LogFormat::Unknown, false};
  std::uint64_t Skip = 0;
  std::uint64_t Fed = 0;
  // The probe's bytes were all counted before: the pipeline starts after them, and its line
  // numbers and byte count come after theirs.
  bool AfterProbe = false;
};

// Picks where the pipeline reads from: the file afresh at any offset (no further than Limit)
// when it is a plain file; else from the start again, out of what the probe kept or by
// rewinding the input.  Without a ledger, an input the probe read to its end goes on after the
// probe.  With one, every byte goes through the pipeline, since the ledger's chunks are cut
// there (the version-1 ledger's known prefix, Skip, is read and hashed like the rest).
bool ChooseSource(InputSource& In, BoundedInput& Input, const IngestOptions& Options, bool WithLedger,
                  std::uint64_t Limit, Probe* P, Plan* Out, std::string* Error) {
  Out->Parser = LineParser(P->Format, Options.StripQuery);
  if (!WithLedger && P->Skip == P->Fed) {
    Out->Parser = P->Follower->GetParser();
    Out->Source.reset(new ReplaySource(std::move(P->Pending), nullptr, Input));
    Out->AfterProbe = true;
    return true;
  }
  std::unique_ptr<PositionalFile> Whole = In.OpenPositional();
  if (Whole != nullptr) {
    if (Limit != kNoLimit) Whole->SetLimit(Limit);
    Out->Source = std::move(Whole);
    return true;
  }
  if (P->Retaining || P->Spool != nullptr) {
    if (P->Spool != nullptr) std::rewind(P->Spool);
    Out->Source.reset(new ReplaySource(P->Held + P->Pending, P->Spool, Input));
    return true;
  }
  if (!Input.Rewind(Error)) return false;
  Out->Source.reset(new InputOnlySource(Input));
  return true;
}

// Reads the file from a content offset on, to a limit, as a source of its own (its offsets
// start at From).
class WindowSource : public ContentSource {
 public:
  WindowSource(PositionalFile& F, std::uint64_t Begin, std::uint64_t Limit) : File(F), From(Begin), To(Limit) {}
  std::size_t Read(char* Buffer, std::size_t Capacity) override {
    const std::size_t Got = ReadAt(Offset, Buffer, Capacity);
    Offset += Got;
    return Got;
  }
  bool GetSize(std::uint64_t* Size) const override {
    *Size = To - From;
    return true;
  }
  std::size_t ReadAt(std::uint64_t At, char* Buffer, std::size_t N) override {
    if (At >= To - From) return 0;
    N = static_cast<std::size_t>(std::min<std::uint64_t>(N, To - From - At));
    return File.ReadAt(From + At, Buffer, N);
  }
  bool GetError(std::string* Why) const override { return File.GetError(Why); }

 private:
  PositionalFile& File;
  std::uint64_t From, To;
  std::uint64_t Offset = 0;
};

// XXH3-64 of the first min(End, kFileMarkSample) bytes of File and of as many before End.
bool SampleFile(PositionalFile& File, std::uint64_t End, std::uint64_t* Head, std::uint64_t* Tail) {
  const std::size_t N = static_cast<std::size_t>(std::min<std::uint64_t>(End, kFileMarkSample));
  std::string B(N, '\0');
  if (File.ReadAt(0, &B[0], N) != N) return false;
  *Head = XXH3_64bits(B.data(), N);
  if (File.ReadAt(End - N, &B[0], N) != N) return false;
  *Tail = XXH3_64bits(B.data(), N);
  return true;
}

// Whether the file still holds what the mark describes: for a plain file, not shorter and the
// same bytes at the head and before the end counted; for a gzip file, the same size and the same
// first and last bytes.
bool MarkHolds(PositionalFile& File, const FileMark& M) {
  std::uint64_t Size = 0, Head = 0, Tail = 0;
  File.GetSize(&Size);
  if (M.Compressed > 0 && Size != M.Compressed) return false;
  const std::uint64_t Sampled = M.Compressed > 0 ? M.Compressed : M.End;
  return M.End > 0 && Size >= Sampled && SampleFile(File, Sampled, &Head, &Tail) && Head == M.HeadHash &&
         Tail == M.EndHash;
}

// Puts M in place of any mark of the same file; a mark that differs only by a day not older
// than RefreshAfter stays as it is.
void SetFileMark(SectionLedger* L, const FileMark& M, std::uint32_t RefreshAfter) {
  for (const std::uint32_t I : L->FileIndex.Of(FileKey{M.Device, M.Inode})) {
    const FileMark& F = L->Files[I];
    if (F.Device == M.Device && F.Inode == M.Inode && F.End == M.End && F.Resume == M.Resume &&
        F.ResumeLines == M.ResumeLines && F.HeadHash == M.HeadHash && F.EndHash == M.EndHash && F.Name == M.Name &&
        F.Compressed == M.Compressed && F.Source == M.Source && F.ResumeChunk == M.ResumeChunk &&
        F.Day + RefreshAfter >= M.Day) {
      return;
    }
  }
  L->PutMark(M);
}

// One section's fate of an input, as the words after "NAME: ".
std::string FateOf(std::uint64_t Total, std::uint64_t Known, bool Prefix) {
  if (Known == 0) return "new (" + std::to_string(Total) + " bytes)";
  if (Known == Total) return "already counted (nothing new)";
  if (Prefix) {
    return "continued after " + std::to_string(Known) + " bytes (" + std::to_string(Total - Known) + " new bytes)";
  }
  return std::to_string(Total - Known) + " new bytes (" + std::to_string(Known) + " bytes counted before)";
}

// The fates of all sections in one line for the user, and the outcome for the summary.
void DescribeFates(const std::string& Name, const CountGate& Gate, const IngestLedger& Ledger, IngestResult* R) {
  const std::uint64_t Total = Gate.GetBytes();
  std::vector<std::string> Parts;
  bool AllNew = true, AllKnown = Total > 0;
  for (std::size_t S = 0; S < Ledger.Sections.size(); ++S) {
    const std::uint64_t Known = Gate.GetKnownBytes(S);
    Parts.push_back(FateOf(Total, Known, Gate.IsKnownPrefix(S)));
    AllNew = AllNew && Known == 0;
    AllKnown = AllKnown && Known == Total;
    if (S == 0 || Known > R->Skipped) {
      R->Skipped = Known;
      R->SkippedIsPrefix = Gate.IsKnownPrefix(S);
    }
  }
  R->Outcome = AllNew ? LedgerOutcome::New : AllKnown ? LedgerOutcome::AlreadyCounted : LedgerOutcome::Continued;
  bool Same = true;
  for (const std::string& P : Parts) Same = Same && P == Parts[0];
  R->Fate = Name + ": ";
  if (Parts.empty()) {
    R->Fate += FateOf(Total, 0, true);
  } else if (Same) {
    R->Fate += Parts[0];
  } else {
    for (std::size_t S = 0; S < Parts.size(); ++S) {
      R->Fate += (S > 0 ? "; " : "") + Parts[S] + " for " + Ledger.Sections[S].Name;
    }
  }
}

// One input on its way through the stages: what opening and probing it told, and the plan.
struct Ingestion {
  Ingestion(const std::string& Name, const IngestOptions& O, IngestLedger* L, IngestResult* R, InputSource* S)
      : Path(Name), Options(O), Ledger(L), Result(R), In(S), Input(*S) {}
  const std::string& Path;
  const IngestOptions& Options;
  IngestLedger* Ledger;
  IngestResult* Result;
  InputSource* In;
  BoundedInput Input;
  std::unique_ptr<LedgerMatcher> Matcher;  // the version-1 ledger, while it lasts
  bool HasId = false;
  FileIdentity Id;
  std::uint64_t Limit = kNoLimit;
  std::unique_ptr<PositionalFile> File;  // a plain file read with a state
  std::unique_ptr<PositionalFile> Raw;   // a gzip file's compressed bytes, with a state
  Probe P;
  // The plan: where the new content starts for each section, and what is known before it.
  std::vector<ResumePoint> Resume;
  std::vector<std::uint64_t> KnownPrefix;
  bool WholeKnown = false;  // a gzip file every section counted whole: not read
  std::uint64_t Start = 0, StartLines = 0;
  Plan Run;
  std::int64_t Now = 0;
  std::uint32_t Today = 0;
  std::size_t Sections() const { return Ledger != nullptr ? Ledger->Sections.size() : 0; }
};

// What opening told, for a run with a state: the file's identity, and how far a plain file holds
// whole lines.  A log being written can end in half a line, also by growing while it is read.
// Counted, that half would be a line the ledger remembers, and the whole line would count again
// once it is complete; left out, the next run reads the line whole.
void Identify(Ingestion& G) {
  if (G.Ledger == nullptr) return;
  bool AnyLegacy = false;
  if (G.Ledger->Legacy != nullptr && !G.Ledger->Legacy->empty()) {
    for (const IngestSection& S : G.Ledger->Sections) AnyLegacy = AnyLegacy || S.Legacy;
  }
  if (AnyLegacy) G.Matcher.reset(new LedgerMatcher(*G.Ledger->Legacy));
  G.HasId = G.In->GetIdentity(&G.Id);
  if (!G.HasId) return;
  G.File = G.In->OpenPositional();
  std::uint64_t Countable = 0;
  if (G.File != nullptr && LastLineEnd(*G.File, G.Id.Size, kDetectBytes, &Countable)) {
    G.Input.SetLimit(Countable);
    G.Limit = Countable;
    G.Result->HeldBack = G.Id.Size - Countable;
  } else {
    G.File.reset();
  }
  if (G.In->IsCompressed()) G.Raw = G.In->OpenRaw();
}

// A gzip file whose every section has a mark that holds, of the same content, was counted whole.
bool PlanKnownGzip(Ingestion& G) {
  if (G.Raw == nullptr) return false;
  for (std::size_t I = 0; I < G.Sections(); ++I) {
    ResumePoint R;
    if (!FindResume(G.Ledger->Sections[I], G.Id.Device, G.Id.Inode, true, &R) || !MarkHolds(*G.Raw, *R.Mark) ||
        (I > 0 && R.Mark->End != G.Start)) {
      return false;
    }
    G.Start = R.Mark->End;
    G.StartLines = R.Mark->ResumeLines;
    G.Resume[I] = R;
    G.KnownPrefix[I] = R.Mark->End;
  }
  return true;
}

// A plain file whose every section has a mark that holds, all resuming at one chunk: read on from
// there (from the start when that chunk is the first; a format whose lines depend on earlier ones
// is read whole).
bool PlanResume(Ingestion& G) {
  if (G.File == nullptr || G.P.Format.NeedsLinesInOrder()) return false;
  for (std::size_t I = 0; I < G.Sections(); ++I) {
    ResumePoint R;
    if (!FindResume(G.Ledger->Sections[I], G.Id.Device, G.Id.Inode, false, &R) || R.Mark->End > G.Limit ||
        (I > 0 && R.Mark->Resume != G.Start) || !MarkHolds(*G.File, *R.Mark)) {
      return false;
    }
    G.Start = R.Mark->Resume;
    G.StartLines = R.Mark->ResumeLines;
    G.Resume[I] = R;
    G.KnownPrefix[I] = R.Mark->End;
  }
  return G.Sections() > 0;
}

// Where the run reads from, and what each section knows before reading.
bool PlanInput(Ingestion& G, ProgressRelay& Sink, std::string* Error) {
  const std::size_t Count = G.Sections();
  G.Resume.assign(Count, ResumePoint());
  G.KnownPrefix.assign(Count, 0);
  if (Count > 0 && G.Matcher == nullptr) {
    G.WholeKnown = PlanKnownGzip(G);
    if (!G.WholeKnown && !PlanResume(G)) {
      G.Start = G.StartLines = 0;
      G.Resume.assign(Count, ResumePoint());
      G.KnownPrefix.assign(Count, 0);
    }
  }
  for (std::size_t I = 0; I < Count; ++I) {
    if (G.Ledger->Sections[I].Legacy) G.KnownPrefix[I] = std::max(G.KnownPrefix[I], G.P.Skip);
  }
  if (G.WholeKnown) {
    G.Run.Parser = LineParser(G.P.Format, G.Options.StripQuery);
    G.Run.Source.reset(new InputOnlySource(G.Input));
    G.Input.SetLimit(0);
    return true;
  }
  if (G.Start > 0) {
    G.Run.Parser = LineParser(G.P.Format, G.Options.StripQuery);
    G.Run.Source.reset(new WindowSource(*G.File, G.Start, G.Limit));
    Sink.SetOffset(G.Start);
    return true;
  }
  return ChooseSource(*G.In, G.Input, G.Options, G.Ledger != nullptr, G.Limit, &G.P, &G.Run, Error);
}

// The figures of a run over the plan, counted from the start of the input, and the source let go.
void AfterRun(Ingestion& G) {
  ReadStats& Stats = G.Result->Stats;
  std::uint64_t Before = 0;
  if (G.Run.AfterProbe) {
    Stats.Bytes += G.P.Fed;
    Before = G.P.Follower->GetLines();
  }
  G.Run.Source.reset();
  if (G.Start > 0) {
    Stats.Bytes += G.Start;
    Before = G.StartLines;
  }
  if (Before > 0) {
    Stats.SkippedLines = Before;
    for (MalformedLine& M : Stats.Samples) M.Line += Before;
  }
}

// At most this much content is read without the pipeline's threads.
constexpr std::uint64_t kReadHereBytes = 1u << 20;

// Runs the pipeline over the plan, through the gate with a state.
bool RunInput(Ingestion& G, CountGate& Gate, ProgressRelay& Sink, std::string* ReadError) {
  PipelineOptions Pipe = G.Options.Pipeline;
  Pipe.Gate = G.Ledger != nullptr ? &Gate : nullptr;
  // Little to read (the tail of a file read on from its mark, a gzip file known whole without
  // being read) is read on this thread: starting the reader and the workers costs more than it.
  std::uint64_t Size = 0;
  if (G.WholeKnown || (G.Run.Skip == 0 && G.Run.Source->GetSize(&Size) && Size <= kReadHereBytes)) Pipe.Threads = 1;
  // A gzip file known whole is not read (whatever its inflater may have found meanwhile).
  const bool ReadOk = RunPipeline(*G.Run.Source, Pipe, G.Run.Parser, G.Run.Skip, nullptr, Sink, &G.Result->Stats,
                                  ReadError) ||
                      G.WholeKnown;
  AfterRun(G);
  return ReadOk;
}

// The mark of a file whose every byte up to Bytes the section's ledger now knows, as Extent.
bool MakeMark(Ingestion& G, const CountedExtent& E, std::uint64_t Bytes, FileMark* M) {
  if (!E.Valid || E.Bytes != Bytes || Bytes == 0) return false;
  M->Device = G.Id.Device;
  M->Inode = G.Id.Inode;
  M->Source = E.Head;
  M->ResumeChunk = E.Last;
  M->Day = G.Today;
  M->Name = Shown(G.Path);
  M->End = Bytes;
  if (G.Raw != nullptr) {
    std::uint64_t Size = 0;
    G.Raw->GetSize(&Size);
    M->Resume = Bytes;
    M->ResumeLines = G.Result->Stats.Lines + G.Result->Stats.SkippedLines;
    M->Compressed = G.Id.Size;
    return Size == G.Id.Size && SampleFile(*G.Raw, G.Id.Size, &M->HeadHash, &M->EndHash);
  }
  M->Resume = E.LastStart;
  M->ResumeLines = E.LastLines;
  return SampleFile(*G.File, Bytes, &M->HeadHash, &M->EndHash);
}

// Records what was counted: the sources of each section, the file marks, the version-1 entry's day.
void RecordInput(Ingestion& G, const CountGate& Gate, bool ReadOk) {
  std::vector<IngestSection>& Sections = G.Ledger->Sections;
  const std::uint32_t Refresh = G.Ledger->RefreshAfter;
  std::vector<CountedExtent> Extents;
  // A file's chunks other than its first and last are whole wherever the file is read again;
  // in a stream, any chunk may hold the junction of two logs.
  Gate.Commit(Sections, G.Today, Refresh, Shown(G.Path), G.File != nullptr || G.Raw != nullptr, &Extents);
  const bool Marked = (G.Raw != nullptr || (G.File != nullptr && !G.P.Format.NeedsLinesInOrder()));
  for (std::size_t I = 0; I < Sections.size(); ++I) {
    if (Sections[I].Own == nullptr || RecordsElsewhere(Sections, I)) continue;
    if (G.WholeKnown) {
      // Read or not, the content is here tonight: its days move on as if it were read.
      RefreshSource(*Sections[I].Own, G.Resume[I].From, G.Today, Refresh);
      FileMark M = *G.Resume[I].Mark;
      M.Day = G.Today;
      M.Name = Shown(G.Path);
      SetFileMark(Sections[I].Own, M, Refresh);
      continue;
    }
    FileMark M;
    if (Marked && ReadOk && !Gate.WasCut() && MakeMark(G, Extents[I], Gate.GetBytes(), &M)) {
      SetFileMark(Sections[I].Own, M, Refresh);
      // The short source counted here is this file's: given again in the run, it is the same file.
      if (Extents[I].Short) Sections[I].MetFiles.insert(std::make_pair(M.Device, M.Inode));
    }
  }
  if (G.Matcher != nullptr && G.Matcher->GetMatchedIndex() >= 0) {
    LedgerEntry& E = (*G.Ledger->Legacy)[static_cast<std::size_t>(G.Matcher->GetMatchedIndex())];
    if (E.LastSeen + static_cast<std::int64_t>(Refresh) * 86400 < G.Now || E.LastName != Shown(G.Path)) {
      E.LastSeen = G.Now;
      E.LastName = Shown(G.Path);
    }
  }
}

}  // namespace

bool MarkedAsCountedGzip(const std::string& Path, const IngestLedger& Ledger) {
  struct stat St;
  if (Ledger.Sections.empty() || Path == "-" || ::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return false;
  for (const IngestSection& S : Ledger.Sections) {
    ResumePoint R;
    if (!FindResume(S, static_cast<std::uint64_t>(St.st_dev), static_cast<std::uint64_t>(St.st_ino), true, &R) ||
        R.Mark->Compressed != static_cast<std::uint64_t>(St.st_size)) {
      return false;
    }
  }
  return true;
}

bool IngestInput(const std::string& Path, const IngestOptions& Options, IngestLedger* Ledger, RecordSink& Records,
                 const IngestProgress& OnProgress, IngestResult* Result) {
  OpenedInput Opened;
  Opened.Source = InputSource::Open(Path, &Opened.Error);
  return IngestInput(Path, std::move(Opened), Options, Ledger, Records, OnProgress, Result);
}

bool IngestInput(const std::string& Path, OpenedInput Opened, const IngestOptions& Options, IngestLedger* Ledger,
                 RecordSink& Records, const IngestProgress& OnProgress, IngestResult* Result) {
  Result->Name = Path;
  std::unique_ptr<InputSource> In = std::move(Opened.Source);
  if (In == nullptr) {
    Result->Error = Opened.Error;
    return false;
  }
  Result->Compressed = In->IsCompressed();
  Ingestion G(Path, Options, Ledger, Result, In.get());
  ProgressRelay Sink(Records, *In, OnProgress);
  std::string Error;
  Identify(G);
  if (!ProbeInput(*In, G.Input, Options, G.Matcher.get(), &G.P, &Error) || !PlanInput(G, Sink, &Error)) {
    Result->Error = Named(Path, Error);
    return false;
  }
  Result->Format = G.P.Format;
  G.Now = Ledger != nullptr && Ledger->Now != 0 ? Ledger->Now : static_cast<std::int64_t>(std::time(nullptr));
  G.Today = DayNumber(G.Now);
  static const std::vector<IngestSection> kNoSections;
  CountGate Gate(Ledger != nullptr ? Ledger->Sections : kNoSections, G.Resume, G.KnownPrefix,
                 G.Limit != kNoLimit ? G.Limit : 0, G.Start, In->IsStdin() || !G.HasId);
  std::string ReadError;
  const bool ReadOk = RunInput(G, Gate, Sink, &ReadError);
  if (Ledger == nullptr) return Conclude(Path, Options, Result, ReadOk, ReadError);
  DescribeFates(Shown(Path), Gate, *Ledger, Result);
  const bool Ok = Conclude(Path, Options, Result, ReadOk, ReadError);
  // An input of which nothing parsed was not counted, so it must not be remembered as counted;
  // one whose reading failed is remembered as far as its lines were counted.
  if (Ok || !ReadOk) RecordInput(G, Gate, ReadOk);
  return Ok;
}

namespace {

// One input of IngestInputs, from its opening on the reading thread to its end on the caller's.
struct Turn {
  IngestResult Result;
  std::unique_ptr<InputSource> In;
  std::unique_ptr<Ingestion> G;
  std::unique_ptr<ProgressRelay> Relay;
  bool Planned = false;  // opened, probed and planned: there is content to read
};

// The inputs of IngestInputs as the pipeline takes them: each opened, probed and planned at its
// turn on the reading thread, and concluded on the caller's once its records are delivered.
class IngestSequence : public PipelineInputs {
 public:
  IngestSequence(const std::vector<std::string>& P, const std::function<OpenedInput(std::size_t)>& O,
                 const IngestOptions& Opt, RecordSink& S, const IngestProgress& Progress, IngestListener& L)
      : Paths(P), Open(O), Options(Opt), Records(S), OnProgress(Progress), Listener(L), Turns(P.size()) {}

  bool Next(PipelineInput* Out) override {
    if (Taken == Paths.size()) return false;
    const std::size_t I = Taken++;
    Turns[I].reset(new Turn);
    Turn& T = *Turns[I];
    Prepare(Paths[I], Open(I), T);
    *Out = PipelineInput();
    if (T.Planned) {
      Out->Source = T.G->Run.Source.get();
      Out->Parser = T.G->Run.Parser;
    }
    Out->Sink = T.Relay != nullptr ? static_cast<RecordSink*>(T.Relay.get()) : &Records;
    Out->Stats = &T.Result.Stats;
    return true;
  }

  // Standard input, a pipe or a device is read where a later input may read again.
  bool Alone(std::size_t Index) override {
    struct stat St;
    if (Index >= Paths.size()) return false;
    return Paths[Index] == "-" || ::stat(Paths[Index].c_str(), &St) != 0 || !S_ISREG(St.st_mode);
  }

  void Begin(std::size_t Index) override { Listener.BeginInput(Index); }

  void Done(std::size_t Index, bool ReadOk, const std::string& ReadError) override {
    std::unique_ptr<Turn> T = std::move(Turns[Index]);
    bool Ok = false;
    if (T->Planned) {
      AfterRun(*T->G);
      Ok = Conclude(Paths[Index], Options, &T->Result, ReadOk, ReadError);
    }
    // What the input holds (an inflate thread, its blocks) goes before the listener goes on.
    T->Relay.reset();
    T->G.reset();
    T->In.reset();
    Listener.EndInput(Index, Ok, T->Result);
  }

 private:
  // What IngestInput does before it runs the pipeline, without a ledger.
  void Prepare(const std::string& Path, OpenedInput Opened, Turn& T) {
    T.Result.Name = Path;
    T.In = std::move(Opened.Source);
    if (T.In == nullptr) {
      T.Result.Error = Opened.Error;
      return;
    }
    T.Result.Compressed = T.In->IsCompressed();
    T.G.reset(new Ingestion(Path, Options, nullptr, &T.Result, T.In.get()));
    T.Relay.reset(new ProgressRelay(Records, *T.In, OnProgress));
    std::string Error;
    if (!ProbeInput(*T.In, T.G->Input, Options, nullptr, &T.G->P, &Error) || !PlanInput(*T.G, *T.Relay, &Error)) {
      T.Result.Error = Named(Path, Error);
      T.Relay.reset();
      T.G.reset();
      T.In.reset();
      return;
    }
    T.Result.Format = T.G->P.Format;
    T.Planned = true;
  }

  const std::vector<std::string>& Paths;
  const std::function<OpenedInput(std::size_t)>& Open;
  const IngestOptions& Options;
  RecordSink& Records;
  const IngestProgress& OnProgress;
  IngestListener& Listener;
  std::size_t Taken = 0;  // the reading thread's
  // Per input: made by the reading thread at its turn, handed to the caller's through the
  // pipeline's order of delivery, and let go there.
  std::vector<std::unique_ptr<Turn>> Turns;
};

}  // namespace

void IngestInputs(const std::vector<std::string>& Paths, const std::function<OpenedInput(std::size_t)>& Open,
                  const IngestOptions& Options, RecordSink& Sink, const IngestProgress& OnProgress,
                  IngestListener& Listener) {
  IngestSequence Sequence(Paths, Open, Options, Sink, OnProgress, Listener);
  RunPipelines(Sequence, Options.Pipeline);
}

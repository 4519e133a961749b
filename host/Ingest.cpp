#include "Ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "InputSource.h"
#include "LineParser.h"
#include "W3CLine.h"

namespace {

// Bytes of a streamed input kept in memory while the ledger decides how much of it was
// counted before; past this, a file is read again from its start instead, and standard input
// is kept in a temporary file.
constexpr std::size_t kRetainLimit = 64u << 20;
// Content looked at to tell the format.
constexpr std::size_t kDetectBytes = 64u << 10;

std::string Shown(const std::string& Path) { return Path == "-" ? "standard input" : Path; }

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// An input read no further than a limit.
class BoundedInput {
 public:
  explicit BoundedInput(InputSource& S) : Source(S) {}
  void SetLimit(std::uint64_t L) { Limit = L; }
  std::size_t Read(char* Buffer, std::size_t Capacity) {
    if (Done >= Limit) return 0;
    const std::size_t N =
        Source.Read(Buffer, static_cast<std::size_t>(std::min<std::uint64_t>(Capacity, Limit - Done)));
    Done += N;
    return N;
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
  ReplaySource(std::string Held, std::FILE* Spool, BoundedInput& Rest)
      : Held(std::move(Held)), Spool(Spool), Rest(Rest) {}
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

// A plain file read at any offset, by several threads at once, no further than its size when
// opened.  A file that shrinks meanwhile just ends early: reads, unlike a mapping, cannot kill
// the process.
class PositionalFile : public ContentSource {
 public:
  ~PositionalFile() override {
    if (Fd >= 0) ::close(Fd);
  }
  // False when Path is no longer the regular file Id describes.
  bool Open(const std::string& Path, const FileIdentity& Id) {
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    FileIdentity Now;
    if (Fd < 0 || !GetFileIdentity(Fd, &Now) || Now.Device != Id.Device || Now.Inode != Id.Inode) return false;
    Size = Now.Size;
    return true;
  }
  std::size_t Read(char* Buffer, std::size_t Capacity) override {
    const std::size_t Got = ReadAt(Offset, Buffer, Capacity);
    Offset += Got;
    return Got;
  }
  bool GetSize(std::uint64_t* S) const override {
    *S = Size;
    return true;
  }
  std::size_t ReadAt(std::uint64_t At, char* Buffer, std::size_t N) override {
    if (At >= Size) return 0;
    N = static_cast<std::size_t>(std::min<std::uint64_t>(N, Size - At));
    std::size_t Done = 0;
    while (Done < N) {
      const ssize_t Got = ::pread(Fd, Buffer + Done, N - Done, static_cast<off_t>(At + Done));
      if (Got < 0 && errno == EINTR) continue;
      if (Got < 0) Errno.store(errno);
      if (Got <= 0) break;
      Done += static_cast<std::size_t>(Got);
    }
    return Done;
  }
  bool GetError(std::string* Why) const override {
    const int E = Errno.load();
    if (E == 0) return false;
    *Why = std::strerror(E);
    return true;
  }

 private:
  int Fd = -1;
  std::uint64_t Size = 0;
  std::uint64_t Offset = 0;  // of Read
  std::atomic<int> Errno{0};
};

class InputOnlySource : public ContentSource {
 public:
  explicit InputOnlySource(BoundedInput& S) : Source(S) {}
  std::size_t Read(char* Buffer, std::size_t Capacity) override { return Source.Read(Buffer, Capacity); }
  bool GetError(std::string* Why) const override {
    if (!Source.HasError()) return false;
    *Why = Source.GetError();
    return true;
  }

 private:
  BoundedInput& Source;
};

// Feeds the ledger matcher every content byte past those it has already seen.
class MatcherFeed : public ContentObserver {
 public:
  MatcherFeed(LedgerMatcher* M, std::uint64_t AlreadyFed) : Matcher(M), Drop(AlreadyFed) {}
  void OnContent(const char* Data, std::size_t Length) override {
    if (Matcher == nullptr) return;
    if (Drop >= Length) {
      Drop -= Length;
      return;
    }
    Matcher->Feed(Data + Drop, Length - static_cast<std::size_t>(Drop));
    Drop = 0;
  }

 private:
  LedgerMatcher* Matcher;
  std::uint64_t Drop;
};

// Counts the lines and follows the W3C columns of content that the pipeline will not see.
class PrefixTracker {
 public:
  void Add(const char* P, std::size_t N) {
    const char* End = P + N;
    while (P < End) {
      const char* NL = static_cast<const char*>(std::memchr(P, '\n', static_cast<std::size_t>(End - P)));
      const char* LineEnd = NL != nullptr ? NL : End;
      if (Partial.size() < 65536) Partial.append(P, static_cast<std::size_t>(LineEnd - P));
      if (NL == nullptr) break;
      Lines++;
      if (!Partial.empty() && Partial[0] == '#' && W3CColumns::IsFieldsDirective(Partial.data(), Partial.size())) {
        Columns = W3CColumns::FromFieldsDirective(Partial.data(), Partial.size());
      }
      Partial.clear();
      P = NL + 1;
    }
  }
  std::uint64_t Lines = 0;
  W3CColumns Columns;

 private:
  std::string Partial;  // the line being read, as far as a directive could reach
};

LogFormat Detect(const IngestOptions& O, const char* Data, std::size_t Length) {
  if (O.Format != LogFormat::Auto) return O.Format;
  return DetectFormat(Data, Length);
}

// How far a run with a ledger reads the plain file Path, which was Id when opened: no further than
// it was then, and only to its last line end when what follows that does not read as a record of
// the file's format, such as a line the server is still writing.  kNoLimit when Path is another
// file by now or cannot be read.
std::uint64_t CountableLength(const std::string& Path, const FileIdentity& Id, const IngestOptions& O) {
  const std::size_t Span = static_cast<std::size_t>(std::min<std::uint64_t>(Id.Size, kDetectBytes));
  if (Span == 0) return 0;
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return kNoLimit;
  FileIdentity Now;
  std::string Tail(Span, '\0'), Head;
  bool Read = GetFileIdentity(Fd, &Now) && Now.Device == Id.Device && Now.Inode == Id.Inode && Now.Size >= Id.Size &&
              ::pread(Fd, &Tail[0], Span, static_cast<off_t>(Id.Size - Span)) == static_cast<ssize_t>(Span);
  const std::size_t LineEnd = Read ? Tail.rfind('\n') : std::string::npos;
  // A last line longer than Span is no record anyway; it is read as it is.
  const bool Unended = Read && LineEnd != Span - 1 && (LineEnd != std::string::npos || Span == Id.Size);
  if (Unended) {
    Head.resize(Span);
    Read = ::pread(Fd, &Head[0], Span, 0) == static_cast<ssize_t>(Span);
  }
  ::close(Fd);
  if (!Read) return kNoLimit;
  if (!Unended) return Id.Size;
  const std::size_t From = LineEnd == std::string::npos ? 0 : LineEnd + 1;
  LineParser Parser(Detect(O, Head.data(), Head.size()), O.StripQuery);
  PrefixTracker Columns;
  Columns.Add(Head.data(), Head.size());
  Parser.SetColumns(Columns.Columns);
  ParsedRecord Record;
  if (Parser.Parse(Tail.data() + From, Span - From, &Record, nullptr) == LineKind::Record) return Id.Size;
  return Id.Size - (Span - From);
}

bool Conclude(const std::string& Path, const IngestOptions& O, IngestResult* R, bool ReadOk,
              const std::string& ReadError) {
  if (!ReadOk) {
    R->Error = Shown(Path) + ": " + ReadError;
    return false;
  }
  // The part of an input that an earlier run counted held records, so lines added after it that
  // do not parse are skipped like any others.
  if (R->Stats.Records == 0 && R->Stats.Malformed > 0 && R->Skipped == 0) {
    R->Error = Shown(Path) + ": no line is an access-log record ";
    if (O.Format == LogFormat::Auto) {
      R->Error += "(tried common, combined, vhost and w3c formats)";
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
  void OnProgress(std::uint64_t, std::uint64_t Lines) override {
    if (Report) Report(In.RawBytesConsumed(), In.RawSize(), Lines);
  }

 private:
  RecordSink& Sink;
  const InputSource& In;
  const IngestProgress& Report;
};

}  // namespace

bool IngestInput(const std::string& Path, const IngestOptions& Options, std::vector<LedgerEntry>* Ledger,
                 RecordSink& Records, const IngestProgress& OnProgress, IngestResult* Result) {
  Result->Name = Path;
  std::string Error;
  std::unique_ptr<InputSource> In = InputSource::Open(Path, &Error);
  if (In == nullptr) {
    Result->Error = Error;
    return false;
  }
  ProgressRelay Sink(Records, *In, OnProgress);
  Result->Compressed = In->IsCompressed();
  std::unique_ptr<LedgerMatcher> Matcher(Ledger != nullptr ? new LedgerMatcher(*Ledger) : nullptr);
  BoundedInput Input(*In);
  FileIdentity Id;
  if (Matcher != nullptr && !In->IsCompressed() && !In->IsStdin() && In->GetIdentity(&Id)) {
    // A log being written can end in half a line, also by growing while it is read.  Recorded as
    // counted, that half would make the next run start in the middle of the line and lose it;
    // left out, the next run reads the line whole.  A compressed file or standard input cannot
    // grow, so it is read to its end.
    const std::uint64_t Countable = CountableLength(Path, Id, Options);
    if (Countable != kNoLimit) {
      Input.SetLimit(Countable);
      Result->HeldBack = Id.Size - Countable;
    }
  }

  std::uint64_t Fed = 0;
  std::uint64_t Skip = 0;
  bool ReadOk = true;
  std::string ReadError;

  // Probe: read the start for the format, and as far as the ledger needs to decide.
  std::string Held;
  bool Retaining = true;
  std::FILE* Spool = nullptr;
  PrefixTracker Tracker;
  std::string Pending;  // read but not yet fed: past the point where the ledger decided
  std::vector<char> Block(Options.Pipeline.ChunkSize);
  bool Ended = false;
  bool Detected = false;
  for (;;) {
    const bool Decided = Matcher == nullptr || Matcher->IsDecided();
    if (Detected && Decided) break;
    const std::size_t Got = Input.Read(Block.data(), Block.size());
    if (Got == 0) {
      Ended = true;
      break;
    }
    std::size_t Used = 0;
    while (Used < Got) {
      std::size_t Piece = Got - Used;
      if (Matcher != nullptr && !Matcher->IsDecided()) {
        const std::uint64_t Limit = Matcher->GetDecisionOffset() - Fed;
        if (Limit > 0 && Limit < Piece) Piece = static_cast<std::size_t>(Limit);
      } else if (Detected || Held.size() >= kDetectBytes) {
        break;
      }
      const char* P = Block.data() + Used;
      if (Matcher != nullptr) Matcher->Feed(P, Piece);
      Tracker.Add(P, Piece);
      if (Retaining) {
        Held.append(P, Piece);
        if (Held.size() > kRetainLimit) {
          if (In->CanRewind()) {
            Retaining = false;
            std::string().swap(Held);
          } else if (Spool == nullptr) {
            Spool = std::tmpfile();
            if (Spool == nullptr || std::fwrite(Held.data(), 1, Held.size(), Spool) != Held.size()) {
              Result->Error = Shown(Path) + ": cannot keep a temporary copy of the input: " + std::strerror(errno);
              if (Spool != nullptr) std::fclose(Spool);
              return false;
            }
            std::string().swap(Held);
            Retaining = false;
          }
        }
      } else if (Spool != nullptr && std::fwrite(P, 1, Piece, Spool) != Piece) {
        Result->Error = Shown(Path) + ": cannot keep a temporary copy of the input: " + std::strerror(errno);
        std::fclose(Spool);
        return false;
      }
      Fed += Piece;
      Used += Piece;
    }
    if (Used < Got) Pending.assign(Block.data() + Used, Got - Used);
    if (!Detected && (Held.size() >= kDetectBytes || !Retaining)) {
      Result->Format = Detect(Options, Held.data(), Held.size());
      Detected = true;
    }
    if (!Pending.empty()) break;
  }
  if (!Detected) Result->Format = Detect(Options, Held.data(), Held.size());
  if (Matcher != nullptr && Ended) Matcher->Finish();
  Skip = Matcher != nullptr ? Matcher->GetSkip() : 0;
  LineParser Parser(Result->Format, Options.StripQuery);
  if (Skip == Fed) {
    // Everything read so far was counted before: go on from here.
    Parser.SetColumns(Tracker.Columns);
    ReplaySource Source(std::move(Pending), nullptr, Input);
    MatcherFeed Feed(Matcher.get(), 0);
    ReadOk = RunPipeline(Source, Options.Pipeline, Parser, 0, &Feed, Sink, &Result->Stats, &ReadError);
    Result->Stats.Bytes += Fed;
    Result->Stats.SkippedLines = Tracker.Lines;
    for (MalformedLine& M : Result->Stats.Samples) M.Line += Tracker.Lines;
  } else if (PositionalFile Whole; Matcher == nullptr && !In->IsCompressed() && In->GetIdentity(&Id) &&
                                    Whole.Open(Path, Id)) {
    // Without a ledger nothing needs the bytes in order, so the file is read afresh where the
    // pipeline's workers can read their own parts of it at once.
    ReadOk = RunPipeline(Whole, Options.Pipeline, Parser, 0, nullptr, Sink, &Result->Stats, &ReadError);
  } else if (Retaining || Spool != nullptr) {
    if (Spool != nullptr) std::rewind(Spool);
    ReplaySource Source(Held + Pending, Spool, Input);
    MatcherFeed Feed(Matcher.get(), Fed);
    ReadOk = RunPipeline(Source, Options.Pipeline, Parser, Skip, &Feed, Sink, &Result->Stats, &ReadError);
  } else {
    if (!Input.Rewind(&Error)) {
      Result->Error = Shown(Path) + ": " + Error;
      return false;
    }
    InputOnlySource Source(Input);
    MatcherFeed Feed(Matcher.get(), Fed);
    ReadOk = RunPipeline(Source, Options.Pipeline, Parser, Skip, &Feed, Sink, &Result->Stats, &ReadError);
  }
  if (Spool != nullptr) std::fclose(Spool);

  Result->Skipped = Skip;
  const bool Ok = Conclude(Path, Options, Result, ReadOk, ReadError);
  if (Matcher != nullptr) {
    Matcher->Finish();
    Result->Outcome = Matcher->GetOutcome();
    Result->Fate = Matcher->Describe(Shown(Path));
    // An input of which nothing parsed was not counted, so it must not be remembered as counted.
    if (Ok || !ReadOk) Matcher->Record(Ledger, Shown(Path), static_cast<std::int64_t>(std::time(nullptr)));
  }
  return Ok;
}

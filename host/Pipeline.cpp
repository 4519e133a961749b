#include "Pipeline.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <xxhash.h>

#include "LineParser.h"
#include "ChunkLedger.h"
#include "LogTime.h"

namespace {

// A record as a worker leaves it: spans as offsets into its chunk, 20 bytes.
struct PackedRecord {
  int Status;
  std::uint32_t URLOffset;
  std::int32_t URLLength;
  std::uint32_t QueryOffset;
  std::int32_t QueryLength;  // -1: no query
  std::uint32_t Line;        // in the chunk, 0-based
};

// A record's details as a worker leaves them: spans as offsets into its chunk, -1 length for an
// absent field.  Kept only when the run asks for details.
struct PackedDetails {
  static constexpr int kSpans = 5;  // Method, Referrer, UserAgent, VirtualHost, Client
  std::uint32_t Offset[kSpans];
  std::int32_t Length[kSpans];
  bool HasTime, HasSize;
  std::int64_t Time, Size;
};

TextSpan RecordDetails::*const kDetailSpans[PackedDetails::kSpans] = {
    &RecordDetails::Method, &RecordDetails::Referrer, &RecordDetails::UserAgent, &RecordDetails::VirtualHost,
    &RecordDetails::Client};

PackedDetails Pack(const RecordDetails& D, const char* Base) {
  PackedDetails P;
  for (int i = 0; i < PackedDetails::kSpans; i++) {
    const TextSpan& S = D.*kDetailSpans[i];
    P.Offset[i] = S.P != nullptr ? static_cast<std::uint32_t>(S.P - Base) : 0;
    P.Length[i] = S.P != nullptr ? S.N : -1;
  }
  P.HasTime = D.HasTime;
  P.Time = D.Time;
  P.HasSize = D.HasSize;
  P.Size = D.Size;
  return P;
}

void Unpack(const PackedDetails& P, const char* Base, RecordDetails* D) {
  for (int i = 0; i < PackedDetails::kSpans; i++) {
    TextSpan& S = D->*kDetailSpans[i];
    S.P = P.Length[i] >= 0 ? Base + P.Offset[i] : nullptr;
    S.N = P.Length[i] >= 0 ? P.Length[i] : 0;
  }
  D->HasTime = P.HasTime;
  D->Time = P.Time;
  D->HasSize = P.HasSize;
  D->Size = P.Size;
}

// A line longer than the limit: its length with its line end (0: none), its hash for a gate
// (OverlongHash of its bytes) and whether a line end ended it.
struct OverlongLine {
  std::uint64_t Length = 0;
  std::uint64_t Hash = 0;
  bool Terminated = true;
};

// The gate's hash of a line longer than the limit, the same whether it was held or streamed
// past: XXH3 of its bytes, kept apart from ordinary lines' hashes.
constexpr std::uint64_t kOverlongMark = 0x6f7665726c6f6e67ULL;

struct ChunkSample {
  std::uint64_t LineInChunk;  // 0-based
  const char* Reason;
};

// A byte buffer that grows without clearing what it adds, unlike std::vector.
class ByteBuffer {
 public:
  char* Data() { return Bytes.get(); }
  std::size_t Capacity() const { return Size; }
  // Room for at least N bytes, keeping the first Keep.
  void Reserve(std::size_t N, std::size_t Keep) {
    if (N <= Size) return;
    std::unique_ptr<char[]> Fresh(new char[N]);
    if (Keep > 0) std::memcpy(Fresh.get(), Bytes.get(), Keep);
    Bytes = std::move(Fresh);
    Size = N;
  }

 private:
  std::unique_ptr<char[]> Bytes;
  std::size_t Size = 0;
};

// A block the source lent, given back once the last chunk cut out of it is done with it.
class LentHold {
 public:
  explicit LentHold(const LentBlock& B) : Block(B) {}
  ~LentHold() { Block.Lender->GiveBack(Block.Token); }
  LentHold(const LentHold&) = delete;
  LentHold& operator=(const LentHold&) = delete;

 private:
  LentBlock Block;
};

// One piece of the content, cut at a line end, with what parsing it gave.
struct Chunk {
  ByteBuffer Buffer;
  const char* Data = nullptr;
  std::size_t Length = 0;
  // The source's block that Data lies in, when the chunk was cut in place.
  std::shared_ptr<LentHold> Lent;
  void GiveBackLent() { Lent.reset(); }
  // The parser as it stands at the chunk's first line, for the worker to copy.
  LineParser Parser{LogFormat::Unknown, false};
  bool Last = false;  // the end-of-input marker carries no data
  // A chunk that a worker reads itself holds the lines that start in [Start, End).
  bool Positional = false;
  std::uint64_t Start = 0, End = 0;
  // The input of a run that the chunk is of (ParallelRun), and how its worker treats it: counting
  // its records as it parses them instead of keeping them, into a buffer of its own.
  struct InputRun* Input = nullptr;
  bool Direct = false;
  bool OwnBuffer = false;
  bool Holds = false;  // counted in its input's InputRun::Holding

  std::vector<PackedRecord> Records;
  std::vector<PackedDetails> Details;  // one per record when details are kept, else empty
  std::size_t Counted = 0;             // records handed to a ChunkCounter as they were parsed, not kept
  std::uint64_t Lines = 0, Blank = 0, Directives = 0, Malformed = 0, NotRequests = 0;
  std::vector<ChunkSample> Samples;
  // With a gate: each line's hash and length, the malformed lines, and whether the last line
  // ends in a line end.
  std::vector<std::uint64_t> LineHashes;
  std::vector<std::uint32_t> LineLengths;
  std::vector<std::uint32_t> MalformedAt;
  std::vector<std::uint32_t> DirectiveAt;
  bool Terminated = true;
  // A line longer than the limit, read past without being held: before the chunk's data (the
  // reader met it while cutting), or after it (a worker reading its own part met it).
  OverlongLine Before, After;
  // Spans of the first and last record times in the chunk; length 0 when none.
  std::uint32_t FirstTime = 0, FirstTimeLength = 0, LastTime = 0, LastTimeLength = 0;
  // For a chunk whose bytes are gone by its delivery (read into its worker's own buffer): those
  // times as read from the spans, when they read.
  bool TimesRead = false, HasFirstTime = false, HasLastTime = false;
  std::int64_t FirstTimeRead = 0, LastTimeRead = 0;
  bool Parsed = false;
  // The chunk's stretch number for a ChunkCounter, and with a gate and a counter, the sections
  // each record is new for (0: none), as the deliverer found them.
  std::uint64_t Seq = 0;
  std::vector<std::uint64_t> RecordSections;

  void ResetResults() {
    FirstTimeLength = LastTimeLength = 0;
    TimesRead = HasFirstTime = HasLastTime = false;
    Records.clear();
    Details.clear();
    Samples.clear();
    LineHashes.clear();
    LineLengths.clear();
    MalformedAt.clear();
    RecordSections.clear();
    DirectiveAt.clear();
    Terminated = true;
    Before = After = OverlongLine();
    Lines = Blank = Directives = Malformed = NotRequests = 0;
    Counted = 0;
    Parsed = false;
    Last = false;
  }
};

// Reads the lines that start in [C.Start, C.End) of a source of Size bytes into Buffer (the
// chunk's own, or its worker's): the byte before
// Start tells whether a line starts there, and the last line is read to its end even past End.
// A source that turns out shorter (the file shrank) just ends early.
void FillPositional(Chunk& C, ByteBuffer& Buffer, ContentSource& Source, std::uint64_t Size, std::size_t MaxLine) {
  const std::uint64_t From = C.Start == 0 ? 0 : C.Start - 1;
  std::size_t Want = static_cast<std::size_t>(C.End - From);
  // Room for the chunk and the usual end of its last line, so that a buffer is rarely grown.
  const std::size_t Step = 64u << 10;
  Buffer.Reserve(Want + Step, 0);
  char* B = Buffer.Data();
  std::size_t N = Source.ReadAt(From, B, Want);
  std::size_t Begin = 0;
  if (C.Start > 0 && N > 0) {
    if (B[0] == '\n') {
      Begin = 1;
    } else {
      const void* NL = std::memchr(B, '\n', N);
      Begin = NL != nullptr ? static_cast<std::size_t>(static_cast<const char*>(NL) - B) + 1 : N;
    }
  }
  if (Begin < N && N == Want && B[N - 1] != '\n') {
    // The last line goes on past End: read on, a step at a time, until it ends or is longer
    // than the limit; the chunks after this one skip the rest of it.
    const char* LastEnd = static_cast<const char*>(memrchr(B + Begin, '\n', N - Begin));
    const std::size_t LastStart = LastEnd != nullptr ? static_cast<std::size_t>(LastEnd - B) + 1 : Begin;
    while (From + N < Size) {
      if (Buffer.Capacity() < N + Step) {
        Buffer.Reserve(N + std::max(Step, N / 2), N);
        B = Buffer.Data();
      }
      if (N - LastStart > MaxLine) {
        // Read on to its end without holding it, for its length and hash.
        XXH3_state_t* State = XXH3_createState();
        XXH3_64bits_reset(State);
        XXH3_64bits_update(State, B + LastStart, N - LastStart);
        std::uint64_t At = From + N;
        std::uint64_t Length = N - LastStart;
        bool Found = false;
        while (At < Size) {
          const std::size_t More = static_cast<std::size_t>(std::min<std::uint64_t>(Step, Size - At));
          const std::size_t Got = Source.ReadAt(At, B + LastStart, More);
          if (Got == 0) break;
          const void* NL = std::memchr(B + LastStart, '\n', Got);
          const std::size_t Part = NL != nullptr
                                       ? static_cast<std::size_t>(static_cast<const char*>(NL) - (B + LastStart))
                                       : Got;
          XXH3_64bits_update(State, B + LastStart, Part);
          Length += Part;
          At += Got;
          if (NL != nullptr) {
            Found = true;
            break;
          }
        }
        C.After.Length = Length + (Found ? 1 : 0);
        C.After.Hash = XXH3_64bits_digest(State) ^ kOverlongMark;
        C.After.Terminated = Found;
        XXH3_freeState(State);
        N = LastStart;
        break;
      }
      const std::size_t More = static_cast<std::size_t>(std::min<std::uint64_t>(Step, Size - (From + N)));
      const std::size_t Got = Source.ReadAt(From + N, B + N, More);
      if (Got == 0) break;
      const void* NL = std::memchr(B + N, '\n', Got);
      N += Got;
      if (NL != nullptr) {
        N = static_cast<std::size_t>(static_cast<const char*>(NL) - B) + 1;
        break;
      }
    }
  }
  C.Data = B + Begin;
  C.Length = N > Begin ? N - Begin : 0;
}

const char kOverlongReason[] = "longer than the MaxLineLength setting; skipped unread";

// Records handed over in one call.
constexpr std::size_t kRecordBlock = 256;

// Room for one block of records and their details, per counting thread.
struct RecordBlock {
  ParsedRecord Records[kRecordBlock];
  RecordDetails Details[kRecordBlock];
};

// Where a worker counts the records of a chunk as it parses them, a block at a time, instead of
// keeping them in the chunk: for a run whose every record goes to the ChunkCounter and none to
// the sink.
struct DirectCount {
  ChunkCounter* Counter;
  int Worker;
  RecordBlock* Block;
};

// Notes the time text of a record of the chunk as the chunk's last, and as its first when it has
// none yet.
inline void NoteTime(Chunk& C, const ParsedRecord& R) {
  if (R.Time == nullptr || R.TimeLength <= 0) return;
  if (C.FirstTimeLength == 0) {
    C.FirstTime = static_cast<std::uint32_t>(R.Time - C.Data);
    C.FirstTimeLength = static_cast<std::uint32_t>(R.TimeLength);
  }
  C.LastTime = static_cast<std::uint32_t>(R.Time - C.Data);
  C.LastTimeLength = static_cast<std::uint32_t>(R.TimeLength);
}

// A record of line Line as the chunk keeps it: offsets into the chunk's Data.
inline PackedRecord PackRecord(const ParsedRecord& R, const char* Data, std::uint64_t Line) {
  PackedRecord Packed;
  Packed.Status = R.Status;
  Packed.URLOffset = static_cast<std::uint32_t>(R.URL - Data);
  Packed.URLLength = R.URLLength;
  Packed.Line = static_cast<std::uint32_t>(Line);
  if (R.Query != nullptr) {
    Packed.QueryOffset = static_cast<std::uint32_t>(R.Query - Data);
    Packed.QueryLength = R.QueryLength;
  } else {
    Packed.QueryOffset = 0;
    Packed.QueryLength = -1;
  }
  return Packed;
}

// Hash: also hash each line for a gate, and keep every malformed line.  Direct: count the
// records there rather than keep them (never with Hash).
void ParseChunk(Chunk& C, std::size_t MaxSamples, bool KeepDetails, unsigned Fields, bool Hash, std::size_t MaxLine,
                const DirectCount* Direct = nullptr) {
  LineParser Parser = C.Parser;
  Parser.SetDetailFields(Fields);
  const char* P = C.Data;
  const char* End = C.Data + C.Length;
  std::uint64_t Line = 0;
  ParsedRecord Kept;
  RecordDetails Details;
  std::size_t InBlock = 0;  // records of the direct count's block
  const auto CountBlock = [&] {
    if (InBlock == 0) return;
    Direct->Counter->CountRecords(Direct->Worker, C.Seq, Direct->Block->Records, InBlock, ~std::uint64_t{0});
    C.Counted += InBlock;
    InBlock = 0;
  };
  if (Hash) {
    C.Terminated = C.Length == 0 || C.Data[C.Length - 1] == '\n';
    // Which malformed lines count is known only at delivery: keep enough to choose from.
    MaxSamples = std::max<std::size_t>(MaxSamples, 4096);
  }
  auto CountOverlong = [&](const OverlongLine& O) {
    if (Hash) {
      C.LineHashes.push_back(O.Hash);
      C.LineLengths.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(O.Length, UINT32_MAX)));
      C.MalformedAt.push_back(static_cast<std::uint32_t>(Line));
    }
    C.Malformed++;
    if (C.Samples.size() < MaxSamples) C.Samples.push_back(ChunkSample{Line, kOverlongReason});
    Line++;
  };
  if (C.Before.Length > 0) {
    CountOverlong(C.Before);
    if (Hash && C.Length == 0 && C.After.Length == 0) C.Terminated = C.Before.Terminated;
  }
  while (P < End) {
    const char* NL = static_cast<const char*>(std::memchr(P, '\n', static_cast<std::size_t>(End - P)));
    const char* LineEnd = NL != nullptr ? NL : End;
    const char* Reason = nullptr;
    if (static_cast<std::size_t>(LineEnd - P) > MaxLine) {
      OverlongLine O;
      O.Length = static_cast<std::uint64_t>(LineEnd - P) + (NL != nullptr ? 1 : 0);
      O.Hash = XXH3_64bits(P, static_cast<std::size_t>(LineEnd - P)) ^ kOverlongMark;
      CountOverlong(O);
      if (NL == nullptr) break;
      P = NL + 1;
      continue;
    }
    if (Hash) {
      C.LineHashes.push_back(HashLine(P, static_cast<std::size_t>(LineEnd - P)));
      C.LineLengths.push_back(static_cast<std::uint32_t>(LineEnd - P) + (NL != nullptr ? 1u : 0u));
    }
    ParsedRecord& R = Direct != nullptr ? Direct->Block->Records[InBlock] : Kept;
    RecordDetails* Wanted = !KeepDetails ? nullptr : Direct != nullptr ? &Direct->Block->Details[InBlock] : &Details;
    switch (Parser.Parse(P, static_cast<std::size_t>(LineEnd - P), &R, &Reason, Wanted)) {
      case LineKind::Record: {
        NoteTime(C, R);
        if (Direct != nullptr) {
          // As UnpackRecord gives a kept record: no time text, no query length without a query.
          R.Time = nullptr;
          R.TimeLength = 0;
          if (R.Query == nullptr) R.QueryLength = 0;
          R.Details = Wanted;
          if (++InBlock == kRecordBlock) CountBlock();
          break;
        }
        C.Records.push_back(PackRecord(R, C.Data, Line));
        if (Wanted != nullptr) C.Details.push_back(Pack(Details, C.Data));
        break;
      }
      case LineKind::Blank: C.Blank++; break;
      case LineKind::Directive:
        C.Directives++;
        if (Hash) C.DirectiveAt.push_back(static_cast<std::uint32_t>(Line));
        break;
      case LineKind::NotRequest: C.NotRequests++; break;
      case LineKind::Malformed:
        C.Malformed++;
        if (Hash) C.MalformedAt.push_back(static_cast<std::uint32_t>(Line));
        if (C.Samples.size() < MaxSamples) C.Samples.push_back(ChunkSample{Line, Reason});
        break;
    }
    Line++;
    if (NL == nullptr) break;
    P = NL + 1;
  }
  if (Direct != nullptr) CountBlock();
  if (C.After.Length > 0) {
    CountOverlong(C.After);
    if (Hash) C.Terminated = C.After.Terminated;
  }
  C.Lines = Line;
}

// Cuts the content into chunks, reading straight into each chunk's buffer; the partial line
// at a chunk's end starts the next one.  Runs on one thread: the caller's, or the reader's.
class Producer {
 public:
  Producer(ContentSource& S, const PipelineOptions& O, const LineParser& P, std::uint64_t Skip, ContentObserver* Obs)
      : Source(S), Options(O), InOrder(P.NeedsLinesInOrder()), Follower(P), SkipLeft(Skip), Observer(Obs) {}

  // Fills C with the next chunk, or marks it Last at the end of the content.
  void Next(Chunk& C) {
    C.GiveBackLent();
    C.ResetResults();
    if (SkipLeft > 0) SkipPrefix(C.Buffer);
    C.Parser = Follower.GetParser();
    LentBlock Spill;
    if (!Ended && NextInPlace(C, &Spill)) return;
    // A chunk takes ChunkSize bytes and what goes before them, whatever room its buffer has from
    // an input before (a worker's read reserves more), unless a line longer than that grows it.
    std::size_t Fill = Options.ChunkSize + Carry.size() + Spill.Length;
    C.Buffer.Reserve(Fill, 0);
    char* B = C.Buffer.Data();
    std::size_t N = Carry.size();
    if (N > 0) std::memcpy(B, Carry.data(), N);
    Carry.clear();
    if (Spill.Lender != nullptr) {
      std::memcpy(B + N, Spill.Data, Spill.Length);
      N += Spill.Length;
      Spill.Lender->GiveBack(Spill.Token);
    }
    std::size_t Searched = 0;  // bytes known to hold no line end
    std::size_t Cut = 0;
    for (;;) {
      while (N < Fill && !Ended) {
        const std::size_t Got = Source.Read(B + N, Fill - N);
        if (Got == 0) {
          Ended = true;
          break;
        }
        if (Observer != nullptr) Observer->OnContent(B + N, Got);
        N += Got;
      }
      const void* NL = N > Searched ? memrchr(B + Searched, '\n', N - Searched) : nullptr;
      if (NL != nullptr) {
        Cut = static_cast<std::size_t>(static_cast<const char*>(NL) - B) + 1;
        break;
      }
      if (Ended) {
        Cut = N;
        break;
      }
      if (N > Options.MaxLineLength) {
        // The buffer is one line (it starts where a line starts) longer than the limit: read
        // past it without holding it, then go on with what follows it.  A second one in the
        // same chunk waits for the next.
        if (C.Before.Length != 0) break;
        N = SkipOverlong(C, B, N);
        Searched = 0;
        continue;
      }
      // A line longer than the buffer: grow it until the line ends.
      Searched = N;
      C.Buffer.Reserve(C.Buffer.Capacity() * 2, N);
      B = C.Buffer.Data();
      Fill = C.Buffer.Capacity();
    }
    if (Cut == 0 && C.Before.Length == 0) {
      C.Last = true;
      return;
    }
    Carry.assign(B + Cut, N - Cut);
    C.Data = B;
    C.Length = Cut;
    if (InOrder) Follower.Add(C.Data, C.Length);
    Bytes += C.Length;
    Parsed += C.Length;
  }

  // Cuts C in place out of a block the source lends, when it has one: the partial line before
  // the block goes into the block's room, a chunk takes the lines of up to ChunkSize bytes, and
  // the block's partial line at its end goes on in the next block.  A block with too little
  // room for the line before it is left in *Spill for copying.
  bool NextInPlace(Chunk& C, LentBlock* Spill) {
    if (Held == nullptr) {
      LentBlock L;
      if (!Source.Borrow(&L)) return false;
      if (L.Length == 0) {
        Ended = true;
        return false;
      }
      if (Observer != nullptr) Observer->OnContent(L.Data, L.Length);
      if (Carry.size() > L.Room) {
        *Spill = L;
        return false;
      }
      HeldAt = L.Data - Carry.size();
      if (!Carry.empty()) std::memcpy(HeldAt, Carry.data(), Carry.size());
      Carry.clear();
      HeldEnd = L.Data + L.Length;
      Held = std::make_shared<LentHold>(L);
    }
    // HeldAt starts a line.
    const std::size_t Left = static_cast<std::size_t>(HeldEnd - HeldAt);
    const std::size_t Want = std::min(Left, Options.ChunkSize);
    const void* NL = memrchr(HeldAt, '\n', Want);
    if (NL == nullptr && Want < Left) NL = std::memchr(HeldAt + Want, '\n', Left - Want);
    if (NL == nullptr) {
      Carry.assign(HeldAt, Left);
      Held.reset();
      return NextInPlace(C, Spill);
    }
    const std::size_t Cut = static_cast<std::size_t>(static_cast<const char*>(NL) - HeldAt) + 1;
    C.Data = HeldAt;
    C.Length = Cut;
    C.Lent = Held;
    HeldAt += Cut;
    if (HeldAt == HeldEnd) Held.reset();
    if (InOrder) Follower.Add(C.Data, C.Length);
    Bytes += C.Length;
    Parsed += C.Length;
    return true;
  }

  // The N bytes at B begin a line longer than the limit: reads on to its end, hashing and
  // counting it into C, and returns how many bytes that follow it are now at B.
  std::size_t SkipOverlong(Chunk& C, char* B, std::size_t N) {
    XXH3_state_t* State = XXH3_createState();
    XXH3_64bits_reset(State);
    std::uint64_t Length = 0;
    std::size_t Rest = 0;
    bool Found = false;
    for (;;) {
      const void* NL = std::memchr(B, '\n', N);
      if (NL != nullptr) {
        const std::size_t Part = static_cast<std::size_t>(static_cast<const char*>(NL) - B);
        XXH3_64bits_update(State, B, Part);
        Length += Part + 1;
        Rest = N - Part - 1;
        std::memmove(B, B + Part + 1, Rest);
        Found = true;
        break;
      }
      XXH3_64bits_update(State, B, N);
      Length += N;
      N = 0;
      if (Ended) break;
      const std::size_t Got = Source.Read(B, C.Buffer.Capacity());
      if (Got == 0) {
        Ended = true;
        break;
      }
      if (Observer != nullptr) Observer->OnContent(B, Got);
      N = Got;
    }
    C.Before.Hash = XXH3_64bits_digest(State) ^ kOverlongMark;
    XXH3_freeState(State);
    C.Before.Length = Length;
    C.Before.Terminated = Found;
    // A directive follower sees an ordinary line in its place.
    if (InOrder) Follower.Add("-\n", 2);
    Bytes += Length;
    Parsed += Length;
    return Rest;
  }

  std::uint64_t GetBytes() const { return Bytes; }
  std::uint64_t GetParsed() const { return Parsed; }
  std::uint64_t GetSkippedLines() const { return SkippedLines; }

 private:
  // Reads the skipped prefix, shows it to the observer and follows its lines, keeping only what
  // comes after it.
  void SkipPrefix(ByteBuffer& Scratch) {
    Scratch.Reserve(Options.ChunkSize, 0);
    while (SkipLeft > 0) {
      const std::size_t Want = SkipLeft < Scratch.Capacity() ? static_cast<std::size_t>(SkipLeft) : Scratch.Capacity();
      char* P = Scratch.Data();
      const std::size_t Got = Source.Read(P, Want);
      if (Got == 0) {
        Ended = true;
        break;
      }
      if (Observer != nullptr) Observer->OnContent(P, Got);
      Follower.Add(P, Got);
      SkipLeft -= Got;
      Bytes += Got;
    }
    // What follows the prefix is parsed as a line of its own.
    Follower.EndLine();
    SkippedLines = Follower.GetLines();
    SkipLeft = 0;
  }

  ContentSource& Source;
  const PipelineOptions& Options;
  bool InOrder;           // the parser needs the lines in order: follow every chunk cut
  LineFollower Follower;  // the parser as it stands after what has been cut so far
  std::uint64_t SkipLeft;
  ContentObserver* Observer;

  std::string Carry;  // the partial line after the last chunk
  bool Ended = false;
  // The block being cut in place, from HeldAt (a line's start) to HeldEnd.
  std::shared_ptr<LentHold> Held;
  char* HeldAt = nullptr;
  char* HeldEnd = nullptr;

  std::uint64_t Bytes = 0;
  std::uint64_t Parsed = 0;
  std::uint64_t SkippedLines = 0;
};

// Record I of chunk C as the sink gets it, its details (when kept) unpacked into D.
void UnpackRecord(const Chunk& C, std::size_t I, ParsedRecord& R, RecordDetails& D) {
  const PackedRecord& P = C.Records[I];
  R.Status = P.Status;
  R.URL = C.Data + P.URLOffset;
  R.URLLength = P.URLLength;
  if (P.QueryLength >= 0) {
    R.Query = C.Data + P.QueryOffset;
    R.QueryLength = P.QueryLength;
  } else {
    R.Query = nullptr;
    R.QueryLength = 0;
  }
  R.Time = nullptr;
  R.TimeLength = 0;
  R.Details = nullptr;
  if (!C.Details.empty()) {
    Unpack(C.Details[I], C.Data, &D);
    R.Details = &D;
  }
}

// Hands the records of chunk C to Counter as worker Worker: every record, or with a gate those
// whose RecordSections are not 0, in blocks of records new for the same sections.
void CountChunk(const Chunk& C, bool Gated, int Worker, ChunkCounter& Counter, RecordBlock& B) {
  const std::size_t N = C.Records.size();
  std::size_t Next = 0;
  while (Next < N) {
    std::size_t Count = 0;
    std::uint64_t Sections = ~std::uint64_t{0};
    for (; Next < N && Count < kRecordBlock; Next++) {
      if (Gated) {
        const std::uint64_t To = C.RecordSections[Next];
        if (To == 0) continue;
        if (Count == 0) {
          Sections = To;
        } else if (To != Sections) {
          break;
        }
      }
      UnpackRecord(C, Next, B.Records[Count], B.Details[Count]);
      Count++;
    }
    if (Count > 0) Counter.CountRecords(Worker, C.Seq, B.Records, Count, Sections);
  }
}

// Hands one parsed chunk to the sink and adds it to the totals.
class Deliverer {
 public:
  Deliverer(RecordSink& S, ReadStats* St, std::size_t Samples) : Sink(S), Stats(St), MaxSamples(Samples) {}

  // Gate: the chunk's lines start at line FirstLine of the content, and records go on only for
  // the sections the gate names, a block per run of records with the same sections.  Counted:
  // a ChunkCounter counts the chunk later, so keep each record's sections in it.
  void Deliver(Chunk& C, std::uint64_t SkippedLines, std::uint64_t BytesSoFar, const LineGate* Gate = nullptr,
               std::uint64_t FirstLine = 0, bool Counted = false) {
    const std::size_t N = C.Records.size();
    std::uint64_t Handed = 0;
    const bool Wanted = Sink.WantsRecords();
    if (Gate != nullptr && Counted) C.RecordSections.resize(N);
    if (!Wanted && Gate == nullptr) Handed = N + C.Counted;
    std::size_t Next = Wanted || Gate != nullptr ? 0 : N;  // the next record to look at
    while (Next < N) {
      std::size_t Count = 0;
      for (; Next < N && Count < kBlock; Next++) {
        const PackedRecord& P = C.Records[Next];
        if (Gate != nullptr) {
          const std::uint64_t To = Gate->GetSections(FirstLine + P.Line);
          if (Counted) C.RecordSections[Next] = To;
          if (To == 0) continue;
          if (!Wanted) {
            Count++;
            continue;
          }
          if (To != Sections) {
            if (Count > 0) break;
            Sink.OnSections(To);
            Sections = To;
          }
        }
        // The chunk was parsed on another core: fetch the URL of every record of the block, so
        // that a plug-in asking for them does not wait on memory.
        __builtin_prefetch(C.Data + P.URLOffset);
        UnpackRecord(C, Next, Block[Count], Details[Count]);
        Count++;
      }
      if (Count > 0 && Wanted) Sink.OnRecords(Block, Count);
      Handed += Count;
    }
    std::uint64_t Malformed = C.Malformed;
    if (Gate != nullptr) {
      Malformed = 0;
      for (std::uint32_t L : C.MalformedAt) Malformed += Gate->GetSections(FirstLine + L) != 0 ? 1 : 0;
    }
    for (const ChunkSample& S : C.Samples) {
      if (Stats->Samples.size() >= MaxSamples) break;
      if (Gate != nullptr && Gate->GetSections(FirstLine + S.LineInChunk) == 0) continue;
      Stats->Samples.push_back(MalformedLine{SkippedLines + Stats->Lines + S.LineInChunk + 1, S.Reason});
    }
    if (C.TimesRead) {
      if (C.HasFirstTime) NoteTime(C.FirstTimeRead);
      if (C.HasLastTime) NoteTime(C.LastTimeRead);
    } else {
      NoteTime(C.Data + C.FirstTime, C.FirstTimeLength);
      NoteTime(C.Data + C.LastTime, C.LastTimeLength);
    }
    Stats->Lines += C.Lines;
    Stats->Records += Handed;
    Stats->RecordsSeen += C.Records.size() + C.Counted;
    Stats->Blank += C.Blank;
    Stats->Directives += C.Directives;
    Stats->NotRequests += C.NotRequests;
    Stats->Malformed += Malformed;
    Stats->MalformedSeen += C.Malformed;
    Sink.OnProgress(BytesSoFar, SkippedLines + Stats->Lines);
  }

 private:
  void NoteTime(const char* Text, std::uint32_t Length) {
    std::int64_t T;
    if (Length == 0 || !ParseLogTime(Text, static_cast<int>(Length), &T)) return;
    NoteTime(T);
  }
  void NoteTime(std::int64_t T) {
    if (!Stats->HasTime || T < Stats->EarliestTime) Stats->EarliestTime = T;
    if (!Stats->HasTime || T > Stats->LatestTime) Stats->LatestTime = T;
    Stats->HasTime = true;
  }

  static constexpr std::size_t kBlock = kRecordBlock;

  RecordSink& Sink;
  ReadStats* Stats;
  std::size_t MaxSamples;
  ParsedRecord Block[kBlock];
  RecordDetails Details[kBlock];
  std::uint64_t Sections = 0;  // last named to the sink
};

// With a gate, parsed chunks wait here until the gate has decided all their lines, then go to
// the deliverer in order; Release(Chunk*) gives a delivered chunk back.
class GatedDelivery {
 public:
  // Counted: the chunks are counted by a ChunkCounter after their delivery.
  GatedDelivery(LineGate& G, Deliverer& D, bool C = false) : Gate(G), Deliver(D), Counted(C) {}

  template <typename ReleaseFn>
  void Add(Chunk* C, std::uint64_t SkippedLines, ReleaseFn Release) {
    Gate.AddLines(C->LineHashes.data(), C->LineLengths.data(), C->LineHashes.size(), C->Terminated,
                  C->DirectiveAt.data(), C->DirectiveAt.size());
    Held.push_back(Entry{C, Lines});
    Lines += C->Lines;
    Flush(SkippedLines, Release);
    // A chunk of the ledger longer than the pipeline holds (content with no boundary line for
    // more than a pipeline chunk) ends here, so that chunk buffers keep flowing.
    if (Held.size() >= 2) {
      Gate.Cut();
      Flush(SkippedLines, Release);
    }
  }

  template <typename ReleaseFn>
  void Finish(bool Failed, std::uint64_t SkippedLines, ReleaseFn Release) {
    Gate.Finish(Failed);
    Flush(SkippedLines, Release);
  }

 private:
  struct Entry {
    Chunk* C;
    std::uint64_t FirstLine;
  };

  template <typename ReleaseFn>
  void Flush(std::uint64_t SkippedLines, ReleaseFn Release) {
    while (!Held.empty() && Gate.GetDecided() >= Held.front().FirstLine + Held.front().C->Lines) {
      const Entry E = Held.front();
      Held.pop_front();
      Delivered += E.C->Length;
      Deliver.Deliver(*E.C, SkippedLines, Delivered, &Gate, E.FirstLine, Counted);
      Gate.Release(E.FirstLine + E.C->Lines);
      Release(E.C);
    }
  }

  LineGate& Gate;
  Deliverer& Deliver;
  bool Counted;
  std::deque<Entry> Held;
  std::uint64_t Lines = 0;
  std::uint64_t Delivered = 0;
};

bool Finish(ContentSource& Source, const Producer& P, ReadStats* Stats, std::string* Error) {
  Stats->Bytes = P.GetBytes();
  Stats->ParsedBytes = P.GetParsed();
  Stats->SkippedLines = P.GetSkippedLines();
  std::string Why;
  if (Source.GetError(&Why)) {
    if (Error != nullptr) *Error = Why;
    return false;
  }
  return true;
}

bool RunSerial(ContentSource& Source, const PipelineOptions& Options, const LineParser& Parser, std::uint64_t Skip,
               ContentObserver* Observer, RecordSink& Sink, ReadStats* Stats, std::string* Error) {
  Producer P(Source, Options, Parser, Skip, Observer);
  Deliverer D(Sink, Stats, Options.MaxSamples);
  // A counter, if any, counts every chunk here as worker 0.
  ChunkCounter* Counter = Options.Counter;
  std::unique_ptr<RecordBlock> Block(Counter != nullptr ? new RecordBlock : nullptr);
  std::uint64_t Seq = Options.FirstStretch;
  if (Options.Gate != nullptr) {
    GatedDelivery G(*Options.Gate, D, Counter != nullptr);
    std::vector<std::unique_ptr<Chunk>> Spare;
    std::vector<std::unique_ptr<Chunk>> Busy;
    auto Release = [&](Chunk* Done) {
      if (Counter != nullptr) CountChunk(*Done, true, 0, *Counter, *Block);
      Done->GiveBackLent();
      for (auto It = Busy.begin(); It != Busy.end(); ++It) {
        if (It->get() != Done) continue;
        Spare.push_back(std::move(*It));
        Busy.erase(It);
        return;
      }
    };
    for (;;) {
      std::unique_ptr<Chunk> C;
      if (Spare.empty()) {
        C = std::make_unique<Chunk>();
      } else {
        C = std::move(Spare.back());
        Spare.pop_back();
      }
      P.Next(*C);
      if (C->Last) break;
      C->Seq = Seq++;
      Stats->Stretches++;
      ParseChunk(*C, Options.MaxSamples, Options.KeepDetails, Options.DetailFields, true, Options.MaxLineLength);
      Busy.push_back(std::move(C));
      G.Add(Busy.back().get(), P.GetSkippedLines(), Release);
    }
    std::string Why;
    G.Finish(Source.GetError(&Why), P.GetSkippedLines(), Release);
    return Finish(Source, P, Stats, Error);
  }
  Chunk C;
  for (;;) {
    P.Next(C);
    if (C.Last) break;
    C.Seq = Seq++;
    Stats->Stretches++;
    ParseChunk(C, Options.MaxSamples, Options.KeepDetails, Options.DetailFields, false, Options.MaxLineLength);
    if (Counter != nullptr) CountChunk(C, false, 0, *Counter, *Block);
    D.Deliver(C, P.GetSkippedLines(), P.GetBytes());
  }
  return Finish(Source, P, Stats, Error);
}

// One input of a ParallelRun, as a reader took it: how its chunks are cut, those waiting for a
// worker and for their delivery, and once its last is cut, what the cutting counted.
struct InputRun {
  std::size_t Index = 0;
  PipelineInput In;
  bool Positional = false;
  bool OwnBuffers = false;  // positional chunks counted as parsed: read into their worker's buffer
  std::uint64_t Size = 0;   // of a positional source
  std::uint64_t Bytes = 0, Parsed = 0, SkippedLines = 0;
  std::uint64_t Cut = 0;  // chunks cut
  // Guarded by the run's lock:
  std::deque<Chunk*> Jobs;       // cut, waiting for a worker
  std::deque<Chunk*> InOrder;    // cut, waiting to be delivered, in content order
  std::size_t InFlight = 0;      // cut and not yet given back
  std::size_t Holding = 0;       // of those, the ones that still hold their bytes
  bool CutAll = false;           // the end-of-input marker is cut
  std::condition_variable Room;  // a chunk of this input was given back
};

// Reader threads cut chunks, workers parse them, and the calling thread delivers them input after
// input, each input's in the order they were cut.  A reader goes on to the next input once the
// last chunk of one is cut; with several readers (PipelineOptions::Lanes) as many inputs are cut
// at once.  A worker never takes a chunk of an input before the one of its last chunk, so the
// stretches a worker counts grow, and while the earliest input still has chunks to come, enough
// workers stay able to take them.  The chunks in flight of each input are bounded, which bounds
// memory.
class ParallelRun {
 public:
  ParallelRun(PipelineInputs& I, const PipelineOptions& O)
      : Inputs(I),
        Options(O),
        Gated(O.Gate != nullptr),
        Lanes(O.Gate == nullptr ? std::max<std::size_t>(O.Lanes, 1) : 1),
        At(static_cast<std::size_t>(O.Threads), 0),
        // Workers kept for the earliest input while it has chunks to come: a worker parses about a
        // quarter of what an inflate thread gives.
        Reserve(Lanes > 1 ? std::max<std::size_t>(1, static_cast<std::size_t>(O.Threads) / 4) : 0),
        ReadersLeft(Lanes) {
    for (int i = 0; i < O.Threads; i++) Sleepers.emplace_back(new Sleeper);
  }

  void Run() {
    // Named threads make profiles and debugger sessions readable.
    std::vector<std::thread> Readers, Workers;
    try {
      for (std::size_t i = 0; i < Lanes; i++) {
        Readers.emplace_back([this] {
          pthread_setname_np(pthread_self(), "logreport-read");
          ReadLoop();
        });
      }
      for (int i = 0; i < Options.Threads; i++) {
        Workers.emplace_back([this, i] {
          pthread_setname_np(pthread_self(), "logreport-parse");
          WorkLoop(i);
        });
      }
      Consume();
    } catch (...) {
      Stop(Readers, Workers);
      throw;
    }
    Stop(Readers, Workers);
    if (ReadFailed != nullptr) std::rethrow_exception(ReadFailed);
  }

 private:
  void Stop(std::vector<std::thread>& Readers, std::vector<std::thread>& Workers) {
    {
      std::lock_guard<std::mutex> L(Lock);
      Stopping = true;
      for (const auto& R : Runs) R->Room.notify_all();
      WakeAll();
    }
    for (std::thread& R : Readers) R.join();
    for (std::thread& W : Workers) W.join();
  }

  // Without a gate every record counts, and a sink that wants none leaves them all to the
  // counter: the workers count them as they parse them.
  bool CountWhileParsing(const InputRun& R) const {
    return Options.Counter != nullptr && !Gated && !R.In.Sink->WantsRecords();
  }

  // Gives a delivered chunk back to the readers.
  void Recycle(Chunk* C) {
    C->GiveBackLent();
    InputRun& R = *C->Input;
    {
      std::lock_guard<std::mutex> L(Lock);
      R.InFlight--;
      if (C->Holds) R.Holding--;
      C->Holds = false;
      Free.push_back(C);
    }
    R.Room.notify_one();
  }

  // The input's figures as it would have ended alone, then its end told.
  void EndInput(InputRun& R, std::uint64_t Delivered) {
    ReadStats* Stats = R.In.Stats;
    // Line numbers of samples were counted without the skipped prefix; add it now.
    for (MalformedLine& M : Stats->Samples) M.Line += R.SkippedLines;
    Stats->Bytes = R.Bytes;
    Stats->ParsedBytes = R.Parsed;
    Stats->SkippedLines = R.SkippedLines;
    Stats->Stretches = R.Cut;
    if (R.Positional) Stats->Bytes = Stats->ParsedBytes = Delivered;
    std::string Why;
    const bool Failed = R.In.Source != nullptr && R.In.Source->GetError(&Why);
    Inputs.Done(R.Index, !Failed, Why);
    // Its chunks delivered may still be counted (a gate and a counter): it stays until the end.
    std::lock_guard<std::mutex> L(Lock);
    Ended.push_back(std::move(Runs.front()));
    Runs.pop_front();
  }

  // The next chunk of the earliest input, once it is parsed (or is the input's end); null when
  // no reader is left to cut one.
  Chunk* NextToDeliver() {
    std::unique_lock<std::mutex> L(Lock);
    FrontReady.wait(L, [this] {
      if (Runs.empty()) return ReadersLeft == 0;
      const std::deque<Chunk*>& Q = Runs.front()->InOrder;
      if (Q.empty()) return ReadersLeft == 0;
      return Q.front()->Parsed || Q.front()->Last;
    });
    if (Runs.empty() || Runs.front()->InOrder.empty()) return nullptr;
    Chunk* C = Runs.front()->InOrder.front();
    Runs.front()->InOrder.pop_front();
    return C;
  }

  void Consume() {
    // With a gate, a delivered chunk is counted by a worker, which then frees it.
    auto Release = [this](Chunk* Done) {
      if (Options.Counter == nullptr) {
        Recycle(Done);
        return;
      }
      std::lock_guard<std::mutex> L(Lock);
      CountJobs.push_back(Done);
      WakeOne(nullptr);
    };
    InputRun* Current = nullptr;
    std::unique_ptr<Deliverer> Deliver;
    std::unique_ptr<GatedDelivery> Gate;
    std::uint64_t Delivered = 0;
    for (;;) {
      Chunk* C = NextToDeliver();
      if (C == nullptr) break;
      InputRun& R = *C->Input;
      if (&R != Current) {
        Current = &R;
        Delivered = 0;
        Deliver.reset(new Deliverer(*R.In.Sink, R.In.Stats, Options.MaxSamples));
        if (Gated) Gate.reset(new GatedDelivery(*Options.Gate, *Deliver, Options.Counter != nullptr));
        Inputs.Begin(R.Index);
      }
      if (C->Last) {
        Recycle(C);
        if (Gate != nullptr) {
          std::string Why;
          Gate->Finish(R.In.Source != nullptr && R.In.Source->GetError(&Why), 0, Release);
        }
        Gate.reset();
        Deliver.reset();
        Current = nullptr;
        EndInput(R, Delivered);
        continue;
      }
      Delivered += C->Length;
      if (Gate != nullptr) {
        Gate->Add(C, 0, Release);
        continue;
      }
      Deliver->Deliver(*C, 0, Delivered);
      Recycle(C);
    }
  }

  // A chunk to fill for R, once fewer than Most of R's are in flight and fewer than Held hold
  // their bytes; null when stopping.
  Chunk* TakeFree(InputRun& R, std::size_t Most, std::size_t Held) {
    std::unique_lock<std::mutex> L(Lock);
    R.Room.wait(L, [this, &R, Most, Held] { return Stopping || (R.InFlight < Most && R.Holding < Held); });
    if (Stopping) return nullptr;
    R.InFlight++;
    R.Holding++;
    if (Free.empty()) {
      Storage.push_back(std::make_unique<Chunk>());
      return Storage.back().get();
    }
    Chunk* C = Free.back();
    Free.pop_back();
    return C;
  }

  void ReadLoop() {
    try {
      for (;;) {
        InputRun* R = nullptr;
        bool Alone = false;
        {
          // Inputs are taken one at a time, in their order; one to be read alone once the others
          // are cut, and none while it is cut.
          std::unique_lock<std::mutex> T(TakeLock);
          TakeReady.wait(T, [this] { return !AloneCut; });
          if (NoMore) break;
          if (Lanes > 1 && Inputs.Alone(Taken)) {
            Alone = true;
            AloneCut = true;
            TakeReady.wait(T, [this] { return Cutting == 0; });
          }
          PipelineInput In;
          if (!Inputs.Next(&In)) {
            NoMore = true;
            AloneCut = false;
            TakeReady.notify_all();
            break;
          }
          std::unique_ptr<InputRun> Made(new InputRun);
          R = Made.get();
          R->Index = Taken++;
          R->In = In;
          *In.Stats = ReadStats();
          Cutting++;
          std::lock_guard<std::mutex> L(Lock);
          Runs.push_back(std::move(Made));
        }
        const bool Went = ReadInput(*R);
        {
          std::lock_guard<std::mutex> T(TakeLock);
          Cutting--;
          if (Alone) AloneCut = false;
        }
        TakeReady.notify_all();
        if (!Went) break;
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> T(TakeLock);
        if (ReadFailed == nullptr) ReadFailed = std::current_exception();
        NoMore = true;
        AloneCut = false;
      }
      TakeReady.notify_all();
    }
    // The caller may wait for a reader that is gone, and workers with nothing left to parse may
    // end (see WorkLoop).
    std::lock_guard<std::mutex> L(Lock);
    ReadersLeft--;
    FrontReady.notify_all();
    WakeAll();
  }

  // Cuts input R into chunks, the last of them the end-of-input marker; false when stopping.
  bool ReadInput(InputRun& R) {
    std::unique_ptr<Producer> Prod;
    ContentSource* Source = R.In.Source;
    if (Source != nullptr) {
      // Reading is the one serial step left when nothing needs the bytes in order: let every
      // worker read its own chunk (a parser that needs its lines in order reads in one place).
      R.Positional = R.In.Skip == 0 && R.In.Observer == nullptr && !R.In.Parser.NeedsLinesInOrder() &&
                     Source->GetSize(&R.Size);
      // A worker that reads its own chunk and counts it as it parses needs none of its bytes
      // afterwards: it reads into a buffer of its own, and the chunk waits for its delivery
      // without any.
      R.OwnBuffers = R.Positional && CountWhileParsing(R);
      if (!R.Positional) Prod.reset(new Producer(*Source, Options, R.In.Parser, R.In.Skip, R.In.Observer));
    }
    const bool Direct = Source != nullptr && CountWhileParsing(R);
    // Enough chunks to keep every worker busy while the reader fills one and the caller
    // delivers another; buffers are reused, so this also bounds the memory held.  Chunks without
    // bytes cost little, so the workers may run far ahead of a caller that waits for a core.
    // Chunks that hold bytes are bounded to that; chunks that no longer do (read into their
    // worker's own buffer, or counted as parsed and their bytes given back) cost little, so the
    // workers may run far ahead of a caller that waits for a core, or for an input before.
    const std::size_t Held = static_cast<std::size_t>(Options.Threads) + 4;
    const std::size_t Most = R.OwnBuffers || Direct ? Held * 16 : Held;
    // With several inputs cut at once their stretches are numbered apart, each input's after the
    // ones before it.
    const std::uint64_t Base = Options.FirstStretch + (Lanes > 1 ? static_cast<std::uint64_t>(R.Index) << 32 : 0);
    std::uint64_t NextStart = 0;
    for (;;) {
      Chunk* C = TakeFree(R, Most, Held);
      if (C == nullptr) return false;
      // Counted as holding its bytes until they are given back (TakeFree counted it so).
      C->Holds = true;
      if (Source == nullptr) {
        C->GiveBackLent();
        C->ResetResults();
        C->Positional = false;
        C->Last = true;
      } else if (R.Positional) {
        C->GiveBackLent();
        C->ResetResults();
        C->Positional = true;
        C->Parser = R.In.Parser;
        C->Start = NextStart;
        C->End = std::min<std::uint64_t>(NextStart + Options.ChunkSize, R.Size);
        C->Last = C->Start >= R.Size;
        NextStart = C->End;
      } else {
        C->Positional = false;
        Prod->Next(*C);
      }
      C->Input = &R;
      C->Direct = Direct;
      C->OwnBuffer = R.OwnBuffers;
      if (!C->Last) {
        C->Seq = Lanes > 1 ? Base + R.Cut : Options.FirstStretch + Cut++;
        R.Cut++;
      } else if (Prod != nullptr) {
        R.Bytes = Prod->GetBytes();
        R.Parsed = Prod->GetParsed();
        R.SkippedLines = Prod->GetSkippedLines();
        // The block it may still hold goes back to the source before the caller may let it go.
        Prod.reset();
      }
      std::lock_guard<std::mutex> L(Lock);
      R.InOrder.push_back(C);
      if (!C->Last) {
        R.Jobs.push_back(C);
        WakeOne(&R);
        continue;
      }
      R.CutAll = true;
      if (R.InOrder.size() == 1 && Runs.front().get() == &R) FrontReady.notify_one();
      // Workers held back for this input may take later ones now, and with nothing left to cut
      // an idle one may end.
      if (R.Jobs.empty()) WakeAll();
      return true;
    }
  }

  // Whether worker W may take a chunk of R now: not of an input before its last chunk's, and
  // not of one after the earliest input with chunks to come while too few workers are left able
  // to take those (Able of them now).  Guarded by Lock.
  bool MayTake(std::size_t W, const InputRun& R, const InputRun* Earliest, std::size_t Able) const {
    if (R.Index < At[W]) return false;
    return Earliest == nullptr || R.Index <= Earliest->Index || At[W] > Earliest->Index || Able > Reserve;
  }

  // The earliest input with chunks still to be taken, and how many workers may still take them.
  // Guarded by Lock.
  const InputRun* EarliestOpen(std::size_t* Able) const {
    *Able = 0;
    for (const auto& R : Runs) {
      if (R->CutAll && R->Jobs.empty()) continue;
      for (std::size_t A : At) *Able += A <= R->Index ? 1 : 0;
      return R.get();
    }
    return nullptr;
  }

  // Wakes one sleeping worker that may take a chunk of R (any for a delivered chunk to count,
  // R null); the others sleep on.  Guarded by Lock.
  void WakeOne(const InputRun* R) {
    std::size_t Able = 0;
    const InputRun* Earliest = R != nullptr ? EarliestOpen(&Able) : nullptr;
    for (std::size_t W = 0; W < Sleepers.size(); W++) {
      if (!Sleepers[W]->Sleeping || (R != nullptr && !MayTake(W, *R, Earliest, Able))) continue;
      Sleepers[W]->Sleeping = false;
      Sleepers[W]->Wake.notify_one();
      return;
    }
  }

  // Wakes every sleeping worker.  Guarded by Lock.
  void WakeAll() {
    for (const auto& S : Sleepers) {
      if (!S->Sleeping) continue;
      S->Sleeping = false;
      S->Wake.notify_one();
    }
  }

  // A chunk for worker Worker to parse, or null when there is none it may take now.  Guarded by
  // Lock.
  Chunk* PickJob(std::size_t Worker) {
    std::size_t Able = 0;
    const InputRun* Earliest = EarliestOpen(&Able);
    for (const auto& R : Runs) {
      if (R->Jobs.empty() || !MayTake(Worker, *R, Earliest, Able)) continue;
      Chunk* C = R->Jobs.front();
      R->Jobs.pop_front();
      At[Worker] = R->Index;
      // Its input's last chunk taken, the workers held back for it may take later inputs' now.
      if (R->CutAll && R->Jobs.empty() && R.get() == Earliest && Lanes > 1) WakeAll();
      return C;
    }
    return nullptr;
  }

  // No chunk will be cut any more, none waits for a worker, and none will be counted after its
  // delivery.  Guarded by Lock.
  bool Idle() const {
    if (ReadersLeft > 0 || (Gated && Options.Counter != nullptr)) return false;
    for (const auto& R : Runs) {
      if (!R->Jobs.empty()) return false;
    }
    return true;
  }

  void WorkLoop(int Worker) {
    std::unique_ptr<RecordBlock> Block(Options.Counter != nullptr ? new RecordBlock : nullptr);
    ByteBuffer Own;  // the bytes of the chunks this worker reads into a buffer of its own
    const std::size_t Me = static_cast<std::size_t>(Worker);
    for (;;) {
      Chunk* C = nullptr;
      bool Count = false;
      {
        std::unique_lock<std::mutex> L(Lock);
        for (;;) {
          if (!CountJobs.empty()) {
            // Delivered chunks first: they hold buffers the readers wait for.
            C = CountJobs.front();
            CountJobs.pop_front();
            Count = true;
            break;
          }
          C = PickJob(Me);
          if (C != nullptr) break;
          // Once every chunk is cut and taken, a worker that has no count of delivered chunks
          // to wait for ends at once, so that the run's end does not wait for idle workers to
          // wake.
          if (Stopping || Idle()) return;
          // Woken by a reader for a chunk it may take, or to look again.
          Sleepers[Me]->Sleeping = true;
          Sleepers[Me]->Wake.wait(L);
          Sleepers[Me]->Sleeping = false;
        }
      }
      if (Count) {
        CountChunk(*C, true, Worker, *Options.Counter, *Block);
        Recycle(C);
        continue;
      }
      if (C->Positional) {
        FillPositional(*C, C->OwnBuffer ? Own : C->Buffer, *C->Input->In.Source, C->Input->Size, Options.MaxLineLength);
      }
      const DirectCount Direct{Options.Counter, Worker, Block.get()};
      ParseChunk(*C, Options.MaxSamples, Options.KeepDetails, Options.DetailFields, Gated, Options.MaxLineLength,
                 C->Direct ? &Direct : nullptr);
      bool Released = false;
      if (C->OwnBuffer) {
        ReadTimes(*C);
        Released = true;
      } else if (C->Direct && C->Lent != nullptr) {
        // Counted as parsed, the chunk needs none of its bytes any more: the block they lie in
        // goes back to its input at once, for the inflate to fill again.  (A chunk copied into a
        // buffer of its own keeps it until it is delivered, which bounds those buffers.)
        ReadTimes(*C);
        C->GiveBackLent();
        Released = true;
      }
      // Without a gate every record counts: the worker counts what it parsed.
      if (Options.Counter != nullptr && !Gated && !C->Direct) CountChunk(*C, false, Worker, *Options.Counter, *Block);
      bool Front = false;
      InputRun& R = *C->Input;
      {
        std::lock_guard<std::mutex> L(Lock);
        if (Released && C->Holds) {
          C->Holds = false;
          R.Holding--;
          R.Room.notify_one();
        }
        C->Parsed = true;
        // The caller waits only for the chunk at the front; it looks at the next one itself.
        const std::deque<Chunk*>& Q = Runs.front()->InOrder;
        Front = !Q.empty() && Q.front() == C;
      }
      if (Front) FrontReady.notify_one();
    }
  }

  // The first and last record times of C, read while its bytes are there: the bytes go with the
  // worker's next chunk, or back to their source.
  static void ReadTimes(Chunk& C) {
    C.TimesRead = true;
    C.HasFirstTime = C.FirstTimeLength > 0 &&
                     ParseLogTime(C.Data + C.FirstTime, static_cast<int>(C.FirstTimeLength), &C.FirstTimeRead);
    C.HasLastTime = C.LastTimeLength > 0 &&
                    ParseLogTime(C.Data + C.LastTime, static_cast<int>(C.LastTimeLength), &C.LastTimeRead);
    C.Data = nullptr;
  }

  PipelineInputs& Inputs;
  const PipelineOptions& Options;
  const bool Gated;
  const std::size_t Lanes;        // readers, each cutting an input of its own
  std::vector<std::size_t> At;    // per worker: the input of the last chunk it took; guarded by Lock
  const std::size_t Reserve;      // workers kept able to take the earliest input's chunks
  std::exception_ptr ReadFailed;  // what a reader threw, for the caller once the threads are done

  std::mutex TakeLock;                // taking the next input
  std::condition_variable TakeReady;  // an input is cut, or one to be read alone is
  std::size_t Taken = 0;              // inputs taken; guarded by TakeLock
  bool NoMore = false;                // no input left to take; guarded by TakeLock
  std::size_t Cutting = 0;            // inputs being cut; guarded by TakeLock
  bool AloneCut = false;              // an input to be read alone is taken or waited for; guarded by TakeLock
  std::uint64_t Cut = 0;              // chunks cut, for their stretch numbers with one reader

  std::mutex Lock;
  // A worker waiting for a chunk it may take: each sleeps on a variable of its own, so that a
  // reader wakes one that may take the chunk it cut.
  struct Sleeper {
    std::condition_variable Wake;
    bool Sleeping = false;
  };
  std::vector<std::unique_ptr<Sleeper>> Sleepers;
  std::condition_variable FrontReady;            // the chunk at the front of the earliest input may be ready
  std::vector<std::unique_ptr<Chunk>> Storage;   // every chunk made
  std::vector<Chunk*> Free;                      // ready to be filled
  std::deque<Chunk*> CountJobs;                  // delivered, waiting for a worker to count them (a gate and a counter)
  std::deque<std::unique_ptr<InputRun>> Runs;    // taken and not yet done, in their order
  std::vector<std::unique_ptr<InputRun>> Ended;  // done
  std::size_t ReadersLeft;
  bool Stopping = false;
};

// The one input of RunPipeline, for a ParallelRun.
class OneInput : public PipelineInputs {
 public:
  explicit OneInput(const PipelineInput& I) : In(I) {}
  bool Next(PipelineInput* Out) override {
    if (Taken) return false;
    Taken = true;
    *Out = In;
    return true;
  }
  void Done(std::size_t, bool Good, const std::string& Why) override {
    Ok = Good;
    Error = Why;
  }
  bool Ok = false;
  std::string Error;

 private:
  PipelineInput In;
  bool Taken = false;
};

}  // namespace

bool RunPipeline(ContentSource& Source, const PipelineOptions& Options, const LineParser& Parser, std::uint64_t Skip,
                 ContentObserver* Observer, RecordSink& Sink, ReadStats* Stats, std::string* Error) {
  *Stats = ReadStats();
  if (Options.Threads <= 1) return RunSerial(Source, Options, Parser, Skip, Observer, Sink, Stats, Error);
  PipelineInput In;
  In.Source = &Source;
  In.Parser = Parser;
  In.Skip = Skip;
  In.Observer = Observer;
  In.Sink = &Sink;
  In.Stats = Stats;
  OneInput One(In);
  ParallelRun(One, Options).Run();
  if (!One.Ok && Error != nullptr) *Error = One.Error;
  return One.Ok;
}

void RunPipelines(PipelineInputs& Inputs, const PipelineOptions& Options) {
  if (Options.Threads > 1) {
    ParallelRun(Inputs, Options).Run();
    return;
  }
  PipelineOptions Each = Options;
  PipelineInput In;
  for (std::size_t Index = 0; Inputs.Next(&In); Index++) {
    *In.Stats = ReadStats();
    Inputs.Begin(Index);
    bool Ok = true;
    std::string Error;
    if (In.Source != nullptr) {
      Ok = RunSerial(*In.Source, Each, In.Parser, In.Skip, In.Observer, *In.Sink, In.Stats, &Error);
    }
    Each.FirstStretch += In.Stats->Stretches;
    Inputs.Done(Index, Ok, Error);
    In = PipelineInput();
  }
}

// The whole reading pipeline over a buffer, on one thread and on two, with small chunks and
// short reads so that chunk boundaries fall everywhere.  Whatever the cutting, the records,
// counts and samples must be those of parsing the buffer line by line with one parser.
//
// The same content cut into three inputs of one run must give each input the figures of its
// own parse, one input at a time and side by side.
//
// Input: byte 0 picks the format (bits 0-1), query stripping (bit 2), a source that ends on
// an error (bit 3) and the size of the source's reads (bits 4-7); byte 1 the number of lines
// skipped as already counted; byte 2 the chunk size (bits 0-6) and whether the records carry
// their details (bit 7); the rest is the content.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "LineParser.h"
#include "LogFormat.h"
#include "LogTime.h"
#include "Pipeline.h"

namespace {

using FuzzSupport::SpanInside;

struct Record {
  int Status;
  std::string URL;
  bool HasQuery;
  std::string Query;
  std::string Details;  // DetailsOf the record
  bool operator==(const Record& O) const {
    return Status == O.Status && URL == O.URL && HasQuery == O.HasQuery && Query == O.Query && Details == O.Details;
  }
};

// A record's details as text ("-" for none): each span (absent, or its bytes), the time and
// the size.
std::string DetailsOf(const ParsedRecord& R) {
  if (R.Details == nullptr) return "-";
  const RecordDetails& D = *R.Details;
  std::string S;
  for (const TextSpan* T : {&D.Method, &D.Referrer, &D.UserAgent, &D.VirtualHost, &D.Client}) {
    FUZZ_CHECK(T->N >= 0 && (T->P != nullptr || T->N == 0));
    S += T->P != nullptr ? "[" + std::string(T->P, static_cast<std::size_t>(T->N)) + "]" : "-";
  }
  S += D.HasTime ? std::to_string(D.Time) : "-";
  S += D.HasSize ? "/" + std::to_string(D.Size) : "/-";
  return S;
}

Record RecordOf(const ParsedRecord& R) {
  return Record{R.Status, std::string(R.URL, static_cast<std::size_t>(R.URLLength)), R.Query != nullptr,
                R.Query != nullptr ? std::string(R.Query, static_cast<std::size_t>(R.QueryLength)) : std::string(),
                DetailsOf(R)};
}

struct Sample {
  std::uint64_t Line;
  std::string Reason;
  bool operator==(const Sample& O) const { return Line == O.Line && Reason == O.Reason; }
};

// What parsing the content line by line gives.
struct Expected {
  std::vector<Record> Records;
  std::uint64_t Lines = 0, Blank = 0, Directives = 0, Malformed = 0, NotRequests = 0;
  std::vector<Sample> Samples;
  bool HasTime = false;
  std::int64_t Earliest = 0, Latest = 0;
};

class BufferSource : public ContentSource, public BlockLender {
 public:
  BufferSource(const char* D, std::size_t N, std::size_t P, bool Fail) : Data(D), Size(N), Piece(P), FailAtEnd(Fail) {}
  ~BufferSource() override { FUZZ_CHECK(Lent.empty()); }

  // Lends its bytes in blocks of Piece (or 64) bytes, each a copy with Room bytes before it,
  // as an inflate ring does; every third loan is refused, so that Read gives those bytes.
  void LendWithRoom(std::size_t R) {
    Lending = true;
    Room = R;
  }
  bool Borrow(LentBlock* B) override {
    if (!Lending || ++Asked % 3 == 0) return false;
    *B = LentBlock();
    std::size_t N = std::min<std::size_t>(Size - At, Piece > 0 ? Piece : 64);
    if (N == 0) return true;
    std::unique_ptr<char[]> Copy(new char[Room + N]);
    std::memset(Copy.get(), '#', Room);
    std::memcpy(Copy.get() + Room, Data + At, N);
    At += N;
    B->Data = Copy.get() + Room;
    B->Length = N;
    B->Room = Room;
    B->Lender = this;
    B->Token = Copy.get();
    std::lock_guard<std::mutex> L(Lock);
    Lent.push_back(std::move(Copy));
    return true;
  }
  void GiveBack(void* Token) override {
    std::lock_guard<std::mutex> L(Lock);
    auto It = std::find_if(Lent.begin(), Lent.end(),
                           [Token](const std::unique_ptr<char[]>& P) { return P.get() == Token; });
    FUZZ_CHECK(It != Lent.end());
    Lent.erase(It);
  }

  std::size_t Read(char* Buffer, std::size_t Capacity) override {
    FUZZ_CHECK(Capacity > 0);
    std::size_t N = Size - At;
    if (N > Capacity) N = Capacity;
    if (Piece > 0 && N > Piece) N = Piece;
    if (N > 0) std::memcpy(Buffer, Data + At, N);
    At += N;
    return N;
  }
  bool GetError(std::string* Why) const override {
    if (!FailAtEnd) return false;
    *Why = "read error after the last byte";
    return true;
  }

 private:
  const char* Data;
  std::size_t Size;
  std::size_t Piece;  // 0: as much as asked for
  bool FailAtEnd;
  std::size_t At = 0;
  bool Lending = false;
  std::size_t Room = 0, Asked = 0;
  std::mutex Lock;
  std::vector<std::unique_ptr<char[]> > Lent;
};

class Collector : public ContentObserver, public RecordSink {
 public:
  void OnContent(const char* Data, std::size_t Length) override {
    FUZZ_CHECK(Length > 0);
    Seen.append(Data, Length);
  }
  void OnRecord(const ParsedRecord& R) override {
    FUZZ_CHECK(R.URLLength >= 0 && (R.URLLength == 0 || R.URL != nullptr));
    FUZZ_CHECK(R.Query != nullptr || R.QueryLength == 0);
    FUZZ_CHECK(R.QueryLength >= 0);
    Records.push_back(RecordOf(R));
  }
  // The pipeline hands records over in blocks: never an empty one, and each record as
  // OnRecord would take it, in order.
  void OnRecords(const ParsedRecord* R, std::size_t N) override {
    FUZZ_CHECK(N > 0 && R != nullptr);
    Blocks++;
    for (std::size_t i = 0; i < N; i++) OnRecord(R[i]);
  }
  void OnProgress(std::uint64_t BytesRead, std::uint64_t LinesRead) override {
    FUZZ_CHECK(BytesRead >= LastBytes && LinesRead >= LastLines);
    LastBytes = BytesRead;
    LastLines = LinesRead;
  }

  std::string Seen;
  std::vector<Record> Records;
  std::uint64_t Blocks = 0;  // OnRecords calls
  std::uint64_t LastBytes = 0, LastLines = 0;
};

// Records counted on the workers, per stretch: each stretch whole on one worker, each worker
// on one thread at a time, as partitions need.
class Counter : public ChunkCounter {
 public:
  void CountRecords(int Worker, std::uint64_t Stretch, const ParsedRecord* R, std::size_t N,
                    std::uint64_t Sections) override {
    FUZZ_CHECK(Worker >= 0 && Worker < kWorkers && N > 0 && N <= 256 && Sections != 0);
    FUZZ_CHECK(!Busy[Worker].exchange(true));
    std::vector<Record> Got;
    for (std::size_t i = 0; i < N; i++) {
      FUZZ_CHECK(R[i].Query != nullptr || R[i].QueryLength == 0);
      FUZZ_CHECK(R[i].Time == nullptr && R[i].TimeLength == 0);
      Got.push_back(RecordOf(R[i]));
    }
    {
      std::lock_guard<std::mutex> L(Lock);
      const auto Owner = WorkerOf.emplace(Stretch, Worker).first;
      FUZZ_CHECK(Owner->second == Worker);
      std::vector<Record>& Into = Stretches[Stretch];
      Into.insert(Into.end(), Got.begin(), Got.end());
    }
    Busy[Worker] = false;
  }

  // The records of every stretch, stretches in their order; every number in [First, First + N).
  std::vector<Record> InOrder(std::uint64_t First, std::uint64_t N) const {
    std::vector<Record> All;
    for (const auto& S : Stretches) {
      FUZZ_CHECK(S.first >= First && S.first < First + N);
      All.insert(All.end(), S.second.begin(), S.second.end());
    }
    return All;
  }

  static constexpr int kWorkers = 3;

 private:
  std::mutex Lock;
  std::map<std::uint64_t, std::vector<Record> > Stretches;
  std::map<std::uint64_t, int> WorkerOf;
  std::atomic<bool> Busy[kWorkers] = {};
};

// A sink that takes no records (a counter counts them) but for their totals.
class TotalsOnly : public Collector {
 public:
  bool WantsRecords() const override { return false; }
};

std::uint64_t CountNewLines(const char* P, std::size_t N) {
  std::uint64_t Lines = 0;
  for (std::size_t I = 0; I < N; ++I) Lines += P[I] == '\n';
  return Lines;
}

Expected ParseByLines(LineParser Parser, const char* Content, std::size_t Size, std::size_t Skip,
                      std::uint64_t SkippedLines, std::size_t MaxSamples, bool KeepDetails) {
  Expected E;
  // The skipped lines are not counted, but their #Fields: lines still say what follows.
  FuzzSupport::ForEachLine(Content, Skip, [&](const char* Line, std::size_t N) {
    ParsedRecord R;
    if (Parser.NeedsLinesInOrder()) Parser.Parse(Line, N, &R, nullptr);
  });
  const char* Rest = Content + Skip;
  FuzzSupport::ForEachLine(Rest, Size - Skip, [&](const char* Line, std::size_t N) {
    ParsedRecord R;
    RecordDetails D;
    const char* Reason = nullptr;
    E.Lines++;
    switch (Parser.Parse(Line, N, &R, &Reason, KeepDetails ? &D : nullptr)) {
      case LineKind::Record: {
        FUZZ_CHECK(SpanInside(Content, Size, R.URL, R.URLLength));
        FUZZ_CHECK(R.Query == nullptr || SpanInside(Content, Size, R.Query, R.QueryLength));
        FUZZ_CHECK(R.Time == nullptr || SpanInside(Content, Size, R.Time, R.TimeLength));
        FUZZ_CHECK(R.Details == (KeepDetails ? &D : nullptr));
        E.Records.push_back(RecordOf(R));
        if (KeepDetails && !Parser.NeedsLinesInOrder()) {
          // What a line gives does not hang on the lines before it (but for a format's
          // columns): a new parser reads it alike.
          LineParser Fresh(Parser.GetFormat(), Parser.GetStripQuery());
          ParsedRecord Again;
          RecordDetails DA;
          FUZZ_CHECK(Fresh.Parse(Line, N, &Again, nullptr, &DA) == LineKind::Record);
          FUZZ_CHECK(DetailsOf(Again) == E.Records.back().Details);
        }
        std::int64_t T;
        if (R.Time != nullptr && ParseLogTime(R.Time, R.TimeLength, &T)) {
          if (!E.HasTime || T < E.Earliest) E.Earliest = T;
          if (!E.HasTime || T > E.Latest) E.Latest = T;
          E.HasTime = true;
        }
        break;
      }
      case LineKind::Blank: E.Blank++; break;
      case LineKind::Directive: E.Directives++; break;
      case LineKind::NotRequest: E.NotRequests++; break;
      case LineKind::Malformed:
        E.Malformed++;
        FUZZ_CHECK(Reason != nullptr);
        if (E.Samples.size() < MaxSamples) E.Samples.push_back(Sample{SkippedLines + E.Lines, Reason});
        break;
    }
  });
  return E;
}

constexpr std::size_t kNoLending = ~std::size_t{0};

// Counted: the workers count every chunk too, and the sink takes records only when Wanted.
// LendRoom: the source lends its blocks in place with that much room before each.
void RunAndCompare(const char* Content, std::size_t Size, const LineParser& Parser, std::uint64_t Skip,
                   std::size_t SkipInside, std::uint64_t SkippedLines, std::size_t Piece, bool FailAtEnd,
                   PipelineOptions Options, const Expected& E, bool Counted = false, bool Wanted = true,
                   std::size_t LendRoom = kNoLending) {
  BufferSource Source(Content, Size, Piece, FailAtEnd);
  if (LendRoom != kNoLending) Source.LendWithRoom(LendRoom);
  TotalsOnly Totals;
  Collector Whole;
  Collector& C = Wanted ? Whole : Totals;
  Counter Count;
  if (Counted) {
    Options.Counter = &Count;
    Options.FirstStretch = 7;
  }
  ReadStats Stats;
  std::string Error;
  const bool Ok = RunPipeline(Source, Options, Parser, Skip, &C, C, &Stats, &Error);
  if (Counted) FUZZ_CHECK(Count.InOrder(7, Stats.Stretches) == E.Records);
  FUZZ_CHECK(Ok == !FailAtEnd);
  if (!Ok) FUZZ_CHECK(Error == "read error after the last byte");

  FUZZ_CHECK(C.Seen.size() == Size && std::memcmp(C.Seen.data(), Content, Size) == 0);
  FUZZ_CHECK(Stats.Bytes == Size);
  FUZZ_CHECK(Stats.ParsedBytes == Size - SkipInside);
  FUZZ_CHECK(Stats.SkippedLines == SkippedLines);
  FUZZ_CHECK(Stats.Lines == E.Lines);
  FUZZ_CHECK(Stats.Records + Stats.Blank + Stats.Directives + Stats.NotRequests + Stats.Malformed == Stats.Lines);
  FUZZ_CHECK(Stats.Records == E.Records.size());
  FUZZ_CHECK(Stats.Blank == E.Blank && Stats.Directives == E.Directives && Stats.Malformed == E.Malformed);
  FUZZ_CHECK(Stats.NotRequests == E.NotRequests);
  FUZZ_CHECK(Wanted ? C.Records == E.Records : C.Records.empty());
  // Records come in blocks, none of them empty.
  FUZZ_CHECK(C.Blocks <= C.Records.size() && (C.Blocks > 0) == !C.Records.empty());
  FUZZ_CHECK(Stats.Samples.size() == E.Samples.size());
  for (std::size_t I = 0; I < E.Samples.size(); ++I) {
    FUZZ_CHECK(Stats.Samples[I].Reason != nullptr);
    FUZZ_CHECK((Sample{Stats.Samples[I].Line, Stats.Samples[I].Reason} == E.Samples[I]));
  }
  FUZZ_CHECK(C.LastBytes <= Size && C.LastLines <= SkippedLines + E.Lines);
  // Times come from the first and last timed record of each chunk only: within the range.
  if (Stats.HasTime) {
    FUZZ_CHECK(E.HasTime);
    FUZZ_CHECK(E.Earliest <= Stats.EarliestTime && Stats.EarliestTime <= Stats.LatestTime &&
               Stats.LatestTime <= E.Latest);
  }
}

// A buffer read at any offset, as a plain file that the pipeline's workers read themselves.
class PositionalSource : public ContentSource {
 public:
  PositionalSource(const char* D, std::size_t N) : Data(D), Size(N) {}
  std::size_t Read(char*, std::size_t) override {
    FUZZ_CHECK(false && "a positional source is read with ReadAt");
    return 0;
  }
  bool GetError(std::string*) const override { return false; }
  bool GetSize(std::uint64_t* S) const override {
    *S = Size;
    return true;
  }
  std::size_t ReadAt(std::uint64_t At, char* Buffer, std::size_t N) override {
    FUZZ_CHECK(At <= Size);
    if (N > Size - At) N = static_cast<std::size_t>(Size - At);
    if (N > 0) std::memcpy(Buffer, Data + At, N);
    return N;
  }

 private:
  const char* Data;
  std::size_t Size;
};

void RunPositionalAndCompare(const char* Content, std::size_t Size, const LineParser& Parser, PipelineOptions Options,
                             const Expected& E) {
  PositionalSource Source(Content, Size);
  Collector C;
  ReadStats Stats;
  std::string Error;
  Options.Threads = 3;
  Counter Count;
  Options.Counter = &Count;
  FUZZ_CHECK(RunPipeline(Source, Options, Parser, 0, nullptr, C, &Stats, &Error));
  FUZZ_CHECK(Count.InOrder(0, Stats.Stretches) == E.Records);
  FUZZ_CHECK(Stats.Bytes == Size && Stats.ParsedBytes == Size && Stats.SkippedLines == 0);
  FUZZ_CHECK(Stats.Lines == E.Lines);
  FUZZ_CHECK(Stats.Blank == E.Blank && Stats.Directives == E.Directives && Stats.Malformed == E.Malformed);
  FUZZ_CHECK(Stats.NotRequests == E.NotRequests);
  FUZZ_CHECK(C.Records == E.Records);
  FUZZ_CHECK(Stats.Samples.size() == E.Samples.size());
  for (std::size_t I = 0; I < E.Samples.size(); ++I) {
    FUZZ_CHECK((Sample{Stats.Samples[I].Line, Stats.Samples[I].Reason} == E.Samples[I]));
  }
}

// Records counted on the workers for a run over several inputs: each worker's stretches must
// grow, and the stretches in their order hold the records of the inputs in theirs.
class GrowingCounter : public ChunkCounter {
 public:
  void CountRecords(int Worker, std::uint64_t Stretch, const ParsedRecord* R, std::size_t N, std::uint64_t) override {
    std::lock_guard<std::mutex> L(Lock);
    FUZZ_CHECK(Worker >= 0 && N > 0);
    const auto Last = LastOf.find(Worker);
    FUZZ_CHECK(Last == LastOf.end() || Last->second <= Stretch);
    LastOf[Worker] = Stretch;
    for (std::size_t i = 0; i < N; i++) Stretches[Stretch].push_back(RecordOf(R[i]));
  }
  std::vector<Record> InOrder() const {
    std::vector<Record> All;
    for (const auto& S : Stretches) All.insert(All.end(), S.second.begin(), S.second.end());
    return All;
  }

 private:
  std::mutex Lock;
  std::map<int, std::uint64_t> LastOf;
  std::map<std::uint64_t, std::vector<Record> > Stretches;
};

// The content cut at line ends into three inputs, read by one run (RunPipelines): streamed, read
// at offsets by the workers (for the formats that need no columns in order) and lent in place;
// each input's figures must be those of parsing it alone, each told in its turn.
class ThreeInputs : public PipelineInputs {
 public:
  ThreeInputs(const char* Content, std::size_t Size, const LineParser& P, std::size_t Room) : Parser(P) {
    std::size_t From = 0;
    for (int I = 0; I < 3; I++) {
      std::size_t To = I == 2 ? Size : std::max(From, Size * static_cast<std::size_t>(I + 1) / 3);
      const void* NL = To < Size ? std::memchr(Content + To, '\n', Size - To) : nullptr;
      if (I < 2) To = NL != nullptr ? static_cast<std::size_t>(static_cast<const char*>(NL) - Content) + 1 : Size;
      Parts.emplace_back(Content + From, To - From);
      From = To;
    }
    Streamed.reset(new BufferSource(Parts[0].first, Parts[0].second, 7, false));
    Positional.reset(new PositionalSource(Parts[1].first, Parts[1].second));
    Lent.reset(new BufferSource(Parts[2].first, Parts[2].second, 0, false));
    Lent->LendWithRoom(Room);
  }
  bool Next(PipelineInput* In) override {
    if (Taken == 3) return false;
    *In = PipelineInput();
    In->Source = Taken == 0                                  ? static_cast<ContentSource*>(Streamed.get())
                 : Taken == 1 && !Parser.NeedsLinesInOrder() ? static_cast<ContentSource*>(Positional.get())
                 : Taken == 1                                ? static_cast<ContentSource*>(Streamed1())
                                                             : Lent.get();
    In->Parser = Parser;
    In->Sink = &Sinks[Taken];
    In->Stats = &Stats[Taken];
    Taken++;
    return true;
  }
  void Begin(std::size_t Index) override {
    FUZZ_CHECK(Index == Begun && Begun == Ended);
    Begun++;
  }
  void Done(std::size_t Index, bool Ok, const std::string&) override {
    FUZZ_CHECK(Ok && Index == Ended && Begun == Ended + 1);
    Ended++;
  }

  LineParser Parser;
  std::vector<std::pair<const char*, std::size_t> > Parts;
  TotalsOnly Sinks[3];
  ReadStats Stats[3];
  std::size_t Begun = 0, Ended = 0;

 private:
  BufferSource* Streamed1() {
    Again.reset(new BufferSource(Parts[1].first, Parts[1].second, 0, false));
    return Again.get();
  }
  std::unique_ptr<BufferSource> Streamed, Lent, Again;
  std::unique_ptr<PositionalSource> Positional;
  std::size_t Taken = 0;
};

void RunThreeAndCompare(const char* Content, std::size_t Size, const LineParser& Parser, PipelineOptions Options,
                        std::size_t Room) {
  for (const std::size_t Lanes : {std::size_t{1}, std::size_t{3}}) {
    ThreeInputs Inputs(Content, Size, Parser, Room);
    GrowingCounter Count;
    Options.Threads = 3;
    Options.Lanes = Lanes;
    Options.Counter = &Count;
    RunPipelines(Inputs, Options);
    FUZZ_CHECK(Inputs.Ended == 3);
    std::vector<Record> All;
    for (std::size_t I = 0; I < 3; I++) {
      const Expected E = ParseByLines(Parser, Inputs.Parts[I].first, Inputs.Parts[I].second, 0, 0, Options.MaxSamples,
                                      Options.KeepDetails);
      const ReadStats& S = Inputs.Stats[I];
      FUZZ_CHECK(S.Bytes == Inputs.Parts[I].second && S.Lines == E.Lines && S.Records == E.Records.size());
      FUZZ_CHECK(S.Blank == E.Blank && S.Directives == E.Directives && S.Malformed == E.Malformed);
      FUZZ_CHECK(S.Samples.size() == E.Samples.size());
      for (std::size_t K = 0; K < E.Samples.size(); ++K) {
        FUZZ_CHECK((Sample{S.Samples[K].Line, S.Samples[K].Reason} == E.Samples[K]));
      }
      All.insert(All.end(), E.Records.begin(), E.Records.end());
    }
    FUZZ_CHECK(Count.InOrder() == All);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 3) return 0;
  const std::uint8_t Mode = Data[0];
  const std::uint8_t SkipLines = Data[1];
  const std::size_t ChunkSize = 1 + Data[2] % 128;
  const bool KeepDetails = (Data[2] & 128) != 0;
  const char* Content = reinterpret_cast<const char*>(Data + 3);
  const std::size_t ContentSize = Size - 3;

  LogFormat Format = LogFormat::Common;
  switch (Mode & 3) {
    case 0: Format = LogFormat::Common; break;
    case 1: Format = LogFormat::W3C; break;
    default: Format = DetectFormat(Content, ContentSize); break;
  }
  const bool StripQuery = (Mode & 4) != 0;
  const bool FailAtEnd = (Mode & 8) != 0;
  const std::size_t Piece = Mode >> 4;  // 0: reads as large as asked for

  // Skip whole lines, as the ledger does for a log that grew (bits 0-2: 0 to 6 lines); 7
  // skips all of the content and bits 3-7 more bytes than there are.
  std::size_t SkipInside = 0;
  std::uint64_t Skip = 0;
  std::uint64_t SkippedLines = 0;
  if ((SkipLines & 7) == 7) {
    SkipInside = ContentSize;
    Skip = ContentSize + (SkipLines >> 3);
  } else {
    for (int I = 0; I < (SkipLines & 7) && SkipInside < ContentSize; ++I) {
      const void* NL = std::memchr(Content + SkipInside, '\n', ContentSize - SkipInside);
      SkipInside = NL != nullptr ? static_cast<std::size_t>(static_cast<const char*>(NL) - Content) + 1 : ContentSize;
    }
    Skip = SkipInside;
  }
  SkippedLines = CountNewLines(Content, SkipInside);

  const LineParser Parser(Format, StripQuery);
  PipelineOptions Options;
  Options.ChunkSize = ChunkSize;
  Options.MaxSamples = 3;
  Options.KeepDetails = KeepDetails;
  const Expected E = ParseByLines(Parser, Content, ContentSize, SkipInside, SkippedLines, Options.MaxSamples,
                                  KeepDetails);
  for (int Threads : {1, 2}) {
    Options.Threads = Threads;
    RunAndCompare(Content, ContentSize, Parser, Skip, SkipInside, SkippedLines, Piece, FailAtEnd, Options, E);
  }
  // Counted on the workers, whatever their number: the stretches in their order hold the records
  // in theirs, with the sink taking the records too or only their totals.
  for (int Threads : {1, 3}) {
    Options.Threads = Threads;
    RunAndCompare(Content, ContentSize, Parser, Skip, SkipInside, SkippedLines, Piece, FailAtEnd, Options, E, true,
                  Threads == 1);
  }
  // Blocks lent in place (an inflated gzip block), the line before each joined in its room
  // when there is enough, some loans refused: the same records, whatever the room.
  const std::size_t Room = ChunkSize % 5 * 9;
  for (int Threads : {1, 3}) {
    Options.Threads = Threads;
    RunAndCompare(Content, ContentSize, Parser, Skip, SkipInside, SkippedLines, Piece, FailAtEnd, Options, E,
                  Threads == 3, true, Room);
  }
  // Workers that read their own chunks of a file: only without a skipped prefix and for the
  // formats that need no columns in order.
  if (Skip == 0 && !Format.NeedsLinesInOrder()) RunPositionalAndCompare(Content, ContentSize, Parser, Options, E);
  // The content as three inputs of one run, one after another and side by side.
  RunThreeAndCompare(Content, ContentSize, Parser, Options, Room);
  return 0;
}

// The pipeline cutting its chunks in place out of blocks a source lends (an inflated gzip block):
// the line split between two blocks joined in the room before the second, or copied when there
// is too little room, and every block given back.  Whatever the blocks, the records and counts
// are those of parsing the content line by line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "InflateBudget.h"
#include "Ingest.h"
#include "InputSource.h"
#include "LineParser.h"
#include "Pipeline.h"

namespace {

struct Record {
  int Status;
  std::string URL;
  bool operator==(const Record& O) const { return Status == O.Status && URL == O.URL; }
};

struct Parsed {
  std::vector<Record> Records;
  std::uint64_t Lines = 0, Malformed = 0, Directives = 0;
};

Parsed ParseByLines(LineParser Parser, const std::string& Content) {
  Parsed P;
  std::size_t At = 0;
  while (At < Content.size()) {
    std::size_t End = Content.find('\n', At);
    if (End == std::string::npos) End = Content.size();
    ParsedRecord R;
    P.Lines++;
    switch (Parser.Parse(Content.data() + At, End - At, &R, nullptr)) {
      case LineKind::Record:
        P.Records.push_back(Record{R.Status, std::string(R.URL, static_cast<std::size_t>(R.URLLength))});
        break;
      case LineKind::Malformed: P.Malformed++; break;
      case LineKind::Directive: P.Directives++; break;
      default: break;
    }
    At = End + 1;
  }
  return P;
}

// Lends its content in blocks that end at the given offsets, each in a buffer of its own with
// Room bytes of filler before it, and refuses every RefuseEvery-th loan (0: none), so that Read
// gives those bytes.  Counts the blocks not given back.
class LendingSource : public ContentSource, public BlockLender {
 public:
  LendingSource(const std::string& C, std::vector<std::size_t> Ends, std::size_t R, std::size_t Refuse)
      : Content(C), Cuts(std::move(Ends)), Room(R), RefuseEvery(Refuse) {
    Cuts.push_back(Content.size());
  }
  ~LendingSource() override {
    for (char* B : Out) delete[] B;
  }

  std::size_t Read(char* Buffer, std::size_t Capacity) override {
    const std::size_t N = std::min(Capacity, BlockEnd() - Pos);
    std::memcpy(Buffer, Content.data() + Pos, N);
    Pos += N;
    return N;
  }
  bool Borrow(LentBlock* B) override {
    if (RefuseEvery > 0 && ++Asked % RefuseEvery == 0) return false;
    *B = LentBlock();
    const std::size_t N = BlockEnd() - Pos;
    if (N == 0) return true;
    char* Buffer = new char[Room + N];
    std::memset(Buffer, '#', Room);
    std::memcpy(Buffer + Room, Content.data() + Pos, N);
    Pos += N;
    {
      std::lock_guard<std::mutex> L(Lock);
      Out.insert(Buffer);
    }
    B->Data = Buffer + Room;
    B->Length = N;
    B->Room = Room;
    B->Lender = this;
    B->Token = Buffer;
    Lent++;
    return true;
  }
  void GiveBack(void* Token) override {
    std::lock_guard<std::mutex> L(Lock);
    char* Buffer = static_cast<char*>(Token);
    ASSERT_EQ(1u, Out.erase(Buffer)) << "a block given back twice or never lent";
    delete[] Buffer;
  }
  bool GetError(std::string*) const override { return false; }

  std::size_t Outstanding() {
    std::lock_guard<std::mutex> L(Lock);
    return Out.size();
  }
  std::size_t Lent = 0;

 private:
  // The end of the block that holds Pos (a block ends at the first cut past Pos).
  std::size_t BlockEnd() {
    while (Cuts[Cut] <= Pos && Cut + 1 < Cuts.size()) Cut++;
    return std::max(Cuts[Cut], Pos);
  }

  const std::string& Content;
  std::vector<std::size_t> Cuts;
  std::size_t Room, RefuseEvery;
  std::size_t Pos = 0, Asked = 0, Cut = 0;
  std::mutex Lock;
  std::set<char*> Out;
};

class Collector : public RecordSink, public ContentObserver {
 public:
  void OnRecord(const ParsedRecord& R) override {
    Records.push_back(Record{R.Status, std::string(R.URL, static_cast<std::size_t>(R.URLLength))});
  }
  void OnContent(const char* Data, std::size_t Length) override { Seen.append(Data, Length); }
  std::vector<Record> Records;
  std::string Seen;
};

// The records each worker counted, per stretch, put back in stretch order.
class Stretches : public ChunkCounter {
 public:
  void CountRecords(int, std::uint64_t Stretch, const ParsedRecord* R, std::size_t N, std::uint64_t) override {
    std::lock_guard<std::mutex> L(Lock);
    for (std::size_t i = 0; i < N; i++) {
      By[Stretch].push_back(Record{R[i].Status, std::string(R[i].URL, static_cast<std::size_t>(R[i].URLLength))});
    }
  }
  std::vector<Record> InOrder() const {
    std::vector<Record> All;
    for (const auto& S : By) All.insert(All.end(), S.second.begin(), S.second.end());
    return All;
  }

 private:
  std::mutex Lock;
  std::map<std::uint64_t, std::vector<Record>> By;
};

// Runs the pipeline over the blocks and checks it against the line-by-line parse.
void Check(const std::string& Content, const LineParser& Parser, const std::vector<std::size_t>& Cuts, std::size_t Room,
           std::size_t RefuseEvery, int Threads, std::size_t ChunkSize, bool Counted) {
  SCOPED_TRACE("room " + std::to_string(Room) + ", refusing every " + std::to_string(RefuseEvery) + ", threads " +
               std::to_string(Threads) + ", chunks of " + std::to_string(ChunkSize) + (Counted ? ", counted" : ""));
  const Parsed Want = ParseByLines(Parser, Content);
  LendingSource Source(Content, Cuts, Room, RefuseEvery);
  Collector Sink;
  Stretches Counter;
  PipelineOptions O;
  O.Threads = Threads;
  O.ChunkSize = ChunkSize;
  if (Counted) O.Counter = &Counter;
  ReadStats Stats;
  std::string Error;
  ASSERT_TRUE(RunPipeline(Source, O, Parser, 0, &Sink, Sink, &Stats, &Error)) << Error;
  EXPECT_TRUE(Sink.Seen == Content) << "the observer saw " << Sink.Seen.size() << " bytes";
  EXPECT_EQ(Content.size(), Stats.Bytes);
  EXPECT_EQ(Want.Lines, Stats.Lines);
  EXPECT_EQ(Want.Malformed, Stats.Malformed);
  EXPECT_EQ(Want.Directives, Stats.Directives);
  EXPECT_TRUE(Sink.Records == Want.Records) << Sink.Records.size() << " records instead of " << Want.Records.size();
  if (Counted) {
    EXPECT_TRUE(Counter.InOrder() == Want.Records);
  }
  EXPECT_EQ(0u, Source.Outstanding()) << "blocks not given back";
}

std::string CommonLine(int I, std::size_t URLLength) {
  std::string URL = "/p" + std::to_string(I) + "/";
  URL.append(URLLength, static_cast<char>('a' + I % 26));
  return "192.0.2." + std::to_string(I % 250) + " - - [10/Oct/2000:13:55:36 -0700] \"GET " + URL + " HTTP/1.1\" " +
         std::to_string(I % 3 == 0 ? 404 : 200) + " 512\n";
}

TEST(PipelineInPlace, ALineSplitBetweenTwoBlocksAtEveryOffset) {
  // A few lines of different lengths, a malformed one, a blank one and a last line without its
  // line end; the content cut in two at every offset, with no room, some and plenty.
  std::string Content = CommonLine(1, 3) + CommonLine(2, 90) + "not a log line\n\n" + CommonLine(3, 20);
  Content += CommonLine(4, 7).substr(0, CommonLine(4, 7).size() - 1);
  const LineParser Parser(LogFormat::Common, false);
  for (std::size_t Cut = 0; Cut <= Content.size(); Cut++) {
    SCOPED_TRACE("cut at " + std::to_string(Cut));
    for (const std::size_t Room : {std::size_t(0), std::size_t(40), std::size_t(400)}) {
      for (const int Threads : {1, 2}) Check(Content, Parser, {Cut}, Room, 0, Threads, 4096, false);
    }
  }
}

TEST(PipelineInPlace, BlocksOfEverySizeWithLoansRefused) {
  // Lines from 60 to over 1000 bytes; blocks from a byte to more than the chunk size, some
  // loans refused (the ring short of blocks), chunks smaller and larger than the blocks.
  std::string Content;
  for (int I = 0; Content.size() < 120000; I++) Content += CommonLine(I, static_cast<std::size_t>((I * 37) % 1100));
  const LineParser Parser(LogFormat::Common, false);
  for (const std::size_t Block :
       {std::size_t(1), std::size_t(13), std::size_t(700), std::size_t(4093), std::size_t(50000)}) {
    SCOPED_TRACE("blocks of " + std::to_string(Block));
    std::vector<std::size_t> Cuts;
    for (std::size_t At = Block; At < Content.size(); At += Block) Cuts.push_back(At);
    for (const std::size_t Room : {std::size_t(0), std::size_t(300), std::size_t(16384)}) {
      for (const std::size_t Refuse : {std::size_t(0), std::size_t(3)}) {
        Check(Content, Parser, Cuts, Room, Refuse, 1, 1u << 20, Block > 1000);
        Check(Content, Parser, Cuts, Room, Refuse, 4, 2000, true);
        Check(Content, Parser, Cuts, Room, Refuse, 3, 1u << 20, false);
      }
    }
  }
}

TEST(PipelineInPlace, LinesThatSetTheColumnsOfTheLinesAfterThem) {
  // W3C's #Fields: lines change how the lines after them read, wherever the blocks are cut.
  std::string Content = "#Version: 1.0\n#Fields: date time cs-uri-stem sc-status\n";
  for (int I = 0; I < 400; I++) {
    if (I == 150) Content += "#Fields: date time sc-status cs-uri-stem\n";
    const std::string URL = "/w" + std::to_string(I);
    const std::string Status = I % 4 == 0 ? "404" : "200";
    Content += "2000-10-10 20:55:36 " + (I < 150 ? URL + " " + Status : Status + " " + URL) + "\n";
  }
  const LineParser Parser(LogFormat::W3C, false);
  ASSERT_EQ(400u, ParseByLines(Parser, Content).Records.size());
  for (const std::size_t Block : {std::size_t(17), std::size_t(1000)}) {
    std::vector<std::size_t> Cuts;
    for (std::size_t At = Block; At < Content.size(); At += Block) Cuts.push_back(At);
    for (const std::size_t Room : {std::size_t(0), std::size_t(64)}) {
      Check(Content, Parser, Cuts, Room, 0, 1, 1u << 20, false);
      Check(Content, Parser, Cuts, Room, 2, 3, 300, true);
    }
  }
}

// An input source read through IngestInput, as a run reads it.
// Content with a size that the workers read themselves, each its own part (ReadAt).
class PositionalSource : public ContentSource {
 public:
  explicit PositionalSource(const std::string& C) : Content(C) {}
  std::size_t Read(char* Buffer, std::size_t Capacity) override {
    const std::size_t N = std::min(Capacity, Content.size() - Pos);
    std::memcpy(Buffer, Content.data() + Pos, N);
    Pos += N;
    return N;
  }
  bool GetSize(std::uint64_t* Size) const override {
    *Size = Content.size();
    return true;
  }
  std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t N) override {
    if (Offset >= Content.size()) return 0;
    const std::size_t Got = std::min<std::size_t>(N, Content.size() - static_cast<std::size_t>(Offset));
    std::memcpy(Buffer, Content.data() + Offset, Got);
    return Got;
  }
  bool GetError(std::string*) const override { return false; }

 private:
  const std::string& Content;
  std::size_t Pos = 0;
};

// Takes no records: every one goes to the counter, which the workers feed as they parse.
class CountedOnly : public RecordSink {
 public:
  void OnRecord(const ParsedRecord&) override { ADD_FAILURE() << "a record reached the sink"; }
  bool WantsRecords() const override { return false; }
};

TEST(PipelineInPlace, WorkersReadingAndCountingTheirOwnChunksGiveTheWholeStats) {
  // Lines a minute apart, in time order, with malformed lines among them and a line longer than
  // the limit: the workers read their parts into buffers of their own and count the records as
  // they parse, so that a chunk is delivered without its bytes; the first and last times, the
  // counts and the malformed lines' numbers are those of the one-thread run.
  std::string Log;
  for (int I = 0; Log.size() < (600u << 10); I++) {
    char Time[40];
    std::snprintf(Time, sizeof Time, "[%02d/Oct/2000:%02d:%02d:36 -0700]", 10 + I / 1440, I / 60 % 24, I % 60);
    if (I % 97 == 5) {
      Log += "not a log line " + std::to_string(I) + "\n";
    } else if (I == 2000) {
      Log += std::string(9000, 'x') + "\n";
    } else {
      Log += "192.0.2.1 - - " + std::string(Time) + " \"GET /p" + std::to_string(I) + " HTTP/1.1\" 404 9\n";
    }
  }
  const LineParser Parser(LogFormat::Common, false);
  const auto Run = [&](int Threads) {
    PositionalSource Source(Log);
    CountedOnly Sink;
    Stretches Counter;
    PipelineOptions O;
    O.Threads = Threads;
    O.ChunkSize = 4096;
    O.MaxLineLength = 8192;
    O.MaxSamples = 1000;
    O.Counter = &Counter;
    ReadStats Stats;
    std::string Error;
    EXPECT_TRUE(RunPipeline(Source, O, Parser, 0, nullptr, Sink, &Stats, &Error)) << Error;
    return std::make_pair(Stats, Counter.InOrder());
  };
  const auto One = Run(1);
  ASSERT_TRUE(One.first.HasTime);
  for (const int Threads : {2, 5}) {
    SCOPED_TRACE("threads " + std::to_string(Threads));
    const auto Many = Run(Threads);
    EXPECT_TRUE(Many.first.HasTime);
    EXPECT_EQ(One.first.EarliestTime, Many.first.EarliestTime);
    EXPECT_EQ(One.first.LatestTime, Many.first.LatestTime);
    EXPECT_EQ(One.first.Lines, Many.first.Lines);
    EXPECT_EQ(One.first.RecordsSeen, Many.first.RecordsSeen);
    EXPECT_EQ(One.first.Malformed, Many.first.Malformed);
    ASSERT_EQ(One.first.Samples.size(), Many.first.Samples.size());
    for (std::size_t i = 0; i < One.first.Samples.size(); i++) {
      EXPECT_EQ(One.first.Samples[i].Line, Many.first.Samples[i].Line);
      EXPECT_STREQ(One.first.Samples[i].Reason, Many.first.Samples[i].Reason);
    }
    EXPECT_TRUE(One.second == Many.second) << "the counter got other records";
  }
}

class NoSink : public RecordSink {
 public:
  void OnRecord(const ParsedRecord& R) override {
    Records.push_back(Record{R.Status, std::string(R.URL, static_cast<std::size_t>(R.URLLength))});
  }
  std::vector<Record> Records;
};

TEST(PipelineInPlace, GzipRingBlocksOfOddSizesGiveTheLinesOfThePlainFile) {
  // The inflate ring lends its blocks in place; with two own blocks it lends none of them and
  // with four it lends some and refuses the rest, and with a budget it lends what it borrowed.
  std::string Log;
  for (int I = 0; Log.size() < (300u << 10); I++) Log += CommonLine(I, static_cast<std::size_t>((I * 53) % 700));
  e2e::TempDir Dir;
  const std::string Path = Dir.Write("ring.log.gz", e2e::Gzip(Log.substr(0, 100000)) + e2e::Gzip(Log.substr(100000)));
  const Parsed Want = ParseByLines(LineParser(LogFormat::Common, false), Log);
  for (const std::size_t Block : {std::size_t(509), std::size_t(4096), std::size_t(65536)}) {
    for (const std::size_t Own : {std::size_t(2), std::size_t(4), std::size_t(9)}) {
      for (const int Threads : {1, 4}) {
        const bool Budget = Own == 2 && Threads > 1;
        SCOPED_TRACE("blocks of " + std::to_string(Block) + ", " + std::to_string(Own) + " own, threads " +
                     std::to_string(Threads) + (Budget ? ", a budget" : ""));
        InputOptions Ring;
        Ring.BlockSize = Block;
        Ring.BlockCount = Own;
        if (Budget) Ring.Budget = std::make_shared<InflateBudget>(Block, 6);
        OpenedInput In;
        In.Source = InputSource::Open(Path, Ring, &In.Error);
        ASSERT_TRUE(In.Source) << In.Error;
        IngestOptions O;
        O.Format = LogFormat::Common;
        O.Pipeline.Threads = Threads;
        O.Pipeline.ChunkSize = 8192;  // the probe reads no more than it needs to tell the format
        NoSink Sink;
        IngestResult R;
        ASSERT_TRUE(IngestInput(Path, std::move(In), O, nullptr, Sink, IngestProgress(), &R)) << R.Error;
        EXPECT_EQ(Want.Lines, R.Stats.Lines);
        EXPECT_TRUE(Sink.Records == Want.Records)
            << Sink.Records.size() << " records instead of " << Want.Records.size();
      }
    }
  }
}

}  // namespace

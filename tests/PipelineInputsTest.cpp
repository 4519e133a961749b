// Several inputs read by one pipeline run (RunPipelines): the reader goes on to the next input
// while the chunks of the one before are parsed, yet every input must end as a run over it
// alone ends it (its records, its figures, its error), be told in its turn, and the counter's
// workers must see the stretches of the whole run in growing order.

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

#include "LineParser.h"
#include "Pipeline.h"

namespace {

struct Record {
  int Status;
  std::string URL;
  bool operator==(const Record& O) const { return Status == O.Status && URL == O.URL; }
};

Record Of(const ParsedRecord& R) { return Record{R.Status, std::string(R.URL, static_cast<std::size_t>(R.URLLength))}; }

// How a test input gives its content: read by the workers themselves at offsets, read as a
// stream, lent in blocks of its own (as an inflated gzip file is), or read as a stream that
// fails half way.
enum class Kind { Positional, Stream, Lent, Failing };

class TestSource : public ContentSource, public BlockLender {
 public:
  TestSource(std::string C, Kind K) : Content(std::move(C)), How(K) {
    if (How == Kind::Failing) Content.resize(Content.size() / 2);
  }
  ~TestSource() override { EXPECT_EQ(0u, Outstanding()) << "a block not given back before its source went"; }

  std::size_t Read(char* Buffer, std::size_t Capacity) override {
    const std::size_t N = std::min(Capacity, Content.size() - Pos);
    std::memcpy(Buffer, Content.data() + Pos, N);
    Pos += N;
    return N;
  }
  bool GetSize(std::uint64_t* Size) const override {
    if (How != Kind::Positional) return false;
    *Size = Content.size();
    return true;
  }
  std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t N) override {
    if (Offset >= Content.size()) return 0;
    const std::size_t Got = std::min<std::size_t>(N, Content.size() - static_cast<std::size_t>(Offset));
    std::memcpy(Buffer, Content.data() + Offset, Got);
    return Got;
  }
  // Blocks of 3000 bytes with room for 100 before them: a line that does not fit is copied.
  bool Borrow(LentBlock* B) override {
    if (How != Kind::Lent) return false;
    *B = LentBlock();
    const std::size_t N = std::min<std::size_t>(3000, Content.size() - Pos);
    if (N == 0) return true;
    char* Buffer = new char[100 + N];
    std::memcpy(Buffer + 100, Content.data() + Pos, N);
    Pos += N;
    {
      std::lock_guard<std::mutex> L(Lock);
      Out.insert(Buffer);
    }
    B->Data = Buffer + 100;
    B->Length = N;
    B->Room = 100;
    B->Lender = this;
    B->Token = Buffer;
    return true;
  }
  void GiveBack(void* Token) override {
    std::lock_guard<std::mutex> L(Lock);
    char* Buffer = static_cast<char*>(Token);
    EXPECT_EQ(1u, Out.erase(Buffer)) << "a block given back twice or never lent";
    delete[] Buffer;
  }
  bool GetError(std::string* Why) const override {
    if (How != Kind::Failing) return false;
    *Why = "the disk went away";
    return true;
  }
  std::size_t Outstanding() {
    std::lock_guard<std::mutex> L(Lock);
    return Out.size();
  }

 private:
  std::string Content;
  Kind How;
  std::size_t Pos = 0;
  std::mutex Lock;
  std::set<char*> Out;
};

// Which input is being delivered (set by Begin, cleared by Done), for the sinks to check.
struct Turn {
  std::size_t Current = SIZE_MAX;
};

// An input's records, each checked to come while its input is the one delivered; or, when it
// wants none, only the check.
class Collector : public RecordSink {
 public:
  Collector(const Turn& T, std::size_t I, bool W) : Now(T), Index(I), Wants(W) {}
  void OnRecord(const ParsedRecord& R) override {
    EXPECT_EQ(Index, Now.Current) << "a record of input " << Index << " came in another's turn";
    Records.push_back(Of(R));
  }
  void OnProgress(std::uint64_t, std::uint64_t) override {
    EXPECT_EQ(Index, Now.Current) << "progress of input " << Index << " came in another's turn";
  }
  bool WantsRecords() const override { return Wants; }
  std::vector<Record> Records;

 private:
  const Turn& Now;
  std::size_t Index;
  bool Wants;
};

// The records the workers counted, by stretch, and whether each worker's stretches grew.
class Stretches : public ChunkCounter {
 public:
  void CountRecords(int Worker, std::uint64_t Stretch, const ParsedRecord* R, std::size_t N, std::uint64_t) override {
    std::lock_guard<std::mutex> L(Lock);
    auto Last = LastOf.find(Worker);
    if (Last != LastOf.end() && Stretch < Last->second) Shrank = true;
    LastOf[Worker] = Stretch;
    for (std::size_t i = 0; i < N; i++) By[Stretch].push_back(Of(R[i]));
  }
  std::vector<Record> InOrder() const {
    std::vector<Record> All;
    for (const auto& S : By) All.insert(All.end(), S.second.begin(), S.second.end());
    return All;
  }
  std::uint64_t Highest() const { return By.empty() ? 0 : By.rbegin()->first; }
  bool Shrank = false;

 private:
  std::mutex Lock;
  std::map<int, std::uint64_t> LastOf;
  std::map<std::uint64_t, std::vector<Record>> By;
};

struct Input {
  std::string Content;  // empty with Missing
  Kind How;
  bool Missing = false;  // could not be opened: no source
};

// The inputs as RunPipelines takes them, each source made at its turn on the reading thread
// and let go once its end is told.
class Sequence : public PipelineInputs {
 public:
  Sequence(const std::vector<Input>& I, bool Wants) : Inputs(I) {
    for (std::size_t i = 0; i < Inputs.size(); i++) {
      Sinks.emplace_back(new Collector(Now, i, Wants));
      Stats.emplace_back(new ReadStats);
      Sources.emplace_back();
    }
    Ok.assign(Inputs.size(), false);
    Errors.assign(Inputs.size(), "");
  }
  bool Next(PipelineInput* In) override {
    if (Taken == Inputs.size()) return false;
    const std::size_t I = Taken++;
    *In = PipelineInput();
    if (!Inputs[I].Missing) {
      Sources[I].reset(new TestSource(Inputs[I].Content, Inputs[I].How));
      In->Source = Sources[I].get();
    }
    In->Parser = LineParser(LogFormat::Common, false);
    In->Sink = Sinks[I].get();
    In->Stats = Stats[I].get();
    return true;
  }
  void Begin(std::size_t I) override {
    EXPECT_EQ(Told.size(), I) << "input " << I << " begun out of turn";
    Now.Current = I;
    Told.push_back(I);
  }
  void Done(std::size_t I, bool Good, const std::string& Error) override {
    EXPECT_EQ(I, Now.Current) << "input " << I << " done out of turn";
    Now.Current = SIZE_MAX;
    Ok[I] = Good;
    Errors[I] = Error;
    Sources[I].reset();  // the run must not touch it any more
  }

  const std::vector<Input>& Inputs;
  Turn Now;
  std::size_t Taken = 0;
  std::vector<std::size_t> Told;
  std::vector<std::unique_ptr<Collector>> Sinks;
  std::vector<std::unique_ptr<ReadStats>> Stats;
  std::vector<std::unique_ptr<TestSource>> Sources;
  std::vector<bool> Ok;
  std::vector<std::string> Errors;
};

// Common lines a minute apart from minute From, with a malformed line now and then.
std::string Log(int From, int Lines) {
  std::string T;
  for (int I = From; I < From + Lines; I++) {
    if (I % 53 == 7) {
      T += "not a log line " + std::to_string(I) + "\n";
      continue;
    }
    char Time[40];
    std::snprintf(Time, sizeof Time, "[%02d/Oct/2000:%02d:%02d:36 -0700]", 10 + I / 1440 % 18, I / 60 % 24, I % 60);
    T += "192.0.2.1 - - " + std::string(Time) + " \"GET /p" + std::to_string(I % 300) + " HTTP/1.1\" " +
         std::to_string(I % 3 == 0 ? 404 : 200) + " 9\n";
  }
  return T;
}

PipelineOptions OptionsFor(int Threads, ChunkCounter* Counter, std::size_t Lanes = 1) {
  PipelineOptions O;
  O.Threads = Threads;
  O.Lanes = Lanes;
  O.ChunkSize = 4096;
  O.MaxSamples = 3;
  O.Counter = Counter;
  return O;
}

TEST(PipelineInputs, EachInputEndsAsItsRunAloneEndsItInItsTurn) {
  // Inputs of every kind side by side: big and small, positional, streamed and lent, an empty
  // one, one that cannot be opened, one whose reading fails half way, and one whose last line
  // has no line end.
  std::string Open = Log(9000, 40);
  Open.pop_back();
  const std::vector<Input> Inputs = {
      {Log(0, 3000), Kind::Positional},
      {Log(3000, 20), Kind::Stream},
      {"", Kind::Positional},
      {Log(4000, 2500), Kind::Lent},
      {"", Kind::Stream, true},
      {Log(7000, 1500), Kind::Failing},
      {Log(8000, 900), Kind::Lent},
      {Open, Kind::Stream},
      {Log(12000, 2000), Kind::Positional},
      {"", Kind::Lent},
  };
  struct Case {
    int Threads;
    bool Wants;         // the sinks want the records; else the workers count them as they parse
    std::size_t Lanes;  // inputs cut at once
  };
  const std::vector<Case> Cases = {{1, true, 1},  {2, true, 1},  {5, true, 1},  {2, false, 1},
                                   {5, false, 1}, {2, true, 3},  {5, true, 4},  {2, false, 2},
                                   {5, false, 3}, {8, false, 4}, {3, false, 12}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Threads) + " threads, " + std::to_string(C.Lanes) + " at once" +
                 (C.Wants ? "" : ", counted while parsed"));
    Stretches Counter;
    Sequence Run(Inputs, C.Wants);
    RunPipelines(Run, OptionsFor(C.Threads, &Counter, C.Lanes));
    ASSERT_EQ(Inputs.size(), Run.Told.size()) << "not every input was begun";
    EXPECT_FALSE(Counter.Shrank) << "a worker was given a stretch below one it had counted";
    std::vector<Record> All;
    std::uint64_t Cut = 0;
    for (std::size_t i = 0; i < Inputs.size(); i++) {
      SCOPED_TRACE("input " + std::to_string(i));
      const ReadStats& Got = *Run.Stats[i];
      // The same input alone, numbered from where it stood in the run.
      ReadStats Want;
      std::vector<Record> WantRecords;
      bool WantOk = true;
      std::string WantError;
      if (!Inputs[i].Missing) {
        TestSource Alone(Inputs[i].Content, Inputs[i].How);
        Collector Sink(Run.Now, i, true);
        Run.Now.Current = i;
        Stretches Own;
        PipelineOptions O = OptionsFor(C.Threads, &Own);
        O.FirstStretch = Cut;
        WantOk = RunPipeline(Alone, O, LineParser(LogFormat::Common, false), 0, nullptr, Sink, &Want, &WantError);
        Run.Now.Current = SIZE_MAX;
        WantRecords = Own.InOrder();
        if (C.Wants) {
          EXPECT_TRUE(Run.Sinks[i]->Records == Sink.Records) << "the sink got other records";
        }
      }
      EXPECT_EQ(WantOk, Run.Ok[i]);
      EXPECT_EQ(WantError, Run.Errors[i]);
      EXPECT_EQ(Want.Bytes, Got.Bytes);
      EXPECT_EQ(Want.ParsedBytes, Got.ParsedBytes);
      EXPECT_EQ(Want.Lines, Got.Lines);
      EXPECT_EQ(Want.RecordsSeen, Got.RecordsSeen);
      EXPECT_EQ(Want.Records, Got.Records);
      EXPECT_EQ(Want.Malformed, Got.Malformed);
      EXPECT_EQ(Want.Stretches, Got.Stretches);
      EXPECT_EQ(Want.HasTime, Got.HasTime);
      EXPECT_EQ(Want.EarliestTime, Got.EarliestTime);
      EXPECT_EQ(Want.LatestTime, Got.LatestTime);
      ASSERT_EQ(Want.Samples.size(), Got.Samples.size());
      for (std::size_t s = 0; s < Want.Samples.size(); s++) EXPECT_EQ(Want.Samples[s].Line, Got.Samples[s].Line);
      All.insert(All.end(), WantRecords.begin(), WantRecords.end());
      Cut += Got.Stretches;
    }
    EXPECT_EQ("the disk went away", Run.Errors[5]);
    // The stretches are numbered on over the inputs, and hold every record in the inputs' order.
    EXPECT_GT(Cut, Inputs.size());
    if (C.Lanes == 1) {
      EXPECT_EQ(Cut - 1, Counter.Highest()) << "one input at a time numbers its stretches on";
    }
    EXPECT_TRUE(Counter.InOrder() == All) << Counter.InOrder().size() << " records counted instead of " << All.size();
  }
}

}  // namespace

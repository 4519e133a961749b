// The progress an input reports while it is read: the bytes of the file done so far, so that the
// progress line's percentage and time left follow the run; and what the layers between the
// pipeline and the sink pass on of the sink's wishes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "Ingest.h"

namespace {

class NoSink : public RecordSink {
 public:
  void OnRecord(const ParsedRecord&) override {}
};

struct Report {
  std::uint64_t Done, Total;
};

TEST(IngestProgressTest, ReportsTheBytesDoneWhateverThePathOfReading) {
  std::string Log;
  for (int i = 0; Log.size() < (4u << 20); i++) {
    Log += "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /p" + std::to_string(i) + " HTTP/1.1\" 404 512\n";
  }
  e2e::TempDir Dir;
  const std::string Plain = Dir.Write("plain.log", Log);
  const std::string Gzip = Dir.Write("packed.log.gz", e2e::Gzip(Log));
  for (const std::string& Path : {Plain, Gzip}) {
    for (const int Threads : {1, 2, 4}) {
      SCOPED_TRACE(Path + ", threads " + std::to_string(Threads));
      IngestOptions O;
      O.Pipeline.Threads = Threads;
      O.Pipeline.ChunkSize = 64u << 10;
      std::vector<Report> Seen;
      const IngestProgress Progress = [&Seen](std::uint64_t Done, std::uint64_t Total, std::uint64_t) {
        Seen.push_back(Report{Done, Total});
      };
      NoSink Sink;
      IngestResult R;
      ASSERT_TRUE(IngestInput(Path, O, nullptr, Sink, Progress, &R)) << R.Error;
      ASSERT_GT(Seen.size(), 10u);
      const std::uint64_t Size = e2e::ReadFile(Path).size();
      for (std::size_t i = 0; i < Seen.size(); i++) {
        EXPECT_EQ(Size, Seen[i].Total);
        EXPECT_LE(Seen[i].Done, Size);
        if (i > 0) {
          EXPECT_GE(Seen[i].Done, Seen[i - 1].Done) << "report " << i;
        }
      }
      // Half way through the reports, about half the file is done; at the end, all of it.
      const Report& Middle = Seen[Seen.size() / 2];
      EXPECT_GT(Middle.Done, Size / 4) << "of " << Size;
      EXPECT_LT(Middle.Done, Size - Size / 8) << "of " << Size;
      EXPECT_GT(Seen.back().Done, Size - Size / 8) << "of " << Size;
    }
  }
}

// A sink that has every record counted on the workers and wants none handed to it in order.
class CountingOnly : public RecordSink, public ChunkCounter {
 public:
  void OnRecord(const ParsedRecord&) override { ++Handed; }
  void OnRecords(const ParsedRecord*, std::size_t N) override { Handed += N; }
  bool WantsRecords() const override { return false; }
  void CountRecords(int, std::uint64_t, const ParsedRecord*, std::size_t N, std::uint64_t) override { Counted += N; }
  std::uint64_t Handed = 0;
  std::atomic<std::uint64_t> Counted{0};
};

// The delivering thread unpacks and hands over no record for a sink that counts them all on the
// workers: whatever reports the progress between them must not ask for the records again.
TEST(IngestProgressTest, ASinkThatWantsNoRecordsGetsNone) {
  std::string Log;
  for (int i = 0; i < 20000; i++) {
    Log += "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /p" + std::to_string(i) + " HTTP/1.1\" 404 512\n";
  }
  e2e::TempDir Dir;
  const std::string Plain = Dir.Write("plain.log", Log);
  const std::string Gzip = Dir.Write("packed.log.gz", e2e::Gzip(Log));
  for (const std::string& Path : {Plain, Gzip}) {
    for (const bool Progress : {false, true}) {
      SCOPED_TRACE(Path + (Progress ? ", with progress" : ", without progress"));
      CountingOnly Sink;
      IngestOptions O;
      O.Pipeline.Threads = 4;
      O.Pipeline.ChunkSize = 64u << 10;
      O.Pipeline.Counter = &Sink;
      const IngestProgress Report = [](std::uint64_t, std::uint64_t, std::uint64_t) {};
      IngestResult R;
      ASSERT_TRUE(IngestInput(Path, O, nullptr, Sink, Progress ? Report : IngestProgress(), &R)) << R.Error;
      EXPECT_EQ(20000u, Sink.Counted.load());
      EXPECT_EQ(0u, Sink.Handed);
      EXPECT_EQ(20000u, R.Stats.Records);
    }
  }
}

}  // namespace

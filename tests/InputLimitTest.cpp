// Input without end: a line longer than the MaxLineLength setting is skipped, counted as
// malformed and read past without being held, however it arrives, so that /dev/zero, a line of
// gigabytes or a gzip bomb of zeros keep memory bounded.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SafetySupport.h"

namespace {

using e2e::RunResult;

const char kLimit[] = "MaxLineLength=65536";

std::string Record(const std::string& Path) {
  return "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET " + Path + " HTTP/1.1\" 404 512";
}

// The URL of a record line of N bytes, and the line: only its length can make it malformed.
std::string LongURL(std::size_t N) { return "/long" + std::string(N - Record("/long").size(), 'z'); }
std::string LongLine(std::size_t N) { return Record(LongURL(N)); }

struct Layout {
  const char* What;
  std::string Log;
  int Overlong;             // lines over the limit
  std::size_t Unended = 0;  // bytes after the last line end
};

TEST(InputLimitTest, LineLongerThanTheLimitIsSkippedCountedAndReadPast) {
  const std::string A = Record("/a") + "\n", B = Record("/b") + "\n";
  const Layout kLayouts[] = {
      {"just over the limit, first", LongLine(65537) + "\n" + A + B, 1},
      {"at the limit is read", LongLine(65536) + "\n" + A + B, 0},
      {"longer than a chunk, in the middle", A + LongLine(3u << 20) + "\n" + B, 1},
      {"two in a row", A + LongLine(300000) + "\n" + LongLine(2u << 20) + "\n" + B, 2},
      {"last, without a line end", A + B + LongLine(1500000), 1, 1500000},
      {"CRLF around it", A + "\r\n" + LongLine(200000) + "\r\n" + B, 1},
  };
  struct Way {
    const char* What;
    std::vector<std::string> Options;
    bool Gzip, Stdin, State;
  };
  const Way kWays[] = {
      {"one thread", {"--threads", "1"}, false, false, false},
      {"four threads", {"--threads", "4"}, false, false, false},
      {"standard input", {"--threads", "4"}, false, true, false},
      {"gzip", {"--threads", "4"}, true, false, false},
      {"with a state, one thread", {"--threads", "1"}, false, false, true},
      {"with a state, four threads", {"--threads", "4"}, false, false, true},
  };
  for (const Layout& L : kLayouts) {
    for (const Way& W : kWays) {
      SCOPED_TRACE(std::string(L.What) + ", " + W.What);
      e2e::TempDir Dir;
      const std::string Bytes = W.Gzip ? e2e::Gzip(L.Log) : L.Log;
      std::vector<std::string> Args = W.Options;
      Args.insert(Args.end(), {"--set", kLimit, "-o", "report.html"});
      Args.push_back(W.Stdin ? "-" : Dir.Write("in.log", Bytes));
      if (W.State) Args.insert(Args.end(), {"--state", "errors.state"});
      const RunResult R = e2e::Run(LOGREPORT_BIN, Args, W.Stdin ? Bytes : "", Dir.GetPath());
      ASSERT_EQ(0, R.ExitCode) << R.Err;
      const std::string Html = e2e::ReadFile(Dir.PathOf("report.html"));
      const e2e::RowCounts Rows = e2e::CountsOf(e2e::ReportRows(Html));
      e2e::RowCounts Expected = {{{404, "/a"}, 1}, {{404, "/b"}, 1}};
      if (L.Overlong == 0) Expected[{404, LongURL(65536)}] = 1;
      EXPECT_EQ("", e2e::DescribeDifferences(Expected, Rows));
      // With a state, a plain file's unended last line is left for a later run to count whole.
      const bool HeldBack = W.State && L.Unended > 0;
      const int Overlong = HeldBack ? L.Overlong - 1 : L.Overlong;
      EXPECT_EQ(std::to_string(Overlong), e2e::SummaryValue(Html, "Malformed lines skipped")) << R.Err;
      EXPECT_EQ(Overlong > 0, R.Err.find("longer than the MaxLineLength setting") != std::string::npos) << R.Err;
      EXPECT_EQ(HeldBack, R.Err.find("bytes are not a whole line yet") != std::string::npos) << R.Err;
      if (W.State) {
        // The ledger counts every byte, the skipped line's too: a second run finds nothing new.
        const std::size_t Counted = L.Log.size() - L.Unended;
        EXPECT_NE(std::string::npos, R.Err.find("new (" + std::to_string(Counted) + " bytes)")) << R.Err;
        const RunResult Again = e2e::Run(LOGREPORT_BIN, Args, "", Dir.GetPath());
        EXPECT_EQ(0, Again.ExitCode) << Again.Err;
        EXPECT_NE(std::string::npos, Again.Err.find("already counted (nothing new)")) << Again.Err;
      }
    }
  }
}

// Writes Size zero bytes as one gzip member, a piece at a time.
bool WriteGzipOfZeros(const std::string& Path, std::size_t Size) {
  gzFile F = gzopen(Path.c_str(), "wb9");
  if (F == nullptr) return false;
  const std::string Piece(1u << 20, '\0');
  for (std::size_t Done = 0; Done < Size; Done += Piece.size()) {
    if (gzwrite(F, Piece.data(), static_cast<unsigned>(Piece.size())) <= 0) {
      gzclose(F);
      return false;
    }
  }
  return gzclose(F) == Z_OK;
}

TEST(InputLimitTest, InputWithoutLineEndsKeepsMemoryBounded) {
  e2e::TempDir Dir;
  const std::size_t Size = 384u << 20;
  // A sparse file reads as zeros and takes no room on the disk.
  const std::string Zeros = Dir.PathOf("zeros.log");
  const int Fd = ::open(Zeros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(0, ::ftruncate(Fd, static_cast<off_t>(Size)));
  ::close(Fd);
  ASSERT_TRUE(WriteGzipOfZeros(Dir.PathOf("zeros.gz"), Size));
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::string Stdin;
    bool HeldBack;  // with a state, the unended line is left for a later run
  };
  const Case kCases[] = {
      {"a file, one thread", {"--threads", "1", "zeros.log"}, "", false},
      {"a file, four threads", {"--threads", "4", "zeros.log"}, "", false},
      {"gzip of zeros", {"--threads", "4", "zeros.gz"}, "", false},
      {"standard input", {"--threads", "4", "-"}, Zeros, false},
      {"gzip with a state", {"--threads", "4", "--state", "errors.state", "zeros.gz"}, "", false},
      {"with a state", {"--threads", "4", "--state", "errors.state", "zeros.log"}, "", true},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    std::vector<std::string> Args = C.Args;
    Args.insert(Args.end(), {"--set", "MaxLineLength=1048576", "-o", "report.html"});
    safety::Background Run(Args, Dir.GetPath(), Dir.GetPath(), C.Stdin.empty() ? "" : C.Stdin);
    ASSERT_TRUE(Run.Started());
    if (C.HeldBack) {
      EXPECT_EQ(0, Run.Wait()) << Run.Err();
      EXPECT_NE(std::string::npos, Run.Err().find("bytes are not a whole line yet")) << Run.Err();
    } else {
      // No line parses: an input error that names the file, and one malformed line.
      EXPECT_EQ(2, Run.Wait()) << Run.Err();
      EXPECT_NE(std::string::npos, Run.Err().find(":1: skipped a malformed line (longer than the MaxLineLength"))
          << Run.Err();
      EXPECT_NE(std::string::npos, Run.Err().find("no line is an access-log record")) << Run.Err();
    }
#if defined(LOGREPORT_ASAN)
    (void)Size;
#else
    // Holding the line would take the whole input; a bounded reader needs a few buffers.
    EXPECT_LT(Run.MaxResidentKiB(), static_cast<long>(Size / 3 / 1024)) << "KiB resident at most";
#endif
  }
}

}  // namespace

// Many gzip files in one run, as a nightly run over a rotation gives them: they inflate side by
// side, and every section must still count them file by file in the order given, so that the
// report and the state are those of --threads 1.  Damaged files among them fail alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace {

// A Combined line of day Day (1 to 28) of October 2023, with a referrer.
std::string Line(int Day, int Second, const std::string& URL, int Status, const std::string& Referrer) {
  char Time[64];
  std::snprintf(Time, sizeof Time, "[%02d/Oct/2023:%02d:%02d:%02d +0000]", Day, Second / 3600 % 24, Second / 60 % 60,
                Second % 60);
  return "198.51.100.7 - - " + std::string(Time) + " \"GET " + URL + " HTTP/1.1\" " + std::to_string(Status) +
         " 512 \"" + Referrer + "\" \"agent/1.0\"\n";
}

// The log of one night: keys of its own, a key every night shares, and statuses for every
// section; the same for the same Night.
std::string Night(int Night, int Lines) {
  static const int Statuses[] = {200, 404, 200, 500, 301, 404, 403, 200};
  std::string T;
  for (int i = 0; i < Lines; i++) {
    const int Status = Statuses[(i + Night) % 8];
    const std::string URL = i % 7 == 0 ? "/shared" : "/n" + std::to_string(Night) + "/p" + std::to_string(i % 61);
    T += Line(Night % 28 + 1, i * 13, URL, Status, i % 3 == 0 ? "-" : "https://ref.example/" + std::to_string(i % 5));
  }
  return T;
}

// The bytes of a gzip member with bytes in its middle changed, so that it fails its check.
std::string Damaged(const std::string& Member) {
  std::string D = Member;
  for (std::size_t i = D.size() / 2; i < D.size() / 2 + 48 && i < D.size(); i++) D[i] = static_cast<char>(D[i] ^ 0x5a);
  return D;
}

class GzipInputs : public ::testing::Test {
 protected:
  e2e::RunResult Run(const std::vector<std::string>& Args) { return e2e::Run(LOGREPORT_BIN, Args, "", Dir.GetPath()); }
  // Options, then a thread count's (none: the default), then the inputs.
  e2e::RunResult Run(std::vector<std::string> Args, const std::vector<std::string>& Threads,
                     const std::vector<std::string>& Inputs) {
    Args.insert(Args.end(), Threads.begin(), Threads.end());
    Args.insert(Args.end(), Inputs.begin(), Inputs.end());
    return Run(Args);
  }
  e2e::TempDir Dir;
};

// Every thread count the tests compare: one (serial, nothing opened ahead), two (one input
// ahead), three, and the default (one per core).
const std::vector<std::vector<std::string>> kThreads = {{"--threads", "1"}, {"--threads", "2"}, {"--threads", "3"}, {}};

TEST_F(GzipInputs, ReportIsTheOneOfTheirContentsReadOneAfterTheOther) {
  // Twenty nights, more than are opened ahead with few threads; two plain among them and one in
  // two members.
  std::vector<std::string> Inputs;
  std::string All;
  for (int n = 0; n < 20; n++) {
    const std::string Text = Night(n, 1500 + 37 * n);
    All += Text;
    const std::string Name = "access.log." + std::to_string(20 - n) + (n % 9 == 4 ? "" : ".gz");
    if (n % 9 == 4) {
      Dir.Write(Name, Text);
    } else if (n == 7) {
      const std::size_t Half = Text.find('\n', Text.size() / 2) + 1;
      Dir.Write(Name, e2e::Gzip(Text.substr(0, Half)) + e2e::Gzip(Text.substr(Half)));
    } else {
      Dir.Write(Name, e2e::Gzip(Text));
    }
    Inputs.push_back(Name);
  }
  Dir.Write("all.log", All);
  ASSERT_EQ(0, Run({"--threads", "1", "--set", "MaxListLength=0", "-o", "one.html", "all.log"}).ExitCode);
  const std::vector<e2e::ReportRow> Whole = e2e::ReportRows(e2e::ReadFile(Dir / "one.html"));
  ASSERT_GT(Whole.size(), 20u * 61);

  std::string Serial;
  for (const std::vector<std::string>& Threads : kThreads) {
    SCOPED_TRACE(Threads.empty() ? "default threads" : Threads[1] + " threads");
    const e2e::RunResult R = Run({"--set", "MaxListLength=0", "-o", "r.html"}, Threads, Inputs);
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    const std::string Html = e2e::ReadFile(Dir / "r.html");
    const std::vector<e2e::ReportRow> Rows = e2e::ReportRows(Html);
    ASSERT_EQ(Whole.size(), Rows.size());
    for (std::size_t i = 0; i < Rows.size(); i++) {
      ASSERT_EQ(Whole[i].URL, Rows[i].URL) << "row " << i;
      ASSERT_EQ(Whole[i].Hits, Rows[i].Hits) << "row " << i;
    }
    EXPECT_EQ(Inputs, e2e::InputNames(Html));
    if (Serial.empty()) {
      Serial = e2e::MaskClock(Html);
    } else {
      EXPECT_TRUE(Serial == e2e::MaskClock(Html)) << "the report differs from the one --threads 1 wrote";
    }
  }
}

TEST_F(GzipInputs, DamagedFilesFailAloneAtTheirTurnAndTheStateIsTheSerialOne) {
  // Eight gzip files: one whose second member is damaged, one cut short, one damaged in its
  // only member, the others whole.  Each damaged one is named; what the others hold is counted,
  // and the report and what the state holds are the same for every thread count.
  std::vector<std::string> Inputs;
  for (int n = 0; n < 8; n++) {
    const std::string Text = Night(n, 4000), Next = Night(n + 40, 3000);
    std::string Bytes = e2e::Gzip(Text);
    if (n == 2) Bytes += Damaged(e2e::Gzip(Next)) + e2e::Gzip(Night(n + 50, 500));
    if (n == 4) Bytes = Bytes.substr(0, Bytes.size() * 2 / 3);
    if (n == 5) Bytes = Damaged(Bytes);
    Inputs.push_back("night" + std::to_string(n) + ".gz");
    Dir.Write(Inputs.back(), Bytes);
  }
  std::string Serial, SerialExport, SerialInfo;
  for (const std::vector<std::string>& Threads : kThreads) {
    SCOPED_TRACE(Threads.empty() ? "default threads" : Threads[1] + " threads");
    std::remove((Dir / "s.state").c_str());
    const e2e::RunResult R = Run({"--state", "s.state", "-o", "r.html"}, Threads, Inputs);
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    for (const char* Bad : {"night2.gz: corrupt", "night4.gz: truncated", "night5.gz: corrupt"}) {
      EXPECT_NE(std::string::npos, R.Err.find(std::string("logreport: ") + Bad)) << R.Err;
    }
    EXPECT_EQ(3, e2e::CountOf(R.Err, " gzip data")) << R.Err;
    const std::string Html = e2e::MaskClock(e2e::ReadFile(Dir / "r.html"));
    // The first member of the file damaged in its second counts whole.
    const e2e::RowCounts Counts = e2e::CountsOf(e2e::ReportRows(Html));
    EXPECT_EQ(1u, Counts.count({404, "/n2/p1"})) << "the first member of night2.gz was not counted";
    // The rows and the ledger that the state holds, as the program gives them back.
    const e2e::RunResult Export = Run({"--state", "s.state", "--export", "e.json"});
    ASSERT_EQ(0, Export.ExitCode) << Export.Err;
    std::string Rows = e2e::ReadFile(Dir / "e.json");
    Rows = Rows.substr(Rows.find("\"sections\""));
    const e2e::RunResult Info = Run({"--state-info", "s.state"});
    ASSERT_EQ(0, Info.ExitCode) << Info.Err;
    if (Serial.empty()) {
      Serial = Html;
      SerialExport = Rows;
      SerialInfo = Info.Out;
    } else {
      EXPECT_TRUE(Serial == Html) << "the report differs from the one --threads 1 wrote";
      EXPECT_TRUE(SerialExport == Rows) << "the state's rows differ from those of --threads 1";
      EXPECT_EQ(SerialInfo, Info.Out) << "the state's ledger differs from that of --threads 1";
    }
  }
}

TEST_F(GzipInputs, InputsThatFailOrHoldNothingEndInTheirTurnAsWhenReadOneAtATime) {
  // Without a state one pipeline run reads every input, the next one's start while the end of
  // the one before is parsed: an empty file, one that cannot be opened, one of which no line
  // parses, malformed lines, a damaged and a truncated gzip file and a plain file of more than a
  // megabyte among whole ones must each be told, counted and named in the report as when every
  // input is read alone (--threads 1).
  const std::string Big = Night(3, 9000);
  std::string WithJunk = Night(4, 700);
  WithJunk.insert(WithJunk.find('\n', WithJunk.size() / 3) + 1, "not a log line\n");
  const std::string Cut = e2e::Gzip(Night(6, 3000));
  struct File {
    std::string Name, Bytes;
  };
  const std::vector<File> Files = {
      {"a.log.gz", e2e::Gzip(Night(1, 800))},
      {"empty.log", ""},
      {"b.log", Night(2, 40)},
      {"junk.log", "junk\nmore junk\n"},
      {"big.log", Big},
      {"junk.log.gz", e2e::Gzip(WithJunk)},
      {"empty.log.gz", e2e::Gzip("")},
      {"cut.log.gz", Cut.substr(0, Cut.size() * 2 / 3)},
      {"damaged.log.gz", Damaged(e2e::Gzip(Night(7, 2000)))},
      {"c.log.gz", e2e::Gzip(Night(8, 1200)) + e2e::Gzip(Night(9, 300))},
  };
  std::vector<std::string> Inputs;
  for (const File& F : Files) {
    Dir.Write(F.Name, F.Bytes);
    Inputs.push_back(F.Name);
    if (F.Name == "b.log") Inputs.push_back("missing.log");
  }
  std::string SerialHtml, SerialErr;
  for (const std::vector<std::string>& Threads : kThreads) {
    SCOPED_TRACE(Threads.empty() ? "default threads" : Threads[1] + " threads");
    const e2e::RunResult R = Run({"--set", "MaxListLength=0", "-o", "r.html"}, Threads, Inputs);
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    const std::string Html = e2e::MaskClock(e2e::ReadFile(Dir / "r.html"));
    if (SerialHtml.empty()) {
      // What the serial run tells is what every input gives on its own.
      for (const char* Told :
           {"empty.log: empty", "cannot open missing.log", "junk.log: no line is an access-log",
            "junk.log.gz:", "empty.log.gz: empty", "cut.log.gz: truncated", "damaged.log.gz: corrupt"}) {
        EXPECT_NE(std::string::npos, R.Err.find(Told)) << Told << " not told in:\n" << R.Err;
      }
      const e2e::RowCounts Counts = e2e::CountsOf(e2e::ReportRows(Html));
      EXPECT_EQ(1u, Counts.count({404, "/n3/p1"})) << "big.log was not counted";
      EXPECT_EQ(1u, Counts.count({404, "/n9/p1"})) << "the second member of c.log.gz was not counted";
      SerialHtml = Html;
      SerialErr = R.Err;
      continue;
    }
    EXPECT_EQ(SerialErr, R.Err) << "the inputs were told otherwise than by --threads 1";
    EXPECT_TRUE(SerialHtml == Html) << "the report differs from the one --threads 1 wrote";
  }
}

TEST_F(GzipInputs, StandardInputNamedTwiceAmongFilesIsReadAsOneInputAtATimeReadsIt) {
  // Inputs read side by side must not read standard input, or a pipe, beside another input that
  // may read it too: the first "-" reads it all, the second finds it empty, as when every input
  // is read alone.
  Dir.Write("a.log.gz", e2e::Gzip(Night(1, 900)));
  Dir.Write("b.log", Night(2, 300));
  const std::string Piped = Night(3, 2500);
  std::string SerialHtml, SerialErr;
  for (const std::vector<std::string>& Threads : kThreads) {
    SCOPED_TRACE(Threads.empty() ? "default threads" : Threads[1] + " threads");
    std::vector<std::string> Args = {"--set", "MaxListLength=0", "-o", "r.html", "a.log.gz", "-", "b.log", "-"};
    Args.insert(Args.end(), Threads.begin(), Threads.end());
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, Args, Piped, Dir.GetPath());
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    const std::string Html = e2e::MaskClock(e2e::ReadFile(Dir / "r.html"));
    if (SerialHtml.empty()) {
      EXPECT_NE(std::string::npos, R.Err.find("standard input: empty")) << R.Err;
      SerialHtml = Html;
      SerialErr = R.Err;
      continue;
    }
    EXPECT_EQ(SerialErr, R.Err);
    EXPECT_TRUE(SerialHtml == Html) << "the report differs from the one --threads 1 wrote";
  }
}

}  // namespace

// Helpers for the end-to-end tests of the state ledger: generated Combined logs, runs of the
// built logreport in a scratch directory, and the reference a ledger must agree with: one run
// without a state over every line ever written.
#ifndef LOGREPORT_TESTS_LEDGERTESTSUPPORT_H
#define LOGREPORT_TESTS_LEDGERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace ledgertest {

inline std::string LogLine(std::int64_t Time, unsigned Ip, const std::string& URL, int Status) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t T = static_cast<time_t>(Time);
  struct tm G;
  gmtime_r(&T, &G);
  char Stamp[64];
  std::snprintf(Stamp, sizeof Stamp, "[%02d/%s/%04d:%02d:%02d:%02d +0000]", G.tm_mday, kMonths[G.tm_mon],
                G.tm_year + 1900, G.tm_hour, G.tm_min, G.tm_sec);
  return std::to_string(Ip >> 24) + "." + std::to_string((Ip >> 16) & 255) + "." + std::to_string((Ip >> 8) & 255) +
         "." + std::to_string(Ip & 255) + " - - " + Stamp + " \"GET " + URL + " HTTP/1.1\" " + std::to_string(Status) +
         " " + std::to_string(Ip % 9000) + " \"-\" \"Mozilla/5.0\"\n";
}

// Count Combined lines of mostly failed requests over a few hundred URLs; *Clock advances a few
// seconds a line, so batches made one after another read as one log.
inline std::string MakeLines(std::uint64_t Seed, int Count, std::int64_t* Clock) {
  static const int kStatuses[] = {200, 404, 404, 404, 500, 301, 403, 410, 503, 404, 200, 302};
  std::mt19937_64 R(Seed);
  std::string Text;
  for (int i = 0; i < Count; i++) {
    *Clock += static_cast<std::int64_t>(1 + R() % 20);
    const std::string URL = "/p" + std::to_string(R() % 300) + (R() % 4 == 0 ? "?q=" + std::to_string(R() % 9) : "");
    Text += LogLine(*Clock, static_cast<unsigned>(R()), URL, kStatuses[R() % 12]);
  }
  return Text;
}

// A scratch directory holding the logs and the state file "s.state".
class Site {
 public:
  std::string operator/(const std::string& Name) const { return Dir.PathOf(Name); }
  const std::string& GetPath() const { return Dir.GetPath(); }
  void Write(const std::string& Name, const std::string& Bytes) const { Dir.Write(Name, Bytes); }

  // logreport --state s.state ARGS..., reading Input; expects exit 0 unless told otherwise.
  e2e::RunResult Run(const std::vector<std::string>& Args, const std::string& Input = "", int Exit = 0) {
    std::vector<std::string> A = {"--set", "MaxListLength=0", "--state", "s.state", "-o", "report.html"};
    A.insert(A.end(), Args.begin(), Args.end());
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, A, Input, Dir.GetPath());
    EXPECT_EQ(Exit, R.ExitCode) << R.Err;
    return R;
  }
  // What the last run's report shows.
  e2e::RowCounts Shown() const { return e2e::CountsOf(e2e::ReportRows(e2e::ReadFile(Dir.PathOf("report.html")))); }

  // One run without a state over Log (and Extra options), in a directory of its own.
  static e2e::RowCounts Stateless(const std::string& Log, const std::vector<std::string>& Extra = {}) {
    e2e::TempDir D;
    D.Write("all.log", Log);
    std::vector<std::string> A = {"--set", "MaxListLength=0", "-o", "all.html"};
    A.insert(A.end(), Extra.begin(), Extra.end());
    A.push_back("all.log");
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, A, "", D.GetPath());
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    return e2e::CountsOf(e2e::ReportRows(e2e::ReadFile(D.PathOf("all.html"))));
  }

 private:
  e2e::TempDir Dir;
};

#define EXPECT_SAME_ROWS(Expected, Actual) EXPECT_EQ("", e2e::DescribeDifferences((Expected), (Actual)))

// logrotate's daily rotation of S's logs/access.log with compress and delaycompress, keeping Keep
// old logs: access.log.1 stays plain for a night, older ones are gzipped.
inline void Rotate(const Site& S, int Keep) {
  for (int N = Keep; N >= 2; N--) {
    const std::string From = S / ("logs/access.log." + std::to_string(N) + ".gz");
    if (!std::filesystem::exists(From)) continue;
    if (N == Keep) {
      std::filesystem::remove(From);
    } else {
      std::filesystem::rename(From, S / ("logs/access.log." + std::to_string(N + 1) + ".gz"));
    }
  }
  if (std::filesystem::exists(S / "logs/access.log.1")) {
    S.Write("logs/access.log.2.gz", e2e::Gzip(e2e::ReadFile(S / "logs/access.log.1")));
    std::filesystem::remove(S / "logs/access.log.1");
  }
  std::filesystem::rename(S / "logs/access.log", S / "logs/access.log.1");
  S.Write("logs/access.log", "");
}

}  // namespace ledgertest

#endif  // LOGREPORT_TESTS_LEDGERTESTSUPPORT_H

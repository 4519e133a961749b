// A year of nightly runs with a state file over what logrotate leaves (daily, rotate 14,
// compress, delaycompress): some nights through the pipe `zcat -f logs/access.log* | logreport -`,
// some with the files as arguments, one night with a filter added.  Days vary from quiet (a few
// lines, no chunk of their own) to busy, and some runs come in the middle of the day.  The
// report must equal one run without a state over every line ever written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "LedgerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using ledgertest::MakeLines;
using ledgertest::Rotate;
using ledgertest::Site;

std::vector<std::string> LogsPresent(const Site& S) {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(S / "logs")) Names.push_back("logs/" + E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST(LedgerYearTest, AYearOfNightlyRunsCountsEveryLineOnce) {
  // The sanitizer build runs two months, its filter added in the second; rotation holds 15 logs
  // from the fifteenth night on.
  const int kNights = e2e::kSanitized ? 60 : 365;
  const int kFilterNight = e2e::kSanitized ? 40 : 200;
  Site S;
  fs::create_directory(S / "logs");
  S.Write("logs/access.log", "");
  std::int64_t Clock = 1700000000;
  std::string History;
  const std::vector<std::string> Filter = {"--set", "Filter=status:5xx"};
  // The report is read only on some nights; the others list one row per table, which leaves
  // the counting and the state as they are and spares writing every row each night.
  const std::vector<std::string> OneRow = {"--set", "MaxListLength=1"};
  for (int Night = 1; Night <= kNights; Night++) {
    SCOPED_TRACE("night " + std::to_string(Night));
    const int Lines = Night % 7 == 0 ? 4 : Night % 5 == 0 ? 900 : 60 + (Night * 37) % 200;
    const std::string Day = MakeLines(1000 + static_cast<std::uint64_t>(Night), Lines, &Clock);
    const std::string Log = e2e::ReadFile(S / "logs/access.log");
    History += Day;
    // Some days a run at noon reads the log half written (cut in a line).
    if (Night % 11 == 0) {
      S.Write("logs/access.log", Log + Day.substr(0, Day.size() / 2));
      std::vector<std::string> Args = OneRow;
      Args.push_back("logs/access.log");
      S.Run(Args);
    }
    S.Write("logs/access.log", Log + Day);
    const bool Piped = Night % 3 != 1;
    const bool Filtered = Night == kFilterNight;
    const bool Checked = Filtered || Night % 30 == 0 || Night == kFilterNight + 1 || Night == kNights;
    if (Piped) {
      const e2e::RunResult R = e2e::Run("sh",
                                        {"-c", "zcat -f logs/access.log* | '" + std::string(LOGREPORT_BIN) +
                                                   "' --set MaxListLength=" + (Checked ? "0 " : "1 ") +
                                                   (Filtered ? "--set Filter=status:5xx " : "") +
                                                   "--state s.state -o report.html -"},
                                        "", S.GetPath());
      ASSERT_EQ(0, R.ExitCode) << R.Err;
    } else {
      std::vector<std::string> Args = Filtered ? Filter : std::vector<std::string>{};
      if (!Checked) Args.insert(Args.end(), OneRow.begin(), OneRow.end());
      for (const std::string& L : LogsPresent(S)) Args.push_back(L);
      S.Run(Args);
    }
    if (Filtered) {
      // The new section counted every line the rotation still held, once.
      std::string Held;
      for (const std::string& L : LogsPresent(S)) {
        const e2e::RunResult Z = e2e::Run("zcat", {"-f", L}, "", S.GetPath());
        Held += Z.Out;
      }
      EXPECT_SAME_ROWS(Site::Stateless(Held, Filter), S.Shown());
    } else if (Checked) {
      EXPECT_SAME_ROWS(Site::Stateless(History), S.Shown());
    }
    if (::testing::Test::HasFailure()) return;
    Rotate(S, 14);
  }
  EXPECT_EQ(15u, LogsPresent(S).size());
}

}  // namespace

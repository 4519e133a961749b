// The exports of every real log of the shared folder, read back with python's json and csv
// modules, against the report page.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "ExportReadBack.h"

namespace {

using readback::ReadBack;
using readback::TextOf;

// Every real log of the shared folder: the JSON export equals the page row by row, and the CSV
// and TSV files equal the JSON export.
TEST(ExportRealLogTest, JsonEqualsThePageAndCsvEqualsTheJson) {
  DIR* D = ::opendir(LOGREPORT_SHARED_LOGS);
  if (D == nullptr)
    GTEST_SKIP() << "no shared logs at " << LOGREPORT_SHARED_LOGS << "; the real-log checks are skipped";
  std::vector<std::string> Logs;
  while (const dirent* E = ::readdir(D)) {
    const std::string N = E->d_name;
    if (N.find(".log") != std::string::npos) Logs.push_back(N);
  }
  ::closedir(D);
  std::sort(Logs.begin(), Logs.end());
  ASSERT_FALSE(Logs.empty());
  for (const std::string& Name : Logs) {
    SCOPED_TRACE(Name);
    e2e::TempDir Dir;
    const std::string Log = std::string(LOGREPORT_SHARED_LOGS) + "/" + Name;
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN,
                                      {"-q", Log, "--set", "MaxListLength=0", "-o", Dir.PathOf("page.html"), "--export",
                                       Dir.PathOf("x.json"), "--export", Dir.PathOf("x.csv"), "--export",
                                       Dir.PathOf("x.tsv")});
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    std::string Skip;
    const std::vector<readback::Section> Json = readback::JsonSections(ReadBack("json", Dir.PathOf("x.json"), &Skip));
    if (!Skip.empty()) GTEST_SKIP() << Skip;
    const readback::Section S = readback::SectionOf(Json, "PageErrors");
    const std::vector<e2e::ReportRow> Page = e2e::ReportRows(e2e::ReadFile(Dir.PathOf("page.html")));
    ASSERT_FALSE(Page.empty());
    ASSERT_EQ(Page.size(), S.Rows.size());
    for (std::size_t r = 0; r < Page.size(); r++) {
      EXPECT_EQ("i:" + std::to_string(Page[r].Code), S.Rows[r][0]) << "row " << r;
      EXPECT_EQ(Page[r].URL, e2e::Mended(TextOf(S.Rows[r][1]))) << "row " << r;
      EXPECT_EQ("i:" + std::to_string(Page[r].Hits), S.Rows[r][2]) << "row " << r;
    }
    readback::ExpectDelimitedEqualsJson(Dir, Json, "x", "csv");
    readback::ExpectDelimitedEqualsJson(Dir, Json, "x", "tsv");
  }
}

}  // namespace

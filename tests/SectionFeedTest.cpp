// The section plug-ins fed as the host feeds them: in blocks through their batched feed where
// they offer one, and record by record with buffers kept between records.  Either way they must
// count what one ProcessAccess per record counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AccessBatch.h"
#include "PartitionCount.h"
#include "Serialize.h"
#include "AccessFormatPlugin.h"
#include "PPBrokenLinks.h"
#include "PPStatus.h"
#include "PluginTestSupport.h"
#include "QDString.h"
#include "VarTable.h"

namespace {

// Records over Days days (five unless told), their hours out of order (so that the hours kept are
// trimmed now and then), statuses of every class and none, some without a time, host or referrer.
std::vector<FakeFields> MixedRecords(unsigned Seed, int N, int Days = 5) {
  std::mt19937 Random(Seed);
  const int kStatuses[] = {0, 200, 200, 200, 204, 301, 304, 404, 404, 410, 500, 503, 999};
  const long long kStart = 1766534400;  // 2025-12-24 00:00:00 UTC
  std::vector<FakeFields> Records(static_cast<std::size_t>(N));
  for (FakeFields& R : Records) {
    R.Status = kStatuses[Random() % 13];
    R.URL = "/p" + std::to_string(Random() % 40);
    R.HasTime = Random() % 10 != 0;
    R.Time = kStart + static_cast<long long>(Random() % (static_cast<unsigned>(Days) * 86400));
    if (Random() % 3 == 0) R.Host = Random() % 2 == 0 ? "www.example.org" : "Shop.Example.org:8080";
    if (Random() % 2 == 0) R.Referrer = "https://ref" + std::to_string(Random() % 9) + ".example.net/a/long/path";
  }
  // The first half in time order, the rest at random, as logs joined out of order go.
  std::sort(Records.begin(), Records.begin() + N / 2,
            [](const FakeFields& A, const FakeFields& B) { return A.Time < B.Time; });
  return Records;
}

std::string Report(PagePlugin& P) {
  VarTable Params(nullptr, 17);
  std::ostringstream O;
  P.OutputHTML(O, Params);
  return O.str();
}

TEST(SectionFeedTest, StatusOverviewCountsTheSameInBlocksAsRecordByRecord) {
  const std::vector<FakeFields> Mixed = MixedRecords(20261224, 6000);
  std::vector<FakeAccessRecord> Records(Mixed.size());
  for (std::size_t i = 0; i < Mixed.size(); i++) Records[i].Set(Mixed[i]);
  int E = -1;
  PPStatus One(E);
  for (FakeAccessRecord& R : Records) One.ProcessAccess(R);
  ASSERT_GT(One.GetHours().size(), 0u);
  ASSERT_LT(One.GetHours().size(), 5u * 24) << "the hours kept should have been trimmed";

  std::vector<AccessView> Views;
  for (FakeAccessRecord& R : Records) {
    Views.push_back(AccessView{&R, R.Status, R.URL.GetChars(), R.URL.Length(), nullptr, 0});
  }
  for (const std::size_t Block : {std::size_t(1), std::size_t(7), std::size_t(256), Views.size()}) {
    SCOPED_TRACE("blocks of " + std::to_string(Block));
    PPStatus Batched(E);
    AccessBatchFeed* Feed = FindAccessBatchFeed(Batched);
    ASSERT_NE(nullptr, Feed);
    for (std::size_t At = 0; At < Views.size(); At += Block) {
      Feed->ProcessAccesses(Views.data() + At, std::min(Block, Views.size() - At));
    }
    EXPECT_EQ(One.GetDays(), Batched.GetDays());
    EXPECT_EQ(One.GetHours(), Batched.GetHours());
    for (int S = 0; S < 1000; S++) ASSERT_EQ(One.GetStatusCount(S), Batched.GetStatusCount(S)) << S;
    EXPECT_EQ(Report(One), Report(Batched));
  }
}

std::string SavedOf(Plugin& P) {
  Serialize O;
  P.SaveState(O);
  return O.GetBuffer();
}

// The settings of a run with a state file or without one (rows first seen are then marked).
class RunSettings {
 public:
  explicit RunSettings(bool WithState) : Params(nullptr, 17), StateFile(String("nightly.state")) {
    Params.SetDefault(nullptr);
    if (WithState) Params.SetElementTo(CSString("StateFile"), &StateFile);
  }
  VarTable Params;

 private:
  VTExp StateFile;
};

// The records in blocks through the batched feed, and the same records counted in stretches
// of Stretch records spread over three partitions (each fed its stretches in order, in blocks,
// the partitions one after the other), added up into an instance that had counted the first
// Before records itself (none: an empty instance takes a partition's table whole): the same
// state and report as one instance fed record by record, with a state file or without one.  The
// records span 40 days, more than a row's trend keeps.
template <class P>
void ExpectBlocksAndPartitionsCountAsOne(unsigned Seed, bool WithState) {
  SCOPED_TRACE(WithState ? "with a state" : "without a state");
  RunSettings Settings(WithState);
  const std::vector<FakeFields> Mixed = MixedRecords(Seed, 6000, 40);
  std::vector<FakeAccessRecord> Records(Mixed.size());
  for (std::size_t i = 0; i < Mixed.size(); i++) Records[i].Set(Mixed[i]);
  std::vector<AccessView> Views;
  for (FakeAccessRecord& R : Records) {
    Views.push_back(AccessView{&R, R.Status, R.URL.GetChars(), R.URL.Length(), nullptr, 0});
  }
  int E = -1;
  P One(E);
  One.LoadSettings(&Settings.Params);
  for (FakeAccessRecord& R : Records) One.ProcessAccess(R);
  const std::string Whole = SavedOf(One);
  const std::string Page = Report(One);
  for (const std::size_t Block : {std::size_t(1), std::size_t(7), std::size_t(256)}) {
    SCOPED_TRACE("blocks of " + std::to_string(Block));
    P Batched(E);
    Batched.LoadSettings(&Settings.Params);
    AccessBatchFeed* Feed = FindAccessBatchFeed(Batched);
    ASSERT_NE(nullptr, Feed);
    for (std::size_t At = 0; At < Views.size(); At += Block) {
      Feed->ProcessAccesses(Views.data() + At, std::min(Block, Views.size() - At));
    }
    EXPECT_EQ(Whole, SavedOf(Batched));
    EXPECT_EQ(Page, Report(Batched));
  }
  for (const std::size_t Stretch : {std::size_t(1), std::size_t(100), std::size_t(2500)}) {
    for (const std::size_t Before : {std::size_t(0), std::size_t(500)}) {
      SCOPED_TRACE("stretches of " + std::to_string(Stretch) + " after " + std::to_string(Before) + " records");
      P Main(E);
      Main.LoadSettings(&Settings.Params);
      for (std::size_t i = 0; i < Before; i++) Main.ProcessAccess(Records[i]);
      PartitionCount* Parts = FindPartitionCount(Main);
      ASSERT_NE(nullptr, Parts);
      std::vector<std::unique_ptr<PagePlugin> > Made;
      for (int k = 0; k < 3; k++) Made.emplace_back(Parts->MakePartition());
      for (int k = 0; k < 3; k++) {
        PagePlugin& Part = *Made[static_cast<std::size_t>(k)];
        std::uint64_t Number = 0;
        for (std::size_t At = Before; At < Views.size(); At += Stretch, Number++) {
          if (Number % 3 != static_cast<std::uint64_t>(k)) continue;
          FindPartitionCount(Part)->BeginStretch(Number);
          const std::size_t End = std::min(Views.size(), At + Stretch);
          for (std::size_t From = At; From < End; From += 64) {
            FeedAccesses(Part, FindAccessBatchFeed(Part), Views.data() + From, std::min<std::size_t>(64, End - From));
          }
        }
      }
      std::vector<PagePlugin*> All;
      for (auto& M : Made) All.push_back(M.get());
      // Given in an order of their own: the stretch numbers tell the order of the log.
      std::reverse(All.begin(), All.end());
      Parts->AddPartitions(All.data(), All.size());
      EXPECT_EQ(Whole, SavedOf(Main));
      EXPECT_EQ(Page, Report(Main));
    }
  }
}

TEST(SectionFeedTest, SectionsCountTheSameInBlocksAndInPartitionsAsRecordByRecord) {
  for (const bool WithState : {false, true}) {
    ExpectBlocksAndPartitionsCountAsOne<PPStatus>(20261225, WithState);
    ExpectBlocksAndPartitionsCountAsOne<PPBrokenLinks>(20261226, WithState);
  }
}

// Many rows over 30 days counted in three partitions and added up into an empty instance: the
// same state and report as one instance fed every record, with more referrers than a row keeps
// (BrokenLinksReferrerLimit 2) in texts each partition numbered in its own order.
TEST(SectionFeedTest, BrokenLinksManyRowsAddedUpAsOne) {
  std::mt19937 Random(20261227);
  const long long kStart = 1766534400;
  std::vector<FakeFields> Mixed(60000);
  for (FakeFields& F : Mixed) {
    F.Status = Random() % 5 == 0 ? 500 : 404;
    F.URL = "/m" + std::to_string(Random() % 25000);
    F.HasTime = Random() % 10 != 0;
    F.Time = kStart + static_cast<long long>(Random() % (30 * 86400));
    if (Random() % 4 == 0) F.Host = "www.example.org";
    if (Random() % 3 != 0) F.Referrer = "https://ref" + std::to_string(Random() % 7) + ".example.net/";
  }
  std::vector<FakeAccessRecord> Records(Mixed.size());
  for (std::size_t i = 0; i < Mixed.size(); i++) Records[i].Set(Mixed[i]);
  std::vector<AccessView> Views;
  for (FakeAccessRecord& R : Records) {
    Views.push_back(AccessView{&R, R.Status, R.URL.GetChars(), R.URL.Length(), nullptr, 0});
  }
  for (const bool WithState : {false, true}) {
    SCOPED_TRACE(WithState ? "with a state" : "without a state");
    RunSettings Settings(WithState);
    VTExp Limit{String("2")};
    Settings.Params.SetElementTo(CSString("BrokenLinksReferrerLimit"), &Limit);
    int E = -1;
    PPBrokenLinks One(E);
    One.LoadSettings(&Settings.Params);
    for (FakeAccessRecord& R : Records) One.ProcessAccess(R);
    PPBrokenLinks Main(E);
    Main.LoadSettings(&Settings.Params);
    std::vector<std::unique_ptr<PagePlugin> > Made;
    for (int k = 0; k < 3; k++) Made.emplace_back(Main.MakePartition());
    const std::size_t Stretch = 500;
    std::uint64_t Number = 0;
    for (std::size_t At = 0; At < Views.size(); At += Stretch, Number++) {
      PagePlugin& Part = *Made[Number % 3];
      FindPartitionCount(Part)->BeginStretch(Number);
      FeedAccesses(Part, FindAccessBatchFeed(Part), Views.data() + At, std::min(Stretch, Views.size() - At));
    }
    std::vector<PagePlugin*> All;
    for (auto& M : Made) All.push_back(M.get());
    Main.AddPartitions(All.data(), All.size());
    EXPECT_EQ(One.GetLinks().size(), Main.GetLinks().size());
    EXPECT_TRUE(SavedOf(One) == SavedOf(Main));
    EXPECT_TRUE(Report(One) == Report(Main));
  }
}

// A row's days as AddDay leaves them, light or heavy: "day:hits ...".
std::string DaysText(const brokenlinks::LinkTable& T, const brokenlinks::Row& R) {
  std::string S = R.More != nullptr ? "heavy" : "light";
  for (const auto& D : T.DaysOf(R)) S += " " + std::to_string(D.first) + ":" + std::to_string(D.second);
  return S;
}

// Adding a partition row's days at once (AddDays, as adding partitions up does) leaves a row as
// adding them one by one does: days past the trend's reach dropped, days of both summed, a light
// row made heavy; also for a row that holds days older than its own trend keeps (as a state
// file may say).
TEST(SectionFeedTest, BrokenLinksDaysAddedAtOnceAsOneByOne) {
  std::mt19937 Random(20261226);
  brokenlinks::LinkTable Table;
  for (int Trial = 0; Trial < 2000; Trial++) {
    // The row's own days: none, one (light) or several, and the days to add: ascending, each
    // once, near the row's or far past them on either side.
    const int Base = static_cast<int>(Random() % 60);
    std::vector<std::pair<std::int64_t, std::int64_t> > Own, Days;
    const unsigned OwnKind = Random() % 4;
    const int OwnCount = OwnKind == 0 ? 0 : OwnKind == 1 ? 1 : static_cast<int>(Random() % 20);
    for (int d = Base; static_cast<int>(Own.size()) < OwnCount; d += 1 + static_cast<int>(Random() % 3)) {
      Own.emplace_back(d, 1 + Random() % 5);
    }
    const int From = Base - 30 + static_cast<int>(Random() % 70);
    const int Count = static_cast<int>(Random() % 16);
    for (int d = From; static_cast<int>(Days.size()) < Count; d += 1 + static_cast<int>(Random() % 4)) {
      Days.emplace_back(d, 1 + Random() % 5);
    }
    brokenlinks::Row One, AtOnce;
    for (brokenlinks::Row* R : {&One, &AtOnce}) {
      if (OwnKind == 3 && !Own.empty()) {
        // Heavy, its days as they stand, whatever their span.
        R->More.reset(new brokenlinks::Heavy);
        R->More->Days = Own;
      } else {
        for (const auto& D : Own) Table.AddDay(*R, D.first, D.second);
      }
    }
    for (const auto& D : Days) Table.AddDay(One, D.first, D.second);
    Table.AddDays(AtOnce, Days);
    ASSERT_EQ(DaysText(Table, One), DaysText(Table, AtOnce)) << "trial " << Trial;
  }
}

TEST(SectionFeedTest, BrokenLinksKeysAndReferrersDoNotCarryOverFromTheRecordBefore) {
  int E = -1;
  PPBrokenLinks P(E);
  FakeFields All;
  All.Status = 404;
  All.URL = "/gone";
  All.HasTime = true;
  All.Time = 1766534400;
  All.Host = "www.example.org";
  All.Referrer = "https://elsewhere.example.net/with/a/path/longer/than/a/short/string";
  FakeFields None = All;
  None.Host.clear();
  None.Referrer.clear();
  None.URL = "/x";
  FakeAccessRecord WithAll, Bare;
  WithAll.Set(All);
  Bare.Set(None);
  P.ProcessAccess(WithAll);
  P.ProcessAccess(Bare);
  P.ProcessAccess(WithAll);

  std::map<std::string, std::int64_t> Hits;
  for (const auto& L : P.GetLinks()) Hits[L.first] = L.second.Hits;
  EXPECT_EQ((std::map<std::string, std::int64_t>{{"404\twww.example.org\t/gone", 2}, {"404\t\t/x", 1}}), Hits);
  const PPBrokenLinks::Link Gone = P.GetLinks().at("404\twww.example.org\t/gone");
  ASSERT_EQ(1u, Gone.Referrers.size());
  EXPECT_EQ(All.Referrer, Gone.Referrers[0].Text);
  EXPECT_EQ(2, Gone.Referrers[0].Hits);
  EXPECT_EQ(0, Gone.NoReferrer);
  EXPECT_EQ(1, P.GetLinks().at("404\t\t/x").NoReferrer);
  EXPECT_TRUE(P.GetLinks().at("404\t\t/x").Referrers.empty());
}

// The data rows of the first table of Html, in order.
std::vector<std::string> TableRowsOf(const std::string& Html) {
  std::vector<std::string> Rows;
  std::istringstream In(Html);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("<tr><th scope=\"row\">", 0) == 0) Rows.push_back(Line);
  }
  return Rows;
}

TEST(SectionFeedTest, BrokenLinksCutTableShowsTheFirstRowsOfTheWholeOne) {
  int E = -1;
  PPBrokenLinks P(E);
  std::mt19937 Random(7);
  FakeAccessRecord R;
  for (int i = 0; i < 3000; i++) {
    FakeFields F;
    F.Status = i % 3 == 0 ? 500 : 404;
    // Many rows share their hits, so that the order among them is by key.
    F.URL = "/u" + std::to_string(Random() % 700);
    R.Set(F);
    P.ProcessAccess(R);
  }
  ASSERT_GT(P.GetLinks().size(), 500u);
  auto Written = [&P](const char* MaxListLength) {
    VarTable Params(nullptr, 17);
    VTExp Value{String(MaxListLength)};
    Params[CSString("MaxListLength")] = &Value;
    std::ostringstream O;
    P.OutputHTML(O, Params);
    return TableRowsOf(O.str());
  };
  const std::vector<std::string> Whole = Written("0");
  ASSERT_EQ(P.GetLinks().size(), Whole.size());
  for (const char* Cut : {"1", "25", "400"}) {
    SCOPED_TRACE(std::string("MaxListLength=") + Cut);
    const std::vector<std::string> Part = Written(Cut);
    ASSERT_EQ(static_cast<std::size_t>(std::stoi(Cut)), Part.size());
    EXPECT_EQ(std::vector<std::string>(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Part.size())), Part);
  }
}

}  // namespace

// PPErrors driven directly: construction, counting, its full name and its state record.
// The report is in PPErrorsReportTest.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AccessBatch.h"
#include "FilterHandle.h"
#include "PPErrors.h"
#include "PagePlugin.h"
#include "PartitionCount.h"
#include "PluginTestSupport.h"
#include "QDString.h"
#include "Serialize.h"
#include "StateKept.h"
#include "StateMerge.h"
#include "VarTable.h"

namespace {

class PPErrorsTest : public ::testing::Test {
 protected:
  PPErrorsTest() : P(Error) {}

  void Count(int Status, const std::string& URL, int Times = 1) { CountAccess(P, Status, URL, Times); }

  // The count table as the plug-in holds it.
  std::map<std::string, int> Counts() const { return CountsOf(P); }
  static std::map<std::string, int> CountsOf(const PPErrors& E) {
    std::map<std::string, int> M;
    for (ChainedHashTableIterator<String, int> I = E.GetCounts().GetStart(); I; I++) {
      M[ToStd(I.GetKey())] = I.GetValue();
    }
    return M;
  }

  // Loads from I and returns what the plug-in wrote on standard output meanwhile.
  std::string LoadFrom(Serialize& I) {
    ::testing::internal::CaptureStdout();
    P.LoadState(I);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string Load(const std::string& Bytes) {
    Serialize I(Bytes);
    return LoadFrom(I);
  }

  int Error = -1;
  PPErrors P;
};

typedef std::map<std::string, int> Counted;

const char kVersionMessage[] =
    "Serialized PageErrors Page plugin is of a version that cannot be deserialized\n"
    "with this version of the plugin.  Reseting state.\n";

TEST_F(PPErrorsTest, StartsEmptyAsAnAutoFilteredPagePlugin) {
  EXPECT_EQ(0, Error);
  EXPECT_STREQ("PageErrors", PPErrors::GetPluginName());
  EXPECT_EQ(100u, PPErrors::GetCurrentVersion());
  EXPECT_EQ("PageErrors", ToStd(P.GetName()));
  EXPECT_EQ(PagePlugin::GetPluginType(), P.GetType());
  EXPECT_EQ(PagePlugin::FAutoFilter, P.GetFlags());
  EXPECT_EQ(0, P.GetCounts().GetNumElements());
  EXPECT_EQ(17, P.GetCounts().GetTableSize());
  int DefaultSet = 0, Default = -1;
  P.GetCounts().GetDefaultState(DefaultSet, Default);
  EXPECT_EQ(1, DefaultSet);
  EXPECT_EQ(0, Default);
}

// The record as a plug-in sees it: a status code and the URL, nothing else to implement.
class StatusAndURLRecord : public AccessFormatPlugin {
 public:
  StatusAndURLRecord() : AccessFormatPlugin(String("StatusAndURLRecord")) {}
  int GetStatusCode() override { return 404; }
  String& GetURL() override { return URL; }

 private:
  String URL{"/two-methods"};
};

TEST_F(PPErrorsTest, RecordOfStatusAndURLAloneIsCounted) {
  StatusAndURLRecord R;
  P.ProcessAccess(R);
  EXPECT_EQ((Counted{{"404\t/two-methods", 1}}), CountsOf(P));
}

TEST_F(PPErrorsTest, FactoryMakesIndependentInstances) {
  std::unique_ptr<Plugin> A(PPErrors::CreateInstance());
  std::unique_ptr<Plugin> B(PPErrors::CreateInstance());
  ASSERT_NE(nullptr, A);
  ASSERT_NE(nullptr, B);
  EXPECT_NE(A.get(), B.get());
  EXPECT_EQ(nullptr, PPErrors::CreateInstanceData(nullptr));
  auto* PA = dynamic_cast<PPErrors*>(A.get());
  ASSERT_NE(nullptr, PA);
  CountAccess(*PA, 404, "/a.html");
  EXPECT_EQ((Counted{{"404\t/a.html", 1}}), CountsOf(*PA));
  EXPECT_EQ(Counted{}, CountsOf(*dynamic_cast<PPErrors*>(B.get())));
}

TEST_F(PPErrorsTest, CountsEveryStatusAboveTwoHundredOnly) {
  const struct {
    int Status;
    bool Counted;
  } kCases[] = {{INT_MIN, false}, {-404, false}, {-1, false}, {0, false},  {100, false}, {199, false},
                {200, false},     {201, true},   {204, true}, {206, true}, {301, true},  {304, true},
                {404, true},      {500, true},   {599, true}, {999, true}, {1000, true}, {INT_MAX, true}};
  for (const auto& C : kCases) {
    int E = -1;
    PPErrors Fresh(E);
    FakeAccessRecord R;
    R.Set(C.Status, "/p");
    Fresh.ProcessAccess(R);
    const Counted Expected = C.Counted ? Counted{{std::to_string(C.Status) + "\t/p", 1}} : Counted{};
    EXPECT_EQ(Expected, CountsOf(Fresh)) << "status " << C.Status;
    EXPECT_EQ(0, Fresh.GetNumAccesses()) << "status " << C.Status;
    // The host makes a record's URL only when a plug-in asks for it.
    EXPECT_EQ(C.Counted ? 1 : 0, R.URLReads) << "status " << C.Status;
  }
}

TEST_F(PPErrorsTest, KeyIsStatusTabURL) {
  Count(404, "/a.html");
  ASSERT_EQ(1, P.GetCounts().GetNumElements());
  const String Key = P.GetCounts().GetStart().GetKey();
  EXPECT_EQ(11, Key.Length());
  EXPECT_EQ("404\t/a.html", ToStd(Key));
}

TEST_F(PPErrorsTest, KeysKeepTheURLExactly) {
  Count(404, "/A.html");
  Count(404, "/a.html");
  Count(404, "");
  Count(404, "/a.html?q=1 x\tz");
  EXPECT_EQ((Counted{{"404\t/A.html", 1}, {"404\t/a.html", 1}, {"404\t", 1}, {"404\t/a.html?q=1 x\tz", 1}}), Counts());
}

TEST_F(PPErrorsTest, CountsEachStatusOfAURLApart) {
  Count(404, "/a.html", 3);
  Count(500, "/a.html");
  EXPECT_EQ((Counted{{"404\t/a.html", 3}, {"500\t/a.html", 1}}), Counts());
}

TEST_F(PPErrorsTest, CountAgreesWithAModelOverManyRecords) {
  std::mt19937 Random(20240601);
  const int kStatuses[] = {0, 200, 201, 302, 404, 500};
  const char* const kURLs[] = {"/", "/a", "/A", "/b?x", "", "/c/d.html"};
  Counted Model;
  for (int i = 0; i < 5000; i++) {
    const int S = kStatuses[Random() % 6];
    const std::string U = kURLs[Random() % 6];
    Count(S, U);
    if (S > 200) Model[std::to_string(S) + "\t" + U]++;
  }
  EXPECT_EQ(Model, Counts());
}

// A record of a batch: its spans point into Text, its record object answers with the same.
struct BatchRecord {
  int Status;
  std::string URL;
  bool HasQuery;
  std::string Query;
};

// The keys and values of a count table in the table's own iteration order.
std::vector<std::pair<std::string, int> > InOrder(const Table<String, int>& T) {
  std::vector<std::pair<std::string, int> > Pairs;
  for (ChainedHashTableIterator<String, int> I = T.GetStart(); I; I++)
    Pairs.emplace_back(ToStd(I.GetKey()), I.GetValue());
  return Pairs;
}

// Many records over keys that repeat and keys that are new (enough to grow the table several
// times, also in the middle of a block), statuses on both sides of 200, W3C-style queries.
std::vector<BatchRecord> MixedRecords(unsigned Seed, int N) {
  std::mt19937 Random(Seed);
  const int kStatuses[] = {0, 200, 201, 206, 301, 404, 404, 404, 500, 999};
  std::vector<BatchRecord> Records;
  for (int i = 0; i < N; i++) {
    BatchRecord R;
    R.Status = kStatuses[Random() % 10];
    const unsigned Pick = static_cast<unsigned>(Random() % 100);
    R.URL = Pick < 60 ? "/hot/" + std::to_string(Random() % 20) : "/new/" + std::to_string(i);
    if (Pick % 7 == 0) R.URL.clear();
    R.HasQuery = Random() % 5 == 0;
    if (R.HasQuery) R.Query = Random() % 2 == 0 ? "" : "id=" + std::to_string(Random() % 3);
    Records.push_back(R);
  }
  return Records;
}

// Hands Records to P in blocks of the sizes in Blocks (the last size repeats), through its
// batched feed; each record object holds the URL joined with its query, as the host's does.
void FeedInBlocks(PPErrors& P, const std::vector<BatchRecord>& Records, const std::vector<std::size_t>& Blocks) {
  AccessBatchFeed* Feed = FindAccessBatchFeed(P);
  ASSERT_NE(nullptr, Feed);
  std::size_t At = 0, b = 0;
  while (At < Records.size()) {
    const std::size_t N = std::min(Blocks[std::min(b++, Blocks.size() - 1)], Records.size() - At);
    std::vector<FakeAccessRecord> Objects(N);
    std::vector<AccessView> Views(N);
    for (std::size_t i = 0; i < N; i++) {
      const BatchRecord& R = Records[At + i];
      Objects[i].Set(R.Status, R.HasQuery ? R.URL + "?" + R.Query : R.URL);
      Views[i] = AccessView{&Objects[i],
                            R.Status,
                            R.URL.data(),
                            static_cast<int>(R.URL.size()),
                            R.HasQuery ? R.Query.data() : nullptr,
                            static_cast<int>(R.Query.size())};
    }
    Feed->ProcessAccesses(Views.data(), N);
    At += N;
  }
}

TEST_F(PPErrorsTest, OffersTheBatchedFeedUnderItsId) {
  EXPECT_EQ(static_cast<AccessBatchFeed*>(&P), FindAccessBatchFeed(P));
  EXPECT_EQ(nullptr, P.GetExtension("logreport.no-such-interface"));
}

TEST_F(PPErrorsTest, BatchedFeedKeepsTheCountsAndTableOrderOfOneRecordAtATime) {
  const std::vector<BatchRecord> Records = MixedRecords(20261224, 20000);
  // What the plug-in counted one record at a time before it had a batched feed: the key as
  // IntToStr(status) + tab + URL, through the table's operator[].
  Table<String, int> Reference(nullptr, 17);
  Reference.SetDefault(0);
  for (const BatchRecord& R : Records) {
    Count(R.Status, R.HasQuery ? R.URL + "?" + R.Query : R.URL);
    if (R.Status <= 200) continue;
    const std::string U = R.HasQuery ? R.URL + "?" + R.Query : R.URL;
    Reference[String::IntToStr(R.Status) + String("\t") + String(U.data(), static_cast<int>(U.size()))]++;
  }
  ASSERT_GT(Reference.GetTableSize(), 1000) << "the records should grow the table several times";
  EXPECT_EQ(InOrder(Reference), InOrder(P.GetCounts())) << "one record at a time";
  EXPECT_EQ(Reference.GetTableSize(), P.GetCounts().GetTableSize());

  const std::vector<std::vector<std::size_t> > Splits = {{1}, {7}, {256}, {3, 300, 1, 16, 17, 15, 1000}, {20000}};
  for (const std::vector<std::size_t>& Blocks : Splits) {
    SCOPED_TRACE("first block of " + std::to_string(Blocks[0]) + " records");
    int E = -1;
    PPErrors Batched(E);
    FeedInBlocks(Batched, Records, Blocks);
    EXPECT_EQ(InOrder(Reference), InOrder(Batched.GetCounts()));
    EXPECT_EQ(Reference.GetTableSize(), Batched.GetCounts().GetTableSize());
  }
}

// Counted in partitions (stretches of the records spread over three partitions, each fed its
// own in blocks) and added up into an instance that holds counts of its own: the table is the one
// instance fed everything in order holds, pair for pair in the same order and of the same
// size, so that the report's equal hits and the saved state are the same too.  The partitions
// come out empty.  Of 20000 records the partitions' keys are summed on one thread, of 200000
// (more than 32768 entries in all) on several, each taking the keys of some hashes.  Into an
// instance that holds nothing yet, the keys go in all at once, the table made at the size they
// would have grown it to.
TEST_F(PPErrorsTest, PartitionsAddUpToTheTableOfOneInstanceInItsOrder) {
  for (const int Count : {20000, 200000}) {
    const std::vector<BatchRecord> Records = MixedRecords(20261226, Count);
    int Fed = -1;
    PPErrors One(Fed);  // fed everything in order
    FeedInBlocks(One, Records, {20000});
    const std::vector<std::pair<std::string, int> > Whole = InOrder(One.GetCounts());
    for (const std::size_t Before : {std::size_t(1000), std::size_t(0)}) {
      // The many entries are summed on several threads whatever the stretches: one length of them.
      for (const std::size_t Stretch : {std::size_t(1), std::size_t(97), std::size_t(5000)}) {
        if (Count > 20000 && Stretch != 97) continue;
        SCOPED_TRACE(std::to_string(Count) + " records, " + std::to_string(Before) + " fed first, stretches of " +
                     std::to_string(Stretch));
        int E = -1;
        PPErrors Main(E);
        FeedInBlocks(Main,
                     std::vector<BatchRecord>(Records.begin(), Records.begin() + static_cast<std::ptrdiff_t>(Before)),
                     {256});
        PartitionCount* Parts = FindPartitionCount(Main);
        ASSERT_NE(nullptr, Parts);
        std::vector<std::unique_ptr<PagePlugin> > Made;
        for (int k = 0; k < 3; k++) Made.emplace_back(Parts->MakePartition());
        std::uint64_t Number = 0;
        for (std::size_t At = Before; At < Records.size(); At += Stretch, Number++) {
          PPErrors& Part = static_cast<PPErrors&>(*Made[Number % 3]);
          Part.BeginStretch(Number);
          const std::vector<BatchRecord> Some(Records.begin() + static_cast<std::ptrdiff_t>(At),
                                              Records.begin() +
                                                  static_cast<std::ptrdiff_t>(std::min(Records.size(), At + Stretch)));
          FeedInBlocks(Part, Some, {64});
        }
        std::vector<PagePlugin*> All = {Made[2].get(), Made[0].get(), Made[1].get()};
        Parts->AddPartitions(All.data(), All.size());
        EXPECT_EQ(Whole, InOrder(Main.GetCounts()));
        EXPECT_EQ(One.GetCounts().GetTableSize(), Main.GetCounts().GetTableSize());
        EXPECT_EQ(SavedState(One), SavedState(Main));
        for (const auto& M : Made) EXPECT_EQ(0, static_cast<PPErrors&>(*M).GetCounts().GetNumElements());
      }
    }
  }
}

TEST_F(PPErrorsTest, BatchedFeedReadsTheSpansNotTheRecordObjects) {
  // The record objects say otherwise: what counts is the view's status and spans.
  FakeAccessRecord Object;
  Object.Set(200, "/elsewhere");
  const std::string URL = "/a b", Query = "q=1";
  const AccessView Views[] = {{&Object, 404, URL.data(), 4, Query.data(), 3},
                              {&Object, 404, URL.data(), 4, nullptr, 0},
                              {&Object, 200, URL.data(), 4, nullptr, 0},
                              {&Object, 500, URL.data(), 0, Query.data(), 0}};
  P.ProcessAccesses(Views, 4);
  EXPECT_EQ((Counted{{"404\t/a b?q=1", 1}, {"404\t/a b", 1}, {"500\t?", 1}}), Counts());
  EXPECT_EQ(0, Object.StatusReads + Object.URLReads);
}

TEST_F(PPErrorsTest, BatchedFeedStopsACountAtTheLargestInt) {
  Load(CountRecord(100, {{"404\t/hot", INT_MAX - 1}}));
  const std::string URL = "/hot";
  const AccessView View{nullptr, 404, URL.data(), 4, nullptr, 0};
  const std::vector<AccessView> Views(40, View);
  P.ProcessAccesses(Views.data(), Views.size());
  EXPECT_EQ((Counted{{"404\t/hot", INT_MAX}}), Counts());
}

// A page plug-in without a batched feed: it notes the records it is handed.
class NotingPlugin : public PagePlugin {
 public:
  NotingPlugin() : PagePlugin(String("Noting")) {}
  void ProcessAccess(AccessFormatPlugin& A) override { Seen.push_back(ToStd(A.GetURL())); }
  void OutputHTML(std::ostream&, Table<CSString, VTExp*>&) override {}
  void GetFullName(Table<CSString, VTExp*>&, String&, int) override {}
  std::vector<std::string> Seen;
};

TEST(AccessBatchTest, WithoutABatchedFeedEachRecordGoesToProcessAccessInOrder) {
  NotingPlugin P;
  EXPECT_EQ(nullptr, FindAccessBatchFeed(P));
  FakeAccessRecord R[3];
  R[0].Set(404, "/one");
  R[1].Set(200, "/two");
  R[2].Set(500, "/three");
  const AccessView Views[] = {
      {&R[0], 404, "x", 1, nullptr, 0}, {&R[1], 200, "y", 1, nullptr, 0}, {&R[2], 500, "z", 1, nullptr, 0}};
  FeedAccesses(P, nullptr, Views, 3);
  EXPECT_EQ((std::vector<std::string>{"/one", "/two", "/three"}), P.Seen);
}

TEST_F(PPErrorsTest, CountStopsAtTheLargestInt) {
  for (int Start : {INT_MAX - 1, INT_MAX}) {
    Load(CountRecord(100, {{"404\t/hot", Start}}));
    Count(404, "/hot", 2);
    EXPECT_EQ((Counted{{"404\t/hot", INT_MAX}}), Counts()) << "from " << Start;
  }
}

TEST_F(PPErrorsTest, ResetEmptiesTheCountsAndKeepsTheBuckets) {
  for (int i = 0; i < 60; i++) Count(404, "/page" + std::to_string(i));
  const int Grown = P.GetCounts().GetTableSize();
  ASSERT_GT(Grown, 17);
  P.ResetState();
  EXPECT_EQ(Counted{}, Counts());
  EXPECT_EQ(Grown, P.GetCounts().GetTableSize());
  EXPECT_EQ(EmptyCountRecord(), SavedState(P));
  Count(404, "/again");
  EXPECT_EQ((Counted{{"404\t/again", 1}}), Counts());
}

struct FullNameCase {
  const char* What;
  const char* SettingName;   // null: no setting at all
  const char* SettingValue;  // null: the name is present with a null expression
  const char* DefaultParam;  // the default filter's parameter text
  bool DefaultFilter;        // the default filter holds "status:5xx" as a host Filter
  int UpdateFreq;
  const char* Expected;
};

void PrintTo(const FullNameCase& C, std::ostream* O) { *O << C.What; }

class PPErrorsFullNameTest : public ::testing::TestWithParam<FullNameCase> {};

TEST_P(PPErrorsFullNameTest, JoinsFrequencyNameAndFilter) {
  const FullNameCase& C = GetParam();
  int E = -1;
  PPErrors P(E);
  if (C.DefaultParam != nullptr) P.GetDefaultFilter().SetParamStr(String(C.DefaultParam));
  if (C.DefaultFilter) {
    std::string Err;
    Filter* F = Filter::Parse("status:5xx", &Err);
    ASSERT_NE(nullptr, F) << Err;
    P.GetDefaultFilter().SetFilter(F);
  }
  VarTable Params(nullptr, 17);
  Params.SetDefault(nullptr);
  VTExp Other(String("other"));
  Params[CSString("Title")] = &Other;
  std::unique_ptr<VTExp> Setting;
  if (C.SettingName != nullptr) {
    if (C.SettingValue != nullptr) Setting = std::make_unique<VTExp>(String(C.SettingValue));
    Params[CSString(C.SettingName)] = Setting.get();
  }

  String FullName("stale");
  P.GetFullName(Params, FullName, C.UpdateFreq);
  EXPECT_EQ(C.Expected, ToStd(FullName));
  EXPECT_EQ(&Other, Params[CSString("Title")]);
  if (C.SettingName != nullptr) {
    EXPECT_EQ(Setting.get(), Params[CSString(C.SettingName)]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PPErrorsFullNameTest,
    ::testing::Values(FullNameCase{"NoFilter", nullptr, nullptr, nullptr, false, 7, "7PageErrors"},
                      FullNameCase{"FrequencyZero", nullptr, nullptr, nullptr, false, 0, "0PageErrors"},
                      FullNameCase{"NegativeFrequency", nullptr, nullptr, nullptr, false, -3, "-3PageErrors"},
                      FullNameCase{"Setting", "Filter", "x", nullptr, false, 7, "7PageErrorsx"},
                      FullNameCase{"LowerCaseName", "filter", "x", nullptr, false, 7, "7PageErrorsx"},
                      FullNameCase{"UpperCaseName", "FILTER", "x", nullptr, false, 7, "7PageErrorsx"},
                      FullNameCase{"EmptySetting", "Filter", "", "status:404", false, 7, "7PageErrors"},
                      FullNameCase{"NullSetting", "Filter", nullptr, "status:404", false, 7, "7PageErrorsstatus:404"},
                      FullNameCase{"DefaultParamText", nullptr, nullptr, "status:404", false, 7,
                                   "7PageErrorsstatus:404"},
                      FullNameCase{"DefaultHostFilter", nullptr, nullptr, nullptr, true, 7, "7PageErrorsstatus:5xx"},
                      FullNameCase{"SettingBeatsDefault", "Filter", "url:/x*", nullptr, true, 7, "7PageErrorsurl:/x*"},
                      FullNameCase{"OtherSettingOnly", "Filters", "x", nullptr, false, 7, "7PageErrors"}),
    [](const ::testing::TestParamInfo<FullNameCase>& I) { return std::string(I.param.What); });

TEST_F(PPErrorsTest, SavesTheVersionThenAnEmptyTable) {
  const std::string Expected(
      "\x64\0\0\0"
      "\x01\0\0\0"
      "\0\0\0\0"
      "\0\0\0\0",
      16);
  EXPECT_EQ(Expected, SavedState(P));
  EXPECT_EQ(Expected, EmptyCountRecord());
}

TEST_F(PPErrorsTest, SavedRecordHoldsEveryPairOnce) {
  Count(404, "/a.html", 3);
  Count(500, "/b\tc", 1);
  const std::string Bytes = SavedState(P);
  const DecodedCountRecord D = DecodeCountRecord(Bytes);
  ASSERT_TRUE(D.Valid);
  EXPECT_EQ(100u, D.Version);
  EXPECT_EQ(1, D.DefaultSet);
  EXPECT_EQ(0, D.Default);
  EXPECT_THAT(D.Pairs, ::testing::UnorderedElementsAre(std::make_pair(std::string("404\t/a.html"), 3),
                                                       std::make_pair(std::string("500\t/b\tc"), 1)));
  EXPECT_EQ(16u + (4 + 11 + 4) + (4 + 8 + 4), Bytes.size());
  EXPECT_EQ(Bytes, SavedState(P));
}

// PageErrors says its record is the one it loaded exactly while SaveState would write those very
// bytes: after its report and its rows exported, not once anything is counted, added or reset, nor
// for a record that SaveState would write otherwise (another default, a byte past its end).
TEST_F(PPErrorsTest, SaysItsRecordIsAsLoadedOnlyWhileItIs) {
  Count(404, "/a.html", 3);
  Count(500, "/b", 1);
  Count(503, "/c", 2);
  const std::string Good = SavedState(P);
  std::string NoDefault = Good;
  NoDefault.replace(4, 4, Int32(0));
  struct Case {
    const char* Name;
    std::string Record;
    std::function<void(PPErrors&)> After;
    bool AsLoaded;
  } Cases[] = {
      {"nothing done", Good, [](PPErrors&) {}, true},
      {"ranked for its table and its export", Good,
       [](PPErrors& E) {
         ASSERT_EQ(1u, E.Rank(1).size());
         EXPECT_EQ(3, E.Rank(1)[0].Hits);
         EXPECT_EQ(3u, E.Rank().size());
       },
       true},
      {"one request of status 200", Good, [](PPErrors& E) { CountAccess(E, 200, "/fine"); }, true},
      {"one error counted", Good, [](PPErrors& E) { CountAccess(E, 404, "/a.html"); }, false},
      {"a saved state added", Good,
       [&Good](PPErrors& E) {
         Serialize In(Good);
         EXPECT_TRUE(E.AddSavedState(In));
       },
       false},
      {"reset", Good, [](PPErrors& E) { E.ResetState(); }, false},
      {"a record without the default", NoDefault, [](PPErrors&) {}, false},
      {"a byte past the record", Good + std::string(1, '\0'), [](PPErrors&) {}, false},
  };
  // Whether the record comes in a stream of its own or lent where it lies, as the host lends it.
  for (const bool Lent : {false, true})
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Lent ? ", lent" : ""));
      int E = -1;
      PPErrors Loaded(E);
      Serialize In = Lent ? Serialize::Lending(C.Record.data(), C.Record.size()) : Serialize(C.Record);
      Loaded.LoadState(In);
      C.After(Loaded);
      const StateKept* Kept = static_cast<StateKept*>(Loaded.GetExtension(kStateKeptId));
      ASSERT_NE(nullptr, Kept);
      EXPECT_EQ(C.AsLoaded, Kept->IsRecordAsLoaded());
      if (Kept->IsRecordAsLoaded()) {
        EXPECT_EQ(C.Record, SavedState(Loaded));
      }
    }
}

TEST_F(PPErrorsTest, StateRoundTripsIntoAFreshInstance) {
  Count(404, "/a.html", 3);
  Count(503, "", 2);
  Serialize S;
  P.SaveState(S);
  int E = -1;
  PPErrors Fresh(E);
  Fresh.LoadState(S);
  EXPECT_FALSE(S.HasFailed());
  EXPECT_EQ(0u, S.Remaining());
  EXPECT_EQ((Counted{{"404\t/a.html", 3}, {"503\t", 2}}), CountsOf(Fresh));
  int DefaultSet = 0, Default = -1;
  Fresh.GetCounts().GetDefaultState(DefaultSet, Default);
  EXPECT_EQ(1, DefaultSet);
  EXPECT_EQ(0, Default);
  Count(404, "/a.html");
  CountAccess(Fresh, 404, "/a.html");
  EXPECT_EQ(CountsOf(P), CountsOf(Fresh));
}

TEST_F(PPErrorsTest, RecordOfAnotherVersionResetsWithOneMessage) {
  for (long long Version : {0LL, 99LL, 101LL, 0xFFFFFFFFLL}) {
    Count(404, "/earlier");
    const std::string Rest = Int32(1) + Int32(0) + Int32(1) + Str32("404\t/old") + Int32(9);
    Serialize I(Int32(Version) + Rest);
    EXPECT_EQ(kVersionMessage, LoadFrom(I)) << "version " << Version;
    EXPECT_EQ(Counted{}, Counts()) << "version " << Version;
    EXPECT_EQ(Rest.size(), I.Remaining()) << "version " << Version;
    EXPECT_EQ(EmptyCountRecord(), SavedState(P)) << "version " << Version;
  }
}

TEST_F(PPErrorsTest, LoadReplacesEarlierCounts) {
  Count(404, "/earlier", 5);
  EXPECT_EQ("", Load(CountRecord(100, {{"500\t/new", 2}})));
  EXPECT_EQ((Counted{{"500\t/new", 2}}), Counts());
  EXPECT_EQ("", Load(EmptyCountRecord()));
  EXPECT_EQ(Counted{}, Counts());
}

TEST_F(PPErrorsTest, TruncatedRecordFailsTheStreamAndKeepsOnlyWholePairs) {
  const std::vector<std::pair<std::string, int> > Pairs = {{"404\t/a.html", 3}, {"500\t/b", 1}};
  const std::string Full = CountRecord(100, Pairs);
  for (std::size_t Cut = 0; Cut < Full.size(); Cut++) {
    Count(404, "/earlier");
    Serialize I(Full.substr(0, Cut));
    const std::string Out = LoadFrom(I);
    EXPECT_TRUE(I.HasFailed()) << "cut at " << Cut;
    EXPECT_EQ(Cut < 4 ? kVersionMessage : "", Out) << "cut at " << Cut;
    for (const auto& KV : Counts()) {
      EXPECT_THAT(Pairs, ::testing::Contains(KV)) << "cut at " << Cut;
    }
  }
}

TEST_F(PPErrorsTest, DamagedCountsAndLengthsFailTheStream) {
  const std::string Head = Int32(100) + Int32(1) + Int32(0);
  const std::string OnePair = Str32("404\t/a") + Int32(1);
  const struct {
    const char* What;
    std::string Bytes;
    Counted Left;  // the whole pairs read before the damage
  } kCases[] = {
      {"huge pair count", Head + Int32(INT_MAX), {}},
      {"huge count, one pair", Head + Int32(INT_MAX) + OnePair, {{"404\t/a", 1}}},
      {"negative pair count", Head + Int32(-1), {}},
      {"negative count, pairs after it", Head + Int32(-2) + OnePair, {}},
      {"most negative count", Head + Int32(INT_MIN), {}},
      {"huge key length", Head + Int32(1) + Int32(INT_MAX) + "404\t/a" + Int32(1), {}},
      {"negative key length", Head + Int32(1) + Int32(-5) + "404\t/a" + Int32(1), {}},
      {"key longer than the rest", Head + Int32(2) + OnePair + Int32(40) + "404\t/b", {{"404\t/a", 1}}},
      {"no count after the key", Head + Int32(1) + Str32("404\t/a"), {}},
      {"no default after its flag", Int32(100) + Int32(1), {}},
  };
  for (const auto& C : kCases) {
    Count(404, "/earlier");
    Serialize I(C.Bytes);
    EXPECT_EQ("", LoadFrom(I)) << C.What;
    EXPECT_TRUE(I.HasFailed()) << C.What;
    EXPECT_EQ(C.Left, Counts()) << C.What;
  }
}

// Whatever a damaged record leaves behind, the instance must stay a consistent table that
// saves and loads back to itself.
TEST_F(PPErrorsTest, FlippedBytesLeaveAConsistentInstance) {
  const std::string Full = CountRecord(100, {{"404\t/a.html", 3}, {"500\t/b", 1}, {"301\t", 7}});
  for (std::size_t At = 0; At < Full.size(); At++) {
    for (const unsigned char Bit : {static_cast<unsigned char>(0x01), static_cast<unsigned char>(0x80)}) {
      std::string Bytes = Full;
      Bytes[At] = static_cast<char>(Bytes[At] ^ Bit);
      Load(Bytes);
      const Counted After = Counts();
      int E = -1;
      PPErrors Copy(E);
      Serialize S;
      P.SaveState(S);
      Copy.LoadState(S);
      EXPECT_FALSE(S.HasFailed()) << "byte " << At;
      EXPECT_EQ(After, CountsOf(Copy)) << "byte " << At;
    }
  }
}

// Adds each record to a fresh instance through the interface the host finds, and returns the
// sum's counts.
Counted Added(const std::vector<std::string>& Records) {
  int E = -1;
  PPErrors Sum(E);
  StateMerge* M = static_cast<StateMerge*>(Sum.GetExtension(kStateMergeId));
  EXPECT_NE(nullptr, M);
  if (M == nullptr) return {};
  for (const std::string& R : Records) {
    Serialize I(R);
    EXPECT_TRUE(M->AddSavedState(I));
  }
  Counted C;
  for (ChainedHashTableIterator<String, int> I = Sum.GetCounts().GetStart(); I; I++)
    C[ToStd(I.GetKey())] = I.GetValue();
  return C;
}

TEST_F(PPErrorsTest, OffersAddingSavedStatesUnderItsId) {
  EXPECT_EQ(static_cast<StateMerge*>(&P), P.GetExtension(kStateMergeId));
}

// Three servers' records added in every order, and grouped either way, give the counts of one
// instance that counted all their records.
TEST_F(PPErrorsTest, AddedSavedStatesEqualOneInstanceThatCountedEverything) {
  const std::vector<BatchRecord> Records = MixedRecords(7, 3000);
  int E = -1;
  PPErrors A(E), B(E), C(E);
  PPErrors* Servers[] = {&A, &B, &C};
  for (std::size_t i = 0; i < Records.size(); i++) {
    CountAccess(*Servers[i % 3], Records[i].Status, Records[i].URL);
    Count(Records[i].Status, Records[i].URL);
  }
  const Counted All = Counts();
  ASSERT_GT(All.size(), 100u);
  std::vector<std::string> Saved = {SavedState(A), SavedState(B), SavedState(C)};
  std::sort(Saved.begin(), Saved.end());
  do {
    EXPECT_EQ(All, Added(Saved));
  } while (std::next_permutation(Saved.begin(), Saved.end()));
  // (A + B) + C and A + (B + C), each sum saved and added again.
  int F = -1;
  PPErrors AB(F), BC(F);
  for (const auto& Group : {std::make_pair(&AB, std::vector<std::string>{SavedState(A), SavedState(B)}),
                            std::make_pair(&BC, std::vector<std::string>{SavedState(B), SavedState(C)})}) {
    for (const std::string& R : Group.second) {
      Serialize I(R);
      ASSERT_TRUE(Group.first->AddSavedState(I));
    }
  }
  EXPECT_EQ(All, Added({SavedState(AB), SavedState(C)}));
  EXPECT_EQ(All, Added({SavedState(A), SavedState(BC)}));
  // Added to counts of its own, and an empty record added, change nothing else.
  const std::string OwnOfB = SavedState(B);
  Serialize I(SavedState(A));
  ASSERT_TRUE(static_cast<StateMerge&>(B).AddSavedState(I));
  Serialize Empty(EmptyCountRecord());
  ASSERT_TRUE(static_cast<StateMerge&>(B).AddSavedState(Empty));
  EXPECT_EQ(Added({SavedState(A), OwnOfB}), Added({SavedState(B)}));
}

TEST_F(PPErrorsTest, AddedSavedStateStopsACountAtTheLargestInt) {
  EXPECT_EQ((Counted{{"404\t/a", INT_MAX}, {"500\t/b", 2}}),
            Added({CountRecord(100, {{"404\t/a", INT_MAX - 1}, {"500\t/b", 1}}),
                   CountRecord(100, {{"404\t/a", 5}, {"500\t/b", 1}}), CountRecord(100, {{"404\t/a", INT_MAX}})}));
}

// A record that cannot be read whole is refused and leaves the counts as they were, with
// nothing on standard output (the host names the file).
TEST_F(PPErrorsTest, AddingARecordItCannotReadChangesNothing) {
  const std::string Good = CountRecord(100, {{"404\t/a", 3}, {"500\t/b", 1}});
  std::vector<std::pair<std::string, std::string> > Bad = {
      {"version 99", CountRecord(99, {{"404\t/a", 3}})},
      {"version 101", CountRecord(101, {{"404\t/a", 3}})},
      {"a byte after it", Good + "x"},
      {"a count of 0", CountRecord(100, {{"404\t/a", 3}, {"500\t/b", 0}})},
      {"a negative count", CountRecord(100, {{"404\t/a", -4}})},
      {"a negative pair count", Int32(100) + Int32(1) + Int32(0) + Int32(-1)},
  };
  for (std::size_t Cut = 0; Cut < Good.size(); Cut++)
    Bad.push_back({"cut at " + std::to_string(Cut), Good.substr(0, Cut)});
  for (const auto& C : Bad) {
    Count(404, "/a", 2);
    Count(301, "/moved");
    const Counted Before = Counts();
    Serialize I(C.second);
    ::testing::internal::CaptureStdout();
    const bool Added = static_cast<StateMerge&>(P).AddSavedState(I);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout()) << C.first;
    EXPECT_FALSE(Added) << C.first;
    EXPECT_EQ(Before, Counts()) << C.first;
  }
}

}  // namespace

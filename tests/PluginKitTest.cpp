// What the plug-in kit (Plugins/Support/PluginKit.h) gives StatusOverview and BrokenLinks: the
// full name their state is kept under and the host interfaces they offer.  Their versioned
// records are tried in SectionPluginsTest (ForeignOrDamagedRecordsAreRefused).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AccessBatch.h"
#include "ExportRows.h"
#include "PPBrokenLinks.h"
#include "PPStatus.h"
#include "PluginKit.h"
#include "RecordFields.h"
#include "SectionTitle.h"
#include "StateMerge.h"
#include "TestSettings.h"

namespace {

template <class P>
std::unique_ptr<P> Make() {
  int Error = 1;
  std::unique_ptr<P> Instance(new P(Error));
  EXPECT_EQ(0, Error);
  return Instance;
}

std::string Text(const String& S) { return std::string(S.GetChars(), static_cast<std::size_t>(S.Length())); }

struct NameCase {
  std::vector<std::pair<const char*, std::string>> Settings;
  std::string DefaultFilter;  // the plug-in's default filter text
  int UpdateFreq;
  std::string Status, BrokenLinks;  // the two full names
};

TEST(PluginKitTest, FullNameIsUpdateFrequencyNameAndFilter) {
  const NameCase Cases[] = {
      {{}, "", 0, "0StatusOverview", "0BrokenLinks"},
      {{}, "", 12, "12StatusOverview", "12BrokenLinks"},
      {{{"Filter", "status:5xx"}}, "", 0, "0StatusOverviewstatus:5xx", "0BrokenLinksstatus:5xx"},
      // The Filter setting wins over the default filter, which stands in when there is none.
      {{{"Filter", "status:5xx"}}, "path:/a", 1, "1StatusOverviewstatus:5xx", "1BrokenLinksstatus:5xx"},
      {{}, "path:/a", 1, "1StatusOverviewpath:/a", "1BrokenLinkspath:/a"},
      // Only BrokenLinks keys its record by its lowest status, and only when it is not 400.
      {{{"BrokenLinksStatus", "404"}}, "", 0, "0StatusOverview", "0BrokenLinks status>=404"},
      {{{"BrokenLinksStatus", "400"}}, "", 0, "0StatusOverview", "0BrokenLinks"},
  };
  for (const NameCase& C : Cases) {
    TestSettings S;
    for (const auto& KV : C.Settings) S.Set(KV.first, KV.second);
    auto Status = Make<PPStatus>();
    auto Broken = Make<PPBrokenLinks>();
    String Got;
    Status->GetDefaultFilter().SetParamStr(String(C.DefaultFilter.c_str()));
    Status->GetFullName(S.Table, Got, C.UpdateFreq);
    EXPECT_EQ(C.Status, Text(Got));
    Broken->GetDefaultFilter().SetParamStr(String(C.DefaultFilter.c_str()));
    Broken->GetFullName(S.Table, Got, C.UpdateFreq);
    EXPECT_EQ(C.BrokenLinks, Text(Got));
  }
}

// Each Id gives the part of the plug-in that implements that interface; any other Id, and null,
// gives null.
TEST(PluginKitTest, ExtensionsAreTheInterfacePartsOfThePlugIn) {
  auto Status = Make<PPStatus>();
  auto Broken = Make<PPBrokenLinks>();
  struct ExtensionCase {
    PagePlugin* Plugin;
    const char* Id;
    void* Want;
  };
  const ExtensionCase Cases[] = {
      {Status.get(), kExportRowsId, static_cast<ExportRows*>(Status.get())},
      {Status.get(), kStateMergeId, static_cast<StateMerge*>(Status.get())},
      {Status.get(), kRecordFieldsId, static_cast<RecordFields*>(Status.get())},
      {Status.get(), kSectionTitleId, static_cast<SectionTitle*>(Status.get())},
      {Status.get(), kAccessBatchId, static_cast<AccessBatchFeed*>(Status.get())},
      {Status.get(), "logreport.NoSuchInterface/1", nullptr},
      {Status.get(), nullptr, nullptr},
      {Broken.get(), kExportRowsId, static_cast<ExportRows*>(Broken.get())},
      {Broken.get(), kStateMergeId, static_cast<StateMerge*>(Broken.get())},
      {Broken.get(), kRecordFieldsId, static_cast<RecordFields*>(Broken.get())},
      {Broken.get(), kSectionTitleId, static_cast<SectionTitle*>(Broken.get())},
      {Broken.get(), "logreport.NoSuchInterface/1", nullptr},
      {Broken.get(), nullptr, nullptr},
  };
  for (const ExtensionCase& C : Cases) {
    EXPECT_EQ(C.Want, C.Plugin->GetExtension(C.Id))
        << Text(C.Plugin->GetPluginFullName()) << " " << (C.Id ? C.Id : "null");
  }
}

}  // namespace

// The remainder by multiplications is the remainder: for divisors from 2 to the largest below
// 2^32 (table sizes among them), numbers at the edges of each and across the 64-bit range.
TEST(PluginKitTest, RemainderIsTheRemainderOfADivision) {
  const unsigned int kDivisors[] = {
      2u, 3u, 7u, 17u, 35u, 107u, 48752u, 73127u, 65521u, 1u << 31, (1u << 31) + 1u, 4294967295u};
  std::mt19937_64 Random(3);
  for (const unsigned int D : kDivisors) {
    const kit::Remainder R(D);
    std::vector<std::uint64_t> Numbers = {0,
                                          1,
                                          D - 1ull,
                                          D,
                                          D + 1ull,
                                          2ull * D - 1,
                                          UINT64_MAX,
                                          UINT64_MAX - 1,
                                          UINT64_MAX / D * D,
                                          UINT64_MAX / D * D - 1,
                                          1ull << 63,
                                          (1ull << 63) - 1};
    for (int i = 0; i < 20000; i++) Numbers.push_back(Random());
    for (const std::uint64_t N : Numbers) ASSERT_EQ(N % D, R(N)) << N << " mod " << D;
  }
  EXPECT_EQ(0u, kit::Remainder(1)(12345));
  EXPECT_EQ(0u, kit::Remainder(0)(12345));
}

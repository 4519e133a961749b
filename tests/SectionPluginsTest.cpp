// StatusOverview and BrokenLinks driven directly: what they count from records with and without
// the fields beyond status and URL, how their saved states add up, and what they refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "AccessFormatPlugin.h"
#include "Attention.h"
#include "PPBrokenLinks.h"
#include "PPStatus.h"
#include "PluginTestSupport.h"
#include "Serialize.h"
#include "StateKept.h"
#include "TestSettings.h"
#include "VarTable.h"

namespace {

// Just GetStatusCode and String& GetURL, as the oldest record classes are.
class BareRecord : public AccessFormatPlugin {
 public:
  BareRecord(int S, const char* U) : AccessFormatPlugin(String("Bare")), Status(S), URL(U) {}
  int GetStatusCode() override { return Status; }
  String& GetURL() override { return URL; }

 private:
  int Status;
  String URL;
};

std::string Saved(Plugin& P) {
  Serialize O;
  P.SaveState(O);
  return O.GetBuffer();
}

template <class P>
std::unique_ptr<P> Make(TestSettings* S = nullptr) {
  int Error = 1;
  std::unique_ptr<P> Instance(new P(Error));
  EXPECT_EQ(0, Error);
  if (S != nullptr) Instance->LoadSettings(&S->Table);
  return Instance;
}

// A BrokenLinks made with S's settings that has loaded the saved record Record.
std::unique_ptr<PPBrokenLinks> LoadedLinks(TestSettings* S, const std::string& Record) {
  auto Links = Make<PPBrokenLinks>(S);
  Serialize In(Record);
  Links->LoadState(In);
  EXPECT_FALSE(In.HasFailed());
  return Links;
}

std::string Html(PagePlugin& P, TestSettings& S) {
  std::ostringstream O;
  P.OutputHTML(O, S.Table);
  return O.str();
}

// Records of a few nights on two hosts, with referrers enough to pass a small limit.
struct Traffic {
  struct Line {
    int Status;
    std::string URL, Host, Referrer;
    long long Time;
  };
  std::vector<Line> Lines;
  explicit Traffic(unsigned Seed, int N) {
    std::mt19937 R(Seed);
    for (int i = 0; i < N; i++) {
      const int Status = std::vector<int>{200, 301, 404, 404, 410, 500, 503}[R() % 7];
      Lines.push_back(Line{Status, "/p" + std::to_string(R() % 9), R() % 3 == 0 ? "b.example" : "a.example",
                           R() % 4 == 0 ? "" : "https://ref" + std::to_string(R() % 15) + ".example/",
                           1700000000 + static_cast<long long>(R() % (20 * 86400))});
    }
  }
  void Feed(PagePlugin& P, std::size_t From, std::size_t To) const {
    FakeAccessRecord Rec;
    for (std::size_t i = From; i < To; i++) {
      const Line& L = Lines[i];
      Rec.Set(L.Status, L.URL).At(L.Time).On(L.Host);
      if (!L.Referrer.empty()) Rec.From(L.Referrer);
      P.ProcessAccess(Rec);
    }
  }
};

// Parts of the traffic counted apart and their states added in every order and grouping give
// the state of one instance that counted everything: the referrers kept past the limit, the
// days of the trend and the hours of the chart do not depend on the order.
TEST(SectionPluginsTest, SavedStatesAddUpInAnyOrderToOneRunOverEverything) {
  const Traffic T(7, 3000);
  TestSettings S;
  S.Set("BrokenLinksReferrerLimit", "4");
  auto Check = [&](auto* Tag) {
    using P = std::remove_pointer_t<decltype(Tag)>;
    auto One = Make<P>(&S);
    T.Feed(*One, 0, T.Lines.size());
    const std::string Expected = Saved(*One);
    std::vector<std::string> Parts;
    const std::size_t Cuts[] = {0, 700, 1900, 3000};
    for (int i = 0; i < 3; i++) {
      auto Part = Make<P>(&S);
      T.Feed(*Part, Cuts[i], Cuts[i + 1]);
      Parts.push_back(Saved(*Part));
    }
    std::vector<int> Order = {0, 1, 2};
    do {
      auto Sum = Make<P>(&S);
      for (const int i : Order) {
        Serialize In(Parts[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(Sum->AddSavedState(In));
      }
      EXPECT_EQ(Expected, Saved(*Sum)) << "order " << Order[0] << Order[1] << Order[2];
    } while (std::next_permutation(Order.begin(), Order.end()));
    // (2 + 0) first, then 1 added to that sum's state.
    auto Pair = Make<P>(&S);
    for (const int i : {2, 0}) {
      Serialize In(Parts[static_cast<std::size_t>(i)]);
      ASSERT_TRUE(Pair->AddSavedState(In));
    }
    auto Sum = Make<P>(&S);
    for (const std::string& Record : {Saved(*Pair), Parts[1]}) {
      Serialize In(Record);
      ASSERT_TRUE(Sum->AddSavedState(In));
    }
    EXPECT_EQ(Expected, Saved(*Sum));
  };
  Check(static_cast<PPStatus*>(nullptr));
  Check(static_cast<PPBrokenLinks*>(nullptr));
}

// Past the limit of distinct referrers a row still counts every hit: by the referrers kept, as
// no referrer, or as other referrers, which the page names.
TEST(SectionPluginsTest, ReferrersPastTheLimitCountAsOtherReferrers) {
  TestSettings S;
  S.Set("BrokenLinksReferrerLimit", "3").Set("BrokenLinksReferrers", "10");
  auto P = Make<PPBrokenLinks>(&S);
  FakeAccessRecord R;
  for (int i = 0; i < 10; i++) {
    for (int k = 0; k <= i; k++)
      P->ProcessAccess(R.Set(404, "/gone").From("https://r" + std::to_string(i) + ".example/"));
  }
  P->ProcessAccess(R.Set(404, "/gone"));
  const PPBrokenLinks::Link L = P->GetLinks().begin()->second;
  ASSERT_EQ(1u, P->GetLinks().size());
  EXPECT_EQ(56, L.Hits);
  EXPECT_EQ(3u, L.Referrers.size());
  EXPECT_EQ(1, L.NoReferrer);
  long long Kept = 0;
  for (const auto& Ref : L.Referrers) Kept += Ref.Hits;
  EXPECT_EQ(L.Hits, Kept + L.NoReferrer + L.Other);
  EXPECT_GT(L.Other, 0);
  const std::string Page = Html(*P, S);
  EXPECT_NE(std::string::npos, Page.find("other referrers (past 3 distinct ones counted): " + std::to_string(L.Other)))
      << Page;
  EXPECT_NE(std::string::npos, Page.find("<i>No referrer</i> (1)"));
}

// A referrer on the row's own host (or the --site host) is told apart from an external one; the
// virtual host is part of the row once the logs have several.
TEST(SectionPluginsTest, OnSiteReferrersAndVirtualHosts) {
  TestSettings S;
  S.Set("Site", "https://www.example.org/");
  auto P = Make<PPBrokenLinks>(&S);
  FakeAccessRecord R;
  P->ProcessAccess(R.Set(404, "/a").On("shop.example:443").From("https://SHOP.example:8443/cart"));
  P->ProcessAccess(R.Set(404, "/a").On("blog.example").From("http://www.example.org/post"));
  P->ProcessAccess(R.Set(404, "/a").On("blog.example").From("https://elsewhere.example/"));
  P->ProcessAccess(R.Set(399, "/below").On("blog.example"));
  EXPECT_EQ(2u, P->GetLinks().size());
  EXPECT_EQ(1u, P->GetLinks().count("404\tshop.example\t/a"));
  const std::string Page = Html(*P, S);
  EXPECT_NE(std::string::npos, Page.find("https://SHOP.example:8443/cart (1) <span class=\"tag\">on this site</span>"));
  EXPECT_NE(std::string::npos, Page.find("http://www.example.org/post (1) <span class=\"tag\">on this site</span>"));
  EXPECT_NE(std::string::npos, Page.find("https://elsewhere.example/ (1) <span class=\"tag\">external</span>"));
  EXPECT_NE(std::string::npos, Page.find("<th scope=\"col\">Virtual host</th>"));
}

// A record class of just status and URL: no time, referrer or host, and both plug-ins count it.
TEST(SectionPluginsTest, RecordsWithoutTheOtherFieldsStillCount) {
  TestSettings S;
  auto Broken = Make<PPBrokenLinks>(&S);
  auto Status = Make<PPStatus>(&S);
  BareRecord A(404, "/x"), B(200, "/");
  for (PagePlugin* P : std::vector<PagePlugin*>{Broken.get(), Status.get()}) {
    P->ProcessAccess(A);
    P->ProcessAccess(B);
  }
  const PPBrokenLinks::Link L = Broken->GetLinks().at("404\t\t/x");
  EXPECT_EQ(1, L.Hits);
  EXPECT_EQ(1, L.NoReferrer);
  EXPECT_GT(L.First, L.Last) << "no time";
  EXPECT_EQ(2, Status->GetRequests());
  EXPECT_TRUE(Status->GetDays().empty());
  const std::string Page = Html(*Status, S);
  EXPECT_NE(std::string::npos, Page.find("2 requests have no time and are not in the chart."));
  EXPECT_NE(std::string::npos, Page.find("error rate (4xx and 5xx): <strong>50.0\xC2\xA0%</strong>"));
}

// Per hour under three days of span, per day from then on, per week (from Monday) past 120
// days; the hours kept are the last 72.
TEST(SectionPluginsTest, ChartIsPerHourUnderThreeDaysElsePerDay) {
  TestSettings S;
  struct Case {
    long long Span;
    const char* Heading;
  } Cases[] = {{71 * 3600, "<h3>Requests per hour, "},
               {80 * 3600, "<h3>Requests per day, "},
               {119 * 86400, "<h3>Requests per day, "},
               {120 * 86400, "<h3>Requests per week, 2023-11-13 to 2024-03-11 (UTC)</h3>"}};
  for (const Case& C : Cases) {
    auto P = Make<PPStatus>(&S);
    FakeAccessRecord R;
    P->ProcessAccess(R.Set(200, "/").At(1700000000));
    P->ProcessAccess(R.Set(503, "/").At(1700000000 + C.Span));
    EXPECT_NE(std::string::npos, Html(*P, S).find(C.Heading)) << C.Span;
    EXPECT_LE(P->GetHours().size(), 72u);
  }
}

// A record of another version, or a damaged one, adds nothing; loading one of another version
// says so and leaves the counts empty.
TEST(SectionPluginsTest, ForeignOrDamagedRecordsAreRefused) {
  const Traffic T(3, 200);
  TestSettings S;
  auto Check = [&](auto* Tag) {
    using P = std::remove_pointer_t<decltype(Tag)>;
    auto Full = Make<P>(&S);
    T.Feed(*Full, 0, T.Lines.size());
    const std::string Good = Saved(*Full);
    auto Sum = Make<P>(&S);
    T.Feed(*Sum, 0, 10);
    const std::string Before = Saved(*Sum);
    for (std::size_t Cut : {std::size_t{0}, std::size_t{3}, Good.size() / 2, Good.size() - 1}) {
      Serialize In(Good.substr(0, Cut));
      EXPECT_FALSE(Sum->AddSavedState(In)) << Cut;
      EXPECT_EQ(Before, Saved(*Sum)) << Cut;
    }
    Serialize Longer(Good + "x");
    EXPECT_FALSE(Sum->AddSavedState(Longer));
    std::string Other = Good;
    Other[0] = 99;
    Serialize Foreign(Other);
    EXPECT_FALSE(Sum->AddSavedState(Foreign));
    EXPECT_EQ(Before, Saved(*Sum));
    testing::internal::CaptureStdout();
    Serialize Load(Other);
    Sum->LoadState(Load);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("of another version (99)"));
    auto Empty = Make<P>(&S);
    EXPECT_EQ(Saved(*Empty), Saved(*Sum));
  };
  Check(static_cast<PPStatus*>(nullptr));
  Check(static_cast<PPBrokenLinks*>(nullptr));
}

// BrokenLinks' record of version 1 (every text and number written out in full) is still read:
// the same rows as the record of today's version, which is written on saving.
TEST(SectionPluginsTest, BrokenLinksReadsItsRecordOfVersionOne) {
  TestSettings S;
  auto Put = [](std::string& O, unsigned V) { O.append(reinterpret_cast<const char*>(&V), 4); };
  auto Put64 = [&Put](std::string& O, long long V) {
    Put(O, static_cast<unsigned>(static_cast<unsigned long long>(V) & 0xFFFFFFFFu));
    Put(O, static_cast<unsigned>(static_cast<unsigned long long>(V) >> 32));
  };
  auto Text = [&Put](std::string& O, const std::string& T) {
    Put(O, static_cast<unsigned>(T.size()));
    O += T;
  };
  std::string Old;
  Put(Old, 1);
  Put(Old, 2);
  Text(Old, "404\ta.example\t/gone");
  for (long long V : {5LL, 1700000000LL, 1700090000LL, 1LL, 0LL}) Put64(Old, V);
  Put(Old, 2);
  Text(Old, "https://r1.example/");
  Put64(Old, 3);
  Text(Old, "https://r2.example/");
  Put64(Old, 1);
  Put(Old, 2);
  Put64(Old, 19676);
  Put64(Old, 2);
  Put64(Old, 19677);
  Put64(Old, 3);
  Text(Old, "410\t\t/x");
  for (long long V : {1LL, static_cast<long long>(INT64_MAX), static_cast<long long>(INT64_MIN), 1LL, 0LL})
    Put64(Old, V);
  Put(Old, 0);
  Put(Old, 0);

  auto Loaded = Make<PPBrokenLinks>(&S);
  Serialize In(Old);
  Loaded->LoadState(In);
  ASSERT_FALSE(In.HasFailed());
  const auto Links = Loaded->GetLinks();
  ASSERT_EQ(2u, Links.size());
  const PPBrokenLinks::Link& Gone = Links.at("404\ta.example\t/gone");
  EXPECT_EQ(5, Gone.Hits);
  EXPECT_EQ(1700090000, Gone.Last);
  ASSERT_EQ(2u, Gone.Referrers.size());
  EXPECT_EQ(4, Gone.Referrers[0].Hits + Gone.Referrers[1].Hits);
  ASSERT_EQ(2u, Gone.Days.size());
  EXPECT_EQ(19677, Gone.Days[1].first);
  EXPECT_EQ(1, Links.at("410\t\t/x").NoReferrer);

  // Saved as today's version, it reads back to the same rows.
  const std::string Upgraded = Saved(*Loaded);
  EXPECT_EQ(2u, static_cast<unsigned char>(Upgraded[0]));
  auto Again = Make<PPBrokenLinks>(&S);
  Serialize Back(Upgraded);
  Again->LoadState(Back);
  ASSERT_FALSE(Back.HasFailed());
  const auto Read = Again->GetLinks();
  ASSERT_EQ(Links.size(), Read.size());
  for (const auto& E : Links) {
    SCOPED_TRACE(E.first);
    const PPBrokenLinks::Link& A = E.second;
    const PPBrokenLinks::Link& B = Read.at(E.first);
    EXPECT_EQ(A.Hits, B.Hits);
    EXPECT_EQ(A.First, B.First);
    EXPECT_EQ(A.Last, B.Last);
    EXPECT_EQ(A.NoReferrer, B.NoReferrer);
    EXPECT_EQ(A.Other, B.Other);
    EXPECT_EQ(A.Days, B.Days);
    ASSERT_EQ(A.Referrers.size(), B.Referrers.size());
    for (std::size_t i = 0; i < A.Referrers.size(); i++) {
      EXPECT_EQ(A.Referrers[i].Text, B.Referrers[i].Text);
      EXPECT_EQ(A.Referrers[i].Hits, B.Referrers[i].Hits);
    }
  }
  EXPECT_EQ(Upgraded, Saved(*Again));
}

// A loaded record is decoded only when the run needs its rows: saved again untouched it is the
// same bytes, its report (of the first rows, or all) is the one of the rows decoded, and a
// record cut anywhere or with a byte too many is refused when it is loaded.
TEST(SectionPluginsTest, BrokenLinksRecordIsDecodedOnlyWhenNeeded) {
  const Traffic T(5, 3000);
  TestSettings S;
  S.Set("StateFile", "x.state");
  auto Full = Make<PPBrokenLinks>(&S);
  T.Feed(*Full, 0, T.Lines.size());
  const std::string Good = Saved(*Full);
  for (const char* Shown : {"3", "0"}) {
    SCOPED_TRACE(Shown);
    S.Set("MaxListLength", Shown);
    auto Lazy = LoadedLinks(&S, Good);
    auto Eager = LoadedLinks(&S, Good);
    ASSERT_GT(Eager->GetLinks().size(), 20u);
    const std::string Page = Html(*Lazy, S);
    EXPECT_EQ(Html(*Eager, S), Page);
    EXPECT_EQ(std::string::npos, Page.find("class=\"new\">new</span></")) << "a row of the state marked new";
    EXPECT_EQ(Good, Saved(*Lazy));
    EXPECT_EQ(Good, Saved(*Eager));
  }
  for (std::size_t Cut = 4; Cut < Good.size(); Cut += 1 + Cut / 16) {
    auto P = Make<PPBrokenLinks>(&S);
    Serialize In(Good.substr(0, Cut));
    P->LoadState(In);
    EXPECT_TRUE(In.HasFailed()) << "cut at " << Cut;
  }
}

// The check of a loaded record refuses exactly what decoding it whole would fail on: for each
// byte of a record changed to a few values, and the record cut at each length, LoadState takes it
// whole exactly when AddSavedState (which decodes every row) does.  A record the check let through
// that the decoding refuses would be trusted for what is read from it.
TEST(SectionPluginsTest, BrokenLinksCheckRefusesWhatTheDecodingRefuses) {
  const Traffic T(9, 300);
  TestSettings S;
  S.Set("StateFile", "x.state").Set("BrokenLinksReferrerLimit", "3");
  auto Full = Make<PPBrokenLinks>(&S);
  T.Feed(*Full, 0, T.Lines.size());
  const std::string Good = Saved(*Full);
  ASSERT_GT(Good.size(), 200u);
  std::vector<std::string> Damaged;
  // Past the version word, which another version's reader would take.
  for (std::size_t At = 4; At < Good.size(); At++) {
    for (const int Delta : {1, 0x80, 0xff}) {
      std::string D = Good;
      D[At] = static_cast<char>(static_cast<unsigned char>(D[At]) + Delta);
      Damaged.push_back(std::move(D));
    }
    Damaged.push_back(Good.substr(0, At));
  }
  int Taken = 0, Refused = 0;
  for (const std::string& D : Damaged) {
    auto Loaded = Make<PPBrokenLinks>(&S);
    Serialize In(D);
    Loaded->LoadState(In);
    const bool Checked = !In.HasFailed() && In.Remaining() == 0;
    auto Added = Make<PPBrokenLinks>(&S);
    Serialize Whole(D);
    const bool Decoded = Added->AddSavedState(Whole);
    ASSERT_EQ(Decoded, Checked) << "record changed at byte "
                                << std::mismatch(D.begin(), D.end(), Good.begin()).first - D.begin() << " of "
                                << Good.size() << ", " << D.size() << " bytes";
    (Checked ? Taken : Refused)++;
  }
  // Both kinds are among the changes: numbers that stay valid, and damage.
  EXPECT_GT(Taken, 10);
  EXPECT_GT(Refused, 10);
}

}  // namespace

// What a plug-in hands the attention block, recorded.
class AttentionRecorder : public AttentionSink {
 public:
  struct Named {
    int Status;
    std::string URL, Referrer, Anchor;
    long long Hits;
    bool NoReferrer;
  };
  void Count(AttentionKind Kind, long long Rows) override { Counts[static_cast<int>(Kind)] = Rows; }
  void Item(AttentionKind Kind, const AttentionItem& I) override {
    Items[static_cast<int>(Kind)].push_back({I.Status, std::string(I.URL, I.URLLength),
                                             I.Referrer != nullptr ? std::string(I.Referrer, I.ReferrerLength) : "",
                                             I.Anchor != nullptr ? I.Anchor : "", I.Hits, I.NoReferrer});
  }
  long long Counts[3] = {-1, -1, -1};  // -1: not given
  std::vector<Named> Items[3];
};

// A loaded record whose rows were decoded only to be read (the attention block, an export) is
// saved as the bytes it was read from; once a record is counted into it, it is encoded anew.
TEST(SectionPluginsTest, BrokenLinksRecordDecodedToBeReadIsSavedAsItWasRead) {
  const Traffic T(6, 2000);
  TestSettings S;
  S.Set("StateFile", "x.state").Set("Site", "https://www.example.org/");
  auto Full = Make<PPBrokenLinks>(&S);
  T.Feed(*Full, 0, T.Lines.size());
  const std::string Good = Saved(*Full);
  auto Loaded = Make<PPBrokenLinks>(&S);
  Serialize In(Good);
  Loaded->LoadState(In);
  ASSERT_FALSE(In.HasFailed());
  AttentionRecorder A;
  Loaded->WriteAttention(A, 20, "s2-", S.Table);
  EXPECT_GT(A.Counts[1] + A.Counts[2], 0) << "the traffic has rows to name";
  EXPECT_EQ(Good, Saved(*Loaded));
  // Counted into, it is what one instance that counted everything saves.
  FakeAccessRecord R;
  for (PPBrokenLinks* P : {Full.get(), Loaded.get()})
    P->ProcessAccess(R.Set(404, "/fresh").At(1700000000).On("a.example"));
  EXPECT_NE(Good, Saved(*Full));
  EXPECT_EQ(Saved(*Full), Saved(*Loaded));
}

// BrokenLinks says its record is the one it loaded exactly while SaveState would write those
// very bytes: after a report or an attention block, not once anything is counted, added, reset,
// or when the record read had bytes past its end.
TEST(SectionPluginsTest, BrokenLinksSaysItsRecordIsAsLoadedOnlyWhileItIs) {
  const Traffic T(8, 600);
  TestSettings S;
  S.Set("StateFile", "x.state").Set("Site", "https://www.example.org/");
  auto Full = Make<PPBrokenLinks>(&S);
  T.Feed(*Full, 0, T.Lines.size());
  const std::string Good = Saved(*Full);
  struct Case {
    const char* Name;
    std::string Record;
    std::function<void(PPBrokenLinks&)> After;
    bool AsLoaded;
  } Cases[] = {
      {"nothing done", Good, [](PPBrokenLinks&) {}, true},
      {"its report and attention block written", Good,
       [&S](PPBrokenLinks& P) {
         AttentionRecorder A;
         P.WriteAttention(A, 20, "s2-", S.Table);
         Html(P, S);
       },
       true},
      {"one record counted", Good,
       [](PPBrokenLinks& P) {
         FakeAccessRecord R;
         P.ProcessAccess(R.Set(404, "/fresh").At(1700000000).On("a.example"));
       },
       false},
      {"a record of status 200 seen", Good,
       [](PPBrokenLinks& P) {
         FakeAccessRecord R;
         P.ProcessAccess(R.Set(200, "/fine").At(1700000000).On("a.example"));
       },
       true},
      {"a saved state added", Good,
       [&Good](PPBrokenLinks& P) {
         Serialize In(Good);
         EXPECT_TRUE(P.AddSavedState(In));
       },
       false},
      {"reset", Good, [](PPBrokenLinks& P) { P.ResetState(); }, false},
      {"a byte past the record", Good + std::string(1, '\0'), [](PPBrokenLinks&) {}, false},
  };
  // Whether the record comes in a stream of its own or lent where it lies, as the host lends it.
  for (const bool Lent : {false, true})
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Lent ? ", lent" : ""));
      auto P = Make<PPBrokenLinks>(&S);
      Serialize In = Lent ? Serialize::Lending(C.Record.data(), C.Record.size()) : Serialize(C.Record);
      P->LoadState(In);
      C.After(*P);
      const StateKept* Kept = static_cast<StateKept*>(P->GetExtension(kStateKeptId));
      ASSERT_NE(nullptr, Kept);
      EXPECT_EQ(C.AsLoaded, Kept->IsRecordAsLoaded());
      if (Kept->IsRecordAsLoaded()) {
        EXPECT_EQ(C.Record, Saved(*P));
      }
    }
}

// The attention block and the table of a loaded record are the same whether its rows are named
// from its bytes or from the rows decoded: the lists, their counts, referrers and anchors, and the
// rows named past MaxListLength with their ranks.  The block is named from what the check of the
// record found at its load, or from the record read again when it is asked for another site than
// the settings gave at the load.
TEST(SectionPluginsTest, BrokenLinksAttentionFromTheRecordIsTheOneOfItsRows) {
  const Traffic T(8, 4000);
  const struct {
    const char* Shown;
    const char* Asked;  // the site the block is asked for; the record is loaded for ref3.example
    int Limit;          // rows the block names of each kind: past what the check keeps of them
  } Cases[] = {{"2", "https://ref3.example/", 3},
               {"0", "https://ref3.example/", 3},
               {"2", "https://b.example/", 3},
               {"0", "https://ref3.example/", 100}};
  for (const auto& C : Cases) {
    const char* Shown = C.Shown;
    SCOPED_TRACE(std::string(Shown) + " " + C.Asked + " " + std::to_string(C.Limit));
    TestSettings S;
    S.Set("StateFile", "x.state").Set("Site", "https://ref3.example/").Set("MaxListLength", Shown);
    auto Full = Make<PPBrokenLinks>(&S);
    T.Feed(*Full, 0, T.Lines.size());
    // Rows whose hits put them deep in the table: a 5xx and one an on-site page links to.
    FakeAccessRecord R;
    Full->ProcessAccess(R.Set(503, "/deep").At(1700000000).On("a.example"));
    Full->ProcessAccess(R.Set(404, "/linked").At(1700000000).On("b.example").From("https://b.example/from"));
    // More 5xx rows than the check keeps the places of.
    for (int i = 0; i < 80; i++) Full->ProcessAccess(R.Set(502, "/gateway" + std::to_string(i)).At(1700000000));
    const std::string Good = Saved(*Full);
    auto Lazy = LoadedLinks(&S, Good);
    auto Eager = LoadedLinks(&S, Good);
    ASSERT_GT(Eager->GetLinks().size(), 30u);
    S.Set("Site", C.Asked);
    AttentionRecorder A, B;
    Lazy->WriteAttention(A, C.Limit, "s2-", S.Table);
    Eager->WriteAttention(B, C.Limit, "s2-", S.Table);
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE(k);
      EXPECT_EQ(B.Counts[k], A.Counts[k]);
      ASSERT_EQ(B.Items[k].size(), A.Items[k].size());
      for (std::size_t i = 0; i < A.Items[k].size(); i++) {
        EXPECT_EQ(B.Items[k][i].URL, A.Items[k][i].URL);
        EXPECT_EQ(B.Items[k][i].Status, A.Items[k][i].Status);
        EXPECT_EQ(B.Items[k][i].Hits, A.Items[k][i].Hits);
        EXPECT_EQ(B.Items[k][i].Referrer, A.Items[k][i].Referrer);
        EXPECT_EQ(B.Items[k][i].NoReferrer, A.Items[k][i].NoReferrer);
        EXPECT_EQ(B.Items[k][i].Anchor, A.Items[k][i].Anchor);
      }
    }
    EXPECT_GT(A.Counts[1], 80) << "more 5xx rows than the lists show";
    EXPECT_GT(A.Counts[2], 0);
    const std::string Page = Html(*Eager, S);
    if (std::string(Shown) == "2") {
      EXPECT_NE(std::string::npos, Page.find("past the first")) << "rows named past the table";
    }
    EXPECT_EQ(Page, Html(*Lazy, S));
    EXPECT_EQ(Good, Saved(*Lazy));
  }
}

// The attention lists: new rows only with a state, 5xx rows, rows an on-site page links to;
// each list most hits first and cut at the limit, its count whole; each item's anchor is the id
// of the element that shows its row, also when the row lies past MaxListLength.
TEST(SectionPluginsTest, AttentionListsNameTheRowsTheTableShowsUnderTheirAnchors) {
  TestSettings S;
  S.Set("Site", "https://www.example.org/").Set("StateFile", "nights.state").Set("MaxListLength", "5");
  auto P = Make<PPBrokenLinks>(&S);
  FakeAccessRecord R;
  // Last night's state: /old has the most hits of all and is not new.
  for (int i = 0; i < 40; i++) P->ProcessAccess(R.Set(404, "/old").At(1700000000));
  Serialize State;
  P->SaveState(State);
  auto Tonight = Make<PPBrokenLinks>(&S);
  Serialize In(State.GetBuffer());
  Tonight->LoadState(In);
  // Tonight: 30 new 404s of 30 down to 1 hits, three 5xx, one broken link on the site's own page.
  for (int k = 1; k <= 30; k++) {
    for (int i = 0; i < k; i++) Tonight->ProcessAccess(R.Set(404, "/n" + std::to_string(k)).At(1700090000));
  }
  for (int i = 0; i < 3; i++) Tonight->ProcessAccess(R.Set(500, "/cgi").At(1700090000).From("https://ext.example/"));
  Tonight->ProcessAccess(R.Set(502, "/gw").At(1700090000));
  Tonight->ProcessAccess(R.Set(404, "/n1").At(1700090000).From("https://www.example.org/page"));

  AttentionRecorder A;
  Tonight->WriteAttention(A, 20, "s2-", S.Table);
  EXPECT_EQ(32, A.Counts[0]) << "30 new 404s and two new 5xx";
  EXPECT_EQ(2, A.Counts[1]);
  EXPECT_EQ(1, A.Counts[2]);
  ASSERT_EQ(20u, A.Items[0].size());
  EXPECT_EQ("/n30", A.Items[0][0].URL);
  EXPECT_TRUE(A.Items[0][0].NoReferrer);
  for (std::size_t i = 1; i < A.Items[0].size(); i++) EXPECT_GE(A.Items[0][i - 1].Hits, A.Items[0][i].Hits);
  ASSERT_EQ(2u, A.Items[1].size());
  EXPECT_EQ(500, A.Items[1][0].Status);
  EXPECT_EQ("https://ext.example/", A.Items[1][0].Referrer);
  ASSERT_EQ(1u, A.Items[2].size());
  EXPECT_EQ("/n1", A.Items[2][0].URL);
  EXPECT_EQ("https://www.example.org/page", A.Items[2][0].Referrer) << "the on-site referrer, not the most frequent";

  // The table's order is most hits first, then by key: /old 40, /n30 30, ..., so /n30 is rank
  // 2 and the 5xx /cgi (3 hits) comes after the 404s of 4 hits and more.
  EXPECT_EQ("s2-r2", A.Items[0][0].Anchor);
  const std::string Page = Html(*Tonight, S);
  for (const auto& List : A.Items) {
    for (const auto& I : List) {
      EXPECT_EQ(1u,
                [&] {
                  std::size_t N = 0;
                  for (std::size_t At = Page.find("id=\"" + I.Anchor + "\""); At != std::string::npos;
                       At = Page.find("id=\"" + I.Anchor + "\"", At + 1)) {
                    N++;
                  }
                  return N;
                }())
          << I.URL << " " << I.Anchor;
    }
  }
  // Rows past the first five are shown under the main table with their ranks.
  EXPECT_NE(std::string::npos, Page.find("<h3>Rows named at the top of the page, past the first 5</h3>"));
  EXPECT_NE(std::string::npos, Page.find("<span id=\"" + A.Items[1][0].Anchor + "\">500</span>"));

  // Without a state nothing is new, and no list of new rows is given.
  TestSettings Plain;
  auto NoState = Make<PPBrokenLinks>(&Plain);
  NoState->ProcessAccess(R.Set(404, "/x"));
  AttentionRecorder B;
  NoState->WriteAttention(B, 20, "s1-", Plain.Table);
  EXPECT_EQ(-1, B.Counts[0]);
  EXPECT_EQ(0, B.Counts[1]);
  EXPECT_EQ(0, B.Counts[2]);
}

// The ranks the anchors carry are those of a whole sort, on random rows with many ties.
TEST(SectionPluginsTest, AttentionRanksAreThoseOfTheWholeTable) {
  TestSettings S;
  S.Set("MaxListLength", "0");
  auto P = Make<PPBrokenLinks>(&S);
  std::mt19937 Random(7);
  FakeAccessRecord R;
  for (int i = 0; i < 3000; i++)
    P->ProcessAccess(R.Set(Random() % 3 == 0 ? 503 : 404, "/u" + std::to_string(Random() % 500)));
  AttentionRecorder A;
  P->WriteAttention(A, 20, "s1-", S.Table);
  const std::string Page = Html(*P, S);
  ASSERT_EQ(20u, A.Items[1].size());
  for (const auto& I : A.Items[1]) {
    // Row k of the table is numbered k by the writer and carries the anchor s1-r<k>.
    const std::string Rank = I.Anchor.substr(I.Anchor.find('r') + 1);
    EXPECT_NE(std::string::npos,
              Page.find("<tr><th scope=\"row\">" + Rank + "</th><td data-label=\"Status - URL\"><span id=\"" +
                        I.Anchor + "\">503</span> -  " + I.URL + "</td>"))
        << I.URL;
  }
}

// The section after the attention block is the one it would be had the block been asked for
// last: the block's walk over the rows sums them up for the section's heading (the virtual host
// column, the trend), which must not outlive a change of the rows.
TEST(SectionPluginsTest, BrokenLinksSectionAfterTheAttentionBlockSeesLaterChanges) {
  static constexpr long long Day = 1767225600;  // 2026-01-01 00:00 UTC
  struct Case {
    const char* Name;
    std::function<void(PPBrokenLinks&, FakeAccessRecord&, TestSettings&)> Then;
  } Cases[] = {
      {"nothing", [](PPBrokenLinks&, FakeAccessRecord&, TestSettings&) {}},
      {"a second virtual host",
       [](PPBrokenLinks& P, FakeAccessRecord& R, TestSettings&) { P.ProcessAccess(R.Set(404, "/b").On("b.example")); }},
      {"a first time",
       [](PPBrokenLinks& P, FakeAccessRecord& R, TestSettings&) { P.ProcessAccess(R.Set(404, "/a").At(Day)); }},
      {"a partition of another host",
       [](PPBrokenLinks& P, FakeAccessRecord& R, TestSettings&) {
         std::unique_ptr<PagePlugin> Part(P.MakePartition());
         Part->ProcessAccess(R.Set(410, "/c").On("c.example"));
         PagePlugin* Parts[] = {Part.get()};
         P.AddPartitions(Parts, 1);
       }},
      {"a record of two hosts loaded",
       [](PPBrokenLinks& P, FakeAccessRecord& R, TestSettings& S) {
         auto Other = Make<PPBrokenLinks>(&S);
         Other->ProcessAccess(R.Set(404, "/d").On("d.example").At(Day));
         Other->ProcessAccess(R.Set(404, "/e").On("e.example").At(Day + 86400));
         Serialize In(Saved(*Other));
         P.LoadState(In);
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TestSettings S;
    FakeAccessRecord R;
    // Asked before the change and after it, against asked after it only.
    auto Early = Make<PPBrokenLinks>(&S);
    auto Late = Make<PPBrokenLinks>(&S);
    for (PPBrokenLinks* P : {Early.get(), Late.get()}) {
      P->ProcessAccess(R.Set(404, "/a").On("a.example"));
      P->ProcessAccess(R.Set(503, "/x").On("a.example"));
    }
    AttentionRecorder Before, After;
    Early->WriteAttention(Before, 20, "s1-", S.Table);
    C.Then(*Early, R, S);
    C.Then(*Late, R, S);
    Late->WriteAttention(After, 20, "s1-", S.Table);
    EXPECT_EQ(Html(*Late, S), Html(*Early, S));
  }
  // The cases above do change the heading.
  TestSettings S;
  FakeAccessRecord R;
  auto One = Make<PPBrokenLinks>(&S);
  One->ProcessAccess(R.Set(404, "/a").On("a.example"));
  AttentionRecorder A;
  One->WriteAttention(A, 20, "s1-", S.Table);
  EXPECT_EQ(std::string::npos, Html(*One, S).find("<th scope=\"col\">Virtual host</th>"));
  EXPECT_EQ(std::string::npos, Html(*One, S).find("Last 14 days"));
  One->ProcessAccess(R.Set(404, "/b").On("b.example").At(Day));
  EXPECT_NE(std::string::npos, Html(*One, S).find("<th scope=\"col\">Virtual host</th>"));
  EXPECT_NE(std::string::npos, Html(*One, S).find("Last 14 days"));
}

// Cells of BrokenLinks: a URL is a link only with --site (without one it would lead nowhere),
// an empty request is named as text, and counts are grouped as everywhere on the page.
TEST(SectionPluginsTest, BrokenLinksURLsAreLinksOnlyWithASiteAndAnEmptyRequestIsNamed) {
  struct Case {
    const char* Site;
    const char* URL;
    const char* Cell;
  } Cases[] = {
      {"", "/a?b=1&c", " -  /a?b=1&amp;c</td>"},
      {"https://www.example.org/", "/a?b=1&c", " -  <a href='/a?b=1&amp;c'>/a?b=1&amp;c</a></td>"},
      {"https://www.example.org/", "javascript:x", " -  <a href='./javascript:x'>javascript:x</a></td>"},
      {"", "", " -  (empty request)</td>"},
      {"https://www.example.org/", "", " -  (empty request)</td>"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Site) + " " + C.URL);
    TestSettings S;
    if (*C.Site != '\0') S.Set("Site", C.Site);
    auto P = Make<PPBrokenLinks>(&S);
    FakeAccessRecord R;
    for (int i = 0; i < 1234; i++) P->ProcessAccess(R.Set(404, C.URL));
    const std::string Page = Html(*P, S);
    EXPECT_NE(std::string::npos, Page.find(std::string("404") + C.Cell)) << Page;
    EXPECT_EQ(std::string::npos, Page.find("href=''"));
    EXPECT_NE(std::string::npos, Page.find("<td class=\"num\" data-label=\"Hits\">1,234</td>"));
    EXPECT_NE(std::string::npos, Page.find("<div class=\"b w100\">")) << "grouped counts still size the bars";
  }
}

// StatusOverview writes no raw '<' (a share under 0.1 %), groups its counts, and draws its chart
// on a count scale with date labels, the values as text and a partial last day marked.
TEST(SectionPluginsTest, StatusOverviewTextIsEscapedAndItsChartReadable) {
  TestSettings S;
  auto P = Make<PPStatus>(&S);
  FakeAccessRecord R;
  const long long Day = 1700006400;  // 2023-11-15 00:00 UTC
  for (int i = 0; i < 2400; i++) P->ProcessAccess(R.Set(200, "/").At(Day + i % 86400));
  P->ProcessAccess(R.Set(503, "/").At(Day + 86400 + 3600));  // the next day, its hour 01:00 only
  for (int i = 0; i < 1500; i++) P->ProcessAccess(R.Set(404, "/").At(Day + 4 * 86400 + 7200));
  const std::string Page = Html(*P, S);
  EXPECT_EQ(std::string::npos, Page.find("<0.1")) << "a raw '<' in text";
  EXPECT_NE(std::string::npos, Page.find("server errors (5xx): &lt;0.1\xC2\xA0%"));
  EXPECT_NE(std::string::npos, Page.find("<td class=\"num\">2,400</td>"));
  EXPECT_NE(std::string::npos, Page.find("<div class=\"b w100\">")) << "grouped counts still size the bars";
  // The scale: four steps that reach the busiest day (2,400), labelled.
  EXPECT_NE(std::string::npos, Page.find("<span class=\"y100\">2,400</span><span class=\"y75\">1,800</span>"));
  EXPECT_NE(std::string::npos, Page.find("<span class=\"y0\">0</span>"));
  // A label and a total under every day, the last day (ending in its hour 02:00) marked partial.
  EXPECT_NE(std::string::npos, Page.find("<span>11-15</span>"));
  EXPECT_NE(std::string::npos, Page.find("<span><i>11-19<br>partial</i></span>"));
  EXPECT_NE(std::string::npos, Page.find("<span>1,500</span>"));
  EXPECT_NE(std::string::npos, Page.find("<g class=\"partial\">"));
  EXPECT_NE(std::string::npos, Page.find("2023-11-19 (partial)</th>"));
  // Classes told apart by pattern as well as by colour.
  EXPECT_NE(std::string::npos, Page.find("<rect class=\"p4\""));
  EXPECT_NE(std::string::npos, Page.find("<rect class=\"k5\""));
}

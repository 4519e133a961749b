// The report section of PPErrors, checked on the table model it hands to the host's writer
// (recorded by TableWriterCapture.cpp) rather than on the writer's HTML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PPErrors.h"
#include "PluginTestSupport.h"
#include "QDString.h"
#include "Serialize.h"
#include "TableWriterCapture.h"
#include "VarTable.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PPErrorsReportTest : public ::testing::Test {
 protected:
  PPErrorsReportTest() : P(Error), Params(nullptr, 17) {}

  void Count(int Status, const std::string& URL, int Times = 1) { CountAccess(P, Status, URL, Times); }

  // Writes the report and returns the model the writer received.
  const WrittenTable& Report() {
    ResetWrittenTable();
    std::ostringstream O;
    P.OutputHTML(O, Params);
    Output = O.str();
    return LastWrittenTable();
  }

  // The page cell of one URL, from already escaped link target and text.
  static std::string Cell(const std::string& Code, const std::string& Href, const std::string& Text) {
    return Code + " -  <a href='" + Href + "'>" + Text + "</a>";
  }

  // The keys of the count table in the table's own iteration order.
  std::vector<std::string> TableOrder() const {
    std::vector<std::string> Keys;
    for (ChainedHashTableIterator<String, int> I = P.GetCounts().GetStart(); I; I++) Keys.push_back(ToStd(I.GetKey()));
    return Keys;
  }

  int Error = -1;
  PPErrors P;
  VarTable Params;
  std::string Output;  // what reached the report stream
};

TEST_F(PPErrorsReportTest, OneURLGivesOneRowOfCodeLinkAndHitsUnderTheHeadings) {
  Count(404, "/x.html", 3);
  const WrittenTable& T = Report();
  EXPECT_EQ(1, T.Calls);
  EXPECT_EQ(1, T.RowLabelFormat);
  ASSERT_TRUE(T.HasRowLabels);
  EXPECT_THAT(T.RowLabels, ElementsAre("#"));
  ASSERT_EQ(2u, T.Columns.size());
  EXPECT_THAT(T.Columns[0], ElementsAre("Error Code - Web Page URL:", "404 -  <a href='/x.html'>/x.html</a>"));
  EXPECT_THAT(T.Columns[1], ElementsAre("Hits:", "3"));
  EXPECT_EQ(WrittenTable::Marker, Output);
}

TEST_F(PPErrorsReportTest, EmptyTableStillWritesTheHeadings) {
  const WrittenTable& T = Report();
  EXPECT_EQ(1, T.Calls);
  EXPECT_EQ(1, T.RowLabelFormat);
  EXPECT_THAT(T.RowLabels, ElementsAre("#"));
  ASSERT_EQ(2u, T.Columns.size());
  EXPECT_THAT(T.Columns[0], ElementsAre("Error Code - Web Page URL:"));
  EXPECT_THAT(T.Columns[1], ElementsAre("Hits:"));
  EXPECT_EQ(WrittenTable::Marker, Output);
}

TEST_F(PPErrorsReportTest, EqualHitsComeInReverseTableOrder) {
  Count(404, "/one");
  Count(404, "/two");
  Count(404, "/three");
  const std::vector<std::string> Order = TableOrder();  // A, B, C
  ASSERT_EQ(3u, Order.size());
  const int Hits[] = {5, 7, 5};
  for (std::size_t i = 0; i < 3; i++) Count(404, Order[i].substr(4), Hits[i] - 1);
  ASSERT_EQ(Order, TableOrder());

  const WrittenTable& T = Report();
  auto CellOf = [&](const std::string& Key) {
    const std::string URL = Key.substr(4);
    return Cell("404", URL, URL);
  };
  EXPECT_THAT(T.Cells(0), ElementsAre(CellOf(Order[1]), CellOf(Order[2]), CellOf(Order[0])));
  EXPECT_THAT(T.Cells(1), ElementsAre("7", "5", "5"));
}

// The model: most hits first, and among equal hits the pair the table lists later first.
TEST_F(PPErrorsReportTest, RowsAgreeWithASortModel) {
  std::mt19937 Random(7);
  for (int i = 0; i < 300; i++) Count(404, "/p" + std::to_string(i), 1 + static_cast<int>(Random() % 6));
  Count(500, "/p1", 40);

  std::vector<std::pair<std::string, int> > Model;
  for (ChainedHashTableIterator<String, int> I = P.GetCounts().GetStart(); I; I++) {
    Model.emplace_back(ToStd(I.GetKey()), I.GetValue());
  }
  std::reverse(Model.begin(), Model.end());
  std::stable_sort(Model.begin(), Model.end(), [](const auto& A, const auto& B) { return A.second > B.second; });

  const WrittenTable& T = Report();
  std::vector<std::string> Pages, Hits;
  for (const auto& KV : Model) {
    const std::size_t Tab = KV.first.find('\t');
    const std::string URL = KV.first.substr(Tab + 1);
    Pages.push_back(Cell(KV.first.substr(0, Tab), URL, URL));
    Hits.push_back(std::to_string(KV.second));
  }
  EXPECT_EQ(Pages, T.Cells(0));
  EXPECT_EQ(Hits, T.Cells(1));
  EXPECT_EQ(301u, T.Cells(0).size());
}

// A record loaded from a state is ranked and saved from its bytes until something is counted into
// it: the report (equal hits included), the export's order and the record saved must be those of
// the table read from it, before and after a record counted, as for an instance whose table was
// read at once (GetCounts reads it in).
TEST_F(PPErrorsReportTest, LoadedRecordReportsAndSavesAsTheTableReadFromIt) {
  std::mt19937 Random(11);
  for (int i = 0; i < 2000; i++) {
    Count(400 + static_cast<int>(Random() % 4), "/p" + std::to_string(Random() % 900),
          1 + static_cast<int>(Random() % 3));
  }
  Serialize Saved;
  P.SaveState(Saved);
  const WrittenTable Original = Report();

  struct Run {
    std::vector<std::vector<std::string> > Report;
    std::string Saved;
  };
  auto Of = [this](PPErrors& E) {
    Run R;
    ResetWrittenTable();
    std::ostringstream O;
    E.OutputHTML(O, Params);
    R.Report = LastWrittenTable().Columns;
    Serialize Out;
    E.SaveState(Out);
    R.Saved = Out.GetBuffer();
    return R;
  };
  int E1 = -1, E2 = -1;
  PPErrors Kept(E1), Read(E2);
  Serialize In1(Saved.GetBuffer()), In2(Saved.GetBuffer());
  Kept.LoadState(In1);
  Read.LoadState(In2);
  EXPECT_FALSE(In1.HasFailed());
  EXPECT_EQ(0u, In1.Remaining());
  EXPECT_LT(0, Read.GetCounts().GetNumElements());

  const Run A = Of(Kept), B = Of(Read);
  EXPECT_EQ(Original.Columns, A.Report);
  EXPECT_EQ(B.Report, A.Report);
  EXPECT_EQ(Saved.GetBuffer(), A.Saved);
  EXPECT_EQ(B.Saved, A.Saved);
  // Counted into (a key it has, one it has not): the same table as the one read at once.
  for (PPErrors* E : {&Kept, &Read}) {
    CountAccess(*E, 401, "/p7");
    CountAccess(*E, 599, "/new");
  }
  const Run C = Of(Kept), D = Of(Read);
  EXPECT_EQ(D.Report, C.Report);
  EXPECT_EQ(D.Saved, C.Saved);
  EXPECT_NE(A.Saved, C.Saved);
}

// The ranking of the rows a table cut at MaxListLength shows is the start of the whole one, equal
// hits at the cut in their order too; the table handed to the writer is the same cut or not (a
// row past the cut, when a writer asks for one, is ranked then).
TEST_F(PPErrorsReportTest, ACutTableShowsTheFirstRowsOfTheWholeOne) {
  std::mt19937 Random(3);
  for (int i = 0; i < 500; i++) Count(404, "/p" + std::to_string(Random() % 300), 1);
  const std::vector<PPErrors::Ranked> All = P.Rank();
  ASSERT_GT(All.size(), 200u);
  // A cut among equal hits.
  std::size_t Top = 5;
  while (Top < All.size() && All[Top - 1].Hits != All[Top].Hits) Top++;
  ASSERT_LT(Top, 100u);
  // That cut, and every other one of the first rows and at the end.
  std::vector<std::size_t> Cuts = {Top, All.size() - 1};
  for (std::size_t n = 1; n <= 120; n++) Cuts.push_back(n);
  for (const std::size_t Shown : Cuts) {
    const std::vector<PPErrors::Ranked> First = P.Rank(Shown);
    ASSERT_EQ(Shown, First.size());
    for (std::size_t i = 0; i < First.size(); i++) {
      ASSERT_EQ(std::string(All[i].Key, static_cast<std::size_t>(All[i].Length)),
                std::string(First[i].Key, static_cast<std::size_t>(First[i].Length)))
          << i << " of " << Shown;
      ASSERT_EQ(All[i].Hits, First[i].Hits) << i << " of " << Shown;
    }
  }
  const WrittenTable Whole = Report();
  VTExp Cut1(String(std::to_string(Top).c_str()));
  Params[CSString("MaxListLength")] = &Cut1;
  const WrittenTable Cut = Report();
  Params[CSString("MaxListLength")] = nullptr;
  EXPECT_EQ(Whole.Columns, Cut.Columns);
}

TEST_F(PPErrorsReportTest, KeyPartsBecomeCodeAndLink) {
  const struct {
    int Status;
    std::string URL;
    std::string Expected;
  } kCases[] = {
      {404, "", "404 -  <a href=''></a>"},
      {404, "/a\tb\tc", "404 -  <a href='/a\tb\tc'>/a\tb\tc</a>"},
      {201, "\t", "201 -  <a href='\t'>\t</a>"},
      {1000, "/big", "1000 -  <a href='/big'>/big</a>"},
  };
  for (const auto& C : kCases) {
    P.ResetState();
    Count(C.Status, C.URL);
    EXPECT_THAT(Report().Cells(0), ElementsAre(C.Expected)) << C.URL;
  }
}

TEST_F(PPErrorsReportTest, MarkupCharactersAreEscapedInTargetAndText) {
  const struct {
    std::string URL;
    std::string Escaped;
  } kCases[] = {
      {"/a&b", "/a&amp;b"},
      {"/<b>", "/&lt;b&gt;"},
      {"/say\"hi\"", "/say&quot;hi&quot;"},
      {"/it's", "/it&#39;s"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
      {"/&amp;", "/&amp;amp;"},
      {"/a&&b''", "/a&amp;&amp;b&#39;&#39;"},
  };
  for (const auto& C : kCases) {
    P.ResetState();
    Count(404, C.URL);
    EXPECT_THAT(Report().Cells(0), ElementsAre(Cell("404", C.Escaped, C.Escaped))) << C.URL;
  }
}

TEST_F(PPErrorsReportTest, OrdinaryURLsAreWrittenAsCounted) {
  const char* const kURLs[] = {"/index.html",
                               "/search?q=a+b;c=%3Cd%3E",
                               "http://example.com/a",
                               "HTTPS://example.com/a",
                               "https://example.com/a?x=javascript:1",
                               "relative/page.html",
                               "/path/with:colon",
                               "?next=data:x",
                               "#frag:1",
                               ":leading-colon",
                               "GET /x HTTP/1.1",
                               "\x80\xff/bytes"};
  for (const char* U : kURLs) {
    const std::string URL(U);
    P.ResetState();
    Count(404, URL);
    EXPECT_THAT(Report().Cells(0), ElementsAre(Cell("404", URL, URL))) << URL;
  }
}

// A URL of the log may be made up by whoever sent the request.  Its text and target must
// stay inside the attribute and the element, and a target that a browser would take as a
// script or data URL, or as the address of another host, is made relative.
TEST_F(PPErrorsReportTest, HostileURLsAreHarmless) {
  const struct {
    std::string URL;
    bool ForeignScheme;
  } kCases[] = {
      {"<script>alert(1)</script>", false},
      {"' onmouseover='x", false},
      {"\" onmouseover=\"x", false},
      {"/x'><script>alert(1)</script>", false},
      {"javascript:alert(1)", true},
      {"JaVaScRiPt:alert(1)", true},
      {"   javascript:alert(1)", true},
      {"\x01\x1f javascript:alert(1)", true},
      {"java\tscript:alert(1)", true},
      {"java\nscr\ript:alert(1)", true},
      {"data:text/html,<script>alert(1)</script>", true},
      {"vbscript:msgbox(1)", true},
      {"javascript&#58;alert(1)", false},
      {"x-custom+1.0:thing", true},
      {"ftp://example.com/", true},
      // Network-path references: browsers read a backslash as a slash in http(s) URLs.
      {"//evil.example/x", true},
      {"/\\evil.example", true},
      {"\\\\evil.example\\x", true},
      {"\\/evil.example", true},
      {" //evil.example", true},
      {"/\t/evil.example", true},
      {"/x//y", false},
      {"/", false},
      {"/a\\b", false},
      {"http://example.com/", false},
  };
  for (const auto& C : kCases) {
    P.ResetState();
    Count(404, C.URL);
    const std::vector<std::string> Cells = Report().Cells(0);
    ASSERT_EQ(1u, Cells.size()) << C.URL;
    const std::string& Page = Cells[0];
    const std::string Open = "404 -  <a href='";
    const std::string Middle = "'>";
    const std::string Close = "</a>";
    ASSERT_EQ(0u, Page.find(Open)) << Page;
    ASSERT_GE(Page.size(), Open.size() + Middle.size() + Close.size());
    ASSERT_EQ(Close, Page.substr(Page.size() - Close.size())) << Page;
    const std::size_t Mid = Page.find(Middle, Open.size());
    ASSERT_NE(std::string::npos, Mid) << Page;
    const std::string Href = Page.substr(Open.size(), Mid - Open.size());
    const std::string Text = Page.substr(Mid + Middle.size(), Page.size() - Close.size() - Mid - Middle.size());
    EXPECT_EQ(std::string::npos, Href.find_first_of("<>'\"")) << Page;
    EXPECT_EQ(std::string::npos, Text.find_first_of("<>'\"")) << Page;

    std::string Escaped;
    for (char Ch : C.URL) {
      switch (Ch) {
        case '&': Escaped += "&amp;"; break;
        case '<': Escaped += "&lt;"; break;
        case '>': Escaped += "&gt;"; break;
        case '"': Escaped += "&quot;"; break;
        case '\'': Escaped += "&#39;"; break;
        default: Escaped += Ch;
      }
    }
    EXPECT_EQ(Escaped, Text) << C.URL;
    EXPECT_EQ((C.ForeignScheme ? "./" : "") + Escaped, Href) << C.URL;
  }
}

// Counting always puts a tab in a key, but a state file is only data: a key read from one
// may lack it, and must still come out escaped.
TEST_F(PPErrorsReportTest, KeyWithoutATabFromAStateRecordIsStillEscaped) {
  Serialize I(CountRecord(100, {{"<script>'x'</script>", 2}}));
  P.LoadState(I);
  ASSERT_FALSE(I.HasFailed());
  const std::vector<std::string> Cells = Report().Cells(0);
  ASSERT_EQ(1u, Cells.size());
  EXPECT_THAT(Cells[0], HasSubstr("&lt;script&gt;&#39;x&#39;&lt;/script&gt;"));
  EXPECT_THAT(Cells[0], ::testing::Not(HasSubstr("<script")));
  EXPECT_THAT(Cells[0], ::testing::Not(HasSubstr("'x'")));
}

TEST_F(PPErrorsReportTest, ReportLeavesTheCountsAsTheyWere) {
  Count(404, "/a&b", 2);
  Count(500, "<x>\ty", 1);
  Count(302, "javascript:1", 4);
  const std::string Before = SavedState(P);
  const WrittenTable First = Report();
  EXPECT_EQ(Before, SavedState(P));
  const WrittenTable& Second = Report();
  EXPECT_EQ(First.Columns, Second.Columns);
  EXPECT_EQ(Before, SavedState(P));
  Count(404, "/a&b");
  EXPECT_EQ(3, SavedCounts(P)["404\t/a&b"]);
}

TEST_F(PPErrorsReportTest, EveryPairBecomesARow) {
  for (int i = 0; i < 1500; i++) Count(404, "/r" + std::to_string(i));
  const WrittenTable& T = Report();
  EXPECT_EQ(1500u, T.Cells(0).size());
  EXPECT_EQ(1500u, T.Cells(1).size());
  EXPECT_THAT(T.RowLabels, ElementsAre("#"));
}

// Counts read from a state record are not checked, so a row may show zero or fewer hits;
// it is still a row, and the columns stay in step.
TEST_F(PPErrorsReportTest, RowsOfStoredCountsBelowOneStayInStep) {
  Serialize I(CountRecord(100, {{"404\t/zero", 0}, {"500\t/minus", -3}, {"404\t/two", 2}}));
  P.LoadState(I);
  ASSERT_FALSE(I.HasFailed());
  const WrittenTable& T = Report();
  EXPECT_THAT(T.Cells(0),
              ElementsAre(Cell("404", "/two", "/two"), Cell("404", "/zero", "/zero"), Cell("500", "/minus", "/minus")));
  EXPECT_THAT(T.Cells(1), ElementsAre("2", "0", "-3"));
}

}  // namespace

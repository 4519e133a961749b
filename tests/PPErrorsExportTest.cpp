// The typed export rows of PPErrors: the same rows as its report section, in the same order,
// with the status and hits as numbers and the URL exactly as counted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ExportRows.h"
#include "PPErrors.h"
#include "PluginTestSupport.h"
#include "TableWriterCapture.h"
#include "VarTable.h"

namespace {

using ::testing::ElementsAre;

// Records every call as one line of text: "row", "int NAME V", "text NAME BYTES", "end".
class RecordingSink : public ExportRowSink {
 public:
  void BeginRow() override { Calls.push_back("row"); }
  void EndRow() override {
    Calls.push_back("end");
    Rows++;
    // Good() turns false only once the row is complete. Rows is at least 1 here, so the default
    // StopAfter of -1 never matches, and Failed is never set back.
    if (Rows == StopAfter) Failed = true;
  }
  void Int(const char* Name, long long V) override {
    Calls.push_back(std::string("int ") + Name + " " + std::to_string(V));
  }
  // Takes exactly N bytes, so a zero byte inside the text is recorded and does not end it.
  void Text(const char* Name, const char* P, std::size_t N) override {
    Calls.push_back(std::string("text ") + Name + " " + std::string(P, N));
  }
  // The expected rows hold no lists or objects; these calls are recorded so that an unexpected one
  // makes the comparison fail.
  void BeginList(const char* Name) override { Calls.push_back(std::string("list ") + Name); }
  void BeginObject() override { Calls.push_back("object"); }
  void EndObject() override { Calls.push_back("/object"); }
  void EndList() override { Calls.push_back("/list"); }
  bool Good() const override { return !Failed; }

  std::vector<std::string> Calls;
  int Rows = 0;
  int StopAfter = -1;  // Good() turns false after this many rows
  bool Failed = false;
};

class PPErrorsExportTest : public ::testing::Test {
 protected:
  PPErrorsExportTest() : P(Error), Params(nullptr, 17) {}

  // The cast checks nothing at run time; it relies on the id standing for a pointer to ExportRows.
  ExportRows* Rows() { return static_cast<ExportRows*>(P.GetExtension(kExportRowsId)); }

  // Uses a new sink each time, so the result holds the calls of one export only, whatever ran
  // before.
  std::vector<std::string> Export() {
    RecordingSink S;
    Rows()->WriteExportRows(S, Params);
    return S.Calls;
  }

  // Has to stay declared above P: members are initialised in the order of declaration, so the
  // value is set before P's constructor receives Error.
  int Error = -1;
  PPErrors P;
  VarTable Params;
};

TEST_F(PPErrorsExportTest, OffersExportRowsUnderItsIdOnly) {
  ASSERT_NE(nullptr, Rows());
  EXPECT_EQ(nullptr, P.GetExtension("logreport.SomethingElse/1"));
  EXPECT_EQ(nullptr, P.GetExtension(nullptr));
  // Filled in by GetExportFields; the ASSERT on it guards the indexing of F below.
  int N = 0;
  const ExportField* F = Rows()->GetExportFields(&N);
  ASSERT_EQ(3, N);
  EXPECT_STREQ("status", F[0].Name);
  EXPECT_EQ(ExportFieldType::Int, F[0].Type);
  EXPECT_STREQ("url", F[1].Name);
  EXPECT_EQ(ExportFieldType::Text, F[1].Type);
  EXPECT_STREQ("hits", F[2].Name);
  EXPECT_EQ(ExportFieldType::Int, F[2].Type);
}

TEST_F(PPErrorsExportTest, WorkedExampleAndEmptyTable) {
  EXPECT_TRUE(Export().empty());
  CountAccess(P, 404, "/a.html", 3);
  // One row makes five calls, which the index arithmetic of the next test builds on.
  EXPECT_THAT(Export(), ElementsAre("row", "int status 404", "text url /a.html", "int hits 3", "end"));
}

// The rows of the export and of the report, compared row by row over many ties.
TEST_F(PPErrorsExportTest, RowsComeInTheReportsOrder) {
  // The fixed seed repeats the same numbers in every run. Which argument below takes which number
  // is up to the compiler, but report and export read the same table, so the comparison holds.
  std::mt19937 Random(11);
  // At most 400 rows with 1 to 4 hits added per draw, so many rows have equal hits and their order
  // depends on how ties are broken.
  for (int i = 0; i < 400; i++) {
    CountAccess(P, 400 + static_cast<int>(Random() % 5), "/p" + std::to_string(Random() % 250),
                1 + static_cast<int>(Random() % 4));
  }
  // Clears the captured table first, so that the cells read below come from this OutputHTML.
  ResetWrittenTable();
  std::ostringstream O;
  P.OutputHTML(O, Params);
  const std::vector<std::string> Pages = LastWrittenTable().Cells(0);
  const std::vector<std::string> Hits = LastWrittenTable().Cells(1);

  const std::vector<std::string> Calls = Export();
  // An ASSERT, because the loop indexes Calls by it: row 2 has its status at 11, its URL at 12 and
  // its hits at 13.
  ASSERT_EQ(Pages.size() * 5, Calls.size());
  for (std::size_t r = 0; r < Pages.size(); r++) {
    const std::string Status = Calls[r * 5 + 1].substr(std::strlen("int status "));
    const std::string URL = Calls[r * 5 + 2].substr(std::strlen("text url "));
    // The generated URLs hold no character that HTML would escape, so the cell can be built from
    // the raw URL.
    EXPECT_EQ(Status + " -  <a href='" + URL + "'>" + URL + "</a>", Pages[r]) << "row " << r;
    EXPECT_EQ("int hits " + Hits[r], Calls[r * 5 + 3]) << "row " << r;
  }
}

TEST_F(PPErrorsExportTest, URLIsExactlyAsCounted) {
  // The length 16 covers the literal; the zero byte is appended apart, as a string built from a
  // plain literal would end there.
  const std::string Hostile = std::string("/a\tb\"c,d\ne'<&>\xff\xfe", 16) + std::string(1, '\0') + "z";
  // Keys have the form status, tab, URL, so a URL with tabs of its own shows that only the first
  // tab separates.
  const struct { std::string URL; } kCases[] = {{""}, {"/with\ttab\tand more"}, {Hostile}, {"/caf\xC3\xA9"}};
  for (const auto& C : kCases) {
    // Drops the previous case's row, so each export has exactly one.
    P.ResetState();
    CountAccess(P, 500, C.URL, 2);
    EXPECT_THAT(Export(), ElementsAre("row", "int status 500", "text url " + C.URL, "int hits 2", "end"));
  }
}

TEST_F(PPErrorsExportTest, LeavesTheCountsAndStopsWhenTheSinkFails) {
  for (int i = 0; i < 10; i++) CountAccess(P, 404, "/p" + std::to_string(i), i + 1);
  RecordingSink S;
  S.StopAfter = 3;
  Rows()->WriteExportRows(S, Params);
  // All ten rows would be written if the export did not ask Good() between rows.
  EXPECT_EQ(3, S.Rows);
  EXPECT_EQ(10, P.GetCounts().GetNumElements());
  EXPECT_TRUE(P.GetCounts().InTable(String("404\t/p9")));
  // Ten rows of five calls: the stopped export removed nothing, and the next one starts from the
  // first row again.
  EXPECT_THAT(Export(), ::testing::SizeIs(50));
}

}  // namespace

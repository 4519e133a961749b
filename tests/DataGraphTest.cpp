/*
 * Checks how DataGraph reads its drawing settings from a table and turns lists of strings into an
 * HTML table with bars, and how the html functions mend, escape and group text. The parameter
 * tests build a graph from a settings table and read its getters; the GraphTest tests hand lists
 * to a graph, write it to a string stream and look for exact markup. In a column's list the first
 * entry is the heading and the rest are data cells. The fixture owns the lists, because a graph
 * reads them when it writes, not when they are added. The same cells can come through a TableRows
 * instead, with the lists holding just the headings, and both ways must give the same bytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DataGraph.h"
#include "HtmlText.h"
#include "LinkedList.h"
#include "QDString.h"
#include "TableRows.h"
#include "TestSettings.h"
#include "VarTable.h"

namespace {

// The settings table of the plug-in tests (TestSettings.h).
using Settings = TestSettings;

// Passes the length along, so a NUL byte inside the String reaches the comparison instead of
// ending the text early.
std::string Text(const String& S) { return std::string(S.GetChars(), static_cast<std::size_t>(S.Length())); }

// Takes the size from the std::string, so test data with NUL or ill-formed bytes goes in
// unshortened.
String Bytes(const std::string& S) { return String(S.data(), static_cast<int>(S.size())); }

// Moves on by one character after a match, so overlapping matches count too; the markup pieces
// searched for here cannot overlap themselves.
int Count(const std::string& Haystack, const std::string& Needle) {
  int N = 0;
  for (std::size_t P = Haystack.find(Needle); P != std::string::npos; P = Haystack.find(Needle, P + 1)) N++;
  return N;
}

// Lists that outlive the graph that holds them, and the graph's output.
class GraphTest : public ::testing::Test {
 protected:
  // Makes a list the fixture owns and returns a reference to it. The reference stays good when
  // later calls make the vector grow, since the vector moves the unique_ptrs and not the lists
  // they point to. The first of Entries becomes the heading when the list is used as a column.
  LinkedList<String>& NewList(std::vector<std::string> Entries) {
    Lists.push_back(std::make_unique<LinkedList<String>>());
    for (const std::string& E : Entries) Lists.back()->AddToTail(Bytes(E));
    return *Lists.back();
  }

  // Returns the markup and, if asked, hands back through Rows what WriteHTML returned: the number
  // of data rows written, without the heading row or the rows left out.
  std::string Write(DataGraph& G, int* Rows = nullptr) {
    std::ostringstream O;
    const int N = G.WriteHTML(O);
    if (Rows != nullptr) *Rows = N;
    return O.str();
  }

  // A graph laid out as the error page lays out its table: numbered rows, then the page
  // cells and their counts.
  std::string ErrorTable(Settings& S, const std::vector<std::string>& Pages, const std::vector<std::string>& Hits,
                         int* Rows = nullptr) {
    // The graph dies at the end of this function while its lists live on in the fixture, so one
    // test may call this many times.
    DataGraph G(S.Table);
    std::vector<std::string> P{"Error Code - Web Page URL:"};
    std::vector<std::string> H{"Hits:"};
    P.insert(P.end(), Pages.begin(), Pages.end());
    H.insert(H.end(), Hits.begin(), Hits.end());
    // With format 1 the writer numbers the rows from 1 itself, and the label list supplies just
    // the heading "#" over those numbers. With format 0 the list's further entries would be the
    // labels.
    G.SetRowLabelFormat(1);
    G.SetRowLabels(NewList({"#"}));
    G.AddColumn(NewList(P));
    G.AddColumn(NewList(H));
    return Write(G, Rows);
  }

  // Emptied when the fixture is destroyed, which is after the test body and its local graphs have
  // gone, so a graph does not outlast its columns.
  std::vector<std::unique_ptr<LinkedList<String>>> Lists;
};

// A setting that is missing and one that is present with a null value must lead to the same
// defaults, so the same expectations run over both tables.
TEST(DataGraphParamsTest, DefaultsWhenAbsentOrNullAndTableLeftUntouched) {
  Settings Empty;
  Settings Nulls;
  for (const char* Name :
       {"Width", "Height", "BarColor", "BarEndColor", "BGColor", "TableColumnHeadColor", "BarStyle", "BarCenter",
        "ASCIIMaxBarLength", "ImageMaxBarLength", "MaxListLength", "ImageBarImage", "Format", "LinkToURL"}) {
    Nulls.SetNull(Name);
  }
  for (Settings* S : {&Empty, &Nulls}) {
    // Counted before the graph is built, as it is the constructor that looks the settings up; a
    // lookup that inserted the missing name would show as a larger count afterwards.
    const int Before = S->Table.GetNumElements();
    const DataGraph G(S->Table);
    EXPECT_EQ(Before, S->Table.GetNumElements()) << "LoadParams must not add entries";
    EXPECT_EQ(0, G.GetWidth());
    EXPECT_EQ(0, G.GetHeight());
    EXPECT_EQ("#3b6fb6", Text(G.GetBarColor()));
    EXPECT_EQ("", Text(G.GetBarEndColor()));
    EXPECT_EQ("", Text(G.GetBGColor()));
    EXPECT_EQ("#e8edf5", Text(G.GetTableColumnHeadColor()));
    EXPECT_EQ(0, G.GetBarStyle());
    EXPECT_EQ(0, G.GetBarCenter());
    EXPECT_EQ(40, G.GetASCIIMaxBarLength());
    EXPECT_EQ(200, G.GetImageMaxBarLength());
    EXPECT_EQ(1000, G.GetMaxListLength());
    EXPECT_EQ("", Text(G.GetImageBarImage()));
    EXPECT_EQ("bars", Text(G.GetFormat()));
    // For the second table the LinkToURL entry does exist, but its null value makes the getter
    // answer as if there were none.
    EXPECT_EQ(nullptr, G.GetLinkToURL());
  }
}

// Beyond the names' letter case this pins how values are tidied: " 24 " is trimmed to 24, while
// colours and the format come back in lower case ("#A0B" as "#a0b", "ASCII" as "ascii"). A
// negative MaxListLength is kept as given, unlike a negative Width.
TEST(DataGraphParamsTest, OverridesAreReadWhateverTheNameCase) {
  Settings S;
  S.Set("width", "640").Set("HEIGHT", " 24 ").Set("barcolor", "#A0B").Set("BarEndColor", "Navy");
  S.Set("bgcolor", "#ffffff").Set("TableColumnHeadColor", "silver").Set("BarStyle", "1").Set("BarCenter", "1");
  S.Set("AsciiMaxBarLength", "12").Set("ImageMaxBarLength", "300").Set("MaxListLength", "-5");
  S.Set("ImageBarImage", "img/bar.png").Set("Format", "ASCII").Set("LinkToURL", "https://example.com/");
  // Taken right after LinkToURL was set, so it is that entry. The getter is compared with it by
  // address: the graph gives out the table's own entry, and the table must therefore outlive the
  // use of that pointer.
  const VTExp* Link = S.Last();
  const DataGraph G(S.Table);
  EXPECT_EQ(640, G.GetWidth());
  EXPECT_EQ(24, G.GetHeight());
  EXPECT_EQ("#a0b", Text(G.GetBarColor()));
  EXPECT_EQ("navy", Text(G.GetBarEndColor()));
  EXPECT_EQ("#ffffff", Text(G.GetBGColor()));
  EXPECT_EQ("silver", Text(G.GetTableColumnHeadColor()));
  EXPECT_EQ(1, G.GetBarStyle());
  EXPECT_EQ(1, G.GetBarCenter());
  EXPECT_EQ(12, G.GetASCIIMaxBarLength());
  EXPECT_EQ(300, G.GetImageMaxBarLength());
  EXPECT_EQ(-5, G.GetMaxListLength());
  EXPECT_EQ("img/bar.png", Text(G.GetImageBarImage()));
  EXPECT_EQ("ascii", Text(G.GetFormat()));
  EXPECT_EQ(Link, G.GetLinkToURL());
}

// A refused value leaves the default in place, which is the empty string for BGColor, BarEndColor
// and ImageBarImage. Among colours, a hash with three or six hex digits passes, as does a known
// colour name; other digit counts, functional forms such as rgb() and unknown words do not. Space
// around a value is trimmed first, so "#fff\n" is kept as "#fff".
TEST(DataGraphParamsTest, StringSettingsAreValidated) {
  struct Case {
    const char* Name;
    const char* Value;
    const char* Kept;  // what the getter returns afterwards
  };
  // For the image, what decides is where the address leads. A relative path or an https address is
  // kept, and a colon after a slash, as in "/x:y.png", is part of the path and not a scheme. A
  // leading "//" names another host, and browsers read "/\" the same way, so both are refused,
  // while the double slash inside "/img//bar.png" is harmless to that rule and stays.
  const Case kCases[] = {
      {"BarColor", "#12", "#3b6fb6"},
      {"BarColor", "#12345", "#3b6fb6"},
      {"BarColor", "#ggg", "#3b6fb6"},
      {"BarColor", "#1234567", "#3b6fb6"},
      {"BarColor", "red;x:y", "#3b6fb6"},
      {"BarColor", "red}body{display:none", "#3b6fb6"},
      {"BarColor", "url(http://evil/)", "#3b6fb6"},
      {"BarColor", "rgb(1,2,3)", "#3b6fb6"},
      {"BarColor", "notacolour", "#3b6fb6"},
      {"BarColor", "", "#3b6fb6"},
      {"BarColor", "\"><script>", "#3b6fb6"},
      {"TableColumnHeadColor", "#fff\n", "#fff"},
      {"TableColumnHeadColor", "expression(alert(1))", "#e8edf5"},
      {"BGColor", "#00000g", ""},
      {"BarEndColor", "red green", ""},
      {"Format", "html", "bars"},
      {"Format", "", "bars"},
      {"ImageBarImage", "javascript:alert(1)", ""},
      {"ImageBarImage", " JavaScript:alert(1)", ""},
      {"ImageBarImage", "data:image/png;base64,AAAA", ""},
      {"ImageBarImage", "http:/no-authority.png", ""},
      {"ImageBarImage", "bar.png\" onerror=\"x", ""},
      {"ImageBarImage", "a b.png", ""},
      {"ImageBarImage", "https://cdn.example.com/bar.png", "https://cdn.example.com/bar.png"},
      {"ImageBarImage", "../img/bar.png?v=2", "../img/bar.png?v=2"},
      {"ImageBarImage", "/x:y.png", "/x:y.png"},
      {"ImageBarImage", "//evil.example/bar.png", ""},
      {"ImageBarImage", "/\\evil.example/bar.png", ""},
      {"ImageBarImage", "/img//bar.png", "/img//bar.png"},
  };
  for (const Case& C : kCases) {
    Settings S;
    S.Set(C.Name, C.Value);
    const DataGraph G(S.Table);
    const std::string Name(C.Name);
    // The last branch takes whatever name is left, so a case for a further setting needs a branch
    // of its own here, or it would be checked against the image's getter.
    const String& Got = Name == "BarColor"               ? G.GetBarColor()
                        : Name == "TableColumnHeadColor" ? G.GetTableColumnHeadColor()
                        : Name == "BGColor"              ? G.GetBGColor()
                        : Name == "BarEndColor"          ? G.GetBarEndColor()
                        : Name == "Format"               ? G.GetFormat()
                                                         : G.GetImageBarImage();
    EXPECT_EQ(C.Kept, Text(Got)) << C.Name << " = '" << C.Value << "'";
  }
}

// The whole text must be a number, so "12px" and "1e3" are refused rather than read up to the
// first odd character, and 99999999999 is refused because it does not fit a 32-bit int. The bar
// length is bounded at both ends: 1000 is taken, 0 and 1001 are not. Zero is a proper value for
// MaxListLength, where it means no limit.
TEST(DataGraphParamsTest, IntsOutOfRangeOrNotWholeNumbersKeepTheDefault) {
  struct Case {
    const char* Name;
    const char* Value;
    int Kept;
  };
  const Case kCases[] = {
      {"Width", "-1", 0},
      {"Width", "12px", 0},
      {"Height", "1e3", 0},
      {"BarStyle", "2", 0},
      {"BarCenter", "-1", 0},
      {"ASCIIMaxBarLength", "0", 40},
      {"ASCIIMaxBarLength", "1001", 40},
      {"ImageMaxBarLength", "0", 200},
      {"MaxListLength", "ten", 1000},
      {"MaxListLength", "99999999999", 1000},
      {"MaxListLength", "0", 0},
      {"ASCIIMaxBarLength", "1000", 1000},
  };
  for (const Case& C : kCases) {
    Settings S;
    S.Set(C.Name, C.Value);
    const DataGraph G(S.Table);
    const std::string Name(C.Name);
    // Names not listed fall through to MaxListLength; a new integer setting among the cases needs
    // its own branch before that.
    const int Got = Name == "Width"               ? G.GetWidth()
                    : Name == "Height"            ? G.GetHeight()
                    : Name == "BarStyle"          ? G.GetBarStyle()
                    : Name == "BarCenter"         ? G.GetBarCenter()
                    : Name == "ASCIIMaxBarLength" ? G.GetASCIIMaxBarLength()
                    : Name == "ImageMaxBarLength" ? G.GetImageMaxBarLength()
                                                  : G.GetMaxListLength();
    EXPECT_EQ(C.Kept, Got) << C.Name << " = '" << C.Value << "'";
  }
}

// A value of spaces counts as empty once trimmed. The two colours a graph can do without read back
// as "", whereas the heading's colour must have some value and returns to its default.
TEST(DataGraphParamsTest, EmptyValueClearsOnlyOptionalColours) {
  Settings S;
  S.Set("BarEndColor", "").Set("BGColor", " ").Set("TableColumnHeadColor", "");
  const DataGraph G(S.Table);
  EXPECT_EQ("", Text(G.GetBarEndColor()));
  EXPECT_EQ("", Text(G.GetBGColor()));
  EXPECT_EQ("#e8edf5", Text(G.GetTableColumnHeadColor()));
}

// Compares the whole output, so a change to the markup or its line breaks shows here first. Cells
// are markup already: the links and the &amp; in them must come out as given, not escaped a second
// time. The larger count, 8, sets the scale and gets w100; 2 of 8 is a quarter, hence w25.
TEST_F(GraphTest, ErrorTableWritesHeadingsRowNumbersCellsAsTheyStandAndBars) {
  Settings S;
  int Rows = 0;
  const std::string Html =
      ErrorTable(S, {"404 -  <a href='/x.html'>/x.html</a>", "500 -  <a href='/a?b=1&amp;c=2'>/a?b=1&amp;c=2</a>"},
                 {"8", "2"}, &Rows);
  EXPECT_EQ(2, Rows);
  EXPECT_EQ(
      "<table class=\"graph\">\n"
      "<thead><tr><th scope=\"col\">#</th><th scope=\"col\">Error Code - Web Page URL:</th>"
      "<th scope=\"col\" class=\"num\">Hits:</th><td class=\"bar\"></td></tr></thead>\n"
      "<tbody>\n"
      "<tr><th scope=\"row\">1</th><td>404 -  <a href='/x.html'>/x.html</a></td><td class=\"num\">8</td>"
      "<td class=\"bar\"><div class=\"b w100\"></div></td></tr>\n"
      "<tr><th scope=\"row\">2</th><td>500 -  <a href='/a?b=1&amp;c=2'>/a?b=1&amp;c=2</a></td><td class=\"num\">2</td>"
      "<td class=\"bar\"><div class=\"b w25\"></div></td></tr>\n"
      "</tbody>\n</table>\n",
      Html);
}

// The label list runs parallel to the columns: its first entry heads the label column and the next
// ones label the data rows in order, with their markup kept. Neither the label column's "500" nor
// the text cells count as a column of numbers, so no bar column is drawn.
TEST_F(GraphTest, RowLabelsFromTheListWhenFormatIsZero) {
  Settings S;
  DataGraph G(S.Table);
  G.SetRowLabels(NewList({"Status", "<b>404</b>", "500"}));
  G.AddColumn(NewList({"Page", "/a", "/b"}));
  const std::string Html = Write(G);
  EXPECT_NE(std::string::npos, Html.find("<th scope=\"col\">Status</th><th scope=\"col\">Page</th></tr>"));
  EXPECT_NE(std::string::npos, Html.find("<tr><th scope=\"row\"><b>404</b></th><td>/a</td></tr>"));
  EXPECT_NE(std::string::npos, Html.find("<tr><th scope=\"row\">500</th><td>/b</td></tr>"));
  EXPECT_EQ(std::string::npos, Html.find("class=\"bar\"")) << "no column holds numbers";
}

// First holds numbers too, but a later column does as well, and the last one wins. Mixed fails
// because of "7x", Short because its second cell is missing. The scale is the chosen column's
// largest value, 12.5, which gets w100; -3 has no length to show and gets w0.
TEST_F(GraphTest, BarIsSizedByTheLastColumnWhoseCellsAreAllNumbers) {
  Settings S;
  DataGraph G(S.Table);
  G.AddColumn(NewList({"First", "1000", "1"}));
  G.AddColumn(NewList({"Chosen", "-3", "12.5"}));
  G.AddColumn(NewList({"Mixed", "7", "7x"}));
  G.AddColumn(NewList({"Short", "9"}));  // a missing cell is not a number
  G.AddColumn(NewList({"Text", "a", "b"}));
  const std::string Html = Write(G);
  // The heading and the two data cells of the chosen column make three; the other columns, First
  // included, stay without the class.
  EXPECT_EQ(3, Count(Html, "class=\"num\"")) << Html;
  EXPECT_NE(std::string::npos, Html.find("<th scope=\"col\" class=\"num\">Chosen</th>"));
  EXPECT_NE(std::string::npos, Html.find("<td class=\"num\">-3</td><td>7</td><td>9</td><td>a</td>"
                                         "<td class=\"bar\"><div class=\"b w0\"></div></td>"));
  EXPECT_NE(std::string::npos, Html.find("<td class=\"num\">12.5</td><td>7x</td><td></td><td>b</td>"
                                         "<td class=\"bar\"><div class=\"b w100\"></div></td>"));
}

// Counts grouped by three with commas, as the page writes them, are numbers to the bars; a
// comma anywhere else is text.
TEST_F(GraphTest, GroupedDigitsAreNumbersForTheBars) {
  struct Case {
    const char* Cell;
    bool Number;
  } Cases[] = {{"1,234", true},     {"12,345,678", true}, {"-1,000", true},  {"1,234.5", true}, {"1,23", false},
               {"1234,567", false}, {",123", false},      {"1,,234", false}, {"1,2345", false}, {"1,234,", false}};
  // The second row's "1" is a number in each case, so the cell under test alone decides whether
  // Hits is a column of numbers and thus whether bar cells appear.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Cell);
    Settings S;
    const std::string Html = ErrorTable(S, {"a", "b"}, {C.Cell, "1"});
    EXPECT_EQ(C.Number, Html.find("<td class=\"bar\">") != std::string::npos);
  }
  Settings S;
  const std::string Html = ErrorTable(S, {"a", "b"}, {"2,000", "1,000"});
  EXPECT_NE(std::string::npos, Html.find("<td class=\"num\">1,000</td><td class=\"bar\"><div class=\"b w50\">"));
}

// A table of many columns is shown as cards on a phone: each data cell carries its column's
// heading as plain text; a narrower table keeps its plain cells.
TEST_F(GraphTest, WideTablesGiveEachCellItsHeading) {
  // Six columns are enough for the cards layout. Every column holds the number "1", so the last,
  // Trend, becomes the bars' column and gets the numeric class; the earlier cells are therefore
  // looked for without one. The label loses the heading's tags, as "<b>URL</b>" becomes "URL", and
  // its quotes are escaped because it stands inside an attribute.
  Settings S;
  DataGraph G(S.Table);
  const char* Headings[] = {"<b>URL</b>", "Hits", "First \"seen\"", "Last", "From", "Trend"};
  for (const char* H : Headings) G.AddColumn(NewList({H, "1"}));
  const std::string Html = Write(G);
  EXPECT_NE(std::string::npos, Html.find("<table class=\"graph cards\">"));
  EXPECT_NE(std::string::npos, Html.find("<td data-label=\"URL\">1</td>"));
  EXPECT_NE(std::string::npos, Html.find("<td data-label=\"First &quot;seen&quot;\">1</td>"));
  DataGraph Narrow(S.Table);
  // One column fewer than above: five is the widest table that keeps plain cells.
  for (int i = 0; i < 5; i++) Narrow.AddColumn(NewList({Headings[i], "1"}));
  const std::string Plain = Write(Narrow);
  EXPECT_NE(std::string::npos, Plain.find("<table class=\"graph\">"));
  EXPECT_EQ(std::string::npos, Plain.find("data-label"));
}

// Widths are whole percentages of the largest value, 2000. The 999 is 49.95 percent and rounds to
// w50; the 1 is 0.05 percent and would round to nothing, so it is raised to w1 to tell it from the
// true zero, which stays w0.
TEST_F(GraphTest, BarWidthsAreProportionalAndAPositiveValueIsNeverEmpty) {
  Settings S;
  const std::string Html = ErrorTable(S, {"a", "b", "c", "d", "e"}, {"2000", "1000", "999", "1", "0"});
  const std::vector<std::string> Expected = {"w100", "w50", "w50", "w1", "w0"};
  std::size_t P = 0;
  for (const std::string& W : Expected) {
    // Each search begins just after the start of the previous match, thanks to the increment
    // below, so the bars are checked in row order.
    P = Html.find("<div class=\"b ", P);
    ASSERT_NE(std::string::npos, P);
    // The 16 is the fourteen characters of the opening up to the class name plus the closing quote
    // and bracket; the width's own length is added to it.
    EXPECT_EQ("<div class=\"b " + W + "\">", Html.substr(P, 16 + W.size())) << W;
    P++;
  }
  EXPECT_EQ(5, Count(Html, "<div class=\"b "));
}

// With at most 10 hashes and a largest value of 20, the 9 comes to 4.5 hashes and is rounded up to
// 5. Zero leaves the cell empty, without even the span. The hashes are hidden from screen readers,
// which have the number in the cell before.
TEST_F(GraphTest, AsciiFormatWritesRunsOfHashes) {
  Settings S;
  S.Set("Format", "ascii").Set("ASCIIMaxBarLength", "10");
  const std::string Html = ErrorTable(S, {"a", "b", "c"}, {"20", "9", "0"});
  EXPECT_NE(std::string::npos, Html.find("<td class=\"ascii\"></td></tr></thead>"));
  EXPECT_NE(std::string::npos, Html.find("<td class=\"num\">20</td><td class=\"ascii\"><span aria-hidden=\"true\">"
                                         "##########</span></td>"));
  EXPECT_NE(std::string::npos, Html.find("<td class=\"num\">9</td><td class=\"ascii\"><span aria-hidden=\"true\">"
                                         "#####</span></td>"));
  EXPECT_NE(std::string::npos, Html.find("<td class=\"num\">0</td><td class=\"ascii\"></td></tr>"));
  EXPECT_EQ(std::string::npos, Html.find("<div"));
}

// Searches the whole output for the bare words, which works because neither the headings nor the
// cells used here contain them.
TEST_F(GraphTest, NoneFormatWritesNoBarColumn) {
  Settings S;
  S.Set("Format", "none");
  const std::string Html = ErrorTable(S, {"a", "b"}, {"2", "1"});
  EXPECT_EQ(std::string::npos, Html.find("bar"));
  EXPECT_EQ(std::string::npos, Html.find("ascii"));
  EXPECT_NE(std::string::npos, Html.find("<td>a</td><td>2</td></tr>")) << "no bar column, no numeric class either";
}

// The limit applies to data rows, and the heading row does not count. Zero and negative values
// both lift it. A row count equal to the limit gives no closing line; one row over gives "1 more
// row" in the singular. In the last case 1237 rows less 3 leave 1234, which is written grouped as
// "1,234".
TEST_F(GraphTest, MaxListLengthCutsRowsAndSaysHowManyWereLeftOut) {
  struct Case {
    const char* Setting;  // null: the default
    int DataRows;
    int Written;
    const char* More;  // null: no line
  };
  const Case kCases[] = {
      {nullptr, 1001, 1000, "<p class=\"more\">\xE2\x80\xA6 and 1 more row not shown (MaxListLength is 1000).</p>\n"},
      {nullptr, 1000, 1000, nullptr},
      {"0", 1001, 1001, nullptr},
      {"-1", 1500, 1500, nullptr},
      {"3", 1237, 3, "<p class=\"more\">\xE2\x80\xA6 and 1,234 more rows not shown (MaxListLength is 3).</p>\n"},
  };
  for (const Case& C : kCases) {
    Settings S;
    if (C.Setting != nullptr) S.Set("MaxListLength", C.Setting);
    std::vector<std::string> Pages;
    std::vector<std::string> Hits;
    for (int i = 0; i < C.DataRows; i++) {
      Pages.push_back("/p" + std::to_string(i));
      Hits.push_back(std::to_string(C.DataRows - i));
    }
    int Rows = 0;
    const std::string Html = ErrorTable(S, Pages, Hits, &Rows);
    EXPECT_EQ(C.Written, Rows);
    EXPECT_EQ(C.Written, Count(Html, "<tr><th scope=\"row\">"));
    // The highest row number must equal the rows written, and the next number must be absent: this
    // catches a cut made one row too early or too late, which the count alone would not place.
    EXPECT_NE(std::string::npos, Html.find("<th scope=\"row\">" + std::to_string(C.Written) + "</th>"));
    EXPECT_EQ(std::string::npos, Html.find("<th scope=\"row\">" + std::to_string(C.Written + 1) + "</th>"));
    if (C.More == nullptr) {
      EXPECT_EQ(std::string::npos, Html.find("class=\"more\""));
    } else {
      // The line has to follow the closing table tag and end the output, so the tail is compared
      // rather than searched for.
      const std::string Tail = "</table>\n" + std::string(C.More);
      ASSERT_GE(Html.size(), Tail.size());
      EXPECT_EQ(Tail, Html.substr(Html.size() - Tail.size()));
    }
  }
}

// With no data cells, Hits cannot count as a column of numbers, so its heading has no class, there
// is no bar column, and the body element is left out altogether. Rows starts at -1 so that the 0
// must come from the writer.
TEST_F(GraphTest, EmptyTableWritesHeadingsOnly) {
  Settings S;
  int Rows = -1;
  const std::string Html = ErrorTable(S, {}, {}, &Rows);
  EXPECT_EQ(0, Rows);
  EXPECT_EQ(
      "<table class=\"graph\">\n"
      "<thead><tr><th scope=\"col\">#</th><th scope=\"col\">Error Code - Web Page URL:</th>"
      "<th scope=\"col\">Hits:</th></tr></thead>\n"
      "</table>\n",
      Html);
}

// Without columns or row labels there is not even an empty table element to write, and the row
// count is still returned as 0.
TEST_F(GraphTest, NothingToDrawWritesNothing) {
  Settings S;
  DataGraph G(S.Table);
  int Rows = -1;
  EXPECT_EQ("", Write(G, &Rows));
  EXPECT_EQ(0, Rows);
}

// The graph keeps hold of the list itself and reads it at the time of writing. The list is empty
// when added, so even the heading arrives later: the first string appended becomes the heading and
// the second the one data row.
TEST_F(GraphTest, StringsAddedAfterAddColumnAreSeen) {
  Settings S;
  DataGraph G(S.Table);
  LinkedList<String>& Pages = NewList({});
  G.SetRowLabelFormat(1);
  G.AddColumn(Pages);
  Pages.AddToTail(String("Page"));
  Pages.AddToTail(String("/late"));
  int Rows = 0;
  const std::string Html = Write(G, &Rows);
  EXPECT_EQ(1, Rows);
  EXPECT_NE(std::string::npos, Html.find("<th scope=\"col\">Page</th>"));
  EXPECT_NE(std::string::npos, Html.find("<tr><th scope=\"row\">1</th><td>/late</td></tr>"));
}

// The bars' column is picked by its position, not by its list, so the numeric class falls on the
// second use alone. With 10 as the largest value, 5 gets w50.
TEST_F(GraphTest, SameListAddedTwiceIsTwoColumns) {
  Settings S;
  DataGraph G(S.Table);
  LinkedList<String>& L = NewList({"N", "5", "10"});
  G.AddColumn(L);
  G.AddColumn(L);
  const std::string Html = Write(G);
  EXPECT_NE(std::string::npos, Html.find("<th scope=\"col\">N</th><th scope=\"col\" class=\"num\">N</th>"));
  EXPECT_NE(std::string::npos,
            Html.find("<tr><td>5</td><td class=\"num\">5</td><td class=\"bar\"><div class=\"b w50\">"));
  EXPECT_NE(std::string::npos,
            Html.find("<tr><td>10</td><td class=\"num\">10</td><td class=\"bar\"><div class=\"b w100\">"));
}

// Rows given as vectors of cells per column; a column shorter than the rows gives empty
// cells.  Notes the calls, so a test can see that the writer asks for each column in order.
class VectorRows : public TableRows {
 public:
  // N is given apart from the columns, so the row count can exceed a column's length, and GetCell
  // then fills the gap with empty cells.
  explicit VectorRows(std::vector<std::vector<std::string>> C, long long N) : Columns(std::move(C)), Rows(N) {}
  long long GetRowCount() override { return Rows; }
  // Row counts data rows from 0, the headings being in the graph's own lists. Column must be an
  // index into Columns; it is not checked. Cell is assigned in full on both paths, so nothing from
  // the previous call remains in it.
  void GetCell(long long Row, int Column, String& Cell) override {
    const std::vector<std::string>& C = Columns[static_cast<std::size_t>(Column)];
    Cell = Row < static_cast<long long>(C.size()) ? Bytes(C[static_cast<std::size_t>(Row)]) : String();
    Calls++;
  }
  std::vector<std::vector<std::string>> Columns;
  long long Rows;
  // Grows by one for each cell the writer asks for, including cells it reads just to size the
  // bars.
  int Calls = 0;
};

// Runs each case through two graphs with equal settings, once with cells in the lists and once
// through VectorRows, and requires the same bytes and the same returned count. The list version
// serves as the reference, so no markup is spelled out here; the tests above cover that.
TEST_F(GraphTest, CellsFromRowsWriteWhatTheSameCellsInListsWrite) {
  struct Case {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Settings;
    int LabelFormat;
    std::vector<std::vector<std::string>> Columns;  // data cells, without the headings
  };
  const std::vector<std::vector<std::string>> Errors = {
      {"404 -  <a href='/a'>/a</a>", "500 -  <a href='/b&amp;c'>/b&amp;c</a>", "404 -  <a href='/x'>/x</a>"},
      {"12", "3", "1"}};
  // Chosen so that both ways must agree on the choice of bar column, the cut, the label source, an
  // empty table and the mending of bytes. The explicit length 4 covers the byte 0xFF and the three
  // characters of the tag.
  const std::vector<Case> Cases = {
      {"the error table", {}, 1, Errors},
      {"cut to two rows", {{"MaxListLength", "2"}}, 1, Errors},
      {"ascii bars", {{"Format", "ascii"}}, 1, Errors},
      {"no bars", {{"Format", "none"}}, 1, Errors},
      {"bars by the middle column", {}, 1, {{"a", "b"}, {"7", "8"}, {"x", "9"}}},
      {"no number column", {}, 1, {{"a", "b"}, {"c", "d"}}},
      {"labels from the list", {}, 0, Errors},
      {"no rows", {}, 1, {{}, {}}},
      {"bytes to mend", {}, 1, {{std::string("\xFF<b>", 4)}, {"1"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Settings S;
    for (const auto& Setting : C.Settings) S.Set(Setting.first, Setting.second);
    // The first column's length stands for the table's, so a case's columns should be of equal
    // length; the labels below are made to match it.
    const long long N = static_cast<long long>(C.Columns[0].size());
    std::vector<std::string> Labels{"#"};
    for (long long r = 0; r < N; r++) Labels.push_back("row " + std::to_string(r));

    DataGraph FromLists(S.Table);
    FromLists.SetRowLabelFormat(C.LabelFormat);
    FromLists.SetRowLabels(NewList(Labels));
    for (std::size_t c = 0; c < C.Columns.size(); c++) {
      std::vector<std::string> Entries{"Column " + std::to_string(c)};
      Entries.insert(Entries.end(), C.Columns[c].begin(), C.Columns[c].end());
      FromLists.AddColumn(NewList(Entries));
    }
    int ListRows = -1;
    const std::string Expected = Write(FromLists, &ListRows);

    DataGraph FromRows(S.Table);
    FromRows.SetRowLabelFormat(C.LabelFormat);
    FromRows.SetRowLabels(NewList(Labels));
    // Here the lists carry the headings and nothing else; the data cells come from the TableRows
    // given to WriteHTML.
    for (std::size_t c = 0; c < C.Columns.size(); c++) FromRows.AddColumn(NewList({"Column " + std::to_string(c)}));
    VectorRows Rows(C.Columns, N);
    std::ostringstream O;
    EXPECT_EQ(ListRows, FromRows.WriteHTML(O, Rows));
    EXPECT_EQ(Expected, O.str());
  }
}

// A source may have far more rows than are shown, so the cut must be known before cells are
// fetched. Hits is the last column and proves numeric, so Page is not read for the bars. The scale
// comes from the three rows shown, not from the whole thousand.
TEST_F(GraphTest, CellsFromRowsAreAskedForOnlyForTheRowsShown) {
  Settings S;
  S.Set("MaxListLength", "3");
  DataGraph G(S.Table);
  G.SetRowLabelFormat(1);
  G.AddColumn(NewList({"Page"}));
  G.AddColumn(NewList({"Hits"}));
  std::vector<std::string> Pages, Hits;
  for (int i = 0; i < 1000; i++) {
    Pages.push_back("/p" + std::to_string(i));
    Hits.push_back(std::to_string(1000 - i));
  }
  VectorRows Rows({Pages, Hits}, 1000);
  std::ostringstream O;
  EXPECT_EQ(3, G.WriteHTML(O, Rows));
  // Three rows of two cells, and the hits once more to size the bars.
  EXPECT_EQ(9, Rows.Calls);
  EXPECT_NE(std::string::npos, O.str().find("997 more rows not shown"));
}

// Bytes that are not well-formed UTF-8, and characters a page should not carry, each become
// U+FFFD, while tags and references pass through untouched: this function mends and does not
// escape.
TEST(HtmlTextTest, MendsWhatWouldBreakTheEncodingAndKeepsMarkup) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string In;
    std::string Out;
  };
  // A sequence cut short counts as one bad part, so F0 9F 98 gives a single mark, but in E0 80 AF
  // the second byte can never follow the first, and each of the three gets its own. Tab and
  // newline are the controls that stay. Literals are split after \x0c and \x07 because the letters
  // b and d that follow are hex digits and would be taken into the escape.
  const Case kCases[] = {
      {"<a href='/x?a=1&amp;b'>x</a>", "<a href='/x?a=1&amp;b'>x</a>"},
      {std::string("a\0b", 3), "a" + R + "b"},
      {"tab\tline\nend", "tab\tline\nend"},
      {"cr\rff\x0c"
       "bel\x07"
       "del\x7f",
       "cr" + R + "ff" + R + "bel" + R + "del" + R},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC"},
      {"\xC3\x28", R + "("},                // lead byte without its continuation
      {"\x80\xBF", R + R},                  // lone continuation bytes
      {"\xC0\xAF", R + R},                  // overlong '/'
      {"\xE0\x80\xAF", R + R + R},          // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},          // an encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF0\x9F\x98", R},                  // cut short at the end: one maximal part
      {"\xF0\x9F\x98x", R + "x"},
      {"\xE2\x82", R},
      {"\xFF\xFE", R + R},
      {"\xC2\x85", R},                      // C1 control
      {"\xC2\xA0", "\xC2\xA0"},             // no-break space is fine
      {"\xEF\xBF\xBE\xEF\xB7\x90", R + R},  // noncharacters U+FFFE, U+FDD0
      {"\xEF\xBF\xBD", R},
      // Bidirectional embeddings, overrides and isolates: "/admin" shown as "/nimda" and the like.
      {"/\xE2\x80\xAEnimda", "/" + R + "nimda"},                            // U+202E
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", R + R + R + R},  // U+202A-U+202D
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R + R + R + R},  // U+2066-U+2069
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},      // neighbours stay
      {"\xE2\x80\x8F\xE2\x80\x8E", "\xE2\x80\x8F\xE2\x80\x8E"},  // the marks stay
  };
  for (const Case& C : kCases) {
    std::string Out;
    // The function appends, so Out is made anew for each case.
    html::AppendMended(Out, C.In.data(), C.In.size());
    EXPECT_EQ(C.Out, Out) << ::testing::PrintToString(C.In);
  }
}

// Mending and escaping go through plain text a word at a time: whatever the bytes around it and
// wherever it starts, a string comes out as the pieces it splits into at its ASCII bytes (each
// ASCII byte alone, each run of other bytes), which go through byte by byte.
TEST(HtmlTextTest, LongRunsComeOutAsTheirPiecesDo) {
  // Mixes single bytes that need treatment with pieces of eight and ten plain characters, so that
  // the special bytes fall at varying offsets within a word. The lone \xc3 and \x80 may land side
  // by side and form a valid character.
  const std::string kAlphabet[] = {"a",    "Z",    " ",    "~",        "\x7f",      "\t", "\n",       "\x1f",
                                   "\x01", "&",    "<",    ">",        "\"",        "'",  "\xc3\xa9", "\xe2\x80\xae",
                                   "\xff", "\x80", "\xc3", "abcdefgh", "0123456789"};
  using Function = void (*)(std::string&, const char*, std::size_t);
  // The first two append to Out by themselves; the third returns a string, and the lambda, which
  // captures nothing, gives it the same signature.
  const std::pair<const char*, Function> kFunctions[] = {
      {"mended", html::AppendMended},
      {"escaped", html::AppendEscaped},
      {"quoted",
       [](std::string& Out, const char* P, std::size_t N) { Out += html::EscapeForDoubleQuotes(std::string(P, N)); }},
  };
  // The fixed seed makes a failure repeatable. The generator's sequence is laid down by the C++
  // standard, and taking it modulo the size avoids the library's distributions, whose results may
  // differ between implementations.
  std::mt19937 Random(7);
  for (int Trial = 0; Trial < 3000; Trial++) {
    std::string In;
    // From 0 to 23 pieces, so the empty string is tried as well.
    const std::size_t Parts = Random() % 24;
    for (std::size_t i = 0; i < Parts; i++) In += kAlphabet[Random() % (sizeof kAlphabet / sizeof kAlphabet[0])];
    for (const auto& F : kFunctions) {
      std::string Whole, Pieces;
      F.second(Whole, In.data(), In.size());
      for (std::size_t i = 0; i < In.size();) {
        // Takes one ASCII byte, or else extends over the whole run of bytes from 0x80 up. The run
        // must stay together: C3 80 is one valid character, but given byte by byte it would come
        // out as two replacement marks and the comparison would fail.
        std::size_t j = i + 1;
        if (static_cast<unsigned char>(In[i]) >= 0x80) {
          while (j < In.size() && static_cast<unsigned char>(In[j]) >= 0x80) j++;
        }
        F.second(Pieces, In.data() + i, j - i);
        i = j;
      }
      ASSERT_EQ(Pieces, Whole) << F.first << " " << ::testing::PrintToString(In);
    }
  }
}

// The length 20 takes in the NUL after the apostrophe, which comes out as U+FFFD. Escape turns
// both kinds of quote into references, while EscapeForDoubleQuotes leaves the apostrophe alone, as
// it cannot end a double-quoted attribute. Grouped is tried on either side of the first comma and
// at the largest 64-bit value.
TEST(HtmlTextTest, EscapesMarkupAndMendsBytes) {
  EXPECT_EQ("&lt;b title=&quot;x&quot;&gt;&amp;&#39;\xEF\xBF\xBD&lt;/b&gt;",
            html::Escape(std::string("<b title=\"x\">&'\0</b>", 20)));
  EXPECT_EQ("plain", html::Escape("plain"));
  EXPECT_EQ("'none' a&amp;b &quot;&lt;&gt;\xEF\xBF\xBD", html::EscapeForDoubleQuotes("'none' a&b \"<>\x01"));
  EXPECT_EQ("0", html::Grouped(0));
  EXPECT_EQ("999", html::Grouped(999));
  EXPECT_EQ("1,000", html::Grouped(1000));
  EXPECT_EQ("18,446,744,073,709,551,615", html::Grouped(18446744073709551615ULL));
}

// Headings, labels and cells must all pass through the mending, each here with a bad byte of its
// own: a NUL, a control, a lead byte without its continuation and a 0xFF. The lengths 2 and 11
// keep the NULs in the test strings, and the cell's tags must survive.
TEST_F(GraphTest, WriterMendsCellsHeadingsAndLabels) {
  Settings S;
  DataGraph G(S.Table);
  G.SetRowLabels(NewList({std::string("L\0", 2), "\xC3"}));
  G.AddColumn(NewList({"H\x01", std::string("<i>a\0b</i>\xFF", 11)}));
  const std::string Html = Write(G);
  EXPECT_NE(std::string::npos, Html.find("<th scope=\"col\">L\xEF\xBF\xBD</th><th scope=\"col\">H\xEF\xBF\xBD</th>"));
  EXPECT_NE(std::string::npos, Html.find("<tr><th scope=\"row\">\xEF\xBF\xBD</th><td><i>a\xEF\xBF\xBD"
                                         "b</i>\xEF\xBF\xBD</td></tr>"));
  EXPECT_EQ(std::string::npos, Html.find('\0'));
}

}  // namespace

namespace {

std::string Repeated(const std::string& S, int N) {
  std::string Out;
  for (int i = 0; i < N; i++) Out += S;
  return Out;
}

// A long cell is put whole into a <details> after a <summary> of its first 200 characters as
// text (a summary holds no link): clamped to lines up to a few thousand characters shown, to
// one line beyond; what counts is the text shown, not the markup or the bytes.
TEST_F(GraphTest, LongCellsAreClampedWholeByTheCharactersTheyShow) {
  // The long address sits inside the tag, so the cell is over 300 bytes but far below the limit in
  // what it shows.
  const std::string Link = "<a href='/" + std::string(300, 'x') + "'>/x</a>";  // shows 2 characters
  // The bounds are tried on both sides: 200 against 201 characters, and 4096 against 4097. A
  // two-byte letter counts once, so 101 of them and 100 ASCII letters show 201, and the excerpt
  // takes all 101 and 99 more. A reference such as &amp; also counts once: in the link case 7
  // characters of "404 -  ", 100 references and 93 letters make the 200.
  struct Case {
    const char* What;
    std::string Cell;
    const char* Open;  // "" for no clamp
    std::string Summary;
  } Cases[] = {
      {"200 shown", std::string(200, 'a'), "", ""},
      {"201 shown", std::string(201, 'a'), "<details class=\"clip\"><summary>", std::string(200, 'a')},
      {"long markup, short text", Link, "", ""},
      {"201 shown, each in a tag of its own", Repeated("<i>a</i>", 201), "<details class=\"clip\"><summary>",
       std::string(200, 'a')},
      {"150 shown, then a tag left open to the end", std::string(150, 'a') + "<b " + std::string(300, 'x'), "", ""},
      {"150 two-byte letters", Repeated("\xC3\xA9", 150), "", ""},
      {"101 two-byte letters and 100 ASCII", Repeated("\xC3\xA9", 101) + std::string(100, 'b'),
       "<details class=\"clip\"><summary>", Repeated("\xC3\xA9", 101) + std::string(99, 'b')},
      {"4096 shown", std::string(4096, 'A'), "<details class=\"clip\"><summary>", std::string(200, 'A')},
      {"4097 shown", std::string(4097, 'A'), "<details class=\"clip line\"><summary>", std::string(200, 'A')},
      // The summary's excerpt leaves out the link's tags and keeps a reference whole.
      {"a link", "404 -  <a href='/u'>" + Repeated("&amp;", 100) + std::string(150, 'u') + "</a>",
       "<details class=\"clip\"><summary>", "404 -  " + Repeated("&amp;", 100) + std::string(93, 'u')},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Settings S;
    const std::string Html = ErrorTable(S, {C.Cell}, {"1"});
    // An empty Open means the cell stands alone. Otherwise the excerpt ends in an ellipsis and the
    // complete cell follows, markup included, so nothing is lost by clamping.
    const std::string Expected =
        std::string("<td>") + C.Open +
        (*C.Open != '\0' ? C.Summary + "\xE2\x80\xA6</summary><div>" + C.Cell + "</div></details>" : C.Cell) +
        "</td><td class=\"num\">1</td>";
    EXPECT_NE(std::string::npos, Html.find(Expected)) << Html.substr(0, 400);
  }
}

// Headings are never clamped, however long.
TEST_F(GraphTest, HeadingsAreNotClamped) {
  Settings S;
  DataGraph G(S.Table);
  // The heading is well past the 200 characters at which a cell would be clamped; the "1" below it
  // makes the column numeric, hence the class in the expected heading.
  G.AddColumn(NewList({std::string(500, 'h'), "1"}));
  const std::string Html = Write(G);
  EXPECT_NE(std::string::npos, Html.find("<th scope=\"col\" class=\"num\">" + std::string(500, 'h') + "</th>"));
  EXPECT_EQ(std::string::npos, Html.find("<details"));
}

}  // namespace

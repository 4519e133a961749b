// The export writers (JSON, CSV, TSV), the export of a plug-in's table from its cells, and the
// metrics text.  What the writers make is read back with python's json and csv modules and with
// prometheus_client's parser, through tests/export/read_exports.py.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DataGraph.h"
#include "EndToEndSupport.h"
#include "ExportReadBack.h"
#include "ExportRows.h"
#include "ExportWriter.h"
#include "LinkedList.h"
#include "Metrics.h"
#include "PagePlugin.h"
#include "Settings.h"
#include "TableExport.h"
#include "TableRows.h"

namespace {

using ::testing::ElementsAre;

using readback::Hex;
using readback::ReadBack;

// The texts that every writer must carry through: quotes, separators, line ends, controls, NUL,
// backslashes, markup, multi-byte UTF-8 and bytes that are not UTF-8.
struct Hostile {
  // The input as the writers get it; a std::string with its own length, so that the NUL entry is
  // not cut short at its NUL.
  std::string Bytes;
  std::string Read;  // what a reader gets back: ill-formed UTF-8 as U+FFFD
};
// The position of an entry matters: the helpers below derive row i's status (400 + i), hits and
// list length (i % 3) from it, so a new entry belongs at the end unless those shifts are wanted.
// The ill-formed entries pin how many U+FFFD come back: the cut E2 82 gives one, the overlong C0
// AF two and the surrogate ED A0 80 three.
const Hostile kHostile[] = {
    {"/plain.html", "/plain.html"},
    {"", ""},
    {"/a\"b\"", "/a\"b\""},
    {"/a,b,,", "/a,b,,"},
    {"/line\nbreak\r\nand CR\r", "/line\nbreak\r\nand CR\r"},
    {"/tab\there\t", "/tab\there\t"},
    {std::string("/nul\0after", 10), std::string("/nul\0after", 10)},
    {"/ctl\x01\x1f\x7f", "/ctl\x01\x1f\x7f"},
    {"/back\\slash\\t\\n\\\\", "/back\\slash\\t\\n\\\\"},
    {"/<b>&amp;'x'", "/<b>&amp;'x'"},
    {"/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"/bad\xFF\xFE", "/bad\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"/cut\xE2\x82", "/cut\xEF\xBF\xBD"},
    {"/overlong\xC0\xAF", "/overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"/surrogate\xED\xA0\x80", "/surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"=cmd|' /C calc'!A0", "=cmd|' /C calc'!A0"},
};

// The order here is the column order of the CSV and TSV files and of the expected rows.
// JsonDocumentShape takes the first three by index, so the list field has to stay last.
const ExportField kFields[] = {
    {"status", ExportFieldType::Int},
    {"url", ExportFieldType::Text},
    {"hits", ExportFieldType::Int},
    {"referrers", ExportFieldType::List},
};

// A section with the four fields of kFields. The title is derived from the name, and the
// round-trip test spells it out again as "Title of Hostile".
ExportSection Section(const std::string& Name) {
  ExportSection S;
  S.Name = Name;
  S.Title = "Title of " + Name;
  for (const ExportField& F : kFields) S.Fields.push_back(F);
  return S;
}

// Row i of the hostile table, with a list of objects after the url.
void WriteHostileRows(SectionWriter& W) {
  // Signed, because the hits of the later rows are -i.
  long long i = 0;
  for (const Hostile& H : kHostile) {
    W.BeginRow();
    W.Int("status", 400 + i);
    W.Text("url", H.Bytes.data(), H.Bytes.size());
    // Row 0 holds 8589934592, which does not fit in 32 bits, and the later rows hold negative
    // numbers (-1, -2, ...), so both ends of the integer output are exercised. ExpectedRow repeats
    // this formula and must change with it.
    W.Int("hits", i == 0 ? 2147483648LL * 4 : -i);
    W.BeginList("referrers");
    // Rows 0, 1 and 2 get lists of zero, one and two objects, and so on in turn: the empty list,
    // the single object and the separator between objects are all covered.
    for (long long k = 0; k < i % 3; k++) {
      W.BeginObject();
      // The same bytes again inside the list, where a CSV or TSV cell needs two layers of
      // escaping: first as a JSON string, then as a field.
      W.Text("referrer", H.Bytes.data(), H.Bytes.size());
      W.Int("hits", k);
      W.EndObject();
    }
    W.EndList();
    W.EndRow();
    i++;
  }
}

// The list field of row i as JSON text: as the writers write it (Blank ", " and ": "), or as
// python's json.dumps writes it back (Blank false).  Both escape the same characters.
std::string ListJson(std::size_t i, bool Blank) {
  // The blanks are the sole difference between the two forms, so a single builder serves both
  // expectations.
  const std::string Comma = Blank ? ", " : ",";
  const std::string Colon = Blank ? ": " : ":";
  std::string Out = "[";
  for (std::size_t k = 0; k < i % 3; k++) {
    if (k > 0) Out += Comma;
    std::string Quoted;
    // Read and not Bytes, since ill-formed UTF-8 is already replaced in what comes back. The
    // quoting is the writers' own helper, whose results JsonStringsEscapeWhatJsonRequires checks
    // against literals.
    exporttext::AppendJsonString(Quoted, kHostile[i].Read);
    Out += "{\"referrer\"" + Colon + Quoted + Comma + "\"hits\"" + Colon + std::to_string(k) + "}";
  }
  return Out + "]";
}

// The line read_exports.py should print for row i: Typed for the JSON export, untyped for CSV and
// TSV. An empty text still leaves the word "t:", so the columns of row 1 do not shift.
std::string ExpectedRow(std::size_t i, bool Typed) {
  // The cast comes before the minus: negating the unsigned i would wrap round to a huge positive
  // number instead of giving -1 for row 1.
  const long long Hits = i == 0 ? 2147483648LL * 4 : -static_cast<long long>(i);
  if (Typed) {
    return "row i:" + std::to_string(400 + i) + " t:" + Hex(kHostile[i].Read) + " i:" + std::to_string(Hits) +
           " l:" + Hex(ListJson(i, false));
  }
  // CSV and TSV cells carry no types, so numbers are compared as the hex of their digits: status
  // 401 becomes t:343031. The list keeps its blanks because the cell is the writer's own JSON
  // text, not parsed and dumped again.
  return "row t:" + Hex(std::to_string(400 + i)) + " t:" + Hex(kHostile[i].Read) + " t:" + Hex(std::to_string(Hits)) +
         " t:" + Hex(ListJson(i, true));
}

TEST(ExportTextTest, JsonStringsEscapeWhatJsonRequires) {
  const struct {
    std::string In;
    std::string Out;
  } kCases[] = {
      {"", "\"\""},
      {"/a.html", "\"/a.html\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f/", "\"\x7f/\""},
      {"\xC3\xA9\xFF", "\"\xC3\xA9\xEF\xBF\xBD\""},
  };
  for (const auto& C : kCases) {
    std::string Out;
    // The helper adds the surrounding quotes itself, so an empty input gives two quote characters
    // and not an empty string.
    exporttext::AppendJsonString(Out, C.In);
    EXPECT_EQ(C.Out, Out) << Hex(C.In);
  }
}

// CSV quotes a field when it holds a comma, a quote or a line end, and doubles the quotes inside;
// a tab or backslash alone needs no quoting. TSV has no quoting: tab, line feed, carriage return
// and backslash become backslash escapes, so a row stays on one line. Both mend ill-formed UTF-8.
TEST(ExportTextTest, CsvAndTsvFields) {
  const struct {
    std::string In;
    std::string Csv;
    std::string Tsv;
  } kCases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"a,b", "\"a,b\"", "a,b"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"two\nlines\r", "\"two\nlines\r\"", "two\\nlines\\r"},
      {"tab\tback\\", "tab\tback\\", "tab\\tback\\\\"},
      {"bad\xFF", "bad\xEF\xBF\xBD", "bad\xEF\xBF\xBD"},
  };
  for (const auto& C : kCases) {
    std::string Csv, Tsv;
    exporttext::AppendCsvField(Csv, C.In.data(), C.In.size());
    exporttext::AppendTsvField(Tsv, C.In.data(), C.In.size());
    EXPECT_EQ(C.Csv, Csv) << Hex(C.In);
    EXPECT_EQ(C.Tsv, Tsv) << Hex(C.In);
  }
}

// Compares the whole document as text, so that blanks, line breaks and commas are fixed too;
// reading it back with a parser would not notice a change in those.
TEST(ExportWriterTest, JsonDocumentShape) {
  std::ostringstream O;
  JsonExportWriter W(O);
  ExportInput In;
  // Whether the input was compressed and its malformed lines are left at their defaults, which the
  // document shows as false and 0.
  In.Name = "access.log";
  In.Format = "combined";
  In.Bytes = 10;
  In.Lines = 2;
  In.Fate = "counted";
  // The second argument is the time in seconds since 1970, so 0 gives a fixed "generated" value
  // and the text does not depend on the clock.
  W.Begin("logreport 9", 0, {In});
  ExportSection S;
  S.Name = "PageErrors";
  S.Title = "T";
  S.Fields = {kFields[0], kFields[1], kFields[2]};
  W.BeginSection(S);
  W.BeginRow();
  W.Int("status", 404);
  W.Text("url", String("/a.html"));
  W.Int("hits", 3);
  W.EndRow();
  W.EndSection();
  // The same title and fields under another name. A second section shows the comma between
  // sections, and having no rows it shows the empty array written as [] without line breaks.
  S.Name = "Empty";
  W.BeginSection(S);
  W.EndSection();
  W.End();
  EXPECT_EQ(
      "{\"generator\": \"logreport 9\",\n\"generated\": \"1970-01-01T00:00:00Z\",\n\"inputs\": [\n"
      "{\"name\": \"access.log\", \"format\": \"combined\", \"compressed\": false, \"bytes\": 10, \"lines\": 2, "
      "\"malformed\": 0, \"fate\": \"counted\"}],\n\"sections\": [\n"
      "{\"name\": \"PageErrors\", \"title\": \"T\", \"fields\": [{\"name\": \"status\", \"type\": \"int\"}, "
      "{\"name\": \"url\", \"type\": \"text\"}, {\"name\": \"hits\", \"type\": \"int\"}],\n\"rows\": [\n"
      "{\"status\": 404, \"url\": \"/a.html\", \"hits\": 3}\n]},\n"
      "{\"name\": \"Empty\", \"title\": \"T\", \"fields\": [{\"name\": \"status\", \"type\": \"int\"}, "
      "{\"name\": \"url\", \"type\": \"text\"}, {\"name\": \"hits\", \"type\": \"int\"}],\n\"rows\": []}\n]}\n",
      O.str());
}

// 971186136 seconds are 11240 days and 50136 seconds after 1970 began, which is 13:55:36 on
// 2000-10-10. The expected text also fixes the CRLF after the header and after the row.
TEST(ExportWriterTest, TimeIsIso8601Utc) {
  std::ostringstream O;
  DelimitedExportWriter W(O, DelimitedExportWriter::Kind::Csv);
  ExportSection S;
  S.Fields = {{"time", ExportFieldType::Text}};
  W.BeginSection(S);
  W.BeginRow();
  W.Time("time", 971186136);
  W.EndRow();
  W.EndSection();
  EXPECT_EQ("time\r\n2000-10-10T13:55:36Z\r\n", O.str());
}

// Values may arrive in another order than the declared fields: the row is put together by name and
// written when it ends. A declared field without a value leaves an empty cell, and a name that was
// not declared is dropped.
TEST(ExportWriterTest, DelimitedFieldsFollowTheDeclaredOrder) {
  std::ostringstream O;
  DelimitedExportWriter W(O, DelimitedExportWriter::Kind::Csv);
  W.BeginSection(Section("S"));
  W.BeginRow();
  // This row gives hits before url and no status or list, yet comes out as ",/b,3,".
  W.Int("hits", 3);
  W.Text("undeclared", String("dropped"));
  W.Text("url", String("/b"));
  W.EndRow();
  W.BeginRow();
  W.BeginList("referrers");
  W.BeginObject();
  W.Text("referrer", String("http://x/"));
  // This hits belongs to the object in the list, so it goes into the list's JSON text and the hits
  // column of the row stays empty.
  W.Int("hits", 1);
  W.EndObject();
  W.EndList();
  W.Int("status", 500);
  W.EndRow();
  W.EndSection();
  EXPECT_EQ(
      "status,url,hits,referrers\r\n,/b,3,\r\n500,,,\"[{\"\"referrer\"\": \"\"http://x/\"\", \"\"hits\"\": 1}]\"\r\n",
      O.str());
}

// Every hostile text, written by each writer to a file and read back by python's parsers.
TEST(ExportWriterTest, HostileTextsRoundTripThroughStandardParsers) {
  e2e::TempDir Dir;
  std::vector<std::string> Expected;
  std::vector<std::string> ExpectedText;
  // The expectations are built once: Expected for the typed JSON lines and ExpectedText for both
  // CSV and TSV.
  for (std::size_t i = 0; i < sizeof kHostile / sizeof kHostile[0]; i++) {
    Expected.push_back(ExpectedRow(i, true));
    ExpectedText.push_back(ExpectedRow(i, false));
  }
  {
    std::ostringstream O;
    JsonExportWriter W(O);
    W.Begin("logreport", 0, {});
    W.BeginSection(Section("Hostile"));
    WriteHostileRows(W);
    W.EndSection();
    W.End();
    std::string Skip;
    std::vector<std::string> Got = ReadBack("json", Dir.Write("x.json", O.str()), &Skip);
    // Ends the whole test, not just this block, so without the interpreter the CSV and TSV part
    // below does not run either. That is why Skip is not looked at there.
    if (!Skip.empty()) GTEST_SKIP() << Skip;
    // The section line is the second one printed and the rows follow it; without two lines Got[1]
    // and begin() + 2 would reach past the end.
    ASSERT_GE(Got.size(), 2u);
    EXPECT_EQ("section " + Hex("Hostile") + " " + Hex("Title of Hostile") + " " + Hex("status") + ":int," + Hex("url") +
                  ":text," + Hex("hits") + ":int," + Hex("referrers") + ":list",
              Got[1]);
    EXPECT_EQ(Expected, std::vector<std::string>(Got.begin() + 2, Got.end()));
  }
  // A delimited file has no document around its section, so Begin and End are not called and the
  // header is the first line read back. It holds names without types.
  for (const char* Kind : {"csv", "tsv"}) {
    std::ostringstream O;
    DelimitedExportWriter W(O, std::string(Kind) == "csv" ? DelimitedExportWriter::Kind::Csv
                                                          : DelimitedExportWriter::Kind::Tsv);
    W.BeginSection(Section("Hostile"));
    WriteHostileRows(W);
    W.EndSection();
    std::string Skip;
    const std::vector<std::string> Got = ReadBack(Kind, Dir.Write(std::string("x.") + Kind, O.str()), &Skip);
    ASSERT_FALSE(Got.empty()) << Kind;
    EXPECT_EQ("header " + Hex("status") + " " + Hex("url") + " " + Hex("hits") + " " + Hex("referrers"), Got[0]);
    EXPECT_EQ(ExpectedText, std::vector<std::string>(Got.begin() + 1, Got.end())) << Kind;
  }
}

// Random bytes, biased towards the lead and continuation bytes of UTF-8, mended as python's own
// decoder replaces what is not UTF-8 (one U+FFFD per maximal ill-formed part).
TEST(ExportWriterTest, MendingAgreesWithPythonsDecoderOnRandomBytes) {
  // A fixed seed: std::mt19937 gives the same sequence everywhere, so a failure can be repeated.
  std::mt19937 Random(14);
  const unsigned char kBytes[] = {0x00, 0x0A, 0x22, 0x5C, 0x41, 0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0,
                                  0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::ostringstream O;
  JsonExportWriter W(O);
  W.Begin("logreport", 0, {});
  ExportSection S;
  S.Name = "Random";
  // raw holds the bytes as hex digits, which no mending can alter, so the original travels in the
  // same row as its mended text.
  S.Fields = {{"raw", ExportFieldType::Text}, {"text", ExportFieldType::Text}};
  W.BeginSection(S);
  for (int i = 0; i < 3000; i++) {
    std::string Bytes;
    // Lengths run from 0 to 11, so the empty text occurs and sequences are often cut off by the
    // end of the string.
    const int N = static_cast<int>(Random() % 12);
    for (int k = 0; k < N; k++) {
      // About one byte in three is drawn from the full range and the rest from kBytes; uniform
      // bytes alone would seldom form the nearly valid sequences where decoders differ.
      Bytes += static_cast<char>(Random() % 3 == 0 ? Random() % 256 : kBytes[Random() % sizeof kBytes]);
    }
    W.BeginRow();
    // The temporary from Hex lives until the call returns, so its data() is valid here; the length
    // is two digits for each byte.
    W.Text("raw", Hex(Bytes).data(), 2 * Bytes.size());
    W.Text("text", Bytes.data(), Bytes.size());
    W.EndRow();
  }
  W.EndSection();
  W.End();
  e2e::TempDir Dir;
  std::string Skip;
  const std::vector<std::string> Got = ReadBack("mended", Dir.Write("r.json", O.str()), &Skip);
  if (!Skip.empty()) GTEST_SKIP() << Skip;
  // The reader answers with one line for the whole file. The number in it is the row count, so it
  // has to follow the loop bound above.
  EXPECT_EQ(std::vector<std::string>{"ok 3000"}, Got);
}

// The stream is broken before the writers are made and nothing is written, so Good() has to
// reflect the state of the stream itself and not just the result of an earlier write.
TEST(ExportWriterTest, WriterStopsBeingGoodWhenItsStreamFails) {
  std::ostringstream O;
  O.setstate(std::ios::badbit);
  JsonExportWriter J(O);
  DelimitedExportWriter D(O, DelimitedExportWriter::Kind::Tsv);
  EXPECT_FALSE(J.Good());
  EXPECT_FALSE(D.Good());
}

// A tag goes with its attributes, so the &amp; in the href leaves no trace while the one in the
// link text is decoded. References to NUL, to a surrogate or beyond Unicode's range become U+FFFD.
// What is not a complete known reference or a closed tag stays as written.
TEST(CellTextTest, TagsDroppedAndReferencesDecoded) {
  const struct {
    std::string Cell;
    std::string Text;
  } kCases[] = {
      {"404 -  <a href='/x?a=1&amp;b=2'>/x?a=1&amp;b=2</a>", "404 -  /x?a=1&b=2"},
      {"&lt;b&gt; &quot;q&quot; &#39;s&#39; &apos;", "<b> \"q\" 's' '"},
      {"&#233;&#xE9;&#x1F600;&nbsp;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\xC2\xA0"},
      {"&#0;&#xD800;&#99999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"AT&T &unknown; &#x; & <unclosed", "AT&T &unknown; &#x; & <unclosed"},
      {"", ""},
  };
  for (const auto& C : kCases) EXPECT_EQ(C.Text, CellText(C.Cell.data(), C.Cell.size())) << C.Cell;
}

// Records the section as lines: "section NAME field,field", "row a|b|c", "end".
class LineWriter : public SectionWriter {
 public:
  // The title follows the name and a colon ends it, as in "section Silent S:" for a section
  // without fields.
  void BeginSection(const ExportSection& S) override {
    std::string L = "section " + S.Name + " " + S.Title + ":";
    for (const ExportField& F : S.Fields) L += std::string(" ") + F.Name;
    Out.push_back(L);
  }
  void EndSection() override { Out.push_back("end"); }
  // Clearing here keeps the cells of the row before out of this one, as Add just appends.
  void BeginRow() override { Row.clear(); }
  void EndRow() override { Out.push_back("row " + Row); }
  void Int(const char* Name, long long V) override { Add(Name, std::to_string(V)); }
  void Text(const char* Name, const char* P, std::size_t N) override { Add(Name, std::string(P, N)); }
  // The list calls do nothing, so values given inside a list would land in the row like its other
  // values.
  void BeginList(const char*) override {}
  void BeginObject() override {}
  void EndObject() override {}
  void EndList() override {}
  bool Good() const override { return true; }

  std::vector<std::string> Out;

 private:
  // Builds "Rank=r1|Page URL:=/a&b": the bar is put before each value but the first, told by Row
  // still being empty.
  void Add(const char* Name, const std::string& V) { Row += (Row.empty() ? "" : "|") + std::string(Name) + "=" + V; }
  std::string Row;
};

// A page plug-in without typed rows whose report is a table of three rows, written from lists
// or from a TableRows, with text before and after it.
class CellsOnlyPlugin : public PagePlugin {
 public:
  // FromRows picks the source of the body cells: a TableRows when true, the lists when false. Both
  // must give the same export.
  explicit CellsOnlyPlugin(bool FromRows) : PagePlugin(String("CellsOnly")), Rows(FromRows) {}

  void OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) override {
    O << "<p>before</p>";
    DataGraph G(Params);
    LinkedList<String> Labels, Pages, Count, Same;
    // The first entry of each list is its column's heading. The markup in "Page <i>URL</i>:" has
    // to be gone from the exported field name.
    Labels.AddToTail(String("Rank"));
    Pages.AddToTail(String("Page <i>URL</i>:"));
    Count.AddToTail(String("Hits:"));
    // A second column with the same heading on purpose: field names must differ, so the export
    // calls it "Hits: (2)".
    Same.AddToTail(String("Hits:"));
    const char* const kPages[] = {"<a href='/a'>/a&amp;b</a>", "/c,\"d\"", "&lt;e&gt;"};
    G.SetRowLabels(Labels);
    G.AddColumn(Pages);
    G.AddColumn(Count);
    G.AddColumn(Same);
    // Added after the lists were given to G, and still expected in the output. The row labels come
    // from this list in both variants, as GetCell supplies the data columns alone.
    for (int i = 0; i < 3; i++) Labels.AddToTail(String(("r" + std::to_string(i + 1)).c_str()));
    if (Rows) {
      struct Source : TableRows {
        // A local struct cannot use the local array kPages directly, so it gets a pointer to it,
        // which has to be set before WriteHTML asks for cells.
        const char* const* Pages;
        long long GetRowCount() override { return 3; }
        void GetCell(long long R, int C, String& Cell) override {
          // Column 0 is the page, not the rank. Both Hits columns fall through to 30 - R, giving
          // 30, 29 and 28 as the list variant does.
          Cell = C == 0 ? String(Pages[R]) : String::IntToStr(static_cast<int>(30 - R));
        }
      } S;
      S.Pages = kPages;
      G.WriteHTML(O, S);
    } else {
      for (int i = 0; i < 3; i++) {
        Pages.AddToTail(String(kPages[i]));
        Count.AddToTail(String::IntToStr(30 - i));
        Same.AddToTail(String::IntToStr(30 - i));
      }
      G.WriteHTML(O);
    }
    O << "<p>after</p>";
  }
  void GetFullName(Table<CSString, VTExp*>&, String& fullName, int) override { fullName = Name; }

 private:
  bool Rows;
};

// Runs both sources through the same expectation: headings and cells come out as plain text, and
// neither the paragraphs around the table nor the page's row limit shows in the export.
TEST(TableExportTest, PluginWithoutTypedRowsIsExportedFromItsCellsWithEveryRow) {
  Settings Config;
  Config.Set("MaxListLength", "1");  // the page shows one row; the export has all three
  for (const bool FromRows : {false, true}) {
    CellsOnlyPlugin P(FromRows);
    LineWriter W;
    ExportSectionRows(P, Config.GetTable(), "CellsOnly", "Cells only", W);
    EXPECT_THAT(W.Out, ElementsAre("section CellsOnly Cells only: Rank Page URL: Hits: Hits: (2)",
                                   "row Rank=r1|Page URL:=/a&b|Hits:=30|Hits: (2)=30",
                                   "row Rank=r2|Page URL:=/c,\"d\"|Hits:=29|Hits: (2)=29",
                                   "row Rank=r3|Page URL:=<e>|Hits:=28|Hits: (2)=28", "end"))
        << (FromRows ? "from TableRows" : "from lists");
    // The capture is gone once the export is done: the page is written as ever.
    std::ostringstream Page;
    P.OutputHTML(Page, Config.GetTable());
    EXPECT_NE(std::string::npos, Page.str().find("<table")) << Page.str();
    EXPECT_EQ(nullptr, GetTableCapture());
  }
}

// Without a table there are no headings to take fields from, yet the section is still opened and
// closed, so a reader finds it with no fields and no rows.
TEST(TableExportTest, PluginThatWritesNoTableGivesAnEmptySection) {
  struct Silent : PagePlugin {
    Silent() : PagePlugin(String("Silent")) {}
    void OutputHTML(std::ostream& O, Table<CSString, VTExp*>&) override { O << "nothing"; }
    void GetFullName(Table<CSString, VTExp*>&, String& F, int) override { F = Name; }
  } P;
  Settings Config;
  LineWriter W;
  ExportSectionRows(P, Config.GetTable(), "Silent", "S", W);
  EXPECT_THAT(W.Out, ElementsAre("section Silent S:", "end"));
}

// Quote, backslash and line feed are escaped in a label value; a tab is not, unlike in TSV. The
// surrounding quotes are not part of what the helper appends.
TEST(MetricsTest, LabelValuesAreEscapedAndMended) {
  const struct {
    std::string In;
    std::string Out;
  } kCases[] = {
      {"/a", "/a"},
      {"q\"b\\c\nd", "q\\\"b\\\\c\\nd"},
      {"tab\t\xFF", "tab\t\xEF\xBF\xBD"},
  };
  for (const auto& C : kCases) {
    std::string Out;
    metrics::AppendLabelValue(Out, C.In.data(), C.In.size());
    EXPECT_EQ(C.Out, Out) << Hex(C.In);
  }
}

TEST(MetricsTest, CollectorKeepsOnlyTheFirstRowsWithURLAndHits) {
  MetricsRun::Section S;
  // The 2 limits the rows kept in S.Top; S.Rows goes on counting and reaches 5.
  MetricsRowCollector C(&S, 2);
  for (int i = 0; i < 5; i++) {
    C.BeginRow();
    C.Int("status", 404);
    C.Text("url", String(("/p" + std::to_string(i)).c_str()));
    // Just the second row has a virtual host, so that HasVHost is seen both unset and set among
    // the two kept rows.
    if (i == 1) C.Text("vhost", String("www.example.org"));
    C.BeginList("referrers");
    C.BeginObject();
    // Must not be taken for the hits of the row, though it has the same name and comes first: row
    // 0 is expected to have 10, not 999.
    C.Int("hits", 999);
    C.EndObject();
    C.EndList();
    C.Int("hits", 10 - i);
    C.EndRow();
  }
  EXPECT_EQ(5u, S.Rows);
  ASSERT_EQ(2u, S.Top.size());
  EXPECT_EQ("/p0", S.Top[0].URL);
  EXPECT_EQ(10, S.Top[0].Hits);
  EXPECT_EQ(1, S.Top[0].Rank);
  EXPECT_EQ("/p1", S.Top[1].URL);
  EXPECT_EQ(9, S.Top[1].Hits);
  EXPECT_EQ(2, S.Top[1].Rank);
  EXPECT_TRUE(S.Top[1].HasStatus);
  EXPECT_FALSE(S.Top[0].HasVHost);
  EXPECT_TRUE(S.Top[1].HasVHost);
  EXPECT_EQ("www.example.org", S.Top[1].VHost);
}

// The metrics text, read by prometheus_client's parser, holds every figure and every hostile
// URL as a label value exactly.
TEST(MetricsTest, TextParsesWithPrometheusClient) {
  MetricsRun R;
  R.RequestsByStatus[200] = 7;
  R.RequestsByStatus[404] = 3;
  // 0 and 999 lie outside the usual classes and are counted as "other", 1 + 2 = 3 requests. Among
  // the errors "other" is 2, since 999 counts as one and 0 does not.
  R.RequestsByStatus[0] = 1;
  R.RequestsByStatus[999] = 2;
  R.Inputs = 2;
  R.LinesRead = 13;
  R.MalformedLines = 1;
  R.FinishedAt = 1798000000.5;
  R.DurationSeconds = 0.25;
  R.ExitCode = 2;
  R.Sections.emplace_back();
  R.Sections.back().Name = "PageErrors";
  // Deliberately not the size of Top: the section's row figure has to come from Rows, not from
  // counting the rows kept.
  R.Sections.back().Rows = 99;
  long long Rank = 1;
  for (const Hostile& H : kHostile) {
    MetricsRun::TopRow T;
    T.Rank = Rank++;
    T.HasStatus = true;
    T.Status = 404;
    T.URL = H.Bytes;
    // Rank has already moved on, so this tests the row's own rank: the second row alone gets a
    // vhost label. VHost is filled in for the others too, and HasVHost has to keep it out of their
    // samples.
    T.HasVHost = T.Rank == 2;
    T.VHost = "host\"q";
    T.Hits = 5;
    R.Sections.back().Top.push_back(T);
  }
  std::ostringstream O;
  WriteMetrics(O, R);
  e2e::TempDir Dir;
  std::string Skip;
  const std::vector<std::string> Got = ReadBack("prom", Dir.Write("m.prom", O.str()), &Skip);
  if (!Skip.empty()) GTEST_SKIP() << Skip;
  // Looks for an exact line anywhere in the output, so the order of the samples does not matter.
  auto Has = [&Got](const std::string& Line) {
    for (const std::string& G : Got) {
      if (G == Line) return true;
    }
    return false;
  };
  const std::string Code = "code=", Class = "class=";
  // The plain literals are wrapped in std::string because the loop needs a single element type for
  // the whole braced list. The 5xx line is expected at 0.0 although no such request was counted.
  for (const std::string& L :
       {"sample logreport_requests " + Code + Hex("200") + " 7.0 gauge",
        "sample logreport_requests " + Code + Hex("0") + " 1.0 gauge",
        "sample logreport_requests_by_class " + Class + Hex("2xx") + " 7.0 gauge",
        "sample logreport_requests_by_class " + Class + Hex("4xx") + " 3.0 gauge",
        "sample logreport_requests_by_class " + Class + Hex("5xx") + " 0.0 gauge",
        "sample logreport_requests_by_class " + Class + Hex("other") + " 3.0 gauge",
        "sample logreport_errors " + Code + Hex("404") + " 3.0 gauge",
        "sample logreport_errors_by_class " + Class + Hex("4xx") + " 3.0 gauge",
        "sample logreport_errors_by_class " + Class + Hex("other") + " 2.0 gauge",
        std::string("sample logreport_inputs - 2.0 gauge"), std::string("sample logreport_lines_read - 13.0 gauge"),
        std::string("sample logreport_malformed_lines - 1.0 gauge"),
        std::string("sample logreport_last_run_timestamp_seconds - 1798000000.5 gauge"),
        std::string("sample logreport_last_run_duration_seconds - 0.25 gauge"),
        std::string("sample logreport_last_run_exit_code - 2.0 gauge"),
        "sample logreport_section_rows section=" + Hex("PageErrors") + " 99.0 gauge"}) {
    EXPECT_TRUE(Has(L)) << L;
  }
  // A 200 is a request but not an error, so it must not turn up under logreport_errors.
  EXPECT_FALSE(Has("sample logreport_errors " + Code + Hex("200") + " 7.0 gauge"));
  Rank = 1;
  for (const Hostile& H : kHostile) {
    // Taken before the next statement, which increments Rank while building the line.
    const bool VHost = Rank == 2;
    // The labels are in alphabetical order, with vhost last and left out where the row has none.
    // The url is compared with Read, the mended form of the Bytes that went in.
    const std::string L = "sample logreport_section_top_hits rank=" + Hex(std::to_string(Rank++)) +
                          ",section=" + Hex("PageErrors") + ",status=" + Hex("404") + ",url=" + Hex(H.Read) +
                          (VHost ? ",vhost=" + Hex("host\"q") : std::string()) + " 5.0 gauge";
    EXPECT_TRUE(Has(L)) << Hex(H.Bytes);
  }
}

}  // namespace

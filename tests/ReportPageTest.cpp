/*
 * Checks the HTML that ReportPage writes, mostly by building whole pages in a string stream and
 * searching the text for exact fragments. The Page helper runs the order a page needs: head, body,
 * foot. Section graphs and attention lists have to be added before the head, which carries the
 * style sheet and its hash; later additions return false. The fixtures are small fixed summaries,
 * settings tables and lists, so the expected counts, dates and ids can be worked out by hand. One
 * test also passes a full page to the external tidy program when it is installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Attention.h"
#include "DataGraph.h"
#include "LinkedList.h"
#include "QDString.h"
#include "ReportPage.h"
#include "TestSettings.h"
#include "VarTable.h"

namespace {

// The settings table of the plug-in tests (TestSettings.h).
using Settings = TestSettings;

// The text between the first Open and the Close after it; "" when either is missing.
std::string Between(const std::string& S, const std::string& Open, const std::string& Close) {
  // The search for Close starts after Open, so a match inside Open itself does not count. For
  // "<style>a</style>" A is 0, Open has 7 characters and B is 8, which leaves 8 - 0 - 7 = 1
  // character. An empty block also gives "", so a caller that needs content has to check for it.
  const std::size_t A = S.find(Open);
  if (A == std::string::npos) return std::string();
  const std::size_t B = S.find(Close, A + Open.size());
  if (B == std::string::npos) return std::string();
  return S.substr(A + Open.size(), B - A - Open.size());
}

// The search resumes one character after each hit, so overlapping matches count too. "<section"
// does not match inside "</section>" because of the slash, which lets opening and closing tags be
// counted apart.
int Count(const std::string& Haystack, const std::string& Needle) {
  int N = 0;
  for (std::size_t P = Haystack.find(Needle); P != std::string::npos; P = Haystack.find(Needle, P + 1)) N++;
  return N;
}

// The numbers agree with each other: 4321 + 1 lines of the two inputs make 4322 read, and 4300
// records plus 22 malformed lines make the same 4322. The two times are 86400 seconds apart, so
// the span ends exactly one day later. Tests match these values as text, so a change here breaks
// their expected strings.
ReportSummary SmallSummary() {
  ReportSummary S;
  S.Inputs.push_back({"access.log", "combined", 1234567, 4321, "counted"});
  S.Inputs.push_back({"old.log.gz", "common, gzip", 99, 1, "already counted before"});
  S.LinesRead = 4322;
  S.RecordsHandedOver = 4300;
  S.MalformedLines = 22;
  S.HasTimeSpan = true;
  S.FirstRecordTime = 1704164645;  // 2024-01-02 03:04:05 UTC
  S.LastRecordTime = 1704251045;
  S.RunSeconds = 1.2345;
  return S;
}

// A whole page; Body writes between the head and the foot.
template <class F>
std::string Page(ReportPage& P, const ReportSummary& S, F Body) {
  // Body writes to the same stream as the head and foot, so its output lands between them.
  // WriteHead fixes the style sheet; whatever adds rules to P has to run before this call.
  std::ostringstream O;
  P.WriteHead(O, S);
  Body(O);
  P.WriteFoot(O);
  return O.str();
}

// For tests that look only at the head, the summary or the attention block: the body writes no
// section.
std::string Page(ReportPage& P) {
  return Page(P, SmallSummary(), [](std::ostream&) {});
}

TEST(ReportPageTest, Sha256KnownAnswers) {
  // A SHA-256 digest has 32 bytes, so its Base64 form is 44 characters ending in one "=". This is
  // the form a content security policy expects after "sha256-".
  EXPECT_EQ("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", ReportPage::Sha256Base64(""));
  EXPECT_EQ("ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", ReportPage::Sha256Base64("abc"));
}

TEST(ReportPageTest, PolicyHashesTheExactStyleBlockAndForbidsEverythingElse) {
  Settings Red;
  Red.Set("BarColor", "red").Set("BarEndColor", "#00f").Set("Width", "500");
  // The braces matter: with ReportOptions() in their place the line would declare a function
  // instead of an object.
  ReportPage P(ReportOptions{});
  // The first graph added gets the selector #s1, the id of the first section, even though this
  // page never opens one.
  EXPECT_TRUE(P.AddSectionGraph(Red.Table));
  const std::string Html = Page(P);

  EXPECT_EQ(1, Count(Html, "<style>"));
  const std::string Style = Between(Html, "<style>", "</style>");
  ASSERT_FALSE(Style.empty());
  EXPECT_EQ(P.GetStyleSheet(), Style);
  EXPECT_NE(std::string::npos, Style.find("#s1 .b{background:linear-gradient(to right,red,#00f)}"));
  EXPECT_NE(std::string::npos, Style.find("#s1 .graph{max-width:500px}"));
  EXPECT_NE(std::string::npos, Style.find(".w100{width:100%}"));

  // A browser hashes the exact text between the style tags and drops the whole sheet if one byte
  // differs. The expected policy is therefore built from the text cut out of the page, not from
  // GetStyleSheet.
  const std::string Policy = Between(Html, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\">");
  EXPECT_EQ("default-src 'none'; style-src 'sha256-" + ReportPage::Sha256Base64(Style) +
                "'; img-src data:; base-uri 'none'; form-action 'none'",
            Policy);
  EXPECT_EQ(std::string::npos, Html.find("<script"));
  // The hash in the policy covers the style element only, so a browser would ignore style
  // attributes. Widths have to come from classes such as .w100.
  EXPECT_EQ(std::string::npos, Html.find("style=\""));
  EXPECT_EQ(0u, Html.find("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));

  // The style sheet is fixed once written: a late graph cannot slip in unhashed rules.
  EXPECT_FALSE(P.AddSectionGraph(Red.Table));
  EXPECT_EQ(Style, P.GetStyleSheet());
}

TEST(ReportPageTest, GraphStyleUsesOnlyValidatedValues) {
  Settings Hostile;
  // Either value would end its rule or the style element if copied through. The expected text has
  // #3b6fb6 and #e8edf5 in their places, while the well-formed height 30 and #fafafa appear as
  // given.
  Hostile.Set("BarColor", "red}*{display:none").Set("TableColumnHeadColor", "</style><script>");
  Hostile.Set("BarStyle", "1").Set("BarCenter", "1").Set("Height", "30").Set("BGColor", "#fafafa");
  const DataGraph G(Hostile.Table);
  const std::string Css = ReportPage::GraphStyle(G, "#s7");
  // The whole string is compared, so the order of the rules and the single newline at the very end
  // count as well. Adjacent literals join without any separator.
  EXPECT_EQ(
      "#s7 .graph thead th,#s7 .graph thead td{background:#e8edf5}"
      "#s7 .b{background:#3b6fb6;border-radius:.45em;margin:0 auto}"
      "@media print{#s7 .b{border-top-color:#3b6fb6}}"
      "#s7 td.ascii{color:#3b6fb6}"
      "#s7 td.bar{width:min(200px,25vw)}"
      "#s7 .graph{background:#fafafa;}"
      "#s7 .graph tbody tr{height:30px}\n",
      Css);
}

// An accepted URL goes into both the base element and the policy's base-uri. In a policy ";" ends
// a directive and "," starts another policy, so both are refused even though a URL path may hold
// them.
TEST(ReportPageTest, SiteURLMustBePlainHttpOrHttps) {
  struct Case {
    const char* URL;
    bool Ok;
  };
  // The rows fix the edges: the scheme may be in capitals, a port has to lie in 1 to 65535 and may
  // not be empty, and "%" needs two hex digits after it. User info, queries, fragments and
  // bracketed IPv6 hosts are refused. "&" is accepted because it can be escaped when written.
  const Case kCases[] = {
      {"https://example.com", true},
      {"http://example.com/", true},
      {"HTTPS://Example.COM:8443/reports/2024/", true},
      {"https://10.0.0.1/x", true},
      {"https://example.com/a%20b/~me/x.html", true},
      {"https://example.com/a&b", true},
      {"", false},
      {"example.com", false},
      {"//example.com/", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https://exa mple.com/", false},
      {"https://example..com/", false},
      {"https://example.com:0/", false},
      {"https://example.com:65536/", false},
      {"https://example.com:/", false},
      {"https://user:pw@example.com/", false},
      {"https://example.com/?q=1", false},
      {"https://example.com/#top", false},
      {"https://example.com/a;b", false},
      {"https://example.com/a,b", false},
      {"https://example.com/a'b", false},
      {"https://example.com/a\"b", false},
      {"https://example.com/%zz", false},
      {"https://example.com/%2", false},
      {"https://[::1]/", false},
      {"https://example.com/\n", false},
  };
  for (const Case& C : kCases) EXPECT_EQ(C.Ok, ReportPage::IsSiteURL(C.URL)) << C.URL;
}

TEST(ReportPageTest, BaseHrefOnlyForAUsableSiteAndEscaped) {
  {
    ReportOptions O;
    O.SiteURL = "https://example.com/r&d/";
    ReportPage P(O);
    const std::string Html = Page(P);
    // GetBaseHref returns the URL unescaped; "&" becomes "&amp;" only where it is written into the
    // page.
    EXPECT_EQ("https://example.com/r&d/", P.GetBaseHref());
    EXPECT_NE(std::string::npos, Html.find("<base href=\"https://example.com/r&amp;d/\">\n"));
    // The policy sits in an attribute, so the browser turns "&amp;" back into "&" before it reads
    // the directives. The semicolon of the entity therefore does not end base-uri.
    EXPECT_NE(std::string::npos, Html.find("; base-uri https://example.com/r&amp;d/; form-action 'none'\">"));
    // A policy in a meta element applies only to what follows it, so it has to come before the
    // base element it limits.
    EXPECT_LT(Html.find("Content-Security-Policy"), Html.find("<base "));
  }
  // An unusable site URL is not repaired or escaped into the page: the base element is left out
  // and base-uri falls back to 'none'.
  for (const char* Bad : {"javascript:alert(1)", "https://example.com/\"><script>", "data:text/html,x"}) {
    ReportOptions O;
    O.SiteURL = Bad;
    ReportPage P(O);
    const std::string Html = Page(P);
    EXPECT_EQ("", P.GetBaseHref());
    EXPECT_EQ(std::string::npos, Html.find("<base")) << Bad;
    EXPECT_NE(std::string::npos, Html.find("base-uri 'none'"));
    EXPECT_EQ(std::string::npos, Html.find("script>"));
  }
}

TEST(ReportPageTest, TitlesAndFileNamesAreEscaped) {
  ReportOptions O;
  O.Title = "<script>alert(\"t\")</script> & 'co'";
  ReportPage P(O);
  ReportSummary S;
  // The length 16 covers the whole literal. The byte 0xFF cannot occur in UTF-8, and the space
  // after it ends the hex escape, which would otherwise swallow the "b" of "byte" as another
  // digit.
  S.Inputs.push_back({"<img src=x>.log", "\"w3c\"", 0, 0, std::string("bad \xFF byte & <b>", 16)});
  const std::string Html = Page(P, S, [&](std::ostream& Out) {
    P.BeginSection(Out, "Errors <i>&</i>");
    // The body of a section reaches the page as written, so a plug-in escapes its own text;
    // BeginSection escapes only the heading.
    Out << "<p>plug-in text</p>\n";
    P.EndSection(Out);
  });
  const std::string Title = "&lt;script&gt;alert(&quot;t&quot;)&lt;/script&gt; &amp; &#39;co&#39;";
  // \xC2\xB7 is a middle dot in UTF-8. This summary sets no time span, so no day follows
  // "logreport".
  EXPECT_NE(std::string::npos, Html.find("<title>" + Title + " \xC2\xB7 logreport</title>"));
  EXPECT_NE(std::string::npos, Html.find("<h1>logreport: " + Title + "</h1>"));
  EXPECT_NE(std::string::npos,
            Html.find("<th scope=\"row\">&lt;img src=x&gt;.log</th><td data-label=\"Format\">&quot;w3c&quot;</td>"));
  // The invalid byte comes out as U+FFFD, the three bytes EF BF BD, which keeps the page valid
  // UTF-8.
  EXPECT_NE(std::string::npos, Html.find("<td data-label=\"Fate\">bad \xEF\xBF\xBD byte &amp; &lt;b&gt;</td>"));
  EXPECT_NE(
      std::string::npos,
      Html.find(
          "<section id=\"s1\" aria-labelledby=\"s1-title\">\n<h2 id=\"s1-title\">Errors &lt;i&gt;&amp;&lt;/i&gt;</h2>\n"
          "<p>plug-in text</p>\n</section>\n"));
  EXPECT_EQ(std::string::npos, Html.find("<script"));
  EXPECT_EQ(std::string::npos, Html.find("<img"));
}

TEST(ReportPageTest, SummaryShowsCountsSpanAndRunTime) {
  ReportOptions O;
  O.GeneratedAt = 1704164645;
  ReportPage P(O);
  const std::string Html = Page(P);
  EXPECT_NE(std::string::npos, Html.find("<dt>Lines read</dt><dd>4,322</dd>"));
  EXPECT_NE(std::string::npos, Html.find("<dt>Requests</dt><dd>4,300</dd>"));
  EXPECT_NE(std::string::npos, Html.find("<dt>Malformed lines skipped</dt><dd>22</dd>"));
  // Each time appears twice, in ISO form for programs and in plain form for readers. 1704251045 is
  // 1704164645 + 86400, hence the same clock time on the next day.
  EXPECT_NE(std::string::npos,
            Html.find("<dt>Time span</dt><dd><time datetime=\"2024-01-02T03:04:05Z\">2024-01-02 03:04:05 UTC</time> to "
                      "<time datetime=\"2024-01-03T03:04:05Z\">2024-01-03 03:04:05 UTC</time></dd>"));
  EXPECT_NE(std::string::npos, Html.find("<dt>Run time</dt><dd>1.235 s</dd>"));
  EXPECT_NE(std::string::npos, Html.find("<td class=\"num\" data-label=\"Bytes\">1,234,567</td><td class=\"num\" "
                                         "data-label=\"Lines\">4,321</td><td data-label=\"Fate\">counted</td>"));
  EXPECT_NE(std::string::npos, Html.find("Written by logreport on <time datetime=\"2024-01-02T03:04:05Z\">"));

  // With nothing filled in, the optional rows are left out instead of being shown as zero, and the
  // foot drops its date because GeneratedAt is not set.
  ReportSummary Bare;
  ReportPage Q(ReportOptions{});
  const std::string Plain = Page(Q, Bare, [](std::ostream&) {});
  EXPECT_EQ(std::string::npos, Plain.find("Time span"));
  EXPECT_EQ(std::string::npos, Plain.find("Run time"));
  EXPECT_NE(std::string::npos, Plain.find("<p>No input was read.</p>"));
  EXPECT_NE(std::string::npos, Plain.find("<h1>logreport</h1>"));
  EXPECT_NE(std::string::npos, Plain.find("<p>Written by logreport.</p>"));
  EXPECT_EQ(std::string::npos, Plain.find("<dt>State</dt>"));
}

TEST(ReportPageTest, StateRunSaysTheFiguresAreThisRunsAndNamesTheFile) {
  ReportSummary S;
  S.StateFile = "<nightly>&.state";
  ReportPage P(ReportOptions{});
  const std::string Html = Page(P, S, [](std::ostream&) {});
  EXPECT_NE(std::string::npos, Html.find("<dt>State</dt><dd>&lt;nightly&gt;&amp;.state</dd>"));
  EXPECT_NE(std::string::npos, Html.find("The figures above are this run's"));
}

// The title a reader understands, with the plug-in's name beside it; the name alone when the
// plug-in gives no title or the title is its name.
TEST(ReportPageTest, SectionHeadingKeepsThePluginNameVisible) {
  ReportPage P(ReportOptions{});
  // The sections are numbered by the order of the BeginSection calls, and each call closes the
  // section before it, so no EndSection is needed between them.
  const std::string Html = Page(P, SmallSummary(), [&](std::ostream& Out) {
    P.BeginSection(Out, "Broken <links>", "Broken&Links");
    P.BeginSection(Out, "", "Other");
    P.BeginSection(Out, "Same", "Same");
  });
  EXPECT_NE(std::string::npos,
            Html.find("<h2 id=\"s1-title\">Broken &lt;links&gt; <span class=\"plugin\">Broken&amp;Links</span></h2>"));
  EXPECT_NE(std::string::npos, Html.find("<h2 id=\"s2-title\">Other</h2>"));
  EXPECT_NE(std::string::npos, Html.find("<h2 id=\"s3-title\">Same</h2>"));
}

TEST(ReportPageTest, SectionsAreNumberedAndAlwaysClosed) {
  ReportPage P(ReportOptions{});
  const std::string Html = Page(P, SmallSummary(), [&](std::ostream& Out) {
    P.BeginSection(Out, "One");
    P.BeginSection(Out, "Two");  // closes One
    P.EndSection(Out);
    P.EndSection(Out);             // nothing open: writes nothing
    P.BeginSection(Out, "Three");  // left open: WriteFoot closes it
  });
  EXPECT_EQ(Count(Html, "<section"), Count(Html, "</section>"));
  EXPECT_EQ(4, Count(Html, "</section>"));  // the summary and three
  // The surplus EndSection used up no number: the third BeginSection still gets s3.
  EXPECT_NE(std::string::npos, Html.find("<section id=\"s3\""));
  EXPECT_NE(std::string::npos, Html.find("</section>\n</main>\n<footer>"));
  // "</html>\n" has 8 characters, so this holds only if nothing follows the closing tag.
  EXPECT_EQ(Html.size() - 8, Html.rfind("</html>\n"));
}

// Runs tidy over a whole page and expects it to have nothing to say.
TEST(ReportPageTest, WholePageIsCleanHtml5ForTidy) {
  // command -v fails when the shell finds no such program. The test is then skipped, so a machine
  // without tidy still passes.
  if (std::system("command -v tidy >/dev/null 2>&1") != 0) GTEST_SKIP() << "tidy is not installed";

  Settings Bars;
  Bars.Set("BarColor", "teal").Set("BarEndColor", "#9cf").Set("BarStyle", "1");
  Settings Ascii;
  Ascii.Set("Format", "ascii").Set("MaxListLength", "2");
  Settings None;
  None.Set("Format", "none");

  ReportOptions O;
  O.Title = "Errors of <www.example.com> & co";
  O.SiteURL = "https://www.example.com/";
  O.GeneratedAt = 1704164645;
  ReportPage P(O);
  // The order of these calls has to match the order of the sections below: Bars styles s1 and
  // Ascii styles s2. The third section gets no rules of its own.
  P.AddSectionGraph(Bars.Table);
  P.AddSectionGraph(Ascii.Table);
  ReportSummary S = SmallSummary();
  // The literal holds a NUL after 6 bytes, so the length 15 is needed; without it the string would
  // end there and the NUL would never reach the page.
  S.Inputs.push_back({std::string("we\xFFird\0name.log", 15), "combined", 1, 1, "error: no line parsed"});

  // Builds one two-column table and writes it. The lists are attached to the graph while empty and
  // filled afterwards, so WriteHTML has to come last. The first entry of each list is its heading.
  auto Table = [](std::ostream& Out, Settings& Params, int Rows) {
    DataGraph G(Params.Table);
    LinkedList<String> Labels;
    LinkedList<String> Pages;
    LinkedList<String> Hits;
    G.SetRowLabelFormat(1);
    G.SetRowLabels(Labels);
    G.AddColumn(Pages);
    G.AddColumn(Hits);
    Labels.AddToTail(String("#"));
    Pages.AddToTail(String("Error Code - Web Page URL:"));
    Hits.AddToTail(String("Hits:"));
    for (int i = 0; i < Rows; i++) {  // Rows < 0: headings only
      Pages.AddToTail(String("404 -  <a href='/a?x=1&amp;y=%3Cs%3E'>/a?x=1&amp;y=&lt;s&gt;&#39;</a>"));
      // The hits fall by 7 per row: 100, 93, 86, 79, 72 for five rows.
      Hits.AddToTail(String::IntToStr(100 - i * 7));
    }
    if (Rows < 0) return G.WriteHTML(Out);
    // Ends in a control character and in 0xC3, the first byte of a two-byte UTF-8 sequence whose
    // second byte is absent. Neither may reach the page as it is.
    Pages.AddToTail(String("400 -  <a href='./javascript:x'>javascript:x</a> \x01\xC3"));
    Hits.AddToTail(String("0"));
    // Clamped cells, to lines and to one line.
    for (const int Length : {300, 5000}) {
      const std::string URL = "/" + std::string(static_cast<std::size_t>(Length), 'A');
      Pages.AddToTail(String(("414 -  <a href='" + URL + "'>" + URL + "</a>").c_str()));
      Hits.AddToTail(String("0"));
    }
    return G.WriteHTML(Out);
  };
  const std::string Html = Page(P, S, [&](std::ostream& Out) {
    P.BeginSection(Out, "Errors <1>", "PageErrors");
    Table(Out, Bars, 5);
    P.EndSection(Out);
    P.BeginSection(Out, "ASCII bars");
    Table(Out, Ascii, 5);
    P.EndSection(Out);
    P.BeginSection(Out, "No bars, then an empty table");
    Table(Out, None, 3);
    Table(Out, None, -1);
    P.EndSection(Out);
  });

  std::string Template = ::testing::TempDir() + "reportpage-XXXXXX";
  // mkstemp writes the chosen name over the X characters, so it needs a writable buffer that ends
  // in NUL.
  std::vector<char> Name(Template.begin(), Template.end());
  Name.push_back('\0');
  char* Path = Name.data();
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  // Only the unique name is needed; the page is written through a stream that opens the file
  // again. The braces around that stream destroy it at once, so the text is flushed before tidy
  // reads it.
  close(Fd);
  { std::ofstream(Path, std::ios::binary) << Html; }
  // tidy reports on standard error while popen reads standard output, hence the 2>&1. With -q and
  // -e it prints nothing but its complaints, so any text at all is a failure.
  const std::string Command = std::string("tidy -q -e --doctype html5 --show-warnings yes ") + Path + " 2>&1";
  std::string Said;
  FILE* Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(nullptr, Pipe);
  char Buffer[512];
  while (std::fgets(Buffer, sizeof Buffer, Pipe) != nullptr) Said += Buffer;
  // tidy exits with 1 for warnings and 2 for errors, so a status of 0 confirms what the empty
  // output says.
  const int Status = pclose(Pipe);
  std::remove(Path);
  EXPECT_EQ("", Said);
  EXPECT_EQ(0, Status);
}

}  // namespace

namespace {

// An Attention that hands over fixed lists, and says what prefix it was given.
class FixedAttention : public Attention {
 public:
  // Rows is the full count of the list and may exceed the number of Items, as when 1342 rows come
  // with one named item.
  struct Given {
    AttentionKind Kind;
    long long Rows;
    std::vector<AttentionItem> Items;
  };
  std::vector<Given> Lists;
  std::string Prefix;
  // Each list reports its count before its items, and Limit caps the items per list, not in total.
  // The prefix is kept as a string so that a test can look at it after the call.
  void WriteAttention(AttentionSink& Out, int Limit, const char* IdPrefix, Table<CSString, VTExp*>&) override {
    Prefix = IdPrefix;
    for (const Given& G : Lists) {
      Out.Count(G.Kind, G.Rows);
      for (std::size_t i = 0; i < G.Items.size() && static_cast<int>(i) < Limit; i++) Out.Item(G.Kind, G.Items[i]);
    }
  }
};

// URL may be empty but not null, since strlen reads it. Referrer may be null and then has length
// 0.
AttentionItem Named(int Status, const char* URL, long long Hits, const char* Anchor, const char* Referrer = nullptr) {
  AttentionItem I;
  I.Status = Status;
  I.URL = URL;
  I.URLLength = std::strlen(URL);
  I.Hits = Hits;
  I.Anchor = Anchor;
  I.Referrer = Referrer;
  I.ReferrerLength = Referrer != nullptr ? std::strlen(Referrer) : 0;
  return I;
}

}  // namespace

// The attention block comes first in <main>, before the summary: each list with its count and
// its items, escaped, linking to their rows; "Nothing needs attention" when every list is empty.
TEST(ReportPageTest, AttentionBlockComesFirstAndLinksToTheRows) {
  Settings S;
  FixedAttention A;
  A.Lists.push_back({AttentionKind::NewBrokenLink,
                     1342,
                     {Named(404, "/<b>new</b>", 12, "s2-r8459", "https://x.example/?a=1&b")}});
  A.Lists.push_back({AttentionKind::ServerError,
                     2,
                     {Named(500, "/cgi", 3, "s2-r27"), Named(502, "", 1, "s2-r72\"><script>")}});
  A.Lists.push_back({AttentionKind::LinkedFromSite, 0, {}});
  ReportPage P(ReportOptions{});
  ASSERT_TRUE(P.AddAttention(A, 2, S.Table));
  // The section number 2 becomes the prefix "s2-", which the anchors of the items share. It is
  // checked before any page is written, so AddAttention itself collects the lists.
  EXPECT_EQ("s2-", A.Prefix);
  const std::string Html = Page(P);
  const std::size_t Block = Html.find("<section id=\"attention\"");
  ASSERT_NE(std::string::npos, Block);
  // "<main>\n" has 7 characters, so the block has to start directly after it.
  EXPECT_EQ(Html.find("<main>\n") + 7, Block) << "the block opens <main>";
  EXPECT_LT(Block, Html.find("<h2 id=\"summary\">"));
  EXPECT_NE(std::string::npos, Html.find("New broken links since the last run: <span class=\"count\">1,342</span>"));
  EXPECT_NE(std::string::npos,
            Html.find("<li><a href=\"#s2-r8459\">404 /&lt;b&gt;new&lt;/b&gt;</a> <span class=\"meta\">12 hits, "
                      "from https://x.example/?a=1&amp;b</span></li>"));
  // The quote and angle brackets are dropped from the anchor, which turns s2-r72"><script> into
  // s2-r72script. The empty URL is shown as "(empty request)" so that the link still has text.
  EXPECT_NE(std::string::npos, Html.find("<a href=\"#s2-r72script\">502 (empty request)</a>"))
      << "an anchor is an id, never markup";
  EXPECT_NE(std::string::npos, Html.find("The 1 with most hits of 1,342."));
  EXPECT_NE(std::string::npos,
            Html.find("Broken links on pages of this site: <span class=\"count\">0</span></h3>\n<p>None.</p>"));
  EXPECT_EQ(std::string::npos, Html.find("Nothing needs attention"));
  // The new broken links lead the title. After them come the first of the two inputs with "1 more"
  // for the other, and the day of the last record.
  EXPECT_NE(
      std::string::npos,
      Html.find("<title>1,342 new broken links \xC2\xB7 access.log and 1 more \xC2\xB7 logreport 2024-01-03</title>"));

  FixedAttention Quiet;
  // There is no NewBrokenLink list here, not even an empty one, and the page answers with the hint
  // about --state.
  Quiet.Lists.push_back({AttentionKind::ServerError, 0, {}});
  Quiet.Lists.push_back({AttentionKind::LinkedFromSite, 0, {}});
  ReportPage Q(ReportOptions{});
  Q.AddAttention(Quiet, 1, S.Table);
  const std::string Calm = Page(Q);
  EXPECT_NE(std::string::npos, Calm.find("<p>Nothing needs attention</p>"));
  EXPECT_NE(std::string::npos, Calm.find("With --state, the broken links new since the last run are named here."));
  EXPECT_FALSE(Q.AddAttention(Quiet, 1, S.Table)) << "the page's head is written";
}

// Each list is a target of its own, and one of more rows than a short phone screen shows gets a
// link to it (which the style sheet shows on a phone only) saying how many it shows of how many;
// the rows themselves stay in the page, as print and screen readers need them.
TEST(ReportPageTest, AttentionListLongerThanAPhoneShowsLinksToItselfWhole) {
  // Rows is the count reported and Items the number of rows named. The link appears from three
  // rows on, and its wording depends on whether the two are equal: 20 of 20 gives "Show all 20",
  // 20 of 1342 gives "Show the top 20 of 1,342".
  struct Case {
    const char* Name;
    AttentionKind Kind;
    long long Rows;
    int Items;
    const char* Link;  // nullptr: none
  } const kCases[] = {
      {"two rows fit any phone", AttentionKind::ServerError, 2, 2, nullptr},
      {"three rows: all of them", AttentionKind::ServerError, 3, 3,
       "<p class=\"att-all\"><a href=\"#att-5xx-list\">Show all 3 server errors</a></p>"},
      {"every row of the list named", AttentionKind::LinkedFromSite, 20, 20,
       "<p class=\"att-all\"><a href=\"#att-site-list\">Show all 20 on-site broken links</a></p>"},
      {"more rows than named", AttentionKind::NewBrokenLink, 1342, 20,
       "<p class=\"att-all\"><a href=\"#att-new-list\">Show the top 20 of 1,342 new broken links</a></p>"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    Settings S;
    std::vector<std::string> URLs;
    // All strings are in place before any c_str() is taken, because a vector that grows may move
    // them and leave earlier pointers dangling.
    for (int i = 0; i < C.Items; i++) URLs.push_back("/page" + std::to_string(i));
    FixedAttention A;
    A.Lists.push_back({C.Kind, C.Rows, {}});
    // The hits count down from Items, since the size is read before the new item is added: three
    // items get 3, 2 and 1. The list is thus in order of most hits.
    for (const std::string& URL : URLs)
      A.Lists[0].Items.push_back(Named(500, URL.c_str(), C.Items - static_cast<int>(A.Lists[0].Items.size()), "s2-r1"));
    ReportPage P(ReportOptions{});
    ASSERT_TRUE(P.AddAttention(A, 2, S.Table));
    const std::string Html = Page(P);
    const char* Id = C.Kind == AttentionKind::ServerError      ? "att-5xx"
                     : C.Kind == AttentionKind::LinkedFromSite ? "att-site"
                                                               : "att-new";
    const std::string Section = std::string("<section class=\"att\" id=\"") + Id + "-list\" aria-labelledby=\"" + Id +
                                "\">\n<h3 id=\"" + Id + "\">";
    const std::size_t Start = Html.find(Section);
    ASSERT_NE(std::string::npos, Start) << Html;
    // Cuts out this one list, up to the first closing section tag after its start. Rows and links
    // are then looked for only there, not in the style sheet or other parts of the page.
    const std::string List = Html.substr(Start, Html.find("</section>", Start) - Start);
    std::size_t Rows = 0;
    for (std::size_t At = List.find("<li>"); At != std::string::npos; At = List.find("<li>", At + 1)) Rows++;
    EXPECT_EQ(static_cast<std::size_t>(C.Items), Rows) << "every row named is in the page";
    if (C.Link == nullptr) {
      EXPECT_EQ(std::string::npos, List.find("att-all")) << List;
    } else {
      EXPECT_NE(std::string::npos, List.find(std::string("</ol>\n") + C.Link)) << List;
    }
  }
}

// The tab's title says what the report is of, so that two reports' tabs differ: the title
// given, else the site, the state or the first input, and the day of the last record.
TEST(ReportPageTest, TitleNamesWhatTheReportIsOf) {
  // Each row gives at most one source, while the summary holds two inputs every time, so the site
  // and state rows show that these win over the input name. A site is cut down to its host and a
  // state path to its last component.
  struct Case {
    const char* Title;
    const char* Site;
    const char* State;
    const char* Expected;
  } Cases[] = {
      {"Shop & co", "", "", "<title>Shop &amp; co \xC2\xB7 logreport 2024-01-03</title>"},
      {"", "https://www.example.com/shop/", "", "<title>www.example.com \xC2\xB7 logreport 2024-01-03</title>"},
      {"", "", "/var/lib/logreport/web1.state", "<title>web1.state \xC2\xB7 logreport 2024-01-03</title>"},
      {"", "", "", "<title>access.log and 1 more \xC2\xB7 logreport 2024-01-03</title>"},
  };
  for (const Case& C : Cases) {
    ReportOptions O;
    O.Title = C.Title;
    O.SiteURL = C.Site;
    ReportPage P(O);
    // The day expected in each title is that of LastRecordTime, 2024-01-03, not 2024-01-02 on
    // which the first record falls.
    ReportSummary S = SmallSummary();
    S.StateFile = C.State;
    EXPECT_NE(std::string::npos, Page(P, S, [](std::ostream&) {}).find(C.Expected)) << C.Expected;
  }
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
  const std::size_t A = S.find(Open);
  if (A == std::string::npos) return std::string();
  const std::size_t B = S.find(Close, A + Open.size());
  if (B == std::string::npos) return std::string();
  return S.substr(A + Open.size(), B - A - Open.size());
}

int Count(const std::string& Haystack, const std::string& Needle) {
  int N = 0;
  for (std::size_t P = Haystack.find(Needle); P != std::string::npos; P = Haystack.find(Needle, P + 1)) N++;
  return N;
}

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
  std::ostringstream O;
  P.WriteHead(O, S);
  Body(O);
  P.WriteFoot(O);
  return O.str();
}

std::string Page(ReportPage& P) {
  return Page(P, SmallSummary(), [](std::ostream&) {});
}

TEST(ReportPageTest, Sha256KnownAnswers) {
  EXPECT_EQ("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", ReportPage::Sha256Base64(""));
  EXPECT_EQ("ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", ReportPage::Sha256Base64("abc"));
}

TEST(ReportPageTest, PolicyHashesTheExactStyleBlockAndForbidsEverythingElse) {
  Settings Red;
  Red.Set("BarColor", "red").Set("BarEndColor", "#00f").Set("Width", "500");
  ReportPage P(ReportOptions{});
  EXPECT_TRUE(P.AddSectionGraph(Red.Table));
  const std::string Html = Page(P);

  EXPECT_EQ(1, Count(Html, "<style>"));
  const std::string Style = Between(Html, "<style>", "</style>");
  ASSERT_FALSE(Style.empty());
  EXPECT_EQ(P.GetStyleSheet(), Style);
  EXPECT_NE(std::string::npos, Style.find("#s1 .b{background:linear-gradient(to right,red,#00f)}"));
  EXPECT_NE(std::string::npos, Style.find("#s1 .graph{max-width:500px}"));
  EXPECT_NE(std::string::npos, Style.find(".w100{width:100%}"));

  const std::string Policy = Between(Html, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\">");
  EXPECT_EQ("default-src 'none'; style-src 'sha256-" + ReportPage::Sha256Base64(Style) +
                "'; img-src data:; base-uri 'none'; form-action 'none'",
            Policy);
  EXPECT_EQ(std::string::npos, Html.find("<script"));
  EXPECT_EQ(std::string::npos, Html.find("style=\""));
  EXPECT_EQ(0u, Html.find("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));

  // The style sheet is fixed once written: a late graph cannot slip in unhashed rules.
  EXPECT_FALSE(P.AddSectionGraph(Red.Table));
  EXPECT_EQ(Style, P.GetStyleSheet());
}

TEST(ReportPageTest, GraphStyleUsesOnlyValidatedValues) {
  Settings Hostile;
  Hostile.Set("BarColor", "red}*{display:none").Set("TableColumnHeadColor", "</style><script>");
  Hostile.Set("BarStyle", "1").Set("BarCenter", "1").Set("Height", "30").Set("BGColor", "#fafafa");
  const DataGraph G(Hostile.Table);
  const std::string Css = ReportPage::GraphStyle(G, "#s7");
  EXPECT_EQ(
      "#s7 .graph thead th,#s7 .graph thead td{background:#e8edf5}"
      "#s7 .b{background:#3b6fb6;border-radius:.45em;margin:0 auto}"
      "#s7 td.ascii{color:#3b6fb6}"
      "#s7 td.bar{width:min(200px,25vw)}"
      "#s7 .graph{background:#fafafa;}"
      "#s7 .graph tbody tr{height:30px}\n",
      Css);
}

TEST(ReportPageTest, SiteURLMustBePlainHttpOrHttps) {
  struct Case {
    const char* URL;
    bool Ok;
  };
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
    EXPECT_EQ("https://example.com/r&d/", P.GetBaseHref());
    EXPECT_NE(std::string::npos, Html.find("<base href=\"https://example.com/r&amp;d/\">\n"));
    EXPECT_NE(std::string::npos, Html.find("; base-uri https://example.com/r&amp;d/; form-action 'none'\">"));
    EXPECT_LT(Html.find("Content-Security-Policy"), Html.find("<base "));
  }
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
  S.Inputs.push_back({"<img src=x>.log", "\"w3c\"", 0, 0, std::string("bad \xFF byte & <b>", 16)});
  const std::string Html = Page(P, S, [&](std::ostream& Out) {
    P.BeginSection(Out, "Errors <i>&</i>");
    Out << "<p>plug-in text</p>\n";
    P.EndSection(Out);
  });
  const std::string Title = "logreport: &lt;script&gt;alert(&quot;t&quot;)&lt;/script&gt; &amp; &#39;co&#39;";
  EXPECT_NE(std::string::npos, Html.find("<title>" + Title + "</title>"));
  EXPECT_NE(std::string::npos, Html.find("<h1>" + Title + "</h1>"));
  EXPECT_NE(std::string::npos, Html.find("<th scope=\"row\">&lt;img src=x&gt;.log</th><td>&quot;w3c&quot;</td>"));
  EXPECT_NE(std::string::npos, Html.find("<td>bad \xEF\xBF\xBD byte &amp; &lt;b&gt;</td>"));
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
  EXPECT_NE(std::string::npos,
            Html.find("<dt>Time span</dt><dd><time datetime=\"2024-01-02T03:04:05Z\">2024-01-02 03:04:05 UTC</time> to "
                      "<time datetime=\"2024-01-03T03:04:05Z\">2024-01-03 03:04:05 UTC</time></dd>"));
  EXPECT_NE(std::string::npos, Html.find("<dt>Run time</dt><dd>1.235 s</dd>"));
  EXPECT_NE(std::string::npos, Html.find("<td class=\"num\">1,234,567</td><td class=\"num\">4,321</td><td>counted</td>"));
  EXPECT_NE(std::string::npos, Html.find("Written by logreport on <time datetime=\"2024-01-02T03:04:05Z\">"));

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
  EXPECT_NE(std::string::npos, Html.find("<section id=\"s3\""));
  EXPECT_NE(std::string::npos, Html.find("</section>\n</main>\n<footer>"));
  EXPECT_EQ(Html.size() - 8, Html.rfind("</html>\n"));
}

// Runs tidy over a whole page and expects it to have nothing to say.
TEST(ReportPageTest, WholePageIsCleanHtml5ForTidy) {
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
  P.AddSectionGraph(Bars.Table);
  P.AddSectionGraph(Ascii.Table);
  ReportSummary S = SmallSummary();
  S.Inputs.push_back({std::string("we\xFFird\0name.log", 15), "combined", 1, 1, "error: no line parsed"});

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
      Hits.AddToTail(String::IntToStr(100 - i * 7));
    }
    if (Rows < 0) return G.WriteHTML(Out);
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
  std::vector<char> Name(Template.begin(), Template.end());
  Name.push_back('\0');
  char* Path = Name.data();
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  close(Fd);
  { std::ofstream(Path, std::ios::binary) << Html; }
  const std::string Command = std::string("tidy -q -e --doctype html5 --show-warnings yes ") + Path + " 2>&1";
  std::string Said;
  FILE* Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(nullptr, Pipe);
  char Buffer[512];
  while (std::fgets(Buffer, sizeof Buffer, Pipe) != nullptr) Said += Buffer;
  const int Status = pclose(Pipe);
  std::remove(Path);
  EXPECT_EQ("", Said);
  EXPECT_EQ(0, Status);
}

}  // namespace

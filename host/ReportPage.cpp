#include "ReportPage.h"

#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "DataGraph.h"
#include "HtmlText.h"

namespace {

// The fixed part of the style sheet.  Colours are variables, so that a dark scheme and print
// each set them once.  Long URLs and file names must wrap at a phone's width, so table cells
// may break anywhere; headings, numbers, dates and text bars only between words.  Bars and
// trends are drawn with borders in print, which a browser prints also without background
// graphics; the chart is SVG, whose fills always print.
const char kBaseStyle[] =
    ":root{color-scheme:light dark;--bg:#fff;--fg:#1d2430;--muted:#576170;--line:#d8dee8;--head:#e8edf5;"
    "--link:#1f5aa6;--accent:#3b6fb6;--card:#f5f7fb;--new:#b3261e;"
    "--k0:#6b7280;--k1:#7c5cbf;--k2:#2e7d4f;--k3:#3b6fb6;--k4:#b35900;--k4s:#f2b27a;--k5:#b3261e;--k3d:#cfe0f5}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#14181f;--fg:#e3e7ee;--muted:#a3adbb;--line:#3a4350;"
    "--head:#222a36;--link:#8cb8f5;--accent:#6f9ee0;--card:#1b212b;--new:#f28b82;"
    "--k0:#9aa3af;--k1:#b39ddb;--k2:#5cc48a;--k3:#6f9ee0;--k4:#f0a24b;--k4s:#7a4a16;--k5:#ff7b72;--k3d:#24344d}\n"
    ".graph thead th,.graph thead td{background:var(--head)!important}.graph{background:none!important}}\n"
    "*,*::before,*::after{box-sizing:border-box}\n"
    "html{-webkit-text-size-adjust:100%;text-size-adjust:100%;background:var(--bg)}\n"
    "body{margin:0 auto;max-width:80em;padding:1em;font:16px/1.45 system-ui,-apple-system,"
    "\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,sans-serif;color:var(--fg);background:var(--bg);"
    "overflow-wrap:break-word}\n"
    "header{border-bottom:2px solid var(--accent);margin-bottom:1em}\n"
    "h1{font-size:1.6em;margin:.2em 0 .4em}\n"
    "h2{font-size:1.3em;margin:1.6em 0 .5em}\n"
    "h3{font-size:1.05em;margin:1.2em 0 .4em}\n"
    "h2 .plugin{font-size:.65em;font-weight:normal;color:var(--muted);margin-left:.5em;white-space:nowrap}\n"
    "a{color:var(--link)}\n"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.25em 1em;margin:0}\n"
    "dt{font-weight:600}\n"
    "dd{margin:0}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{padding:.3em .5em;text-align:left;vertical-align:top;border-bottom:1px solid var(--line)}\n"
    "thead th,thead td{background:var(--head);vertical-align:bottom}\n"
    ".graph td,.inputs tbody th{overflow-wrap:anywhere}\n"
    ".graph time,.inputs time,.nowrap{white-space:nowrap}\n"
    ".wide{overflow-x:auto}\n"
    // A long cell shows an excerpt of three lines, or of one line when very long (so that the
    // browser lays out the whole cell only once it is opened); a click shows it whole.
    ".clip>summary{cursor:pointer;max-height:4.35em;overflow:hidden;list-style:none}\n"
    ".clip>summary::-webkit-details-marker{display:none}\n"
    ".clip.line{width:0;min-width:100%}\n"
    ".clip.line>summary{white-space:nowrap;text-overflow:ellipsis}\n"
    ".clip[open]>summary{font-size:0;max-height:none}\n"
    ".clip[open]>summary::before{content:\"\\25B4  less\";font-size:.8rem;color:var(--muted)}\n"
    ".clip>div{font-kerning:none}\n"
    "tbody th{font-weight:normal;color:var(--muted)}\n"
    ".num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
    ".graph tbody th{text-align:right;white-space:nowrap}\n"
    "td.bar{width:min(200px,25vw);vertical-align:middle}\n"
    ".b{height:.9em;background:var(--accent)}\n"
    "td.ascii{font-family:ui-monospace,\"SFMono-Regular\",Menlo,Consolas,monospace;"
    "color:var(--accent);vertical-align:middle;white-space:nowrap}\n"
    ".more,.empty,.note{font-style:italic;color:var(--muted)}\n"
    // An empty request has no URL to name or open: its link in a table says so.
    ".graph a[href='']:empty::after{content:\"(empty request)\"}\n"
    "tr:has(:target){outline:2px solid var(--link);outline-offset:-2px}\n"
    // The wide tables of many columns: the URL gets the room, the referrers less.
    "@media (min-width:40.01em){.cards td:nth-of-type(1){width:36%}"
    ".cards td[data-label^=\"Top referrers\"]{font-size:.9em;max-width:24em}}\n"
    // The block of what needs attention: its lists side by side where there is room.
    "#attention{border:2px solid var(--accent);border-radius:.5em;padding:.2em 1em .6em;background:var(--card)}\n"
    "#attention h2{margin-top:.5em}\n"
    ".att-lists{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,22em),1fr));gap:0 1.5em}\n"
    ".att h3{margin:.6em 0 .3em}\n"
    ".att ol{margin:0;padding-left:2em}\n"
    ".att li{margin:.15em 0;overflow-wrap:anywhere}\n"
    ".att .meta{color:var(--muted);font-size:.9em}\n"
    ".att p{margin:.3em 0}\n"
    ".att-all{display:none}\n"
    ".count{font-variant-numeric:tabular-nums}\n"
    // The chart: a count scale on the left, SVG columns (percent sizes, so they fill any width),
    // labels and totals under them in rows of as many cells as there are columns.
    ".chart{margin:.4em 0}\n"
    ".plot{display:grid;grid-template-columns:auto 1fr;height:11em}\n"
    ".yaxis{position:relative;width:3.5em;margin-right:.3em;font-size:.8em;color:var(--muted)}\n"
    ".yaxis span{position:absolute;right:0;transform:translateY(50%);font-variant-numeric:tabular-nums}\n"
    ".y0{bottom:0}.y25{bottom:25%}.y50{bottom:50%}.y75{bottom:75%}.y100{bottom:100%}\n"
    ".chart svg:not(.swatch){width:100%;height:100%;overflow:visible}\n"
    ".grid{stroke:var(--line);stroke-width:1}.axis{stroke:var(--muted);stroke-width:1.5}\n"

    ".k0{fill:var(--k0)}.k1{fill:var(--k1)}.k2{fill:var(--k2)}.k3{fill:var(--k3)}.k4{fill:var(--k4)}.k5{fill:var(--k5)}\n"
    ".p3{fill:url(#chart-p3)}.p4{fill:url(#chart-p4)}.dot{fill:var(--k3d)}.stripe{fill:var(--k4s)}\n"
    ".chart pattern rect{stroke:none}\n"
    ".partial rect{fill-opacity:.55}.chart rect.outline{fill:none;stroke:var(--muted);stroke-dasharray:4 3;fill-opacity:1}\n"
    // A label wider than its column runs on over the columns after it (the last one's over those
    // before it), never past the chart's edge.
    ".xaxis{display:flex;margin-left:3.8em;font-size:.8em;color:var(--muted);line-height:1.2;overflow:hidden}\n"
    ".xaxis span{flex:1 1 0;min-width:0;white-space:nowrap;overflow:visible}\n"
    ".xaxis span:last-child{display:flex;justify-content:flex-end}.xaxis i{font-style:normal}\n"
    ".totals{color:var(--fg);font-variant-numeric:tabular-nums}\n"
    ".legend span{white-space:nowrap}\n"
    ".swatch{display:inline-block;width:1.1em;height:.9em;margin:0 .3em 0 .2em;vertical-align:-.1em}\n"
    "figure{margin:0}\nfigcaption p{margin:.5em 0}\n"
    ".figures summary{cursor:pointer;color:var(--link)}\n"
    ".spark{display:inline-flex;align-items:flex-end;gap:1px;height:1.1em;vertical-align:middle;"
    "border-bottom:1px solid var(--muted)}\n"
    ".spark i{display:block;width:4px;background:var(--k5)}\n"
    ".tag{font-size:.8em;color:var(--muted);white-space:nowrap}\n"
    ".new{font-size:.75em;font-weight:600;color:var(--bg);background:var(--new);border-radius:.3em;padding:0 .3em}\n"
    "footer{margin-top:2.5em;padding-top:.5em;border-top:1px solid var(--line);color:var(--muted);"
    "font-size:.85em}\n"
    // A phone: tables of many columns become a card per row, each cell under its heading; the
    // inputs likewise; a date label under every other chart column is left out.
    "@media (max-width:40em){body{padding:.5em;font-size:15px}th,td{padding:.25em .3em}"
    "dl{grid-template-columns:1fr;gap:0}dd{margin-bottom:.4em}td.ascii{white-space:normal}"
    ".cards thead,.inputs thead{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%)}"
    ".cards,.cards tbody,.cards tr,.cards td,.cards tbody th,.inputs,.inputs tbody,.inputs tr,.inputs td,"
    ".inputs tbody th{display:block;width:auto}"
    ".cards tr,.inputs tr{border:1px solid var(--line);border-radius:.4em;margin:.5em 0;padding:.3em .5em}"
    ".cards td,.cards tbody th,.inputs td,.inputs tbody th{border:0;padding:.1em 0;text-align:left}"
    ".cards tbody th::before{content:\"#\"}.inputs tbody th{font-weight:600;color:var(--fg)}"
    ".cards td[data-label]::before,.inputs td[data-label]::before{content:attr(data-label) \": \";color:var(--muted)}"
    ".cards td:empty,.cards td.bar{display:none}.inputs .num{white-space:normal}"
    ".wide-only{visibility:hidden}.yaxis{width:2.8em}.xaxis{margin-left:3.1em}.totals.many{display:none}"
    ".graph tbody th{white-space:normal}}\n"
    // A phone's first screen shows every list of what needs attention: each its first rows (three,
    // two on a short screen), a row in two clamped lines, and a link that shows the list whole
    // (the list as :target), which also says how many the list holds of how many.  The other rows
    // stay in the page for screen readers and print, and show when a link in them has the focus.
    // Without :has, the link shows on every list.
    "@media screen and (max-width:40em){#attention{padding:.1em .6em .4em}#attention h2{margin:.3em 0 .1em}"
    ".att h3{font-size:1em;margin:.5em 0 .2em}.att ol{padding-left:1.7em}.att li{margin:0 0 .2em;line-height:1.3}"
    ".att li>a,.att li>.meta{display:block;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}"
    ".att:not(:target) li:nth-child(n+4):not(:focus-within){position:absolute;width:1px;height:1px;overflow:hidden;"
    "clip-path:inset(50%);white-space:nowrap}"
    ".att-all{display:block;margin:.1em 0 .2em}.att:target .att-all,.att:not(:target) .att-all~.note{display:none}"
    ".att ol:not(:has(>li:nth-child(4)))+.att-all{display:none}}\n"
    "@media screen and (max-width:40em) and (max-height:44em){"
    ".att:not(:target) li:nth-child(3):not(:focus-within){position:absolute;width:1px;height:1px;overflow:hidden;"
    "clip-path:inset(50%);white-space:nowrap}"
    ".att:not(:target) ol:has(>li:nth-child(3))+.att-all{display:block}}\n"
    // Print: black on white, borders for what backgrounds drew, URLs wrapping anywhere.
    "@media print{:root{--bg:#fff;--fg:#000;--muted:#333;--line:#999;--head:#fff;--link:#000;--card:#fff}"
    "body{font-size:10pt;max-width:none;padding:0}a{text-decoration:none}"
    ".b{background:none!important;height:0;border-top:.8em solid var(--accent)}"
    ".spark i{background:none;width:0;border-left:4px solid var(--k5)}"
    ".new{color:var(--new);background:none;border:1px solid var(--new)}"
    "thead{display:table-header-group}tr{break-inside:avoid}td,th{overflow-wrap:anywhere}"
    ".clip>summary{max-height:none}.figures,.wide{overflow:visible}#attention{break-inside:auto}}\n";

std::string BaseStyle() {
  std::string S(kBaseStyle);
  S += ".w0{width:0}.h0{height:0}";
  for (int i = 1; i <= 100; i++) {
    S += ".w" + std::to_string(i) + "{width:" + std::to_string(i) + "%}";
    S += ".h" + std::to_string(i) + "{height:" + std::to_string(i) + "%}";
    if (i % 10 == 0) S += '\n';
  }
  return S;
}

bool IsAlnum(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'); }

bool IsHex(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

bool StartsWithNoCase(const std::string& S, const char* Prefix) {
  std::size_t i = 0;
  for (; Prefix[i] != '\0'; i++) {
    if (i >= S.size()) return false;
    char C = S[i];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
    if (C != Prefix[i]) return false;
  }
  return true;
}

// "2024-01-02 03:04:05 UTC" in a <time> element; the plain number when the C library cannot
// place it.
std::string TimeElement(std::int64_t Seconds) {
  const std::time_t T = static_cast<std::time_t>(Seconds);
  std::tm Tm;
  if (static_cast<std::int64_t>(T) != Seconds || gmtime_r(&T, &Tm) == nullptr || Tm.tm_year + 1900 < 0 ||
      Tm.tm_year + 1900 > 9999) {
    return std::to_string(Seconds) + " s after 1970";
  }
  char Date[32];
  char Time[16];
  std::snprintf(Date, sizeof Date, "%04d-%02d-%02d", Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday);
  std::snprintf(Time, sizeof Time, "%02d:%02d:%02d", Tm.tm_hour, Tm.tm_min, Tm.tm_sec);
  return std::string("<time datetime=\"") + Date + "T" + Time + "Z\">" + Date + " " + Time + " UTC</time>";
}

// Milliseconds by integer arithmetic, so that the locale's decimal point plays no part.
std::string RunTime(double Seconds) {
  const long long Ms = std::llround(Seconds * 1000);
  char Text[48];
  std::snprintf(Text, sizeof Text, "%lld.%03lld s", Ms / 1000, Ms % 1000);
  return Text;
}

void Term(std::string& Out, const char* Name, const std::string& Value) {
  Out += "<dt>";
  Out += Name;
  Out += "</dt><dd>";
  Out += Value;
  Out += "</dd>\n";
}

std::string SectionId(int N) { return "s" + std::to_string(N); }

// At most Limit characters of the N bytes at P, escaped, with an ellipsis when cut: the page
// shows a long URL whole only in its section.
std::string Shortened(const std::string& Text, std::size_t Limit) {
  std::size_t End = 0;
  std::size_t Chars = 0;
  while (End < Text.size() && Chars < Limit) {
    End++;
    while (End < Text.size() && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80) End++;
    Chars++;
  }
  std::string Out;
  html::AppendEscaped(Out, Text.data(), End);
  if (End < Text.size()) Out += "\xE2\x80\xA6";
  return Out;
}

const char* const kAttentionTitles[3] = {"New broken links since the last run", "Server errors (5xx) by URL",
                                         "Broken links on pages of this site"};
const char* const kAttentionIds[3] = {"att-new", "att-5xx", "att-site"};
// What a list's rows are, in the link that shows the list whole on a phone.
const char* const kAttentionRows[3] = {"new broken links", "server errors", "on-site broken links"};
// The fewest rows a phone shows of a list (the style sheet's short screen); a longer list gets
// the link.
constexpr std::size_t kPhoneRows = 2;

}  // namespace

class ReportPage::Collector : public AttentionSink {
 public:
  explicit Collector(AttentionList* L) : Lists(L) {}
  void Count(AttentionKind Kind, long long Rows) override {
    AttentionList& L = Lists[static_cast<int>(Kind)];
    L.Given = true;
    L.Rows += Rows;
  }
  void Item(AttentionKind Kind, const AttentionItem& I) override {
    AttentionList::Entry E;
    E.Status = I.Status;
    E.URL.assign(I.URL != nullptr ? I.URL : "", I.URL != nullptr ? I.URLLength : 0);
    E.Host.assign(I.Host != nullptr ? I.Host : "", I.Host != nullptr ? I.HostLength : 0);
    E.HasReferrer = I.Referrer != nullptr;
    if (E.HasReferrer) E.Referrer.assign(I.Referrer, I.ReferrerLength);
    E.NoReferrer = I.NoReferrer;
    E.Hits = I.Hits;
    if (I.Anchor != nullptr) {
      // An id the page can name in an href as it stands.
      for (const char* P = I.Anchor; *P != '\0'; P++) {
        const char C = *P;
        if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_')
          E.Anchor += C;
      }
    }
    Lists[static_cast<int>(Kind)].Entries.push_back(std::move(E));
  }

 private:
  AttentionList* Lists;
};

bool ReportPage::AddAttention(Attention& A, int SectionNumber, VarTable& Params) {
  if (HeadWritten) return false;
  AttentionAsked = true;
  Collector C(Lists);
  const std::string Prefix = SectionId(SectionNumber) + "-";
  A.WriteAttention(C, kAttentionItems, Prefix.c_str(), Params);
  for (AttentionList& L : Lists) {
    std::stable_sort(L.Entries.begin(), L.Entries.end(),
                     [](const AttentionList::Entry& X, const AttentionList::Entry& Y) { return X.Hits > Y.Hits; });
    if (L.Entries.size() > static_cast<std::size_t>(kAttentionItems)) L.Entries.resize(kAttentionItems);
  }
  return true;
}

std::string ReportPage::AttentionBlock() const {
  std::string Out =
      "<section id=\"attention\" aria-labelledby=\"attention-title\">\n"
      "<h2 id=\"attention-title\">What needs attention</h2>\n";
  bool Any = false;
  for (const AttentionList& L : Lists) Any = Any || L.Rows > 0;
  if (!Any) {
    Out += "<p>Nothing needs attention</p>\n";
    if (!Lists[0].Given)
      Out += "<p class=\"note\">With --state, the broken links new since the last run are named here.</p>\n";
    return Out + "</section>\n";
  }
  Out += "<div class=\"att-lists\">\n";
  for (int k = 0; k < 3; k++) {
    const AttentionList& L = Lists[k];
    if (!L.Given) continue;
    const std::string Id = kAttentionIds[k];
    Out += "<section class=\"att\" id=\"" + Id + "-list\" aria-labelledby=\"" + Id + "\">\n<h3 id=\"" + Id + "\">" +
           kAttentionTitles[k] + ": <span class=\"count\">" + html::Grouped(static_cast<unsigned long long>(L.Rows)) +
           "</span></h3>\n";
    if (L.Entries.empty()) {
      Out += "<p>None.</p>\n</section>\n";
      continue;
    }
    Out += "<ol>\n";
    for (const AttentionList::Entry& E : L.Entries) {
      std::string Name = std::to_string(E.Status) + " ";
      if (!E.Host.empty()) Name += Shortened(E.Host, 60) + " ";
      Name += E.URL.empty() ? "(empty request)" : Shortened(E.URL, 120);
      Out += "<li>";
      Out += E.Anchor.empty() ? Name : "<a href=\"#" + E.Anchor + "\">" + Name + "</a>";
      Out += " <span class=\"meta\">" + html::Grouped(static_cast<unsigned long long>(E.Hits)) +
             (E.Hits == 1 ? " hit" : " hits");
      if (E.NoReferrer) {
        Out += ", most with no referrer";
      } else if (E.HasReferrer) {
        Out += ", from " + Shortened(E.Referrer, 100);
      }
      Out += "</span></li>\n";
    }
    Out += "</ol>\n";
    const std::string Shown = std::to_string(L.Entries.size());
    if (L.Entries.size() > kPhoneRows) {
      Out += "<p class=\"att-all\"><a href=\"#" + Id + "-list\">" +
             (L.Rows > static_cast<long long>(L.Entries.size())
                  ? "Show the top " + Shown + " of " + html::Grouped(static_cast<unsigned long long>(L.Rows))
                  : "Show all " + Shown) +
             " " + kAttentionRows[k] + "</a></p>\n";
    }
    if (L.Rows > static_cast<long long>(L.Entries.size())) {
      Out += "<p class=\"note\">The " + Shown + " with most hits of " +
             html::Grouped(static_cast<unsigned long long>(L.Rows)) + ".</p>\n";
    }
    Out += "</section>\n";
  }
  Out += "</div>\n";
  if (!Lists[0].Given)
    Out += "<p class=\"note\">With --state, the broken links new since the last run are named here.</p>\n";
  return Out + "</section>\n";
}

std::string ReportPage::PageTitle(const ReportSummary& Summary) const {
  // What the report is of, so that tabs and bookmarks of several reports differ.
  std::string Subject = Options.Title;
  if (Subject.empty() && !BaseHref.empty()) {
    const std::size_t Start = BaseHref.find("//") + 2;
    Subject = BaseHref.substr(Start, BaseHref.find('/', Start) - Start);
  }
  if (Subject.empty() && !Summary.StateFile.empty())
    Subject = Summary.StateFile.substr(Summary.StateFile.rfind('/') + 1);
  if (Subject.empty() && !Summary.Inputs.empty()) {
    const std::string& Name = Summary.Inputs.front().Name;
    Subject = Name.substr(Name.rfind('/') + 1);
    if (Summary.Inputs.size() > 1) Subject += " and " + std::to_string(Summary.Inputs.size() - 1) + " more";
  }
  std::string T;
  const long long New = Lists[0].Rows;
  if (New > 0)
    T += html::Grouped(static_cast<unsigned long long>(New)) + " new broken " + (New == 1 ? "link" : "links") +
         " \xC2\xB7 ";
  if (!Subject.empty()) T += html::Escape(Subject) + " \xC2\xB7 ";
  T += "logreport";
  if (Summary.HasTimeSpan) {
    const std::string Last = TimeElement(Summary.LastRecordTime);
    const std::size_t Open = Last.find('>');
    if (Open != std::string::npos && Last.size() > Open + 11) T += " " + Last.substr(Open + 1, 10);
  }
  return T;
}

void ReportPage::WriteEmptyTableNote(std::ostream& O, const std::string& Text) {
  const std::string Out = "<p class=\"empty\">" + html::Escape(Text) + "</p>\n";
  O.write(Out.data(), static_cast<std::streamsize>(Out.size()));
}

ReportPage::ReportPage(const ReportOptions& O) : Options(O), StyleSheet(BaseStyle()) {
  if (IsSiteURL(Options.SiteURL)) BaseHref = Options.SiteURL;
}

bool ReportPage::IsSiteURL(const std::string& URL) {
  if (URL.size() > 2048) return false;
  std::size_t i;
  if (StartsWithNoCase(URL, "https://")) {
    i = 8;
  } else if (StartsWithNoCase(URL, "http://")) {
    i = 7;
  } else {
    return false;
  }
  // Host: dot-separated labels of letters, digits and '-', none empty.
  const std::size_t HostStart = i;
  bool LabelEmpty = true;
  for (; i < URL.size() && URL[i] != ':' && URL[i] != '/'; i++) {
    const char C = URL[i];
    if (C == '.') {
      if (LabelEmpty) return false;
      LabelEmpty = true;
    } else if (IsAlnum(C) || C == '-') {
      LabelEmpty = false;
    } else {
      return false;
    }
  }
  if (i == HostStart || LabelEmpty) return false;
  if (i < URL.size() && URL[i] == ':') {
    const std::size_t PortStart = ++i;
    long Port = 0;
    for (; i < URL.size() && URL[i] >= '0' && URL[i] <= '9'; i++) {
      if (i - PortStart >= 5) return false;
      Port = Port * 10 + (URL[i] - '0');
    }
    if (i == PortStart || Port < 1 || Port > 65535) return false;
  }
  // Path: RFC 3986 path characters less ';' ',' and quotes, which CSP source lists and HTML
  // attributes treat specially.
  if (i < URL.size() && URL[i] != '/') return false;
  for (; i < URL.size(); i++) {
    const char C = URL[i];
    if (C == '%') {
      if (i + 2 >= URL.size() || !IsHex(URL[i + 1]) || !IsHex(URL[i + 2])) return false;
      i += 2;
      continue;
    }
    if (IsAlnum(C)) continue;
    switch (C) {
      case '/':
      case '-':
      case '.':
      case '_':
      case '~':
      case '!':
      case '$':
      case '&':
      case '*':
      case '+':
      case '=':
      case ':':
      case '@': continue;
      default: return false;
    }
  }
  return true;
}

bool ReportPage::AddSectionGraph(VarTable& GraphSettings) {
  if (HeadWritten) return false;
  const DataGraph G(GraphSettings);
  StyleSheet += GraphStyle(G, "#" + SectionId(++GraphsAdded));
  return true;
}

std::string ReportPage::GraphStyle(const DataGraph& G, const std::string& Scope) {
  // Every value here is a validated colour or an int, never a setting's raw text.
  const std::string Bar(G.GetBarColor().GetChars());
  const std::string End(G.GetBarEndColor().GetChars());
  const std::string Bg(G.GetBGColor().GetChars());
  const std::string Head(G.GetTableColumnHeadColor().GetChars());
  std::string S;
  S += Scope + " .graph thead th," + Scope + " .graph thead td{background:" + Head + "}";
  S += Scope + " .b{background:" + (End.empty() ? Bar : "linear-gradient(to right," + Bar + "," + End + ")");
  if (G.GetBarStyle() == 1) S += ";border-radius:.45em";
  if (G.GetBarCenter() == 1) S += ";margin:0 auto";
  S += "}";
  S += "@media print{" + Scope + " .b{border-top-color:" + Bar + "}}";
  S += Scope + " td.ascii{color:" + Bar + "}";
  S += Scope + " td.bar{width:min(" + std::to_string(G.GetImageMaxBarLength()) + "px,25vw)}";
  if (!Bg.empty() || G.GetWidth() > 0) {
    S += Scope + " .graph{";
    if (!Bg.empty()) S += "background:" + Bg + ";";
    if (G.GetWidth() > 0) S += "max-width:" + std::to_string(G.GetWidth()) + "px";
    S += "}";
  }
  if (G.GetHeight() > 0) S += Scope + " .graph tbody tr{height:" + std::to_string(G.GetHeight()) + "px}";
  S += "\n";
  return S;
}

std::string ReportPage::Sha256Base64(const std::string& Bytes) {
  sha256_ctx Ctx;
  sha256_init(&Ctx);
  sha256_update(&Ctx, Bytes.size(), reinterpret_cast<const std::uint8_t*>(Bytes.data()));
  std::uint8_t Digest[SHA256_DIGEST_SIZE];
  sha256_digest(&Ctx, SHA256_DIGEST_SIZE, Digest);
  char Text[BASE64_ENCODE_RAW_LENGTH(SHA256_DIGEST_SIZE)];
  base64_encode_raw(Text, SHA256_DIGEST_SIZE, Digest);
  return std::string(Text, sizeof Text);
}

std::string ReportPage::GetContentSecurityPolicy() const {
  return "default-src 'none'; style-src 'sha256-" + Sha256Base64(StyleSheet) + "'; img-src data:; base-uri " +
         (BaseHref.empty() ? std::string("'none'") : BaseHref) + "; form-action 'none'";
}

void ReportPage::WriteHead(std::ostream& O, const ReportSummary& Summary) {
  HeadWritten = true;
  const std::string Title = Options.Title.empty() ? "logreport" : "logreport: " + html::Escape(Options.Title);
  std::string Out;
  Out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  Out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
         html::EscapeForDoubleQuotes(GetContentSecurityPolicy()) + "\">\n";
  Out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  if (!BaseHref.empty()) Out += "<base href=\"" + html::Escape(BaseHref) + "\">\n";
  Out += "<title>" + PageTitle(Summary) + "</title>\n";
  Out += "<style>" + StyleSheet + "</style>\n</head>\n<body>\n";
  Out += "<header>\n<h1>" + Title + "</h1>\n</header>\n<main>\n";
  if (AttentionAsked) Out += AttentionBlock();

  Out += "<section aria-labelledby=\"summary\">\n<h2 id=\"summary\">Summary</h2>\n<dl>\n";
  Term(Out, "Lines read", html::Grouped(Summary.LinesRead));
  Term(Out, "Requests", html::Grouped(Summary.RecordsHandedOver));
  Term(Out, "Malformed lines skipped", html::Grouped(Summary.MalformedLines));
  if (Summary.NotRequests > 0) Term(Out, "Lines that are not requests, skipped", html::Grouped(Summary.NotRequests));
  if (Summary.HasTimeSpan) {
    Term(Out, "Time span", TimeElement(Summary.FirstRecordTime) + " to " + TimeElement(Summary.LastRecordTime));
  }
  if (Summary.RunSeconds >= 0) Term(Out, "Run time", RunTime(Summary.RunSeconds));
  if (!Summary.StateFile.empty()) Term(Out, "State", html::Escape(Summary.StateFile));
  Out += "</dl>\n";
  if (!Summary.StateFile.empty()) {
    Out +=
        "<p>The figures above are this run's; the sections below count the records of every run kept in the "
        "state.</p>\n";
  }
  Out += "<h3>Inputs</h3>\n";
  if (Summary.Inputs.empty()) {
    Out += "<p>No input was read.</p>\n";
  } else {
    // Byte and line counts do not wrap, so on a phone the table may be wider than the screen:
    // it then scrolls on its own instead of widening the page.
    Out +=
        "<div class=\"wide\">\n<table class=\"inputs\">\n<thead><tr><th scope=\"col\">Input</th><th "
        "scope=\"col\">Format</th>"
        "<th scope=\"col\" class=\"num\">Bytes</th><th scope=\"col\" class=\"num\">Lines</th>"
        "<th scope=\"col\">Fate</th></tr></thead>\n<tbody>\n";
    for (const ReportInput& I : Summary.Inputs) {
      Out += "<tr><th scope=\"row\">" + html::Escape(I.Name) + "</th><td data-label=\"Format\">" +
             html::Escape(I.Format) + "</td><td class=\"num\" data-label=\"Bytes\">" + html::Grouped(I.Bytes) +
             "</td><td class=\"num\" data-label=\"Lines\">" + html::Grouped(I.Lines) + "</td><td data-label=\"Fate\">" +
             html::Escape(I.Fate) + "</td></tr>\n";
    }
    Out += "</tbody>\n</table>\n</div>\n";
  }
  Out += "</section>\n";
  O.write(Out.data(), static_cast<std::streamsize>(Out.size()));
}

void ReportPage::BeginSection(std::ostream& O, const std::string& Title, const std::string& Name,
                              const std::string& Filter) {
  EndSection(O);
  const std::string Id = SectionId(++Sections);
  std::string Heading = html::Escape(Title.empty() ? Name : Title);
  if (!Title.empty() && !Name.empty() && Name != Title)
    Heading += " <span class=\"plugin\">" + html::Escape(Name) + "</span>";
  std::string Out = "<section id=\"" + Id + "\" aria-labelledby=\"" + Id + "-title\">\n<h2 id=\"" + Id + "-title\">" +
                    Heading + "</h2>\n";
  if (!Filter.empty())
    Out += "<p class=\"filter\">Counted with the filter <span>" + html::Escape(Filter) + "</span></p>\n";
  O.write(Out.data(), static_cast<std::streamsize>(Out.size()));
  InSection = true;
}

void ReportPage::EndSection(std::ostream& O) {
  if (!InSection) return;
  O << "</section>\n";
  InSection = false;
}

void ReportPage::WriteFoot(std::ostream& O) {
  EndSection(O);
  std::string Out = "</main>\n<footer>\n<p>Written by logreport";
  if (Options.GeneratedAt != 0) Out += " on " + TimeElement(Options.GeneratedAt);
  Out += ".</p>\n</footer>\n</body>\n</html>\n";
  O.write(Out.data(), static_cast<std::streamsize>(Out.size()));
  O.flush();
}

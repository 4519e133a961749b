#include "ReportPage.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "DataGraph.h"
#include "HtmlText.h"

namespace {

// The fixed part of the style sheet.  Long URLs and file names must wrap at a phone's width,
// so table cells may break anywhere; headings, numbers and text bars only between words.
const char kBaseStyle[] =
    "*,*::before,*::after{box-sizing:border-box}\n"
    "html{-webkit-text-size-adjust:100%;text-size-adjust:100%}\n"
    "body{margin:0 auto;max-width:75em;padding:1em;font:16px/1.45 system-ui,-apple-system,"
    "\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,sans-serif;color:#1d2430;background:#fff;"
    "overflow-wrap:break-word}\n"
    "header{border-bottom:2px solid #3b6fb6;margin-bottom:1em}\n"
    "h1{font-size:1.6em;margin:.2em 0 .4em}\n"
    "h2{font-size:1.3em;margin:1.6em 0 .5em}\n"
    "h3{font-size:1.05em;margin:1.2em 0 .4em}\n"
    "h2 .plugin{font-size:.65em;font-weight:normal;color:#5a6473;margin-left:.5em;white-space:nowrap}\n"
    "a{color:#1f5aa6}\n"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.25em 1em;margin:0}\n"
    "dt{font-weight:600}\n"
    "dd{margin:0}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{padding:.3em .5em;text-align:left;vertical-align:top;border-bottom:1px solid #d8dee8}\n"
    "thead th,thead td{background:#e8edf5;vertical-align:bottom}\n"
    ".graph td,.inputs tbody th{overflow-wrap:anywhere}\n"
    ".wide{overflow-x:auto}\n"
    // A long cell shows three lines, or one unwrapped line when very long (so that the browser
    // lays it out in linear time); a click on it shows it whole.
    ".clip>summary{cursor:pointer;max-height:4.35em;overflow:hidden}\n"
    ".clip.line{width:0;min-width:100%}\n"
    ".clip.line>summary{white-space:nowrap;text-overflow:ellipsis}\n"
    ".clip[open]>summary{max-height:none;white-space:normal;font-kerning:none}\n"
    "tbody th{font-weight:normal;color:#5a6473}\n"
    ".num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
    ".graph tbody th{text-align:right;white-space:nowrap}\n"
    "td.bar{width:min(200px,25vw);vertical-align:middle}\n"
    ".b{height:.9em;background:#3b6fb6}\n"
    "td.ascii{font-family:ui-monospace,\"SFMono-Regular\",Menlo,Consolas,monospace;"
    "color:#3b6fb6;vertical-align:middle;white-space:nowrap}\n"
    ".more{font-style:italic;color:#5a6473}\n"
    // Charts that page plug-ins draw with classes only: a row of columns (.chart > span), each
    // stacked from its segments (i, bottom first) with heights h0 to h100 in percent of the
    // column; a small inline row of bars (.spark > i); colours by status class c0 to c5.
    ".chart{display:flex;align-items:stretch;gap:1px;height:9em;min-width:100%;border-bottom:1px solid #8792a2;"
    "margin:.4em 0}\n"
    ".chart>span{flex:0 1 2.5em;min-width:2px;display:flex;flex-direction:column-reverse}\n"
    ".chart i,.spark i{display:block}\n"
    ".spark{display:inline-flex;align-items:flex-end;gap:1px;height:1.1em;vertical-align:middle}\n"
    ".spark i{width:4px;background:#c8352e}\n"
    ".legend i{display:inline-block;width:.8em;height:.8em;margin:0 .3em 0 .6em;vertical-align:-.05em}\n"
    ".c0{background:#8792a2}.c1{background:#7aa7d8}.c2{background:#3a9a5b}.c3{background:#3b6fb6}"
    ".c4{background:#e08a2c}.c5{background:#c8352e}\n"
    ".tag{font-size:.8em;color:#5a6473;white-space:nowrap}\n"
    ".new{font-size:.75em;font-weight:600;color:#fff;background:#c8352e;border-radius:.3em;padding:0 .3em}\n"
    "footer{margin-top:2.5em;padding-top:.5em;border-top:1px solid #d8dee8;color:#5a6473;"
    "font-size:.85em}\n"
    "@media (max-width:40em){body{padding:.5em;font-size:15px}th,td{padding:.25em .3em}"
    "dl{grid-template-columns:1fr;gap:0}dd{margin-bottom:.4em}td.ascii{white-space:normal}}\n";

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

}  // namespace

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
      case '@':
        continue;
      default:
        return false;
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
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Length, EVP_sha256(), nullptr) != 1) return std::string();
  unsigned char Text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int N = EVP_EncodeBlock(Text, Digest, static_cast<int>(Length));
  return std::string(reinterpret_cast<const char*>(Text), static_cast<std::size_t>(N));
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
  Out += "<title>" + Title + "</title>\n";
  Out += "<style>" + StyleSheet + "</style>\n</head>\n<body>\n";
  Out += "<header>\n<h1>" + Title + "</h1>\n</header>\n<main>\n";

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
    Out += "<p>The figures above are this run's; the sections below count the records of every run kept in the "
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
      Out += "<tr><th scope=\"row\">" + html::Escape(I.Name) + "</th><td>" + html::Escape(I.Format) +
             "</td><td class=\"num\">" + html::Grouped(I.Bytes) + "</td><td class=\"num\">" + html::Grouped(I.Lines) +
             "</td><td>" + html::Escape(I.Fate) + "</td></tr>\n";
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
  if (!Title.empty() && !Name.empty() && Name != Title) Heading += " <span class=\"plugin\">" + html::Escape(Name) + "</span>";
  std::string Out = "<section id=\"" + Id + "\" aria-labelledby=\"" + Id + "-title\">\n<h2 id=\"" + Id +
                    "-title\">" + Heading + "</h2>\n";
  if (!Filter.empty()) Out += "<p class=\"filter\">Counted with the filter <span>" + html::Escape(Filter) + "</span></p>\n";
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

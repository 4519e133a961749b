#ifndef LOGREPORT_REPORTPAGE_H
#define LOGREPORT_REPORTPAGE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Attention.h"
#include "VarTable.h"

class DataGraph;

// One input of the run as the summary lists it.  Every text is shown escaped.
struct ReportInput {
  std::string Name;    // as given; "-" for standard input
  std::string Format;  // e.g. "combined, gzip"
  std::uint64_t Bytes = 0;
  std::uint64_t Lines = 0;
  std::string Fate;  // what the program made of it, e.g. "counted" or "already counted before"
};

// What the run did, for the summary at the top of the page.
struct ReportSummary {
  std::vector<ReportInput> Inputs;
  std::uint64_t LinesRead = 0;
  std::uint64_t RecordsHandedOver = 0;  // records handed to the plug-ins
  std::uint64_t MalformedLines = 0;     // lines skipped because they did not parse
  std::uint64_t NotRequests = 0;        // lines of the format skipped because they record no request
  bool HasTimeSpan = false;             // false: no record had a time
  std::int64_t FirstRecordTime = 0;     // Unix seconds, shown in UTC
  std::int64_t LastRecordTime = 0;
  double RunSeconds = -1;  // below 0: not shown
  // The state file the counts accumulate in, shown as it was given; empty without one.  The
  // figures above are then this run's, while the sections count every run's records.
  std::string StateFile;
};

struct ReportOptions {
  std::string Title;             // shown after "logreport"; may be empty
  std::string SiteURL;           // --site: base of the report's relative links; ignored unless IsSiteURL
  std::int64_t GeneratedAt = 0;  // Unix seconds for the footer; 0: no date shown
};

// Writes the report document around the plug-ins' sections: one self-contained HTML5 file
// with a single <style> block, no script, and a Content-Security-Policy that allows that
// style block by its SHA-256 hash and nothing else but data: images.  A caller writes
//   ReportPage Page(Options);
//   Page.AddSectionGraph(Settings);  // optional, per section, before WriteHead
//   Page.WriteHead(out, Summary);
//   for each plug-in: Page.BeginSection(out, Title); plugin->OutputHTML(out, Settings);
//                     Page.EndSection(out);
//   Page.WriteFoot(out);
// The style sheet draws what DataGraph::WriteHTML writes (classes graph, num, bar, b, w0 to
// w100, ascii, more), so the tables need no style of their own.  Not thread-safe.
class ReportPage {
 public:
  explicit ReportPage(const ReportOptions& Options);

  // True for an absolute http or https URL without user, query or fragment whose host is a
  // name or IPv4 address, port and path optional: a URL that is safe as <base href> and that
  // a CSP base-uri source expression can name exactly.
  static bool IsSiteURL(const std::string& URL);

  // Gives the next section not yet given one (the n-th call: the n-th BeginSection) the
  // sizes and colours of a DataGraph made from GraphSettings, as rules of the page's style
  // sheet; a section without one gets the defaults.  Returns false, and does nothing, once
  // WriteHead has run, since the style sheet and its hash are written then.
  bool AddSectionGraph(VarTable& GraphSettings);

  // Asks A, the Attention of the plug-in whose section will be the SectionNumber-th (from 1),
  // for its lists, for the block at the top of the page (#attention).  Before WriteHead; false,
  // doing nothing, after it.
  bool AddAttention(Attention& A, int SectionNumber, VarTable& Params);

  // Writes everything up to and including the summary: the attention block first when a
  // plug-in gave lists.  Call once, first.
  void WriteHead(std::ostream& O, const ReportSummary& Summary);
  // Opens a <section> with Title as its <h2>, followed by the plug-in's Name in a <span
  // class="plugin"> when Name is given and differs from Title; closes an open one first.  An
  // empty Title heads the section with Name alone.  A Filter the section counted with is said
  // under the heading, in a <p class="filter">.
  void BeginSection(std::ostream& O, const std::string& Title, const std::string& Name = std::string(),
                    const std::string& Filter = std::string());
  // Closes the open section, if any.
  void EndSection(std::ostream& O);
  // A sentence in the open section saying why its table has no row.
  void WriteEmptyTableNote(std::ostream& O, const std::string& Text);
  // Closes an open section and ends the document.
  void WriteFoot(std::ostream& O);

  // The exact text between <style> and </style>; final once WriteHead has run.
  const std::string& GetStyleSheet() const { return StyleSheet; }
  // The policy that WriteHead writes (unescaped).
  std::string GetContentSecurityPolicy() const;
  // The validated --site URL, unescaped; empty when none was given or it was not usable.
  const std::string& GetBaseHref() const { return BaseHref; }

  // Style rules, each selector prefixed with Scope (a selector such as "#s1"), that give the
  // tables inside it G's colours and sizes.
  static std::string GraphStyle(const DataGraph& G, const std::string& Scope);
  // SHA-256 of Bytes in standard base64 with padding, as a CSP hash source wants it.
  static std::string Sha256Base64(const std::string& Bytes);
  // How many items each attention list shows.
  static constexpr int kAttentionItems = 20;

 private:
  // The lists of one kind, from every plug-in that gave one.
  struct AttentionList {
    bool Given = false;
    long long Rows = 0;
    struct Entry {
      int Status;
      std::string URL, Host, Referrer, Anchor;
      bool HasReferrer, NoReferrer;
      long long Hits;
    };
    std::vector<Entry> Entries;
  };
  class Collector;
  std::string AttentionBlock() const;
  std::string PageTitle(const ReportSummary& Summary) const;

  AttentionList Lists[3];  // by AttentionKind
  bool AttentionAsked = false;
  ReportOptions Options;
  std::string BaseHref;
  std::string StyleSheet;
  int GraphsAdded = 0;
  int Sections = 0;  // sections begun so far
  bool InSection = false;
  bool HeadWritten = false;
};

#endif  // LOGREPORT_REPORTPAGE_H

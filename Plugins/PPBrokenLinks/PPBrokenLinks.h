#ifndef LOGREPORT_PLUGINS_PPBROKENLINKS_H
#define LOGREPORT_PLUGINS_PPBROKENLINKS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ExportRows.h"
#include "PagePlugin.h"
#include "PartitionCount.h"
#include "Plugin.h"
#include "QDString.h"
#include "RecordFields.h"
#include "SectionTitle.h"
#include "StateMerge.h"
#include "Table.h"

class AccessFormatPlugin;
class Serialize;
class VTExp;

// The "BrokenLinks" page plug-in: one row per status (400 and above by default) and URL, with
// the virtual host when the logs hold several, its hits, when it was first and last seen, where
// the requests came from and a daily trend; with a state, rows first seen in this run are
// marked.  Counts are exact; memory per URL is bounded by counting at most a set number of
// distinct referrers per URL, the rest together as "other referrers".  The referrers kept are
// the ones with the lowest stable hash, so the same ones are kept whatever the order in which
// nights and servers are added up.  Called on the host's thread only, but for partitions
// (PartitionCount), each used by one thread at a time; its rows are sums and its order total,
// so the order of stretches does not matter.
class PPBrokenLinks : public PluginTemplate<PagePlugin, PPBrokenLinks>,
                      public ExportRows,
                      public StateMerge,
                      public RecordFields,
                      public SectionTitle,
                      public PartitionCount {
 public:
  struct Referrer {
    std::uint64_t Hash;  // report::StableHash of Text
    std::string Text;
    std::int64_t Hits;
  };
  // What is known of one status, virtual host and URL.
  struct Link {
    std::int64_t Hits = 0;
    std::int64_t First = INT64_MAX;  // seconds since 1970 UTC; First > Last: no time seen
    std::int64_t Last = INT64_MIN;
    std::int64_t NoReferrer = 0;  // hits without a referrer
    std::int64_t Other = 0;       // hits of referrers past the limit
    std::vector<Referrer> Referrers;  // by (Hash, Text), at most the limit
    std::vector<std::pair<std::int64_t, std::int64_t> > Days;  // (day, hits), by day, the last kDays
    bool New = false;  // first seen in this run (not in the loaded state)
  };

  static constexpr int kDays = 14;  // days of the trend kept per row

  explicit PPBrokenLinks(int& CE);
  ~PPBrokenLinks() override;

  static char* GetPluginName();
  static unsigned int GetCurrentVersion() { return 1; }
  static int GetPriority() { return 10; }

  // Reads BrokenLinksStatus (lowest status counted, default 400), BrokenLinksReferrerLimit
  // (distinct referrers counted per row, default 50), BrokenLinksReferrers (shown per row,
  // default 3), and the host's StateFile (rows are marked new only with a state).
  void LoadSettings(Table<CSString, VTExp*>* Params) override;
  void LoadState(Serialize& I) override;
  void SaveState(Serialize& O) override;
  void ResetState() override;
  void ProcessAccess(AccessFormatPlugin& A) override;
  void OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) override;
  void GetFullName(Table<CSString, VTExp*>& Params, String& fullName, int updateFreq) override;
  void* GetExtension(const char* Id) override;

  bool AddSavedState(Serialize& Record) override;
  PagePlugin* MakePartition() override;
  void BeginStretch(std::uint64_t) override {}
  void AddPartitions(PagePlugin* const* Parts, std::size_t N) override;
  const ExportField* GetExportFields(int* Count) override;
  void WriteExportRows(ExportRowSink& Out, Table<CSString, VTExp*>& Params) override;
  unsigned GetRecordFields() const override;
  const char* GetSectionTitle() const override { return "Broken links and where they come from"; }

  // Row key: status (3 digits), tab, virtual host (may be empty), tab, URL.
  const std::unordered_map<std::string, Link>& GetLinks() const { return Links; }
  int GetReferrerLimit() const { return ReferrerLimit; }

 private:
  typedef std::unordered_map<std::string, Link> LinkMap;
  static bool Read(Serialize& I, LinkMap* Out);
  void Add(const std::string& Key, const Link& L, bool FromState);
  void AddReferrer(Link& L, std::uint64_t Hash, const std::string& Text, std::int64_t Hits);
  static void AddDay(Link& L, std::int64_t Day, std::int64_t Hits);
  // The rows, most hits first, then by key.
  // Only the first Top are in that order when there are more; the rest follow in no order.
  std::vector<const std::pair<const std::string, Link>*> Ranked(std::size_t Top = SIZE_MAX) const;

  LinkMap Links;
  int MinStatus = 400;
  int ReferrerLimit = 50;
  int ReferrersShown = 3;
  bool HasState = false;
  String RecordHost, RecordReferrer;  // reused for each record
  std::string KeyText, ReferrerText;   // likewise
};

#endif  // LOGREPORT_PLUGINS_PPBROKENLINKS_H

#ifndef LOGREPORT_PLUGINS_PPBROKENLINKS_H
#define LOGREPORT_PLUGINS_PPBROKENLINKS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AccessBatch.h"
#include "Attention.h"
#include "ExportRows.h"
#include "LinkTable.h"
#include "PagePlugin.h"
#include "PartitionCount.h"
#include "Plugin.h"
#include "QDString.h"
#include "RecordFields.h"
#include "SectionTitle.h"
#include "StateKept.h"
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
// so the order of stretches does not matter.  Its rows are kept lean (brokenlinks::LinkTable),
// its batched feed fetches the rows of a block ahead, and a record from a state is decoded only
// when the run needs its rows (a run that counts nothing new writes it back as it was and
// reports from its first rows).
class PPBrokenLinks : public PluginTemplate<PagePlugin, PPBrokenLinks>,
                      public ExportRows,
                      public StateMerge,
                      public StateKept,
                      public RecordFields,
                      public SectionTitle,
                      public PartitionCount,
                      public AccessBatchFeed,
                      public Attention {
 public:
  struct Referrer {
    std::uint64_t Hash;  // report::StableHash of Text
    std::string Text;
    std::int64_t Hits;
  };
  // What is known of one status, virtual host and URL, as a whole (rows are kept leaner).
  struct Link {
    std::int64_t Hits = 0;
    std::int64_t First = INT64_MAX;  // seconds since 1970 UTC; First > Last: no time seen
    std::int64_t Last = INT64_MIN;
    std::int64_t NoReferrer = 0;                               // hits without a referrer
    std::int64_t Other = 0;                                    // hits of referrers past the limit
    std::vector<Referrer> Referrers;                           // by (Hash, Text), at most the limit
    std::vector<std::pair<std::int64_t, std::int64_t> > Days;  // (day, hits), by day, the last kDays
    bool New = false;                                          // first seen in this run (not in the loaded state)
  };

  static constexpr int kDays = brokenlinks::kDays;  // days of the trend kept per row

  explicit PPBrokenLinks(int& CE);
  ~PPBrokenLinks() override;

  static char* GetPluginName();
  // Version 2 records referrer texts once and numbers as varints, rows in the report's order;
  // a record of version 1 is still read.
  static unsigned int GetCurrentVersion() { return 2; }
  static int GetPriority() { return 10; }

  // Reads BrokenLinksStatus (lowest status counted, default 400), BrokenLinksReferrerLimit
  // (distinct referrers counted per row, default 50), BrokenLinksReferrers (shown per row,
  // default 3), and the host's StateFile (rows are marked new only with a state).
  void LoadSettings(Table<CSString, VTExp*>* Params) override;
  void LoadState(Serialize& I) override;
  void SaveState(Serialize& O) override;
  void ResetState() override;
  void ProcessAccess(AccessFormatPlugin& A) override;
  // The same as ProcessAccess for each record in order, the rows of a few records fetched
  // before they are counted.
  void ProcessAccesses(const AccessView* Records, std::size_t N) override;
  void OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) override;
  void GetFullName(Table<CSString, VTExp*>& Params, String& fullName, int updateFreq) override;
  void* GetExtension(const char* Id) override;

  bool AddSavedState(Serialize& Record) override;
  // True while the loaded record, written back as it was read, is the whole record read.
  bool IsRecordAsLoaded() const override { return (Saved.Pending || Saved.Intact) && Saved.Whole; }
  PagePlugin* MakePartition() override;
  void BeginStretch(std::uint64_t) override {}
  void AddPartitions(PagePlugin* const* Parts, std::size_t N) override;
  const ExportField* GetExportFields(int* Count) override;
  void WriteExportRows(ExportRowSink& Out, Table<CSString, VTExp*>& Params) override;
  unsigned GetRecordFields() const override;
  const char* GetSectionTitle() const override { return "Broken links and where they come from"; }
  // The new rows (with a state), the 5xx rows and the rows with an on-site referrer; the rows
  // it names that lie past MaxListLength are then shown in a table of their own.
  void WriteAttention(AttentionSink& Out, int Limit, const char* IdPrefix, Table<CSString, VTExp*>& Params) override;

  // Every row by its key (status (3 digits), tab, virtual host (may be empty), tab, URL), made
  // on request.
  std::unordered_map<std::string, Link> GetLinks();
  int GetReferrerLimit() const { return ReferrerLimit; }
  // One row as a whole (of this plug-in's rows, or of table Rows).
  Link ViewOf(const brokenlinks::Row& R) const;
  static Link ViewOf(const brokenlinks::Row& R, const brokenlinks::LinkTable& Rows);

 private:
  typedef std::unordered_map<std::string, Link> LinkMap;
  // A record of version 1, after its version word.
  static bool Read(Serialize& I, LinkMap* Out);
  void Add(const std::string& Key, const Link& L, bool FromState);
  // What the check of a loaded record finds for the attention block, so that the block need not
  // read the record through again: the places of the rows of a 5xx status and of those with a
  // referrer on the site (Site: as the settings gave it when the record was loaded), and whether
  // the rows stand in the report's order, each once, with no more referrers than counting keeps.
  struct RecordSurvey {
    bool Done = false;
    bool Usable = true;
    std::string Site;
    // The places of the first kPlaces rows of each kind, and the number of rows of each.
    static constexpr std::size_t kPlaces = 64;
    std::vector<std::size_t> ServerErrors, LinkedFromSite;
    std::size_t ServerErrorRows = 0, LinkedFromSiteRows = 0;
    // Reads a record of version 2 after its version word, refusing (false) what ReadLean would
    // not read whole, and surveys it (Limit: the referrers counting keeps per row).
    bool Check(Serialize& I, int Limit);
    // The first Top of each kind into Chosen[1] and Chosen[2], the numbers of each into Total;
    // false, giving nothing, when more than the places kept are asked for.
    bool Take(std::size_t Top, long long* Total, std::vector<std::size_t>* Chosen) const;
  };
  // A record of version 2 after its version word, into Into: at most Limit rows, the first ones,
  // and the rows at the places Also gives (ascending).  False when it does not read whole.
  bool ReadLean(Serialize& I, brokenlinks::LinkTable* Into, std::size_t Limit = SIZE_MAX,
                const std::vector<std::size_t>* Also = nullptr) const;
  // The rows the attention block names (at most Top of each kind, in Of, with the number of rows
  // of each kind in Total and the rank of each), from the rows (ChooseFromRows), or from the
  // loaded record not decoded yet (ChooseFromRecord, which reads the rows named into Picked and is
  // false, having named none, when the record's rows do not stand in the report's order or hold
  // more referrers than counting keeps).  Both add the rows named to Named.
  void ChooseFromRows(std::size_t Top, const std::string& Site, std::vector<const brokenlinks::Row*>* Of,
                      long long* Total, std::unordered_map<const brokenlinks::Row*, long long>* RankOf);
  bool ChooseFromRecord(std::size_t Top, const std::string& Site, brokenlinks::LinkTable* Picked,
                        std::vector<const brokenlinks::Row*>* Of, long long* Total,
                        std::unordered_map<const brokenlinks::Row*, long long>* RankOf);
  // The loaded record's rows, when they are still kept undecoded (its bytes are kept too, to be
  // saved as they were while nothing changes the rows).
  void Decode();
  // Decode, before the rows change: the record's bytes no longer speak for them.
  void Change();
  // Counts one record of Status (at least MinStatus) whose key is Key (of hash Hash).
  void Count(const char* Key, std::size_t Length, std::uint64_t Hash, AccessFormatPlugin& A);
  // The rows, most hits first, then by key.
  // Only the first Top are in that order when there are more; the rest follow in no order.
  std::vector<const brokenlinks::Row*> Ranked(std::size_t Top = SIZE_MAX) const;

  brokenlinks::LinkTable Rows;
  // The rank (from 1) of each row the attention block named, by its key: rows the page must show.
  std::vector<std::pair<long long, std::string> > Named;
  std::string AnchorPrefix;  // empty: the rows get no ids
  // A loaded record of the current version, not decoded yet (Pending) or decoded into rows that
  // nothing changed since (Intact), and what its header says.
  struct SavedRecord {
    bool Pending = false;
    bool Intact = false;
    bool Whole = false;      // Bytes are all of the record read after its version word
    std::string_view Bytes;  // the record after its version word: lent by the host, or in Own
    std::string Own;
    std::size_t Rows = 0;
    bool Hosts = false;  // rows of more than one virtual host
    std::int64_t LatestDay = INT64_MIN;
    RecordSurvey Survey;
  } Saved;
  // What the section's heading needs of every row (the rows of more than one virtual host, the
  // latest day), when the attention block's walk over the rows found it (Known) and nothing
  // changed the rows since.
  struct RowSummary {
    bool Known = false;
    bool Hosts = false;
    std::int64_t LatestDay = INT64_MIN;
  } Summary;
  // What Summarize gives of the rows, from Summary when it is known.
  void Summarized(bool* Hosts, std::int64_t* LatestDay) const;
  std::string SiteHost;  // of the Site setting, as loaded
  int MinStatus = 400;
  int ReferrerLimit = 50;
  int ReferrersShown = 3;
  bool HasState = false;
  String RecordHost, RecordReferrer;  // reused for each record
  std::string KeyText, ReferrerText;  // likewise
  std::string Keys;                   // the keys of a block of records
  // A partition's heavy parts of rows added into another instance's rows, kept to be freed with
  // the partition: the host deletes it once the report no longer waits for the adding-up.
  std::vector<std::unique_ptr<brokenlinks::Heavy> > Spent;
};

#endif  // LOGREPORT_PLUGINS_PPBROKENLINKS_H

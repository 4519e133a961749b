#ifndef LOGREPORT_PLUGINS_PPSTATUS_H
#define LOGREPORT_PLUGINS_PPSTATUS_H

#include <array>
#include <cstdint>
#include <map>
#include <ostream>

#include "AccessBatch.h"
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

// The "StatusOverview" page plug-in: requests per status code and per class with their
// shares and the error rate, and the requests per day (per hour over a span of less than three
// days) by class as a chart.  First on the page.  Counts are exact and add across runs and
// servers.  Called on the host's thread only, but for partitions (PartitionCount), each of
// which is used by one thread at a time: the counts are sums, so stretch order does not matter.
class PPStatus : public PluginTemplate<PagePlugin, PPStatus>,
                 public ExportRows,
                 public StateMerge,
                 public RecordFields,
                 public SectionTitle,
                 public AccessBatchFeed,
                 public PartitionCount {
 public:
  // Per class: [0] no status or one outside 100-599, [1] to [5] 1xx to 5xx.
  typedef std::array<std::int64_t, 6> ClassCounts;

  explicit PPStatus(int& CE);
  ~PPStatus() override;

  static char* GetPluginName();
  static unsigned int GetCurrentVersion() { return 1; }
  static int GetPriority() { return 20; }

  void LoadState(Serialize& I) override;
  void SaveState(Serialize& O) override;
  void ResetState() override;
  void ProcessAccess(AccessFormatPlugin& A) override;
  // The same as ProcessAccess for each record in order, the day's and the hour's counts of the
  // record before kept at hand: the records of a block mostly share them.
  void ProcessAccesses(const AccessView* Records, std::size_t N) override;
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
  const char* GetSectionTitle() const override { return "Requests by status"; }

  // The class index of a status (see ClassCounts).
  static int ClassOf(int Status) { return Status >= 100 && Status < 600 ? Status / 100 : 0; }

  std::int64_t GetRequests() const;
  std::int64_t GetStatusCount(int Status) const {
    return Status >= 0 && Status < 1000 ? Codes[static_cast<std::size_t>(Status)] : 0;
  }
  const std::map<std::int64_t, ClassCounts>& GetDays() const { return Days; }
  const std::map<std::int64_t, ClassCounts>& GetHours() const { return Hours; }

 private:
  // Counts as a record: what SaveState writes after the version word.
  struct Counts {
    std::array<std::int64_t, 1000> Codes{};
    std::int64_t Untimed = 0;
    std::map<std::int64_t, ClassCounts> Days;
    std::map<std::int64_t, ClassCounts> Hours;
  };
  static bool Read(Serialize& I, Counts* C);
  void Add(const Counts& C);
  void TrimHours();
  // The chart of the days, or of the hours kept, one of which must hold a count.
  void WriteChart(std::ostream& O, bool PerHour) const;
  // The counts of the day and of the hour last counted into, with their keys; null when none.
  struct Recent {
    std::int64_t Day = 0, Hour = 0;
    ClassCounts* DayCounts = nullptr;
    ClassCounts* HourCounts = nullptr;
  };
  // Counts one request of Status at T (seconds since 1970 UTC) into the day and the hour, and
  // keeps R up to date; R's pointers must be to nodes of Days and Hours as they are.
  void CountTimed(int Status, std::int64_t T, Recent* R);

  std::array<std::int64_t, 1000> Codes{};    // requests per status; 0: none logged
  std::int64_t Untimed = 0;                  // requests without a time, not in the chart
  std::map<std::int64_t, ClassCounts> Days;  // day since 1970 -> requests per class
  // Hour since 1970 -> requests per class, for the 72 hours up to the latest only: enough for a
  // chart of a span under three days, whatever the order in which runs and servers add up.
  std::map<std::int64_t, ClassCounts> Hours;
};

#endif  // LOGREPORT_PLUGINS_PPSTATUS_H

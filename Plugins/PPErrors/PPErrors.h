#ifndef LOGREPORT_PLUGINS_PPERRORS_H
#define LOGREPORT_PLUGINS_PPERRORS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "AccessBatch.h"
#include "ExportRows.h"
#include "PagePlugin.h"
#include "PartitionCount.h"
#include "Plugin.h"
#include "QDString.h"
#include "StateKept.h"
#include "StateMerge.h"
#include "Table.h"

class AccessFormatPlugin;
class Serialize;
class VTExp;

// The "PageErrors" page plug-in: counts every access whose status is above 200 under the key
// status, tab, URL, and reports them most hits first.  Each instance owns its count table.
// Called on the host's thread only; takes no locks.  It offers its counts as typed export rows
// (status, url, hits), and the host's batched feed: the counts, their table order and the
// report are the same whether the records come one by one or in blocks.  It adds saved
// states of other servers to its counts for `logreport merge`.  It counts in partitions
// (PartitionCount), each used by one thread at a time: a partition remembers in which stretch
// each of its keys came first, so that adding the partitions up puts every key into the table
// in the order one instance fed the whole log would have, and the table (its order, so the
// report's and the state's) is the same.
class PPErrors : public PluginTemplate<PagePlugin, PPErrors>,
                 public ExportRows,
                 public AccessBatchFeed,
                 public StateMerge,
                 public StateKept,
                 public PartitionCount {
 public:
  // Always sets CE to 0.
  explicit PPErrors(int& CE);
  ~PPErrors() override;

  static char* GetPluginName();
  static unsigned int GetCurrentVersion() { return 100; }

  // Reads a record written by SaveState.  A record of another version leaves the counts
  // empty and says so on standard output.
  void LoadState(Serialize& I) override;
  // The version word, then the count table.
  void SaveState(Serialize& O) override;
  // Empty counts with the default 0; the table keeps its number of buckets.
  void ResetState() override;
  // Counts A when its status is above 200.  A count stops at the largest int.
  void ProcessAccess(AccessFormatPlugin& A) override;
  // The same as ProcessAccess for each record in order.  Works out the keys and bucket
  // indices of a few records at a time and fetches their buckets, first nodes and stored keys
  // before it counts them, so that the cache misses of those records overlap.
  void ProcessAccesses(const AccessView* Records, std::size_t N) override;
  // Writes the counted pages, most hits first, through the host's table writer.  The counts
  // are left as they were.
  void OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) override;
  // The update frequency, the name and the filter text ("Filter" setting, else the default
  // filter's), joined.
  void GetFullName(Table<CSString, VTExp*>& Params, String& fullName, int updateFreq) override;

  // ExportRows for kExportRowsId, the batched feed for kAccessBatchId, StateMerge for
  // kStateMergeId; null for any other Id.
  void* GetExtension(const char* Id) override;
  // True while the record kept from LoadState is what SaveState writes, byte for byte.
  bool IsRecordAsLoaded() const override { return Kept.Pending && Kept.AsRead; }
  // Adds each count of a record that SaveState wrote to the count of its key; a sum stops at
  // the largest int, as counting does.  Refuses, changing nothing, a record of another
  // version, one the stream cannot yield whole, one with a count below 1 or bytes after it.
  bool AddSavedState(Serialize& Record) override;
  // An instance that counts a share of the stretches (keeping the order in which its keys came).
  PagePlugin* MakePartition() override;
  void BeginStretch(std::uint64_t Number) override;
  // Moves every key of the partitions into the count table in the order they first came over all
  // stretches (keys already counted get the partitions' hits added); the partitions are left
  // empty.
  void AddPartitions(PagePlugin* const* Parts, std::size_t N) override;
  // status (Int), url (Text), hits (Int).
  const ExportField* GetExportFields(int* Count) override;
  // One row per counted pair, in the report's order: most hits first, equal hits in the
  // order the report gives them.  Holds one pointer per pair besides the counts.
  void WriteExportRows(ExportRowSink& Out, Table<CSString, VTExp*>& Params) override;

  const Table<String, int>& GetCounts() const {
    Unpack();
    return CountTable;
  }

  // Text as HTML character data or a quoted attribute value: & < > " ' as references.
  static String EscapeHTML(const String& Text);
  // A URL for an href: escaped, and with "./" in front when it starts with a scheme other
  // than http: or https:, or with two slashes or backslashes ("//host/x", "/\host"), so that
  // it can only be a link on the site.
  static String SafeHref(const String& URL);

  // A counted pair in the report's order.
  struct Ranked {
    const char* Key;  // the characters of the key in the count table
    int Length;
    int Hits;
  };
  // Every counted pair, most hits first, equal hits in the reverse of the table's order; with
  // Top, only the first Top of them.  Valid until the counts next change.
  std::vector<Ranked> Rank(std::size_t Top = SIZE_MAX) const;
  // The first Top (below Walk's size) of the pairs of Walk, in the table's walk, as Rank orders them.
  static std::vector<Ranked> RankFirst(const std::vector<Ranked>& Walk, std::size_t Top);
  // The number of counted pairs.
  std::size_t CountPairs() const {
    return Kept.Pending ? Kept.Pairs.size() : static_cast<std::size_t>(CountTable.GetNumElements());
  }

 private:
  // Adds a hit to the key of Length bytes at Key, whose String::Hash64 is Hash.
  void Count(const char* Key, int Length, unsigned long long Hash);

  // A record that LoadState kept as its bytes instead of reading it into the count table: a run
  // that counts nothing into it ranks and saves it from them.  Taken only when the table read from
  // it would walk its pairs in the order they stand (a record the table wrote) and no key stands
  // twice; Pairs point into Bytes, the record's pairs.  Unpack reads it into the table, which is
  // empty until then, as the table reader would have.
  struct KeptRecord {
    bool Pending = false;
    bool AsRead = false;     // the record read ended with the pairs and had the default SaveState writes
    std::string_view Bytes;  // lent by the host, or in Own
    std::string Own;
    std::vector<Ranked> Pairs;
  };
  bool KeepRecord(Serialize& I);
  void Unpack() const;

  mutable Table<String, int> CountTable;  // status, tab, URL -> hits
  mutable KeptRecord Kept;
  std::string Keys;  // the text of the keys being counted, reused from call to call

  // A partition counts into a table of its own, lighter than the count table: its keys in the
  // order they first came (each with its hits), an open index of 8-byte slots over them (0, or
  // the low 32 bits of the key's hash over the entry's number + 1), and where each stretch's
  // keys begin; so its keys go into the count table in their order without being looked up.
  struct Entry {
    String Key;
    unsigned long long Hash;
    int Hits;
  };
  void CountInPartition(const char* Key, int Length, unsigned long long Hash);
  std::size_t SlotOf(unsigned long long Hash) const {
    return static_cast<std::size_t>((static_cast<std::uint32_t>(Hash) * 2654435769u) >> SlotShift) & (Slots.size() - 1);
  }
  // One stretch of a partition, for adding up: its number and its entries [Begin, End).
  struct PartStretch {
    std::uint64_t Number;
    PPErrors* Part;
    std::size_t Begin, End;
  };
  // Over the stretches All in their order: the first entry of each key gets the hits of all the
  // key's entries (a sum stops at the largest int), every other entry 0 hits and an empty key.
  // Keys are shared out among threads by their hash when there are many entries.
  static void SumIntoFirstEntries(const std::vector<PartStretch>& All);
  // Into an empty count table, the first entries of All (those with hits) as adding them one by
  // one in their order would leave it: the growth of the table is played over their hashes
  // alone, then the table is made at its last size with each bucket's keys in their last order.
  void AddToEmptyTable(const std::vector<PartStretch>& All);
  bool IsPartition = false;
  std::deque<Entry> Entries;
  std::size_t Taken = 0;  // entries already added up (and dropped from the front)
  std::vector<std::uint64_t> Slots;
  unsigned SlotShift = 0;
  std::vector<std::pair<std::uint64_t, std::size_t> > Stretches;  // (number, first entry)
};

#endif  // LOGREPORT_PLUGINS_PPERRORS_H

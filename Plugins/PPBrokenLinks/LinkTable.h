#ifndef LOGREPORT_PLUGINS_PPBROKENLINKS_LINKTABLE_H
#define LOGREPORT_PLUGINS_PPBROKENLINKS_LINKTABLE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// BrokenLinks' rows, kept lean: most broken links are seen once, so a row holds its one day and
// its one referrer in place and gets vectors only on a second day or referrer; keys live in
// blocks of text, rows in blocks of rows, referrer texts once per table; the index is an open
// table of 8-byte slots whose addresses are known from the key's hash, so that a batch of
// records can fetch its slots and rows before it counts them.  One thread at a time.
namespace brokenlinks {

constexpr std::int32_t kNoDay = INT32_MIN;
constexpr std::uint32_t kNoReferrer = UINT32_MAX;
constexpr int kDays = 14;  // days of the trend kept per row

// A referrer of a row: its text in the table's pool, and its hits.
struct Ref {
  std::uint32_t Text;
  std::int64_t Hits;
};

// What a row holds once it has seen a second day or a second referrer.
struct Heavy {
  std::int64_t Other = 0;                                    // hits of referrers past the limit
  std::vector<Ref> Referrers;                                // by (stable hash, text), at most the limit
  std::vector<std::pair<std::int64_t, std::int64_t> > Days;  // (day, hits), by day, the last kDays
};

struct Row {
  const char* Key = nullptr;  // status, tab, virtual host, tab, URL; in the table's text blocks
  std::uint32_t KeyLength = 0;
  std::int32_t Day = kNoDay;  // a light row's one day, if any
  std::int64_t Hits = 0;
  std::int64_t First = INT64_MAX;  // seconds since 1970 UTC; First > Last: no time seen
  std::int64_t Last = INT64_MIN;
  std::int64_t NoReferrer = 0;
  std::int64_t DayHits = 0;              // of a light row's day
  std::int64_t RefHits = 0;              // of a light row's referrer
  std::uint32_t Referrer = kNoReferrer;  // a light row's one referrer, if any
  bool New = false;                      // first seen in this run
  std::unique_ptr<Heavy> More;           // null: a light row

  std::string_view GetKey() const { return std::string_view(Key, KeyLength); }
  std::int64_t GetOther() const { return More != nullptr ? More->Other : 0; }
};

// Texts kept once each, numbered from 0 in the order they came.
class TextPool {
 public:
  std::uint32_t Intern(std::string_view Text);
  std::string_view Text(std::uint32_t I) const { return Texts[I]; }
  std::uint64_t Hash(std::uint32_t I) const { return Hashes[I]; }  // report::StableHash
  std::size_t Size() const { return Texts.size(); }
  void Clear();
  void Swap(TextPool& Other) {
    Texts.swap(Other.Texts);
    Hashes.swap(Other.Hashes);
    Index.swap(Other.Index);
  }

 private:
  std::deque<std::string> Texts;  // a deque: the index's views stay valid as it grows
  std::vector<std::uint64_t> Hashes;
  std::unordered_map<std::string_view, std::uint32_t> Index;
};

class LinkTable {
 public:
  LinkTable();
  ~LinkTable();
  LinkTable(const LinkTable&) = delete;
  LinkTable& operator=(const LinkTable&) = delete;

  static std::uint64_t HashOf(const char* Key, std::size_t N);

  // Fetching ahead for a key of hash Hash: its first slot, then (once that is in) its row, then
  // (once that is in) its heavy part, then what that part's vectors hold.
  void PrefetchSlot(std::uint64_t Hash) const { __builtin_prefetch(&Slots[Position(Hash)]); }
  void PrefetchRow(std::uint64_t Hash) const;
  void PrefetchHeavy(std::uint64_t Hash) const;
  void PrefetchHeavyData(std::uint64_t Hash) const;
  // The key text of the row the first slot leads to (once the row is in), which a look-up
  // compares.
  void PrefetchKey(std::uint64_t Hash) const;

  // The row of the key, added (light, empty, Added set) when missing; with Copy false, an added
  // row keeps Key itself, which must live as long as the table (text adopted with AdoptText).
  Row& FindOrAdd(const char* Key, std::size_t N, std::uint64_t Hash, bool* Added, bool Copy = true);
  Row* Find(const char* Key, std::size_t N, std::uint64_t Hash);

  std::size_t Size() const { return Count; }
  // Room in the index for N rows in all, so that adding up to N rows grows it no more.
  void Reserve(std::size_t N);
  // Fetching ahead the heavy part of R, if it has one, then (once that is in) what its vectors
  // hold: for a row of another table that is about to be added to this one.
  static void PrefetchHeavyOf(const Row& R) {
    if (R.More != nullptr) __builtin_prefetch(R.More.get());
  }
  static void PrefetchHeavyDataOf(const Row& R);
  // Rows in the order they were added.
  Row& At(std::size_t I) { return Blocks[I >> kRowShift][I & (kRowBlock - 1)]; }
  const Row& At(std::size_t I) const { return Blocks[I >> kRowShift][I & (kRowBlock - 1)]; }
  void Clear();
  // Exchanges everything with Other: rows, index, key text and referrer texts.
  void Swap(LinkTable& Other);
  // Takes over the blocks of key text of From, so that rows may keep From's keys.
  void AdoptText(LinkTable& From);
  // Frees the rows I to I + 1023 (I a multiple of 1024), which must not be used again.
  void ReleaseRows(std::size_t I) { Blocks[I >> kRowShift].reset(); }
  // Moves row From of table Of into row R, just added (empty): its counts and its heavy part,
  // its referrers renumbered for this table's pool.
  // Numbers: this table's number of each of Of's texts met so far (kNoReferrer: not yet), kept
  // by the caller from row to row.
  void MoveInto(Row& R, Row& From, const LinkTable& Of, std::vector<std::uint32_t>* Numbers);

  // What the row counts, added up; Limit: distinct referrers kept per row (at least 1).
  void AddDay(Row& R, std::int64_t Day, std::int64_t Hits);
  // The same as AddDay for each of Days (by day, each day once) in turn, in one pass.
  void AddDays(Row& R, const std::vector<std::pair<std::int64_t, std::int64_t> >& Days);
  void AddReferrer(Row& R, std::uint32_t Text, std::int64_t Hits, int Limit);
  void AddOther(Row& R, std::int64_t Hits);
  // Adds row From of table Of (this one or another) to R, as if R had counted its records.
  void Absorb(Row& R, const Row& From, const LinkTable& Of, int Limit, std::vector<std::uint32_t>* Numbers = nullptr);
  // The referrers of R (by stable hash and text) and its days (by day), light or not.
  std::vector<Ref> ReferrersOf(const Row& R) const;
  std::vector<std::pair<std::int64_t, std::int64_t> > DaysOf(const Row& R) const;
  // The same into *Out, whose room is reused.
  void ReferrersOf(const Row& R, std::vector<Ref>* Out) const;
  void DaysOf(const Row& R, std::vector<std::pair<std::int64_t, std::int64_t> >* Out) const;

  TextPool Pool;  // the referrers' texts

 private:
  static constexpr std::size_t kRowShift = 10;
  static constexpr std::size_t kRowBlock = std::size_t{1} << kRowShift;
  static constexpr std::size_t kTextBlock = 256u << 10;

  std::size_t Position(std::uint64_t Hash) const {
    return static_cast<std::size_t>((static_cast<std::uint32_t>(Hash) * 2654435769u) >> Shift) & Mask;
  }
  // Doubles the index Doublings times, placing every row once.
  void Grow(unsigned Doublings = 1);
  const char* Keep(const char* Key, std::size_t N);
  static void MakeHeavy(Row& R);
  std::uint32_t Renumber(std::uint32_t T, const LinkTable& Of, std::vector<std::uint32_t>* Numbers);

  std::vector<std::pair<std::int64_t, std::int64_t> > MergedDays;  // AddDays' room, kept from call to call

  // A slot: 0 when empty, else the low 32 bits of the key's hash over the row's number + 1.
  std::vector<std::uint64_t> Slots;
  std::size_t Mask = 0;
  unsigned Shift = 0;
  std::size_t Count = 0;
  std::vector<std::unique_ptr<Row[]> > Blocks;
  std::vector<std::unique_ptr<char[]> > Text;  // blocks of key text
  char* TextAt = nullptr;                      // the free room of the last block
  std::size_t TextLeft = 0;
};

}  // namespace brokenlinks

#endif  // LOGREPORT_PLUGINS_PPBROKENLINKS_LINKTABLE_H

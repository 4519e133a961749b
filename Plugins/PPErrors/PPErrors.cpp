#include "PPErrors.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <vector>
#include <iostream>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "AccessFormatPlugin.h"
#include "DataGraph.h"
#include "PluginKit.h"
#include "DataPair.h"
#include "LinkedList.h"
#include "Serialize.h"
#include "SerializeEx.h"
#include "TableRows.h"
#include "VarTable.h"

PluginInit<PPErrors> _init_PluginPPErrors;

char* PPErrors::GetPluginName() {
  static char Name[] = "PageErrors";
  return Name;
}

PPErrors::PPErrors(int& CE) : CountTable(nullptr, 17) {
  CE = 0;
  Flags = FAutoFilter;
  ResetState();
}

PPErrors::~PPErrors() {}

void PPErrors::ResetState() {
  Kept = KeptRecord();
  CountTable.Clear();
  CountTable.SetDefault(0);
}

namespace {

// Appends the key of a record to Out: the status in decimal, a tab, the URL, and '?' and the
// query when there is one.  The same text as IntToStr(status) + "\t" + the record's URL.
void AppendKey(std::string& Out, int Status, const char* URL, int URLLength, const char* Query, int QueryLength) {
  char Digits[16];
  const std::to_chars_result D = std::to_chars(Digits, Digits + sizeof Digits, Status);
  Out.append(Digits, static_cast<std::size_t>(D.ptr - Digits));
  Out += '\t';
  Out.append(URL, static_cast<std::size_t>(URLLength));
  if (Query != nullptr) {
    Out += '?';
    Out.append(Query, static_cast<std::size_t>(QueryLength));
  }
}

// Records whose keys are worked out and fetched together before they are counted: enough
// look-ups in flight to hide most of the memory latency, few enough that what was fetched
// first is still in the cache when it is used.
constexpr std::size_t kGroup = 32;

}  // namespace

void PPErrors::Count(const char* Key, int Length, unsigned long long Hash) {
  if (IsPartition) {
    CountInPartition(Key, Length, Hash);
    return;
  }
  Unpack();
  const unsigned int Buckets = static_cast<unsigned int>(CountTable.GetTableSize());
  int& Hits = CountTable.FindOrAddAt(
      static_cast<unsigned int>(Hash % Buckets),
      [Key, Length](const String& Stored) {
        return Stored.Length() == Length && std::memcmp(Stored.GetChars(), Key, static_cast<std::size_t>(Length)) == 0;
      },
      [Key, Length] { return String(Key, Length); });
  // A log can hold more hits of one page than an int counts; the count then stays at the top.
  if (Hits < INT_MAX) Hits++;
}

void PPErrors::CountInPartition(const char* Key, int Length, unsigned long long Hash) {
  if (Slots.empty()) {
    Slots.assign(64, 0);
    SlotShift = 32 - 6;
  }
  if (Stretches.empty()) Stretches.emplace_back(0, 0);
  const std::uint64_t Tag = Hash & 0xFFFFFFFFu;
  std::size_t At = SlotOf(Hash);
  for (;; At = (At + 1) & (Slots.size() - 1)) {
    const std::uint64_t S = Slots[At];
    if (S == 0) break;
    if ((S >> 32) != Tag) continue;
    Entry& E = Entries[static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1];
    if (E.Key.Length() == Length && std::memcmp(E.Key.GetChars(), Key, static_cast<std::size_t>(Length)) == 0) {
      if (E.Hits < INT_MAX) E.Hits++;
      return;
    }
  }
  Entries.push_back(Entry{String(Key, Length), Hash, 1});
  Slots[At] = (Tag << 32) | Entries.size();
  // At most 7 slots in 10 taken.
  if (Entries.size() * 10 <= Slots.size() * 7) return;
  std::vector<std::uint64_t> Old(Slots.size() * 2, 0);
  Old.swap(Slots);
  SlotShift--;
  for (const std::uint64_t S : Old) {
    if (S == 0) continue;
    std::size_t P = SlotOf(S >> 32);
    while (Slots[P] != 0) P = (P + 1) & (Slots.size() - 1);
    Slots[P] = S;
  }
}

PagePlugin* PPErrors::MakePartition() {
  int CE = 0;
  PPErrors* P = new PPErrors(CE);
  P->Flags = Flags;
  P->IsPartition = true;
  return P;
}

void PPErrors::BeginStretch(std::uint64_t Number) { Stretches.emplace_back(Number, Entries.size() + Taken); }

namespace {

// Entries in all above which the keys are summed on several threads, and at most how many.
constexpr std::size_t kShareAbove = 1u << 15;
constexpr unsigned kMostShares = 8;

int AddHits(int A, int B) { return A > INT_MAX - B ? INT_MAX : A + B; }

}  // namespace

void PPErrors::SumIntoFirstEntries(const std::vector<PartStretch>& All) {
  std::size_t Total = 0;
  for (const PartStretch& S : All) Total += S.End - S.Begin;
  const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned Shares = Total < kShareAbove ? 1 : std::min(Cores, kMostShares);
  // Share Of takes the keys whose hash's top bits say Of; an open index of entry pointers finds
  // the first entry of each of them.
  const auto Sum = [&All, Total, Shares](unsigned Of) {
    std::size_t Size = 64;
    while (Size < 2 * (Total / Shares + 1)) Size *= 2;
    std::vector<Entry*> Index(Size, nullptr);
    std::size_t Used = 0;
    for (const PartStretch& S : All) {
      for (std::size_t k = S.Begin; k < S.End; k++) {
        Entry& E = S.Part->Entries[k - S.Part->Taken];
        if (static_cast<unsigned>((E.Hash >> 40) % Shares) != Of) continue;
        std::size_t At = static_cast<std::size_t>(E.Hash) & (Index.size() - 1);
        for (; Index[At] != nullptr; At = (At + 1) & (Index.size() - 1)) {
          const Entry& F = *Index[At];
          if (F.Hash == E.Hash && F.Key.Length() == E.Key.Length() &&
              std::memcmp(F.Key.GetChars(), E.Key.GetChars(), static_cast<std::size_t>(E.Key.Length())) == 0) {
            break;
          }
        }
        if (Index[At] != nullptr) {
          Index[At]->Hits = AddHits(Index[At]->Hits, E.Hits);
          E.Hits = 0;
          // Its key is of no more use: freed here, on this share's thread, rather than one
          // by one where the entries are added.  The block is this entry's alone.
          String Done(std::move(E.Key));
          continue;
        }
        Index[At] = &E;
        if (++Used * 10 <= Index.size() * 7) continue;
        std::vector<Entry*> Old(Index.size() * 2, nullptr);
        Old.swap(Index);
        for (Entry* O : Old) {
          if (O == nullptr) continue;
          std::size_t P = static_cast<std::size_t>(O->Hash) & (Index.size() - 1);
          while (Index[P] != nullptr) P = (P + 1) & (Index.size() - 1);
          Index[P] = O;
        }
      }
    }
  };
  std::vector<std::thread> Threads;
  std::vector<std::exception_ptr> Failed(Shares);
  unsigned Of = 1;
  for (; Of < Shares; Of++) {
    try {
      Threads.emplace_back([&Sum, &Failed, Of] {
        try {
          Sum(Of);
        } catch (...) {
          Failed[Of] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest here
    }
  }
  try {
    Sum(0);
    for (; Of < Shares; Of++) Sum(Of);
  } catch (...) {
    for (std::thread& T : Threads) T.join();
    throw;
  }
  for (std::thread& T : Threads) T.join();
  for (const std::exception_ptr& E : Failed) {
    if (E != nullptr) std::rethrow_exception(E);
  }
}

void PPErrors::AddToEmptyTable(const std::vector<PartStretch>& All) {
  // The keys to add, in their order, with their hashes.
  std::vector<const Entry*> Firsts;
  for (const PartStretch& S : All) {
    for (std::size_t k = S.Begin; k < S.End; k++) {
      const Entry& E = S.Part->Entries[k - S.Part->Taken];
      if (E.Hits > 0) Firsts.push_back(&E);
    }
  }
  if (Firsts.empty()) return;
  // The table played over the keys' numbers: a key goes to the head of its bucket, and past 1.5
  // keys a bucket the table grows to 2n + 1 buckets, its nodes moved bucket by bucket, each from
  // its head, to the head of its new bucket (ChainedHashTable::FindOrAddAt, ChangeTableSize).
  const auto BucketOf = [&Firsts](std::int32_t K, std::size_t Size) {
    return Size > 1 ? static_cast<std::size_t>(Firsts[static_cast<std::size_t>(K)]->Hash % Size) : 0;
  };
  std::size_t Size = static_cast<std::size_t>(CountTable.GetTableSize());
  std::vector<std::int32_t> Head(Size, -1), Next(Firsts.size(), -1);
  for (std::size_t i = 0; i < Firsts.size(); i++) {
    const std::int32_t K = static_cast<std::int32_t>(i);
    std::int32_t& H = Head[BucketOf(K, Size)];
    Next[i] = H;
    H = K;
    if (i + 1 <= Size * 3 / 2) continue;
    std::vector<std::int32_t> Grown((i + 1) * 2 + 1, -1);
    for (std::size_t b = 0; b < Size; b++) {
      for (std::int32_t At = Head[b]; At >= 0;) {
        const std::int32_t After = Next[static_cast<std::size_t>(At)];
        std::int32_t& G = Grown[BucketOf(At, Grown.size())];
        Next[static_cast<std::size_t>(At)] = G;
        G = At;
        At = After;
      }
    }
    Head.swap(Grown);
    Size = Head.size();
  }
  // The table at that size, each bucket filled from its last key to its first: the keys in the
  // order they go in, with their buckets.
  if (Size != static_cast<std::size_t>(CountTable.GetTableSize())) CountTable.ChangeTableSize(static_cast<int>(Size));
  std::vector<std::pair<std::uint32_t, std::int32_t> > Sequence;  // (bucket, key)
  Sequence.reserve(Firsts.size());
  for (std::size_t b = 0; b < Size; b++) {
    const std::size_t From = Sequence.size();
    for (std::int32_t At = Head[b]; At >= 0; At = Next[static_cast<std::size_t>(At)]) {
      Sequence.emplace_back(static_cast<std::uint32_t>(b), At);
    }
    std::reverse(Sequence.begin() + static_cast<std::ptrdiff_t>(From), Sequence.end());
  }
  // The entries and key blocks come from the partitions' threads: an entry is fetched two steps
  // ahead of its key's block (whose count of holders the copy changes), which is fetched ahead of
  // its use.
  constexpr std::size_t kEntryAhead = 16, kKeyAhead = 8;
  const auto EntryAt = [&](std::size_t i) { return Firsts[static_cast<std::size_t>(Sequence[i].second)]; };
  for (std::size_t i = 0; i < Sequence.size(); i++) {
    if (i + kEntryAhead < Sequence.size()) __builtin_prefetch(EntryAt(i + kEntryAhead));
    if (i + kKeyAhead < Sequence.size()) __builtin_prefetch(EntryAt(i + kKeyAhead)->Key.GetChars(), 1);
    const Entry& E = *EntryAt(i);
    // Distinct keys: none is found, each goes to the head of its bucket, and the table, at the
    // size the keys grew it to, does not grow again.
    int& Hits = CountTable.FindOrAddAt(
        Sequence[i].first, [](const String&) { return false; }, [&E] { return E.Key; });
    Hits = AddHits(Hits, E.Hits);
  }
}

void PPErrors::AddPartitions(PagePlugin* const* Parts, std::size_t N) {
  // Every stretch of every partition, in the order of the log.
  std::vector<PartStretch> All;
  for (std::size_t p = 0; p < N; p++) {
    PPErrors* P = static_cast<PPErrors*>(Parts[p]);
    for (std::size_t s = 0; s < P->Stretches.size(); s++) {
      const std::size_t End = s + 1 < P->Stretches.size() ? P->Stretches[s + 1].second : P->Entries.size();
      if (End > P->Stretches[s].second)
        All.push_back(PartStretch{P->Stretches[s].first, P, P->Stretches[s].second, End});
    }
    // Keys are no longer looked up in the partition.
    std::vector<std::uint64_t>().swap(P->Slots);
  }
  std::sort(All.begin(), All.end(), [](const PartStretch& A, const PartStretch& B) { return A.Number < B.Number; });
  if (!All.empty()) Unpack();
  // Only the first entry of a key can add it to the table, where it goes in the place its first
  // hit gives it; it brings the hits of all the key's entries.
  SumIntoFirstEntries(All);
  const bool Whole = CountTable.GetNumElements() == 0;
  if (Whole) AddToEmptyTable(All);
  for (const PartStretch& S : All) {
    PPErrors& P = *S.Part;
    // Into an empty table the keys went in all at once (AddToEmptyTable); else one at a time.
    for (std::size_t i = Whole ? S.End : S.Begin; i < S.End;) {
      // A group of entries that add a key, whose buckets, first nodes and those nodes' keys are
      // fetched before they are used.
      const Entry* Group[kGroup];
      std::size_t n = 0;
      for (; i < S.End && n < kGroup; i++) {
        const Entry& E = P.Entries[i - P.Taken];
        if (E.Hits > 0) Group[n++] = &E;
      }
      const unsigned int Buckets = static_cast<unsigned int>(CountTable.GetTableSize());
      for (std::size_t k = 0; k < n; k++) {
        __builtin_prefetch(CountTable.GetBucketAddress(static_cast<unsigned int>(Group[k]->Hash % Buckets)));
        __builtin_prefetch(Group[k]->Key.GetChars());
      }
      for (std::size_t k = 0; k < n; k++) {
        if (const auto* Head = CountTable.GetBucketHead(static_cast<unsigned int>(Group[k]->Hash % Buckets))) {
          __builtin_prefetch(Head);
        }
      }
      for (std::size_t k = 0; k < n; k++) {
        if (const auto* Head = CountTable.GetBucketHead(static_cast<unsigned int>(Group[k]->Hash % Buckets))) {
          __builtin_prefetch(Head->Data.P.GetChars());
        }
      }
      for (std::size_t k = 0; k < n; k++) {
        const Entry& E = *Group[k];
        const char* Key = E.Key.GetChars();
        const int Length = E.Key.Length();
        // The key goes in as the partition made it, its block shared: the threads that made it
        // are done.
        int& Hits = CountTable.FindOrAddAt(
            static_cast<unsigned int>(E.Hash % static_cast<unsigned int>(CountTable.GetTableSize())),
            [Key, Length](const String& Stored) {
              return Stored.GetChars() == Key ||
                     (Stored.Length() == Length &&
                      std::memcmp(Stored.GetChars(), Key, static_cast<std::size_t>(Length)) == 0);
            },
            [&E] { return E.Key; });
        Hits = AddHits(Hits, E.Hits);
      }
    }
    // A partition's stretches come in its own order: what is added up is dropped.
    while (P.Taken < S.End) {
      P.Entries.pop_front();
      P.Taken++;
    }
  }
  for (std::size_t p = 0; p < N; p++) {
    PPErrors* P = static_cast<PPErrors*>(Parts[p]);
    P->Entries.clear();
    P->Taken = 0;
    P->Stretches.clear();
    P->ResetState();
  }
}

void PPErrors::ProcessAccess(AccessFormatPlugin& A) {
  const int Status = A.GetStatusCode();
  if (Status <= 200) return;
  const String& URL = A.GetURL();
  Keys.clear();
  AppendKey(Keys, Status, URL.GetChars(), URL.Length(), nullptr, 0);
  const int Length = static_cast<int>(Keys.size());
  Count(Keys.data(), Length, String::Hash64(Keys.data(), Length));
}

void PPErrors::ProcessAccesses(const AccessView* Records, std::size_t N) {
  struct Pending {
    std::size_t Offset;  // of the key in Keys
    int Length;
    unsigned long long Hash;
    unsigned int Bucket;
  };
  Pending Group[kGroup];
  std::size_t i = 0;
  while (i < N) {
    Keys.clear();
    std::size_t n = 0;
    for (; i < N && n < kGroup; i++) {
      const AccessView& R = Records[i];
      if (R.Status <= 200) continue;
      const std::size_t Offset = Keys.size();
      AppendKey(Keys, R.Status, R.URL, R.URLLength, R.Query, R.QueryLength);
      Group[n++] = Pending{Offset, static_cast<int>(Keys.size() - Offset), 0, 0};
    }
    if (n == 0) break;
    if (IsPartition) {
      // A partition's slots, then the entries they lead to, then those entries' keys.
      for (std::size_t k = 0; k < n; k++) {
        Group[k].Hash = String::Hash64(Keys.data() + Group[k].Offset, Group[k].Length);
        if (!Slots.empty()) __builtin_prefetch(&Slots[SlotOf(Group[k].Hash)]);
      }
      for (std::size_t k = 0; k < n; k++) {
        if (Slots.empty()) break;
        const std::uint64_t S = Slots[SlotOf(Group[k].Hash)];
        if (S != 0) __builtin_prefetch(&Entries[static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1]);
      }
      for (std::size_t k = 0; k < n; k++) {
        if (Slots.empty()) break;
        const std::uint64_t S = Slots[SlotOf(Group[k].Hash)];
        if (S != 0) __builtin_prefetch(Entries[static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1].Key.GetChars());
      }
      for (std::size_t k = 0; k < n; k++) Count(Keys.data() + Group[k].Offset, Group[k].Length, Group[k].Hash);
      continue;
    }
    Unpack();
    const unsigned int Buckets = static_cast<unsigned int>(CountTable.GetTableSize());
    // Each step asks for memory the next step reads: the bucket, its first node, that node's key.
    for (std::size_t k = 0; k < n; k++) {
      Pending& P = Group[k];
      P.Hash = String::Hash64(Keys.data() + P.Offset, P.Length);
      P.Bucket = static_cast<unsigned int>(P.Hash % Buckets);
      __builtin_prefetch(CountTable.GetBucketAddress(P.Bucket));
    }
    for (std::size_t k = 0; k < n; k++) {
      if (const auto* Head = CountTable.GetBucketHead(Group[k].Bucket)) __builtin_prefetch(Head);
    }
    for (std::size_t k = 0; k < n; k++) {
      if (const auto* Head = CountTable.GetBucketHead(Group[k].Bucket)) __builtin_prefetch(Head->Data.P.GetChars());
    }
    // A key added may grow the table; Count works the bucket out afresh from the hash.
    for (std::size_t k = 0; k < n; k++) Count(Keys.data() + Group[k].Offset, Group[k].Length, Group[k].Hash);
  }
}

void PPErrors::GetFullName(Table<CSString, VTExp*>& Params, String& fullName, int updateFreq) {
  String Filt;
  if (Params[CSString("Filter")] != nullptr) {
    Filt = Params[CSString("Filter")]->GetStringValue();
  } else {
    Filt = DefFilter.ToParamStr();
  }
  fullName = String::IntToStr(updateFreq) + Name + Filt;
}

namespace {

// Which bytes EscapeHTML replaces: & < > " '.
struct SpecialBytes {
  bool Is[256] = {};
  SpecialBytes() {
    for (unsigned char C : std::initializer_list<unsigned char>{'&', '<', '>', '"', '\''}) Is[C] = true;
  }
};
const SpecialBytes kSpecial;

}  // namespace

namespace {

// Appends the N bytes at Text to Out, each of & < > " ' as its reference.
void AppendEscaped(String& Out, const char* Text, int N) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Text);
  int Plain = 0;  // start of the run not yet copied
  for (int i = 0; i < N; i++) {
    if (!kSpecial.Is[P[i]]) continue;
    const char* Ref;
    switch (P[i]) {
      case '&': Ref = "&amp;"; break;
      case '<': Ref = "&lt;"; break;
      case '>': Ref = "&gt;"; break;
      case '"': Ref = "&quot;"; break;
      default: Ref = "&#39;"; break;
    }
    Out.cat(Text + Plain, i - Plain);
    Out.cat(Ref, static_cast<int>(std::char_traits<char>::length(Ref)));
    Plain = i + 1;
  }
  Out.cat(Text + Plain, N - Plain);
}

bool IsAlpha(unsigned char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

// True when the URL of N bytes at Text would take a browser off the site: an absolute URL of a
// scheme other than http or https, or a network-path reference ("//host/x"; browsers read a
// backslash as a slash there, so "/\host" and "\\host" too).  Browsers drop leading blanks and
// control characters and every tab and line break inside a URL before they look, so this does too.
bool LeavesTheSite(const char* Text, int N) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Text);
  const unsigned char* End = P + N;
  while (P < End && *P <= 0x20) P++;
  int Slashes = 0;
  for (const unsigned char* Q = P; Q < End && Slashes < 2; Q++) {
    if (*Q == '\t' || *Q == '\n' || *Q == '\r') continue;
    if (*Q != '/' && *Q != '\\') break;
    Slashes++;
  }
  if (Slashes == 2) return true;
  char Scheme[8];
  int Length = 0;
  for (; P < End; P++) {
    const unsigned char C = *P;
    if (C == '\t' || C == '\n' || C == '\r') continue;
    if (C == ':') break;
    const bool SchemeChar = IsAlpha(C) || (Length > 0 && ((C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.'));
    if (!SchemeChar) return false;
    if (Length < static_cast<int>(sizeof Scheme)) Scheme[Length] = static_cast<char>(C | 0x20);
    Length++;
  }
  if (P == End || Length == 0) return false;
  const bool Http = Length == 4 && Scheme[0] == 'h' && Scheme[1] == 't' && Scheme[2] == 't' && Scheme[3] == 'p';
  const bool Https = Length == 5 && Scheme[0] == 'h' && Scheme[1] == 't' && Scheme[2] == 't' && Scheme[3] == 'p' &&
                     Scheme[4] == 's';
  return !(Http || Https);
}

}  // namespace

String PPErrors::EscapeHTML(const String& Text) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Text.GetChars());
  const int N = Text.Length();
  int i = 0;
  while (i < N && !kSpecial.Is[P[i]]) i++;
  // Most URLs hold none of the five: they are returned as they are, sharing their block.
  if (i == N) return Text;
  String Out;
  AppendEscaped(Out, Text.GetChars(), N);
  return Out;
}

String PPErrors::SafeHref(const String& URL) {
  if (!LeavesTheSite(URL.GetChars(), URL.Length())) return EscapeHTML(URL);
  return String("./") + EscapeHTML(URL);
}

std::vector<PPErrors::Ranked> PPErrors::Rank(std::size_t Top) const {
  // The pairs of the record kept are in the order the table would walk them.
  if (Kept.Pending && Top < Kept.Pairs.size()) return RankFirst(Kept.Pairs, Top);
  std::vector<Ranked> Rows;
  if (Kept.Pending) {
    Rows = Kept.Pairs;
  } else {
    Rows.reserve(static_cast<std::size_t>(CountTable.GetNumElements()));
    for (ChainedHashTableIterator<String, int> I = CountTable.GetStart(); I; I++) {
      Rows.push_back(Ranked{I.GetKey().GetChars(), I.GetKey().Length(), I.GetValue()});
    }
  }
  if (Top < Rows.size()) return RankFirst(Rows, Top);
  // The report's order was first that of a merge sort of the table's pairs which takes the
  // later of two equal pairs first, so equal hits end up in the reverse of the table's order:
  // a stable sort of the reversed walk gives the same rows.
  std::reverse(Rows.begin(), Rows.end());
  std::stable_sort(Rows.begin(), Rows.end(), [](const Ranked& A, const Ranked& B) { return A.Hits > B.Hits; });
  return Rows;
}

std::vector<PPErrors::Ranked> PPErrors::RankFirst(const std::vector<Ranked>& Walk, std::size_t Top) {
  // The first Top rows of the stable sort of the reversed walk: most hits first, equal hits by
  // their place in the reversed walk (the later in the walk first).  Walk is not copied: the hits
  // of the Top-th row are found among the hits alone; every row with more is among the first,
  // and as many with just as many as there is room for, the latest in the walk first.
  const std::size_t N = Walk.size();
  std::vector<Ranked> First;
  if (Top == 0 || N == 0) return First;
  Top = std::min(Top, N);
  std::vector<int> Hits(N);
  for (std::size_t i = 0; i < N; i++) Hits[i] = Walk[i].Hits;
  std::nth_element(Hits.begin(), Hits.begin() + static_cast<std::ptrdiff_t>(Top - 1), Hits.end(), std::greater<int>());
  const int Least = Hits[Top - 1];
  std::size_t Above = 0;
  for (std::size_t i = 0; i < Top - 1; i++) Above += Hits[i] > Least ? 1 : 0;
  std::size_t Room = Top - Above;  // of the rows with Least hits
  std::vector<std::uint32_t> At;
  At.reserve(Top);
  for (std::size_t i = N; i-- > 0;) {
    const int H = Walk[i].Hits;
    if (H > Least || (H == Least && Room > 0 && Room--)) At.push_back(static_cast<std::uint32_t>(i));
  }
  std::stable_sort(At.begin(), At.end(),
                   [&Walk](std::uint32_t A, std::uint32_t B) { return Walk[A].Hits > Walk[B].Hits; });
  First.reserve(Top);
  for (const std::uint32_t i : At) First.push_back(Walk[i]);
  return First;
}

namespace {

// The report's rows, made cell by cell as the writer asks for them: the page cell is the
// status, " -  <a href='", the URL as a safe link target, "'>", the URL escaped, "</a>" (the
// key's text before its first tab is the status, the rest the URL; a key without a tab is all
// URL); the hits cell is the count in decimal.
class ErrorRows : public TableRows {
 public:
  // The rows of E, ranked at first only as far as Shown (the rows the writer shows; all of
  // them are ranked if a row past those is asked for).
  ErrorRows(const PPErrors& E, std::size_t Shown) : Of(E), Rows(E.Rank(Shown)), Total(E.CountPairs()) {}

  long long GetRowCount() override { return static_cast<long long>(Total); }

  void GetCell(long long Row, int Column, String& Cell) override {
    const std::size_t r = static_cast<std::size_t>(Row);
    if (r >= Rows.size()) Rows = Of.Rank();
    if (Column == 1) {
      char Digits[16];
      const std::to_chars_result D = std::to_chars(Digits, Digits + sizeof Digits, Rows[r].Hits);
      Cell.Assign(Digits, static_cast<int>(D.ptr - Digits));
      return;
    }
    // The sort scattered the keys over memory: fetch those of the rows ahead.
    if (r + kAhead < Rows.size()) __builtin_prefetch(Rows[r + kAhead].Key);
    const char* P = Rows[r].Key;
    const int N = Rows[r].Length;
    const void* TabAt = std::memchr(P, '\t', static_cast<std::size_t>(N));
    const int Tab = TabAt != nullptr ? static_cast<int>(static_cast<const char*>(TabAt) - P) : -1;
    const char* URL = Tab >= 0 ? P + Tab + 1 : P;
    const int URLLength = Tab >= 0 ? N - Tab - 1 : N;
    Cell.Assign(P, Tab > 0 ? Tab : 0);
    Cell.cat(" -  <a href='", 13);
    if (LeavesTheSite(URL, URLLength)) Cell.cat("./", 2);
    AppendEscaped(Cell, URL, URLLength);
    Cell.cat("'>", 2);
    AppendEscaped(Cell, URL, URLLength);
    Cell.cat("</a>", 4);
  }

 private:
  static constexpr std::size_t kAhead = 8;
  const PPErrors& Of;
  std::vector<PPErrors::Ranked> Rows;
  std::size_t Total;
};

}  // namespace

void PPErrors::OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) {
  DataGraph Data(Params);
  LinkedList<String> RowLabels;
  LinkedList<String> Pages;
  LinkedList<String> Count;
  Data.SetRowLabelFormat(1);
  Data.SetRowLabels(RowLabels);
  Data.AddColumn(Pages);
  Data.AddColumn(Count);
  RowLabels.AddToTail(String("#"));
  Pages.AddToTail(String("Error Code - Web Page URL:"));
  Count.AddToTail(String("Hits:"));

  // The writer shows the first MaxListLength rows: only those need their place.
  const int Shown = Data.GetMaxListLength();
  ErrorRows Cells(*this, Shown > 0 ? static_cast<std::size_t>(Shown) : SIZE_MAX);
  Data.WriteHTML(O, Cells);
}

void* PPErrors::GetExtension(const char* Id) {
  if (Id != nullptr && std::strcmp(Id, kExportRowsId) == 0) return static_cast<ExportRows*>(this);
  if (Id != nullptr && std::strcmp(Id, kAccessBatchId) == 0) return static_cast<AccessBatchFeed*>(this);
  if (Id != nullptr && std::strcmp(Id, kStateMergeId) == 0) return static_cast<StateMerge*>(this);
  if (Id != nullptr && std::strcmp(Id, kPartitionCountId) == 0) return static_cast<PartitionCount*>(this);
  if (Id != nullptr && std::strcmp(Id, kStateKeptId) == 0) return static_cast<StateKept*>(this);
  return PagePlugin::GetExtension(Id);
}

const ExportField* PPErrors::GetExportFields(int* Count) {
  static const ExportField kFields[] = {
      {"status", ExportFieldType::Int},
      {"url", ExportFieldType::Text},
      {"hits", ExportFieldType::Int},
  };
  *Count = 3;
  return kFields;
}

void PPErrors::WriteExportRows(ExportRowSink& Out, Table<CSString, VTExp*>&) {
  const std::vector<Ranked> Rows = Rank();
  for (std::size_t r = 0; r < Rows.size(); r++) {
    if (!Out.Good()) return;
    // The ranking scattered the keys over memory: fetch a few rows ahead.
    if (r + 8 < Rows.size()) __builtin_prefetch(Rows[r + 8].Key);
    const Ranked& E = Rows[r];
    const char* P = E.Key;
    const int N = E.Length;
    const void* Tab = std::memchr(P, '\t', static_cast<std::size_t>(N));
    const int i = Tab != nullptr ? static_cast<int>(static_cast<const char*>(Tab) - P) : N;
    const bool Negative = i > 0 && P[0] == '-';
    long long Status = 0;
    for (int k = Negative ? 1 : 0; k < i && k < 19 && P[k] >= '0' && P[k] <= '9'; k++)
      Status = Status * 10 + (P[k] - '0');
    if (Negative) Status = -Status;
    Out.BeginRow();
    Out.Int("status", Status);
    Out.Text("url", i < N ? P + i + 1 : P + N, static_cast<std::size_t>(i < N ? N - i - 1 : 0));
    Out.Int("hits", E.Hits);
    Out.EndRow();
  }
}

void PPErrors::SaveState(Serialize& O) {
  O << GetCurrentVersion();
  if (!Kept.Pending) {
    O << CountTable;
    return;
  }
  // What the table writer would write of the table read from the record kept: its default, its
  // number of pairs, then the pairs in its order, which is theirs.
  int DefaultSet = 0;
  int Default = 0;
  CountTable.GetDefaultState(DefaultSet, Default);
  O << DefaultSet;
  if (DefaultSet != 0) O << Default;
  O << static_cast<int>(Kept.Pairs.size());
  O.WriteBytes(Kept.Bytes.data(), Kept.Bytes.size());
}

namespace {

int Int32At(const char* P) {
  const unsigned char* U = reinterpret_cast<const unsigned char*>(P);
  return static_cast<int>(static_cast<unsigned int>(U[0]) | (static_cast<unsigned int>(U[1]) << 8) |
                          (static_cast<unsigned int>(U[2]) << 16) | (static_cast<unsigned int>(U[3]) << 24));
}

}  // namespace

namespace {

// String::Hash64 of the Length bytes at Key, computed here rather than through the host's
// library: the same function, XXH3 without a seed.
std::uint64_t KeyHash(const char* Key, int Length) { return XXH3_64bits(Key, static_cast<std::size_t>(Length)); }

}  // namespace

bool PPErrors::KeepRecord(Serialize& I) {
  // The table record as the table reader reads it: flag, default (when the flag is not 0), the
  // number of pairs, then each key (its length, its bytes) and its hits.  Anything that reader
  // would fail on, or read otherwise than in order, is left to it.
  const char* const Start = I.Peek();
  const std::size_t Size = I.Remaining();
  if (Start == nullptr) return false;
  std::size_t At = 0;
  auto Next = [&](int* V) {
    if (Size - At < 4) return false;
    *V = Int32At(Start + At);
    At += 4;
    return true;
  };
  int Flag = 0, Default = 0, N = 0;
  if (!Next(&Flag) || (Flag != 0 && !Next(&Default)) || !Next(&N) || N <= 0) return false;
  if (static_cast<std::size_t>(N) > (Size - At) / 8) return false;
  const std::size_t PairsAt = At;
  std::vector<Ranked> Pairs;
  Pairs.reserve(static_cast<std::size_t>(N));
  // The table read from the record has the buckets that adding its pairs would give it, and
  // walks them bucket by bucket, each in the record's order: the same order as the record's only
  // when the pairs stand by bucket.  A key twice would stand twice in one bucket.  Each pair is
  // placed as it is read.
  const unsigned int Buckets = static_cast<unsigned int>(CountTable.SizeAfterAdding(N));
  const kit::Remainder BucketOf(Buckets);
  unsigned int Previous = 0;
  std::size_t Run = 0;  // first pair of the bucket being walked
  for (int i = 0; i < N; i++) {
    int Length = 0, Hits = 0;
    if (!Next(&Length) || Length < 0 || static_cast<std::size_t>(Length) > Size - At) return false;
    const char* Key = Start + At;
    At += static_cast<std::size_t>(Length);
    if (!Next(&Hits)) return false;
    const std::size_t Here = Pairs.size();
    Pairs.push_back(Ranked{Key, Length, Hits});
    const unsigned int Bucket = BucketOf(KeyHash(Key, Length));
    if (Bucket < Previous) return false;
    if (Bucket != Previous) Run = Here;
    Previous = Bucket;
    // A bucket this full (keys made to collide) is left to the reader rather than compared pair by pair.
    if (Here - Run > 64) return false;
    for (std::size_t k = Run; k < Here; k++) {
      if (Pairs[k].Length == Length && std::memcmp(Pairs[k].Key, Key, static_cast<std::size_t>(Length)) == 0) {
        return false;
      }
    }
  }
  I.ReadBytes(At);
  if (Flag != 0) CountTable.SetDefault(Default);
  int DefaultSet = 0, DefaultNow = 0;
  CountTable.GetDefaultState(DefaultSet, DefaultNow);
  const bool AsRead = I.Remaining() == 0 && DefaultSet == Flag && (Flag == 0 || DefaultNow == Default);
  // The pairs' bytes: lent by the host for as long as this instance lives, they are read where
  // they are; else, when the record ends the stream, kept in the stream's own buffer, moved to its
  // start, rather than copied into fresh memory (each key keeps its distance from the first pair).
  const char* const Base = Start + PairsAt;
  if (I.IsLent()) {
    Kept.Bytes = std::string_view(Base, At - PairsAt);
  } else {
    if (I.Remaining() == 0) {
      const std::size_t Offset = static_cast<std::size_t>(Base - I.GetBuffer().data());
      Kept.Own = I.TakeBuffer();
      Kept.Own.erase(0, Offset);
    } else {
      Kept.Own.assign(Base, At - PairsAt);
    }
    Kept.Bytes = Kept.Own;
    for (Ranked& R : Pairs) R.Key = Kept.Own.data() + (R.Key - Base);
  }
  Kept.Pairs = std::move(Pairs);
  Kept.Pending = true;
  Kept.AsRead = AsRead;
  return true;
}

void PPErrors::Unpack() const {
  if (!Kept.Pending) return;
  // As the table reader fills the table: the size its pairs would grow it to, then the pairs
  // last first, each at the head of its bucket.
  CountTable.ChangeTableSize(CountTable.SizeAfterAdding(static_cast<int>(Kept.Pairs.size())));
  for (auto R = Kept.Pairs.rbegin(); R != Kept.Pairs.rend(); ++R) CountTable.Add(String(R->Key, R->Length), R->Hits);
  Kept = KeptRecord();
}

void PPErrors::LoadState(Serialize& I) {
  unsigned int Version = 0;
  ResetState();
  I >> Version;
  if (Version == GetCurrentVersion()) {
    if (!KeepRecord(I)) I >> CountTable;
    return;
  }
  std::cout << "Serialized " << Name << " Page plugin is of a version that cannot "
            << "be deserialized\nwith this version of the plugin.  Reseting state.\n";
}

bool PPErrors::AddSavedState(Serialize& Record) {
  unsigned int Version = 0;
  Record >> Version;
  if (Record.HasFailed() || Version != GetCurrentVersion()) return false;
  // Read whole before anything is added, so that a bad record leaves the counts as they were.
  Table<String, int> Saved(nullptr, 17);
  Record >> Saved;
  if (Record.HasFailed() || Record.Remaining() != 0) return false;
  for (ChainedHashTableIterator<String, int> It = Saved.GetStart(); It; It++) {
    if (It.GetValue() < 1) return false;
  }
  Unpack();
  for (ChainedHashTableIterator<String, int> It = Saved.GetStart(); It; It++) {
    int& Hits = CountTable[It.GetKey()];
    const int Add = It.GetValue();
    Hits = Hits > INT_MAX - Add ? INT_MAX : Hits + Add;
  }
  return true;
}

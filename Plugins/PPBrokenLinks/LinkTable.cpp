/*
 * Counts hits, times, days and referrers per text key, with rows found through an open-addressing
 * index of slots. A look-up probes from the position its hash gives; an added row takes the first
 * empty slot met, and the index doubles when it gets too full. Rows start light and turn heavy
 * once their in-place fields no longer suffice. Rows of another table are moved in or summed in,
 * and their referrer numbers, which mean something only in their own pool, are translated on the
 * way.
 */
#include "LinkTable.h"

#include <algorithm>
#include <cstring>

#include "QDString.h"
#include "ReportText.h"

namespace brokenlinks {

// The index key is a view of the copy in Texts, not of T, so the caller's buffer may change after
// the call. Texts and Hashes grow together, since one number serves both.
std::uint32_t TextPool::Intern(std::string_view T) {
  const auto Found = Index.find(T);
  if (Found != Index.end()) return Found->second;
  const std::uint32_t I = static_cast<std::uint32_t>(Texts.size());
  Texts.emplace_back(T);
  Hashes.push_back(report::StableHash(T.data(), T.size()));
  Index.emplace(std::string_view(Texts.back()), I);
  return I;
}

void TextPool::Clear() {
  // The index goes first, as its keys are views into Texts.
  Index.clear();
  Hashes.clear();
  Texts.clear();
}

LinkTable::LinkTable() { Clear(); }

LinkTable::~LinkTable() {}

std::uint64_t LinkTable::HashOf(const char* Key, std::size_t N) { return String::Hash64(Key, static_cast<int>(N)); }

void LinkTable::Clear() {
  Slots.assign(64, 0);
  // assign keeps the old capacity; this asks for the room of a grown index to be given back.
  Slots.shrink_to_fit();
  Mask = Slots.size() - 1;
  // 64 slots are 2^6, so Position takes the top 6 bits of its 32-bit product. Shift and the slot
  // count must change together.
  Shift = 32 - 6;
  Count = 0;
  Blocks.clear();
  Text.clear();
  TextAt = nullptr;
  TextLeft = 0;
  Pool.Clear();
}

// Rows and key text stay at their addresses and only change owner. MergedDays is left out because
// it carries nothing from one call to the next.
void LinkTable::Swap(LinkTable& Other) {
  Slots.swap(Other.Slots);
  std::swap(Mask, Other.Mask);
  std::swap(Shift, Other.Shift);
  std::swap(Count, Other.Count);
  Blocks.swap(Other.Blocks);
  Text.swap(Other.Text);
  std::swap(TextAt, Other.TextAt);
  std::swap(TextLeft, Other.TextLeft);
  Pool.Swap(Other.Pool);
}

void LinkTable::PrefetchHeavyDataOf(const Row& R) {
  const Heavy* H = R.More.get();
  if (H == nullptr) return;
  if (!H->Days.empty()) __builtin_prefetch(H->Days.data());
  if (!H->Referrers.empty()) __builtin_prefetch(H->Referrers.data());
}

// Follows the first slot without comparing tags, so after a collision it may fetch another key's
// row. That costs only time: this is a hint and no result depends on it.
void LinkTable::PrefetchRow(std::uint64_t Hash) const {
  const std::uint64_t S = Slots[Position(Hash)];
  if (S == 0) return;
  const char* R = reinterpret_cast<const char*>(&At(static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1));
  __builtin_prefetch(R);
  __builtin_prefetch(R + sizeof(Row) - 1);  // a row may straddle two cache lines
}

void LinkTable::PrefetchHeavy(std::uint64_t Hash) const {
  const std::uint64_t S = Slots[Position(Hash)];
  if (S == 0) return;
  if (const Heavy* H = At(static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1).More.get()) __builtin_prefetch(H);
}

void LinkTable::PrefetchKey(std::uint64_t Hash) const {
  const std::uint64_t S = Slots[Position(Hash)];
  if (S == 0) return;
  __builtin_prefetch(At(static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1).Key);
}

void LinkTable::PrefetchHeavyData(std::uint64_t Hash) const {
  const std::uint64_t S = Slots[Position(Hash)];
  if (S == 0) return;
  const Heavy* H = At(static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1).More.get();
  if (H == nullptr) return;
  // AddDay compares with the latest day first, so the end of Days is fetched rather than its
  // start.
  if (!H->Days.empty()) __builtin_prefetch(&H->Days.back());
  if (!H->Referrers.empty()) __builtin_prefetch(H->Referrers.data());
}

// Copies the key without a terminating zero. What is left of a block too small for the key is
// given up: with 100 bytes left, a key of 120 starts a new block of 262144 and leaves 262024.
// Blocks are not resized, so pointers to earlier keys hold.
const char* LinkTable::Keep(const char* Key, std::size_t N) {
  if (N > TextLeft) {
    const std::size_t Size = std::max(kTextBlock, N);
    Text.emplace_back(new char[Size]);
    TextAt = Text.back().get();
    TextLeft = Size;
  }
  char* At = TextAt;
  if (N > 0) std::memcpy(At, Key, N);
  TextAt += N;
  TextLeft -= N;
  return At;
}

// Hash must be HashOf of the same key. An empty slot proves the key missing, because slots are not
// emptied one by one, and the load limit guarantees that the probe meets one. Comparing tags first
// avoids reading most rows of other keys.
Row* LinkTable::Find(const char* Key, std::size_t N, std::uint64_t Hash) {
  const std::uint64_t Tag = Hash & 0xFFFFFFFFu;
  for (std::size_t P = Position(Hash);; P = (P + 1) & Mask) {
    const std::uint64_t S = Slots[P];
    if (S == 0) return nullptr;
    if ((S >> 32) != Tag) continue;
    Row& R = At(static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1);
    if (R.KeyLength == N && std::memcmp(R.Key, Key, N) == 0) return &R;
  }
}

// When the key is missing, P stops at the empty slot that the new row then takes. The reference
// returned stays good while more rows are added, since row blocks do not move.
Row& LinkTable::FindOrAdd(const char* Key, std::size_t N, std::uint64_t Hash, bool* Added, bool Copy) {
  const std::uint64_t Tag = Hash & 0xFFFFFFFFu;
  std::size_t P = Position(Hash);
  for (;; P = (P + 1) & Mask) {
    const std::uint64_t S = Slots[P];
    if (S == 0) break;
    if ((S >> 32) != Tag) continue;
    Row& R = At(static_cast<std::size_t>(S & 0xFFFFFFFFu) - 1);
    if (R.KeyLength == N && std::memcmp(R.Key, Key, N) == 0) {
      *Added = false;
      return R;
    }
  }
  // True at 0, 1024, 2048 and so on, when the blocks so far are full; At(Count) needs the new
  // block to exist.
  if ((Count & (kRowBlock - 1)) == 0) Blocks.emplace_back(new Row[kRowBlock]);
  Row& R = At(Count);
  R.Key = Copy ? Keep(Key, N) : Key;
  R.KeyLength = static_cast<std::uint32_t>(N);
  // Counted before the slot is written, so row 0 is stored as 1 and a taken slot differs from 0
  // even when its tag is 0.
  Count++;
  Slots[P] = (Tag << 32) | Count;
  *Added = true;
  // At most 7 slots in 10 taken, so that probes stay short.
  if (Count * 10 > Slots.size() * 7) Grow();
  return R;
}

void LinkTable::AdoptText(LinkTable& From) {
  // The last block stays last: new keys go on filling it.
  Text.insert(Text.begin(), std::make_move_iterator(From.Text.begin()), std::make_move_iterator(From.Text.end()));
  From.Text.clear();
  // Otherwise a key added to From later would be written into a block this table now owns.
  From.TextAt = nullptr;
  From.TextLeft = 0;
}

// Numbers must serve one pair of tables only, as it remembers this pool's numbers by the other's.
// Without it, each call looks the text up again.
std::uint32_t LinkTable::Renumber(std::uint32_t T, const LinkTable& Of, std::vector<std::uint32_t>* Numbers) {
  if (&Of == this) return T;
  if (Numbers == nullptr) return Pool.Intern(Of.Pool.Text(T));
  if (Numbers->size() < Of.Pool.Size()) Numbers->resize(Of.Pool.Size(), kNoReferrer);
  std::uint32_t& N = (*Numbers)[T];
  if (N == kNoReferrer) N = Pool.Intern(Of.Pool.Text(T));
  return N;
}

// Overwrites the counts of R instead of adding to them, and leaves its key and New to the caller.
// From loses its heavy part.
void LinkTable::MoveInto(Row& R, Row& From, const LinkTable& Of, std::vector<std::uint32_t>* Numbers) {
  R.Hits = From.Hits;
  R.First = From.First;
  R.Last = From.Last;
  R.NoReferrer = From.NoReferrer;
  R.Day = From.Day;
  R.DayHits = From.DayHits;
  R.RefHits = From.RefHits;
  R.Referrer = From.Referrer != kNoReferrer ? Renumber(From.Referrer, Of, Numbers) : kNoReferrer;
  R.More = std::move(From.More);
  // Renumbered texts keep their order: it is by stable hash and text.
  if (R.More != nullptr) {
    for (Ref& F : R.More->Referrers) F.Text = Renumber(F.Text, Of, Numbers);
  }
}

void LinkTable::Reserve(std::size_t N) {
  std::size_t Size = Slots.size();
  unsigned Doublings = 0;
  // For N = 100 and 64 slots: 1000 exceeds 448 and 896 but not 1792, so two doublings give 256
  // slots.
  for (; N * 10 > Size * 7; Size *= 2) Doublings++;
  if (Doublings > 0) Grow(Doublings);
}

void LinkTable::Grow(unsigned Doublings) {
  std::vector<std::uint64_t> Old(Slots.size() << Doublings, 0);
  Old.swap(Slots);
  Mask = Slots.size() - 1;
  // Each doubling uses one more bit of the product: 26 for 64 slots, 25 for 128. Mask and Shift
  // must both be set before Position is called below.
  Shift -= Doublings;
  for (const std::uint64_t S : Old) {
    if (S == 0) continue;
    // The tag is the low 32 bits of the hash, all that Position uses, so no key is read or hashed
    // again.
    std::size_t P = Position(S >> 32);
    while (Slots[P] != 0) P = (P + 1) & Mask;
    Slots[P] = S;
  }
}

void LinkTable::MakeHeavy(Row& R) {
  if (R.More != nullptr) return;
  R.More.reset(new Heavy);
  if (R.Day != kNoDay) R.More->Days.emplace_back(R.Day, R.DayHits);
  if (R.Referrer != kNoReferrer) R.More->Referrers.push_back(Ref{R.Referrer, R.RefHits});
  // The in-place fields are emptied so that nothing is held twice; from here on More alone tells
  // where the data is.
  R.Day = kNoDay;
  R.DayHits = 0;
  R.Referrer = kNoReferrer;
  R.RefHits = 0;
}

void LinkTable::AddDay(Row& R, std::int64_t Day, std::int64_t Hits) {
  // INT32_MIN stands for no day, so that day, like any outside 32 bits, goes to the heavy part.
  if (R.More == nullptr && Day > INT32_MIN && Day <= INT32_MAX) {
    if (R.Day == kNoDay) {
      R.Day = static_cast<std::int32_t>(Day);
      R.DayHits = Hits;
      return;
    }
    if (R.Day == Day) {
      R.DayHits += Hits;
      return;
    }
  }
  MakeHeavy(R);
  auto& D = R.More->Days;
  // With 100 as the latest day, day 86 is ignored and day 87 still counts. The row's total hits
  // are not touched either way.
  if (!D.empty() && Day <= D.back().first - kDays) return;
  // INT64_MIN sorts before any hits, so the search finds the day whatever its count.
  auto It = std::lower_bound(D.begin(), D.end(), std::make_pair(Day, INT64_MIN));
  if (It != D.end() && It->first == Day) {
    It->second += Hits;
  } else {
    D.insert(It, std::make_pair(Day, Hits));
  }
  const std::int64_t Latest = D.back().first;
  D.erase(D.begin(), std::lower_bound(D.begin(), D.end(), std::make_pair(Latest - kDays + 1, INT64_MIN)));
}

void LinkTable::AddDays(Row& R, const std::vector<std::pair<std::int64_t, std::int64_t> >& Days) {
  if (Days.size() < 2) {
    // A single day goes through AddDay, which can leave a light row light.
    for (const auto& D : Days) AddDay(R, D.first, D.second);
    return;
  }
  // Two days or more: the row is heavy after them whatever it was.  AddDay one by one drops
  // every day older than the last kDays of the latest day so far; when Days' latest is itself
  // that old, each of them is dropped and the row's days stay as they were.  Otherwise the days
  // kept are the last kDays of all of them together, the hits of a day found in both summed.
  MakeHeavy(R);
  auto& Mine = R.More->Days;
  if (!Mine.empty() && Days.back().first <= Mine.back().first - kDays) return;
  MergedDays.clear();
  MergedDays.reserve(Mine.size() + Days.size());
  auto A = Mine.begin();
  auto B = Days.begin();
  while (A != Mine.end() || B != Days.end()) {
    if (B == Days.end() || (A != Mine.end() && A->first < B->first)) {
      MergedDays.push_back(*A++);
    } else if (A == Mine.end() || B->first < A->first) {
      MergedDays.push_back(*B++);
    } else {
      MergedDays.emplace_back(A->first, A->second + B->second);
      ++A;
      ++B;
    }
  }
  const std::int64_t Latest = MergedDays.back().first;
  const auto Kept = std::lower_bound(MergedDays.begin(), MergedDays.end(),
                                     std::make_pair(Latest - kDays + 1, INT64_MIN));
  // Days 10 (2 hits) and 11 (1) merged with 11 (3) and 25 (1) give 10, 11 (4) and 25; only 25 is
  // kept, as the window starts at 12.
  Mine.assign(Kept, MergedDays.end());
}

// T must be a number of this table's pool. The order is by hash and text, not by number, so it
// does not depend on which text was interned first.
void LinkTable::AddReferrer(Row& R, std::uint32_t T, std::int64_t Hits, int Limit) {
  if (R.More == nullptr) {
    if (R.Referrer == kNoReferrer) {
      R.Referrer = T;
      R.RefHits = Hits;
      return;
    }
    if (R.Referrer == T) {
      R.RefHits += Hits;
      return;
    }
  }
  MakeHeavy(R);
  std::vector<Ref>& Refs = R.More->Referrers;
  const std::uint64_t Hash = Pool.Hash(T);
  const std::string_view Name = Pool.Text(T);
  auto It = std::lower_bound(Refs.begin(), Refs.end(), T, [this, Hash, Name](const Ref& A, std::uint32_t) {
    const std::uint64_t H = Pool.Hash(A.Text);
    return H != Hash ? H < Hash : Pool.Text(A.Text) < Name;
  });
  // The pool holds each text once, so equal numbers are enough to tell equal texts.
  if (It != Refs.end() && It->Text == T) {
    It->Hits += Hits;
    return;
  }
  if (static_cast<int>(Refs.size()) >= Limit) {
    // Full: the new one is kept only when it sorts before the last kept, which then joins the
    // others; so the kept ones are always those that sort first of all seen.
    if (It == Refs.end()) {
      R.More->Other += Hits;
      return;
    }
    // With a limit of 2 and A (5 hits) and C (3) kept, a B that sorts between them moves C's 3
    // hits to Other. The sum of kept and other hits loses nothing.
    R.More->Other += Refs.back().Hits;
    Refs.pop_back();
  }
  Refs.insert(It, Ref{T, Hits});
}

void LinkTable::AddOther(Row& R, std::int64_t Hits) {
  // Zero must return here, or a light row would be made heavy for nothing.
  if (Hits == 0) return;
  MakeHeavy(R);
  R.More->Other += Hits;
}

void LinkTable::Absorb(Row& R, const Row& From, const LinkTable& Of, int Limit, std::vector<std::uint32_t>* Numbers) {
  R.Hits += From.Hits;
  // A row without a time holds INT64_MAX and INT64_MIN here, which leave the other's times as they
  // are.
  R.First = std::min(R.First, From.First);
  R.Last = std::max(R.Last, From.Last);
  R.NoReferrer += From.NoReferrer;
  AddOther(R, From.GetOther());
  auto Mine = [&](std::uint32_t T) { return Renumber(T, Of, Numbers); };
  if (From.More == nullptr) {
    if (From.Referrer != kNoReferrer) AddReferrer(R, Mine(From.Referrer), From.RefHits, Limit);
    if (From.Day != kNoDay) AddDay(R, From.Day, From.DayHits);
    return;
  }
  // Each referrer passes R's own limit again, so some may end in Other though From kept them by
  // name.
  for (const Ref& F : From.More->Referrers) AddReferrer(R, Mine(F.Text), F.Hits, Limit);
  AddDays(R, From.More->Days);
}

// Hits counted in Other are not part of the result; GetOther gives them.
std::vector<Ref> LinkTable::ReferrersOf(const Row& R) const {
  if (R.More != nullptr) return R.More->Referrers;
  if (R.Referrer == kNoReferrer) return std::vector<Ref>();
  return std::vector<Ref>{Ref{R.Referrer, R.RefHits}};
}

void LinkTable::ReferrersOf(const Row& R, std::vector<Ref>* Out) const {
  Out->clear();
  if (R.More != nullptr) {
    Out->assign(R.More->Referrers.begin(), R.More->Referrers.end());
  } else if (R.Referrer != kNoReferrer) {
    Out->push_back(Ref{R.Referrer, R.RefHits});
  }
}

void LinkTable::DaysOf(const Row& R, std::vector<std::pair<std::int64_t, std::int64_t> >* Out) const {
  Out->clear();
  if (R.More != nullptr) {
    Out->assign(R.More->Days.begin(), R.More->Days.end());
  } else if (R.Day != kNoDay) {
    Out->emplace_back(static_cast<std::int64_t>(R.Day), R.DayHits);
  }
}

std::vector<std::pair<std::int64_t, std::int64_t> > LinkTable::DaysOf(const Row& R) const {
  if (R.More != nullptr) return R.More->Days;
  if (R.Day == kNoDay) return {};
  return {std::make_pair(static_cast<std::int64_t>(R.Day), R.DayHits)};
}

}  // namespace brokenlinks

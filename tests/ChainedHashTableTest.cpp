#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ChainedHashTable.h"
#include "QDString.h"
#include "TestElements.h"

namespace {

typedef ChainedHashTable<String, int> CountTable;
typedef std::vector<std::pair<std::string, int>> Pairs;

std::map<std::string, int> AsMap(const Pairs& P) { return std::map<std::string, int>(P.begin(), P.end()); }

String Key(int i) { return String(("/page" + std::to_string(i)).c_str()); }

int ValueOf(int V) { return V; }
int ValueOf(const Tracked& V) { return V.Value; }

// The pairs in iteration order.  Tracked values are read, not copied.
template <class V>
Pairs Walk(const ChainedHashTable<String, V>& H) {
  Pairs R;
  for (ChainedHashTableIterator<String, V> It = H.GetStartItr(); It; It++)
    R.emplace_back(Text(It.GetKey()), ValueOf(It.GetValue()));
  return R;
}

// Records the number of pairs at which each change of the bucket count happened.
std::vector<std::pair<int, int>> SizeChanges(CountTable& H, int From, int To, bool Adding) {
  std::vector<std::pair<int, int>> Changes;
  for (int i = From; i != To; i += Adding ? 1 : -1) {
    const int Before = H.GetTableSize();
    if (Adding) {
      H.Set(Key(i), i);
    } else {
      EXPECT_EQ(0, H.Remove(Key(i)));
    }
    if (H.GetTableSize() != Before) Changes.emplace_back(H.GetNumElements(), H.GetTableSize());
  }
  return Changes;
}

TEST(ChainedHashTableTest, ConstructionRaisesTheSizeToOdd) {
  const std::pair<int, int> kCases[] = {{17, 17}, {16, 17}, {0, 1}, {1, 1}, {2, 3}, {53, 53}};
  for (const auto& C : kCases) {
    CountTable H(nullptr, C.first);
    EXPECT_EQ(C.second, H.GetTableSize()) << C.first;
    EXPECT_EQ(0, H.GetNumElements());
    EXPECT_EQ(0, static_cast<int>(H.GetStartItr()));
  }
}

TEST(ChainedHashTableTest, GrowsPastOneAndAHalfPairsPerBucket) {
  CountTable H(nullptr, 17);
  const std::vector<std::pair<int, int>> Expected = {{26, 53}, {80, 161}, {242, 485}, {728, 1457}};
  EXPECT_EQ(Expected, SizeChanges(H, 1, 729, true));
  EXPECT_EQ(728, H.GetNumElements());
  for (int i = 1; i <= 728; i++) {
    const int* V = H.GetEntry(Key(i));
    ASSERT_NE(nullptr, V) << i;
    EXPECT_EQ(i, *V);
  }
}

TEST(ChainedHashTableTest, ShrinksBelowAThirdButNotAtFifteenOrFewer) {
  CountTable H(nullptr, 17);
  SizeChanges(H, 1, 81, true);
  ASSERT_EQ(161, H.GetTableSize());
  const std::vector<std::pair<int, int>> Expected = {{52, 53}, {16, 17}};
  EXPECT_EQ(Expected, SizeChanges(H, 80, 0, false));
  EXPECT_EQ(0, H.GetNumElements());
  EXPECT_EQ(17, H.GetTableSize());
}

// One removal from a table made with Size buckets and holding Pairs pairs.
TEST(ChainedHashTableTest, ShrinkStartsBelowAThirdAndAboveFifteen) {
  struct Case {
    int Size;
    int Pairs;
    int SizeAfter;
  };
  const Case kCases[] = {
      {53, 17, 17},     // 16 left: below 17 and above 15
      {53, 16, 53},     // 15 left: not above 15
      {53, 18, 53},     // 17 left: not below 17
      {161, 53, 53},    // 52 left
      {161, 54, 161},   // 53 left
      {485, 161, 161},  // 160 left: raised to odd
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(std::to_string(C.Size) + " buckets, " + std::to_string(C.Pairs) + " pairs");
    CountTable H(nullptr, C.Size);
    for (int i = 0; i < C.Pairs; i++) H.Set(Key(i), i);
    ASSERT_EQ(C.Size, H.GetTableSize());
    EXPECT_EQ(0, H.Remove(Key(0)));
    EXPECT_EQ(C.SizeAfter, H.GetTableSize());
    EXPECT_EQ(C.Pairs - 1, H.GetNumElements());
    EXPECT_EQ(static_cast<std::size_t>(C.Pairs - 1), Walk(H).size());
  }
}

TEST(ChainedHashTableTest, ClearKeepsTheBucketCount) {
  CountTable H(nullptr, 17);
  SizeChanges(H, 0, 26, true);
  ASSERT_EQ(53, H.GetTableSize());
  H.Clear();
  EXPECT_EQ(0, H.GetNumElements());
  EXPECT_EQ(53, H.GetTableSize());
  EXPECT_EQ(nullptr, H.GetEntry(Key(3)));
  EXPECT_EQ(0, static_cast<int>(H.GetStartItr()));
  SizeChanges(H, 0, 10, true);
  EXPECT_EQ(0, H.Remove(Key(4)));
  EXPECT_EQ(9, H.GetNumElements());
  EXPECT_EQ(53, H.GetTableSize());
}

TEST(ChainedHashTableTest, SetOfAPresentKeyChangesNothing) {
  CountTable H(nullptr, 17);
  H.Set(String("abc"), 1);
  H.Set(String("abc"), 2);
  EXPECT_EQ(1, H.GetNumElements());
  EXPECT_EQ(1, *H.GetEntry(String("abc")));
  H.Set(String("ABC"), 3);  // letter case counts between String keys
  EXPECT_EQ(2, H.GetNumElements());
}

TEST(ChainedHashTableTest, GetEntryHandsOutTheStoredValue) {
  CountTable H(nullptr, 17);
  EXPECT_EQ(nullptr, H.GetEntry(String("abc")));
  H.Set(String("abc"), 1);
  int* V = H.GetEntry(String("abc"));
  ASSERT_NE(nullptr, V);
  *V += 41;
  EXPECT_EQ(42, *H.GetEntry(String("abc")));
  EXPECT_EQ((Pairs{{"abc", 42}}), Walk(H));
}

TEST(ChainedHashTableTest, RemoveReportsAbsence) {
  CountTable H(nullptr, 17);
  H.Set(String("a"), 1);
  H.Set(String("b"), 2);
  EXPECT_EQ(1, H.Remove(String("c")));
  EXPECT_EQ(1, H.Remove(String("A")));
  EXPECT_EQ(2, H.GetNumElements());
  EXPECT_EQ(0, H.Remove(String("a")));
  EXPECT_EQ(1, H.GetNumElements());
  EXPECT_EQ(nullptr, H.GetEntry(String("a")));
  EXPECT_EQ(1, H.Remove(String("a")));
  EXPECT_EQ((Pairs{{"b", 2}}), Walk(H));
}

TEST(ChainedHashTableTest, BucketsAreVisitedInOrderAndEachFromItsHead) {
  CountTable H(FirstLetterHash, 17);
  H.Set(String("b1"), 1);
  H.Set(String("a1"), 2);
  H.Set(String("b2"), 3);
  H.Set(String("a2"), 4);
  H.Set(String("c1"), 5);
  EXPECT_EQ((Pairs{{"a2", 4}, {"a1", 2}, {"b2", 3}, {"b1", 1}, {"c1", 5}}), Walk(H));
}

// A resize visits the old buckets in order and puts every pair at the head of its new
// bucket, so pairs that stay together come out turned around.
TEST(ChainedHashTableTest, ResizeTurnsABucketAround) {
  CountTable H(SameBucketHash, 17);
  Pairs Added;
  for (int i = 0; i < 25; i++) {
    H.Set(Key(i), i);
    Added.emplace_back(Text(Key(i)), i);
  }
  Pairs Reversed(Added.rbegin(), Added.rend());
  EXPECT_EQ(Reversed, Walk(H));
  H.ChangeTableSize(17);
  EXPECT_EQ(Added, Walk(H));
  H.Set(Key(25), 25);  // the 26th pair grows the table and turns the bucket around again
  EXPECT_EQ(53, H.GetTableSize());
  Added.emplace_back(Text(Key(25)), 25);
  Pairs Grown = {Added.back()};
  Grown.insert(Grown.end(), Added.begin(), Added.end() - 1);
  std::reverse(Grown.begin(), Grown.end());
  EXPECT_EQ(Grown, Walk(H));
}

TEST(ChainedHashTableTest, WalkVisitsEveryPairOnceAndStaysPastTheEnd) {
  for (int N : {0, 1, 2, 17, 100}) {
    SCOPED_TRACE(N);
    CountTable H(nullptr, N % 2 == 0 ? 1 : 17);
    for (int i = 0; i < N; i++) H.Set(Key(i), i);
    std::set<std::string> Seen;
    int Visits = 0;
    ChainedHashTableIterator<String, int> It = H.GetStartItr();
    for (; It; It++) {
      Seen.insert(Text(It.GetKey()));
      EXPECT_EQ(It.GetValue(), (*It).S);
      ++Visits;
    }
    EXPECT_EQ(H.GetNumElements(), Visits);
    EXPECT_EQ(static_cast<std::size_t>(N), Seen.size());
    for (int Step = 0; Step < 3; Step++) EXPECT_EQ(0, static_cast<int>(It++));
    EXPECT_EQ(0, static_cast<int>(It));
  }
}

TEST(ChainedHashTableTest, IteratorStepReturnsTheNewStateAndCopiesWalkAlone) {
  CountTable H(FirstLetterHash, 17);
  H.Set(String("a"), 1);
  H.Set(String("b"), 2);
  ChainedHashTableIterator<String, int> It = H.GetStartItr();
  ChainedHashTableIterator<String, int> Copy(It);
  ChainedHashTableIterator<String, int> Stepped = It++;
  ASSERT_EQ(1, static_cast<int>(Stepped));
  EXPECT_EQ("b", Text(Stepped.GetKey()));
  EXPECT_EQ("a", Text(Copy.GetKey()));
  It.GetValue() = 20;
  EXPECT_EQ(20, *H.GetEntry(String("b")));
  Copy++;
  Copy++;
  EXPECT_EQ(0, static_cast<int>(Copy));
  EXPECT_EQ(1, static_cast<int>(It));
}

TEST(ChainedHashTableTest, ConvertToListAppendsAfterWhatIsThere) {
  CountTable H(FirstLetterHash, 17);
  H.Set(String("b"), 2);
  H.Set(String("a"), 1);
  LinkedList<DataPair<String, int>> L;
  L.AddToTail(DataPair<String, int>(String("old"), 9));
  H.ConvertToList(L);
  Pairs Got;
  for (const LLLink<DataPair<String, int>>* N = L.GetHead(); N != nullptr; N = N->next)
    Got.emplace_back(Text(N->Data.P), N->Data.S);
  EXPECT_EQ((Pairs{{"old", 9}, {"a", 1}, {"b", 2}}), Got);
  EXPECT_EQ(2, H.GetNumElements());
  L.GetTail()->Data.S = 100;  // the list holds copies
  EXPECT_EQ(2, *H.GetEntry(String("b")));
}

// A hash function's result beyond the bucket count is reduced modulo the count, in every
// operation and in a resize.
unsigned int OutOfRangeHash(const String& S, int N) {
  return static_cast<unsigned int>(N) * 3u + FirstLetterHash(S, N);
}
unsigned int HugeHash(const String& S, int) { return 0xFFFFFFF0u + static_cast<unsigned int>(S.Length()); }

TEST(ChainedHashTableTest, OutOfRangeHashIsReducedModuloTheSize) {
  CountTable H(OutOfRangeHash, 17);
  H.Set(String("c"), 3);
  H.Set(String("a"), 1);
  H.Set(String("b"), 2);
  EXPECT_EQ((Pairs{{"a", 1}, {"b", 2}, {"c", 3}}), Walk(H));
  ASSERT_NE(nullptr, H.GetEntry(String("b")));
  EXPECT_EQ(2, *H.GetEntry(String("b")));
  EXPECT_EQ(0, H.Remove(String("b")));
  EXPECT_EQ(nullptr, H.GetEntry(String("b")));

  CountTable Big(HugeHash, 17);
  for (int i = 0; i < 100; i++) Big.Set(Key(i), i);
  EXPECT_EQ(161, Big.GetTableSize());
  for (int i = 0; i < 100; i++) ASSERT_NE(nullptr, Big.GetEntry(Key(i))) << i;
  for (int i = 0; i < 90; i++) EXPECT_EQ(0, Big.Remove(Key(i)));
  EXPECT_EQ(10, Big.GetNumElements());
  EXPECT_EQ(10u, Walk(Big).size());
}

TEST(ChainedHashTableTest, CaseIgnoringKeysFindEachOther) {
  for (bool Explicit : {false, true}) {
    SCOPED_TRACE(Explicit ? "CSString::Hash given" : "null hash function");
    ChainedHashTable<CSString, int> H(Explicit ? &CSString::Hash : nullptr, 17);
    H.Set(CSString("FILTER"), 1);
    ASSERT_NE(nullptr, H.GetEntry(CSString("filter")));
    EXPECT_EQ(1, *H.GetEntry(CSString("filter")));
    H.Set(CSString("Filter"), 2);
    EXPECT_EQ(1, H.GetNumElements());
    EXPECT_EQ(1, *H.GetEntry(CSString("fIlTeR")));
    for (int i = 0; i < 40; i++) H.Set(CSString(("Name" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(1, *H.GetEntry(CSString("filter")));
    EXPECT_EQ(7, *H.GetEntry(CSString("NAME7")));
    EXPECT_EQ(0, H.Remove(CSString("filter")));
    EXPECT_EQ(nullptr, H.GetEntry(CSString("FILTER")));
    EXPECT_EQ(40, H.GetNumElements());
  }
}

TEST(ChainedHashTableTest, PrintWritesOneLinePerPair) {
  CountTable H(nullptr, 17);
  std::ostringstream Empty;
  std::ostream& R = H.print(Empty);
  EXPECT_EQ(&Empty, &R);
  EXPECT_EQ("", Empty.str());
  H.Set(String("abc"), 3);
  std::ostringstream One;
  One << H;
  EXPECT_EQ("abc:3\n", One.str());

  CountTable Two(FirstLetterHash, 17);
  Two.Set(String("b"), -2);
  Two.Set(String("a"), 1);
  std::ostringstream S;
  S << Two;
  EXPECT_EQ("a:1\nb:-2\n", S.str());
  EXPECT_EQ(0, H.Compare(Two));
  EXPECT_EQ(1, H == Two);
}

TEST(ChainedHashTableTest, TableOwnsItsCopiesOfTheValues) {
  InstanceTracker T;
  {
    ChainedHashTable<String, Tracked> H(nullptr, 17);
    for (int i = 0; i < 60; i++) H.Set(Key(i), Tracked(i));
    EXPECT_EQ(60, T.Live());
    for (int i = 0; i < 50; i++) H.Remove(Key(i));
    EXPECT_EQ(10, T.Live());
    H.Clear();
    EXPECT_EQ(0, T.Live());
    H.Set(Key(1), Tracked(1));
  }
  EXPECT_EQ(0, T.Live());
}

// Every copy a growing Set makes is failed in turn: the table must stay as it was, without
// the new pair, and nothing may leak (counted here, and by the sanitizer build for nodes).
TEST(ChainedHashTableTest, FailedCopyDuringGrowthLeavesTheTableAsItWas) {
  InstanceTracker T;
  ChainedHashTable<String, Tracked> H(nullptr, 17);
  for (int i = 0; i < 25; i++) H.Set(Key(i), Tracked(i));
  const auto Before = Walk(H);
  const Tracked Value(25);
  int Failures = 0;
  for (long N = 0;; N++) {
    InstanceTracker::FailCopyAfter(N);
    try {
      H.Set(Key(25), Value);
    } catch (const ElementCopyError&) {
      InstanceTracker::FailCopyAfter(-1);
      ++Failures;
      ASSERT_EQ(25, H.GetNumElements()) << N;
      ASSERT_EQ(17, H.GetTableSize()) << N;
      ASSERT_EQ(nullptr, H.GetEntry(Key(25))) << N;
      ASSERT_EQ(26, T.Live()) << N;
      continue;
    }
    InstanceTracker::FailCopyAfter(-1);
    break;
  }
  EXPECT_EQ(3, Failures);  // the copies Set makes of the new pair: the resize copies none
  EXPECT_EQ(53, H.GetTableSize());
  EXPECT_EQ(26, H.GetNumElements());
  EXPECT_EQ(27, T.Live());
  EXPECT_EQ(0, H.Remove(Key(25)));
  const Pairs After = Walk(H);
  EXPECT_EQ(AsMap(Before), AsMap(After));
}

// A resize moves the nodes, copying no pair (so a copy that would fail cannot fail it), in the
// order a walk meets them, each to the head of its new bucket: in each new bucket the pairs
// of the old walk that land there, last met first.
TEST(ChainedHashTableTest, ResizeMovesEveryNodeInTheOrderOfAWalk) {
  InstanceTracker T;
  ChainedHashTable<String, Tracked> H(FirstLetterHash, 5);
  const char* const kKeys[] = {"a1", "b1", "a2", "c1", "d1", "e1", "f1", "a3", "k1"};
  for (const char* K : kKeys) H.Set(String(K), Tracked(static_cast<int>(K[0])));
  ASSERT_EQ(17, H.GetTableSize());
  const Pairs Before = Walk(H);
  for (const int Size : {101, 3, 11}) {
    SCOPED_TRACE(Size);
    const Pairs Old = Walk(H);
    Pairs Expected;
    for (int b = 0; b < Size; b++) {
      for (auto P = Old.rbegin(); P != Old.rend(); ++P) {
        if (static_cast<int>(FirstLetterHash(String(P->first.c_str()), Size)) == b) Expected.push_back(*P);
      }
    }
    InstanceTracker::FailCopyAfter(0);
    H.ChangeTableSize(Size);
    InstanceTracker::FailCopyAfter(-1);
    EXPECT_EQ(Size, H.GetTableSize());
    EXPECT_EQ(9, H.GetNumElements());
    EXPECT_EQ(9, T.Live());
    EXPECT_EQ(Expected, Walk(H));
    for (const char* K : kKeys) EXPECT_EQ(static_cast<int>(K[0]), H.GetEntry(String(K))->Value) << K;
  }
  EXPECT_EQ(AsMap(Before), AsMap(Walk(H)));
}

// The table against std::map under one fixed random sequence of Set, Remove, changes
// through GetEntry and Clear.  Growth phases alternate with removal phases, so the table
// resizes both ways.  After every step: the count, an odd bucket count, at most 1.5 pairs
// per bucket, and after a removal no load below a third above 15 pairs.  Every so often the
// whole contents, and that the walk meets the pairs in the buckets the hash gives them.
TEST(ChainedHashTableTest, BehavesLikeAMapUnderRandomOperations) {
  std::mt19937 Rng(1234567);
  CountTable H(nullptr, 17);
  std::map<std::string, int> Model;
  int Resizes = 0;
  for (int Step = 0; Step < 30000; Step++) {
    const bool Growing = (Step / 3000) % 2 == 0;
    const int K = static_cast<int>(Rng() % 1500);
    const String Name = Key(K);
    const std::string N = Text(Name);
    const unsigned int Op = static_cast<unsigned int>(Rng() % 1000);
    const int SizeBefore = H.GetTableSize();
    bool Removed = false;
    if (Op < (Growing ? 600u : 250u)) {
      const int V = static_cast<int>(Rng() % 100);
      H.Set(Name, V);
      Model.emplace(N, V);
    } else if (Op < 850) {
      const int Result = H.Remove(Name);
      ASSERT_EQ(Model.erase(N) == 0 ? 1 : 0, Result) << "step " << Step;
      Removed = Result == 0;
    } else if (Op < 999) {
      int* V = H.GetEntry(Name);
      const auto Found = Model.find(N);
      ASSERT_EQ(Found == Model.end(), V == nullptr) << "step " << Step;
      if (V != nullptr) {
        *V += 1;
        Found->second += 1;
      }
    } else {
      H.Clear();
      Model.clear();
    }
    if (H.GetTableSize() != SizeBefore) ++Resizes;
    const int Count = H.GetNumElements();
    const int Size = H.GetTableSize();
    ASSERT_EQ(static_cast<int>(Model.size()), Count) << "step " << Step;
    ASSERT_EQ(1, Size % 2) << "step " << Step;
    ASSERT_LE(Count, Size * 3 / 2) << "step " << Step;
    if (Removed) {
      ASSERT_FALSE(Count < Size / 3 && Count > 15) << "step " << Step;
    }
    if (Step % 97 == 0) {
      const Pairs Got = Walk(H);
      ASSERT_EQ(Model, AsMap(Got)) << "step " << Step;
      ASSERT_EQ(Model.size(), Got.size());
      unsigned int Bucket = 0;
      for (const auto& P : Got) {
        const unsigned int B = String::Hash(String(P.first.c_str()), Size);
        ASSERT_LE(Bucket, B) << P.first << " out of its bucket at step " << Step;
        Bucket = B;
      }
    }
  }
  EXPECT_GT(Resizes, 6);
}

}  // namespace

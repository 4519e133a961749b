/*
 * Checks a linked list's merge sort, under a comparison function and under the null comparison,
 * for order, ties, number of comparisons and node identity. Small helpers fill a list from plain
 * vectors and read it back, so expected orders can be written as literals or computed by a
 * reference sort. A comparison returns 1 when its second argument must come first and 0 otherwise,
 * ties included, which is why equal elements end up reversed. Two comparison functions record or
 * count their calls in globals that persist between tests, so a test resets them before it sorts.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DataPair.h"
#include "LinkedList.h"
#include "QDString.h"
#include "TestElements.h"

namespace {

typedef DataPair<String, int> Pair;
typedef LinkedList<Pair> PairList;
typedef std::vector<std::pair<std::string, int>> Pairs;

void Fill(PairList& L, const Pairs& P) {
  for (const auto& E : P) L.AddToTail(Pair(String(E.first.c_str()), E.second));
}

// Follows the next links alone, so the order is all it shows; the tests call LinksConsistent
// separately for the links.
Pairs Items(const PairList& L) {
  Pairs R;
  for (const LLLink<Pair>* N = L.GetHead(); N != nullptr; N = N->next) R.emplace_back(Text(N->Data.P), N->Data.S);
  return R;
}

// The primaries of every call of the comparison, first argument first.
std::vector<std::pair<std::string, std::string>> Calls;

// Gives the same answers as SortBySecondary, so recording does not alter the resulting order.
int RecordingBySecondary(Pair* A, Pair* B) {
  Calls.emplace_back(Text(A->P), Text(B->P));
  return Pair::SortBySecondary(A, B);
}

long CountedCalls = 0;

// Follows the convention of SortBySecondary: 1 when the second argument is greater, so the
// greatest value goes to the head.
int CountingTrackedDescending(Tracked* A, Tracked* B) {
  ++CountedCalls;
  return B->Value > A->Value ? 1 : 0;
}

// The order the sort promises: by the comparison, and runs of equal elements turned around.
// A stable sort of the reversed input gives exactly that.
template <class E, class Less>
std::vector<E> Reference(std::vector<E> V, Less L) {
  // For example a5, b7, c5 is reversed to c5, b7, a5, and a stable descending sort then gives b7,
  // c5, a5, with the tied c ahead of a.
  std::reverse(V.begin(), V.end());
  std::stable_sort(V.begin(), V.end(), L);
  return V;
}

TEST(SortTest, BySecondaryPutsMostFirstEqualsReversedAndAsksTheLaterHalfFirst) {
  PairList L;
  Fill(L, {{"a", 5}, {"b", 7}, {"c", 5}});
  Calls.clear();
  // The list splits into a and b, c. Within the later half, c is asked against b and gets 1 (5 <
  // 7), so b leads. In the final merge b against a gives 0, so b is taken; c against a is a tie,
  // also 0, so c from the later half goes before a.
  L.Sort(RecordingBySecondary);
  EXPECT_EQ((Pairs{{"b", 7}, {"c", 5}, {"a", 5}}), Items(L));
  // The first argument always comes from the later half.
  const std::vector<std::pair<std::string, std::string>> Expected = {{"c", "b"}, {"b", "a"}, {"c", "a"}};
  EXPECT_EQ(Expected, Calls);
  EXPECT_TRUE(LinksConsistent(L));
}

TEST(SortTest, SortBySecondaryAsksWhetherTheSecondHasMore) {
  struct Case {
    int First;
    int Second;
    int Result;
  };
  // The INT_MIN and INT_MAX rows need a real comparison: a result derived from subtracting the two
  // values would overflow.
  const Case kCases[] = {
      {3, 5, 1}, {5, 3, 0}, {5, 5, 0}, {-1, 0, 1}, {0, -1, 0}, {INT_MIN, INT_MAX, 1}, {INT_MAX, INT_MIN, 0}};
  for (const Case& C : kCases) {
    // The primaries differ and run against the alphabet, so a tie on the secondary that fell back
    // on them could show up as 1.
    Pair A(String("z"), C.First);
    Pair B(String("a"), C.Second);
    EXPECT_EQ(C.Result, Pair::SortBySecondary(&A, &B)) << C.First << " then " << C.Second;
  }
}

TEST(SortTest, SortsBySecondaryWithTheMostFirst) {
  struct Case {
    std::vector<int> Before;
    std::vector<int> After;
  };
  const Case kCases[] = {
      {{3, 9, 1}, {9, 3, 1}},
      {{0, -1, 5, -7, 2}, {5, 2, 0, -1, -7}},
      {{-3, -1, -2}, {-1, -2, -3}},
      {{INT_MIN, INT_MAX, 0}, {INT_MAX, 0, INT_MIN}},
      {{1, 2}, {2, 1}},
      {{2, 1}, {2, 1}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(::testing::PrintToString(C.Before));
    PairList L;
    for (std::size_t i = 0; i < C.Before.size(); i++)
      L.AddToTail(Pair(String::IntToStr(static_cast<int>(i)), C.Before[i]));
    L.Sort(Pair::SortBySecondary);
    std::vector<int> Got;
    for (const auto& E : Items(L)) Got.push_back(E.second);
    EXPECT_EQ(C.After, Got);
  }
}

TEST(SortTest, EqualSecondariesComeOutReversed) {
  // The lengths include powers of two, odd numbers and one past a power of two (17, 257), so that
  // halves of unequal size occur at various depths.
  for (int N : {2, 3, 4, 5, 8, 17, 100, 257}) {
    SCOPED_TRACE(N);
    PairList L;
    Pairs Before;
    for (int i = 0; i < N; i++) Before.emplace_back("k" + std::to_string(i), 1);
    Fill(L, Before);
    L.Sort(Pair::SortBySecondary);
    std::reverse(Before.begin(), Before.end());
    EXPECT_EQ(Before, Items(L));
  }
}

TEST(SortTest, NullComparisonSortsAscendingByPrimaryWithCaseCounting) {
  PairList L;
  Fill(L, {{"b", 0}, {"B", 1}, {"a", 2}, {"A", 3}, {"b", 4}, {"a", 5}});
  L.Sort(nullptr);
  // Capitals sort before small letters, so B precedes a. The equal keys come out last added first:
  // a5 before a2, b4 before b0.
  EXPECT_EQ((Pairs{{"A", 3}, {"B", 1}, {"a", 5}, {"a", 2}, {"b", 4}, {"b", 0}}), Items(L));
  EXPECT_TRUE(LinksConsistent(L));
}

TEST(SortTest, ShortListsAreLeftAloneWithoutComparing) {
  InstanceTracker T;
  LinkedList<Tracked> Empty;
  CountedCalls = 0;
  Empty.Sort(CountingTrackedDescending);
  Empty.Sort(nullptr);
  EXPECT_EQ(0, CountedCalls);
  EXPECT_EQ(0, Empty.GetLength());

  LinkedList<Tracked> One;
  One.AddToTail(Tracked(4));
  LLLink<Tracked>* Node = One.GetHead();
  // Adding the element may itself have been counted, so the counters restart just before the sorts
  // under test.
  T.ResetCopiesAndCompares();
  One.Sort(CountingTrackedDescending);
  One.Sort(nullptr);
  EXPECT_EQ(0, CountedCalls);
  EXPECT_EQ(0, T.Compares());
  EXPECT_EQ(Node, One.GetHead());
  EXPECT_TRUE(LinksConsistent(One));
}

// Sorting only relinks: every node keeps its address and its element, and no element is
// copied, assigned, made or destroyed.  Comparisons stay within n log2 n.
TEST(SortTest, SortRelinksNodesAndCopiesNoElement) {
  InstanceTracker T;
  std::mt19937 Rng(20240611);
  const int N = 100;
  LinkedList<Tracked> L;
  // A hundred elements share at most 20 values, so ties are certain, while the tag i stays unique
  // to each element.
  for (int i = 0; i < N; i++) L.AddToTail(Tracked(static_cast<int>(Rng() % 20), i));
  std::map<const LLLink<Tracked>*, int> TagOfNode;
  for (const LLLink<Tracked>* Node = L.GetHead(); Node != nullptr; Node = Node->next) TagOfNode[Node] = Node->Data.Tag;
  // For 100 elements, log2 is about 6.64, rounded up to 7, which allows 700 comparisons.
  const long MaxCalls = static_cast<long>(N * std::ceil(std::log2(N)));

  for (int Pass = 0; Pass < 2; Pass++) {
    SCOPED_TRACE(Pass == 0 ? "null comparison" : "descending function");
    T.ResetCopiesAndCompares();
    CountedCalls = 0;
    // The second pass starts from the ascending list the first one left. TagOfNode was taken
    // before either pass, so the node check covers both sorts together.
    L.Sort(Pass == 0 ? nullptr : CountingTrackedDescending);
    EXPECT_EQ(0, T.Copies());
    EXPECT_EQ(N, T.Live());
    // The null comparison is counted by the elements' own tracker, the function by CountedCalls,
    // so each pass reads a different counter.
    EXPECT_LE(Pass == 0 ? T.Compares() : CountedCalls, MaxCalls);
    EXPECT_GT(Pass == 0 ? T.Compares() : CountedCalls, 0);
    EXPECT_TRUE(LinksConsistent(L));
    std::map<const LLLink<Tracked>*, int> After;
    // Starting at the extreme value lets the first node pass whatever its value is.
    int Previous = Pass == 0 ? INT_MIN : INT_MAX;
    for (const LLLink<Tracked>* Node = L.GetHead(); Node != nullptr; Node = Node->next) {
      After[Node] = Node->Data.Tag;
      if (Pass == 0) {
        EXPECT_LE(Previous, Node->Data.Value);
      } else {
        EXPECT_GE(Previous, Node->Data.Value);
      }
      Previous = Node->Data.Value;
    }
    EXPECT_EQ(TagOfNode, After);
  }
}

TEST(SortTest, PairNodesKeepTheirAddresses) {
  PairList L;
  Fill(L, {{"x", 1}, {"y", 3}, {"z", 2}});
  std::map<std::string, const LLLink<Pair>*> NodeOf;
  for (const LLLink<Pair>* N = L.GetHead(); N != nullptr; N = N->next) NodeOf[Text(N->Data.P)] = N;
  // EXPECT_EQ on char pointers compares addresses, not text, so an equal key in a new block would
  // fail.
  const char* const Before = NodeOf["y"]->Data.P.GetChars();
  L.Sort(Pair::SortBySecondary);
  const LLLink<Pair>* N = L.GetHead();
  for (const char* Key : {"y", "z", "x"}) {
    ASSERT_NE(nullptr, N);
    EXPECT_EQ(NodeOf[Key], N) << Key;
    N = N->next;
  }
  EXPECT_EQ(Before, NodeOf["y"]->Data.P.GetChars());  // the key's block was not copied either
}

// Random lists against a reference sort, for lengths around every split size.
TEST(SortTest, MatchesAReferenceOrderOnRandomLists) {
  // The fixed seed produces the same lists in every run, so a failure can be repeated.
  std::mt19937 Rng(7);
  for (int Len = 0; Len <= 40; Len++) {
    for (int Round = 0; Round < 5; Round++) {
      SCOPED_TRACE("length " + std::to_string(Len));
      Pairs Before;
      for (int i = 0; i < Len; i++) {
        const char Key[2] = {static_cast<char>('a' + Rng() % 4), '\0'};
        // There are only 12 possible keys and five secondaries (-2 to 2), so lists longer than 12
        // must repeat a key and those longer than five a secondary. The cast comes before the
        // subtraction because the generator's result is unsigned and would wrap below zero.
        Before.emplace_back(std::string(Key) + std::to_string(i % 3), static_cast<int>(Rng() % 5) - 2);
      }
      PairList BySecondary;
      Fill(BySecondary, Before);
      BySecondary.Sort(Pair::SortBySecondary);
      EXPECT_EQ(Reference(Before, [](const auto& X, const auto& Y) { return X.second > Y.second; }),
                Items(BySecondary));

      PairList ByPrimary;
      Fill(ByPrimary, Before);
      ByPrimary.Sort(nullptr);
      EXPECT_EQ(Reference(Before, [](const auto& X, const auto& Y) { return X.first < Y.first; }), Items(ByPrimary));
      EXPECT_TRUE(LinksConsistent(ByPrimary));
    }
  }
}

}  // namespace

/*
 * Checks the chained hash table behind CountTable and VarTable, and the DataPair type, through
 * subscripts, SetElementTo, defaults, clearing, resizing, printing and comparison. Walk reads a
 * table through its iterator into a list of pairs, and AsMap drops the order where it depends on
 * the hash. Tests that do fix an order pass their own hash function, while the others pass
 * nullptr. The last test runs a long random sequence against a std::map as the model.
 */
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DataPair.h"
#include "QDString.h"
#include "Table.h"
#include "TestElements.h"
#include "VarTable.h"

namespace {

typedef Table<String, int> CountTable;
typedef std::vector<std::pair<std::string, int>> Pairs;

// Of two pairs with the same key the map keeps the first, so a key stored twice in a table would
// go unseen here. Callers compare the number of pairs as well.
std::map<std::string, int> AsMap(const Pairs& P) { return std::map<std::string, int>(P.begin(), P.end()); }

String Key(int i) { return String(("/k" + std::to_string(i)).c_str()); }

// Gives the pairs in the table's own order, bucket by bucket and from the head of each chain. An
// empty table gives an empty list.
Pairs Walk(const CountTable& T) {
  Pairs R;
  for (ChainedHashTableIterator<String, int> It = T.GetStart(); It; It++)
    R.emplace_back(Text(It.GetKey()), It.GetValue());
  return R;
}

// Takes the base class so that tables and pairs go through the same print call, and checks that
// print returns the stream it was given.
std::string Printed(const Object& O) {
  std::ostringstream S;
  std::ostream& R = O.print(S);
  EXPECT_EQ(&S, &R);
  return S.str();
}

TEST(TableTest, NewTableHasNoDefaultUntilOneIsSet) {
  CountTable T(nullptr, 17);
  // Both variables start with values the table should not report, so the checks fail if
  // GetDefaultState leaves either one unwritten.
  int DefaultSet = 7;
  int Default = 99;
  T.GetDefaultState(DefaultSet, Default);
  EXPECT_EQ(0, DefaultSet);
  EXPECT_EQ(0, Default);
  // Setting 0 differs from setting nothing only in the flag, as the value reads 0 both times.
  T.SetDefault(0);
  T.GetDefaultState(DefaultSet, Default);
  EXPECT_EQ(1, DefaultSet);
  EXPECT_EQ(0, Default);
  EXPECT_EQ(0, T.GetNumElements());

  VarTable V(nullptr, 17);
  int VarDefaultSet = 7;
  VTExp Placeholder(String("x"));
  VTExp* VarDefault = &Placeholder;
  V.GetDefaultState(VarDefaultSet, VarDefault);
  EXPECT_EQ(0, VarDefaultSet);
  EXPECT_EQ(nullptr, VarDefault);
}

TEST(TableTest, ClearKeepsTheDefaultAndTheBuckets) {
  CountTable T(nullptr, 17);
  T.SetDefault(7);
  // Each subscript stores the default 7 and the increment makes it 8. After Clear the same key
  // must read 7 again.
  for (int i = 0; i < 30; i++) T[Key(i)] += 1;
  ASSERT_EQ(53, T.GetTableSize());
  T.Clear();
  EXPECT_EQ(0, T.GetNumElements());
  EXPECT_EQ(53, T.GetTableSize());
  int DefaultSet = 0;
  int Default = 0;
  T.GetDefaultState(DefaultSet, Default);
  EXPECT_EQ(1, DefaultSet);
  EXPECT_EQ(7, Default);
  EXPECT_EQ(7, T[Key(1)]);
}

TEST(TableTest, SubscriptStoresTheDefaultAndHandsOutTheStoredValue) {
  CountTable T(nullptr, 17);
  T.SetDefault(0);
  // The reference leads to the value inside the table, so the increment through R below is seen by
  // the next lookup. Looking up a key that is present adds nothing.
  int& R = T[String("404\t/a.html")];
  EXPECT_EQ(0, R);
  EXPECT_EQ(1, T.GetNumElements());
  R += 1;
  EXPECT_EQ(1, T[String("404\t/a.html")]);
  EXPECT_EQ(1, T.GetNumElements());
  T[String("404\t/a.html")]++;
  EXPECT_EQ((Pairs{{"404\t/a.html", 2}}), Walk(T));
}

TEST(TableTest, NewDefaultReachesOnlyKeysAddedLater) {
  CountTable T(nullptr, 17);
  T.SetDefault(5);
  // The bare subscript matters: it stores the key with the default of this moment, which a later
  // SetDefault does not touch.
  T[String("a")];
  T.SetDefault(-1);
  T[String("b")];
  EXPECT_EQ(5, T[String("a")]);
  EXPECT_EQ(-1, T[String("b")]);
}

// The insertion of the 26th key grows the table; the reference must be the new node's.
TEST(TableTest, SubscriptThatGrowsTheTableReturnsTheNewValue) {
  CountTable T(nullptr, 17);
  T.SetDefault(0);
  // Seventeen buckets take up to 17 * 3 / 2 = 25 pairs in whole numbers, so the table is now
  // exactly full.
  for (int i = 0; i < 25; i++) T[Key(i)] = i;
  ASSERT_EQ(17, T.GetTableSize());
  int& R = T[Key(25)];
  EXPECT_EQ(53, T.GetTableSize());
  // Writing through R and reading the key back shows whether R points into the table as it is
  // after the growth.
  R = 25;
  for (int i = 0; i < 26; i++) EXPECT_EQ(i, T[Key(i)]);
}

TEST(TableTest, SetElementToReplacesOrAdds) {
  struct Case {
    const char* Key;
    int Value;
    Pairs After;
  };
  // The keys are plain Strings, so "B" is a new key beside "b" and does not replace it.
  const Case kCases[] = {
      {"b", 9, {{"a", 1}, {"b", 9}}},
      {"c", 3, {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"B", 4, {{"a", 1}, {"b", 2}, {"B", 4}}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Key);
    CountTable T(nullptr, 17);
    T.SetElementTo(String("a"), 1);
    T.SetElementTo(String("b"), 2);
    T.SetElementTo(String(C.Key), C.Value);
    EXPECT_EQ(AsMap(C.After), AsMap(Walk(T)));
    EXPECT_EQ(static_cast<int>(C.After.size()), T.GetNumElements());
  }
}

TEST(TableTest, SetElementToPutsTheKeyAtTheHeadOfItsBucket) {
  CountTable T(SameBucketHash, 17);
  T.SetElementTo(String("a"), 1);
  T.SetElementTo(String("b"), 2);
  T.SetElementTo(String("c"), 3);
  EXPECT_EQ((Pairs{{"c", 3}, {"b", 2}, {"a", 1}}), Walk(T));
  // Replacing removes the old pair and adds a new one at the head, so "a" moves from last to first
  // while the others keep their order.
  T.SetElementTo(String("a"), 10);
  EXPECT_EQ((Pairs{{"a", 10}, {"c", 3}, {"b", 2}}), Walk(T));
}

// The removal inside SetElementTo leaves 16 pairs in 53 buckets, which shrinks the table.
TEST(TableTest, SetElementToOnAFullKeyCanShrinkTheTable) {
  CountTable T(nullptr, 53);
  for (int i = 0; i < 17; i++) T.SetElementTo(Key(i), i);
  ASSERT_EQ(53, T.GetTableSize());
  T.SetElementTo(Key(3), 100);
  EXPECT_EQ(17, T.GetTableSize());
  // The shrink comes between the removal and the insertion, so the count goes from 17 to 16 and
  // back to 17.
  EXPECT_EQ(17, T.GetNumElements());
  EXPECT_EQ(100, T[Key(3)]);
}

// The key or the value may be the table's own: the removal inside SetElementTo, and the
// resize it can cause, destroy the node that holds them.
TEST(TableTest, SetElementToTakesKeyAndValueFromTheTableItself) {
  CountTable T(nullptr, 53);
  for (int i = 0; i < 17; i++) T.SetElementTo(Key(i), i * 10);
  // The value passed is that of key 5, which is 5 * 10 = 50, and it must survive the move to fewer
  // buckets.
  T.SetElementTo(Key(3), T[Key(5)]);  // this removal shrinks the table
  EXPECT_EQ(17, T.GetTableSize());
  EXPECT_EQ(50, T[Key(3)]);
  ChainedHashTableIterator<String, int> It = T.GetStart();
  // Copied as text beforehand, because the next call removes the node that It stands on. It must
  // not be used after that.
  const std::string First = Text(It.GetKey());
  T.SetElementTo(It.GetKey(), It.GetValue() + 1);
  EXPECT_EQ(17, T.GetNumElements());
  const Pairs After = Walk(T);
  // The first pair walked is in the first bucket in use, and replacing puts it back at that
  // bucket's head, so it still comes first.
  EXPECT_EQ(First, After.front().first);
  EXPECT_EQ(1, T.InTable(String(First.c_str())));
}

TEST(TableTest, PrintWritesEveryPairOnOneLine) {
  CountTable T(FirstLetterHash, 17);
  EXPECT_EQ("\n", Printed(T));
  T.SetElementTo(String("abc"), 3);
  EXPECT_EQ("(abc,3) \n", Printed(T));
  T.SetElementTo(String("b"), -2);
  EXPECT_EQ("(abc,3) (b,-2) \n", Printed(T));
  CountTable Other(nullptr, 1);
  // Compare gives 0 for any two tables tried here, though one holds two pairs and the other none.
  EXPECT_EQ(0, T.Compare(Other));
  EXPECT_EQ(0, Other.Compare(T));
}

// Reading an absent name stores it with the null default, so the first lookup raises the count to
// 1 and the second finds the stored pair.
TEST(TableTest, SettingsTableReadsAbsentNamesAsNullAndKeepsThem) {
  VarTable V(nullptr, 17);
  V.SetDefault(nullptr);
  EXPECT_EQ(nullptr, V[CSString("Filter")]);
  EXPECT_EQ(1, V.GetNumElements());
  EXPECT_EQ(nullptr, V[CSString("Filter")]);
  EXPECT_EQ(1, V.GetNumElements());
  EXPECT_EQ("(Filter,(null VTExp)) \n", Printed(V));
}

TEST(TableTest, SettingsNamesDifferingInCaseAreOneSetting) {
  VTExp E(String("404"));
  {
    // The table lives in an inner block so that it is destroyed before the expression is checked.
    VarTable V(nullptr, 17);
    V.SetDefault(nullptr);
    V[CSString("Filter")] = &E;
    EXPECT_EQ(&E, V[CSString("FILTER")]);
    EXPECT_EQ(&E, V[CSString("filter")]);
    EXPECT_EQ(1, V.GetNumElements());
    // Sixty more names make 61 pairs, far past what 17 buckets take, so the next lookup runs after
    // the table has grown.
    for (int i = 0; i < 60; i++) V[CSString(("Graph" + std::to_string(i)).c_str())];
    EXPECT_EQ(&E, V[CSString("fILTER")]);
    V.SetElementTo(CSString("FILTER"), nullptr);
    EXPECT_EQ(nullptr, V[CSString("Filter")]);
    EXPECT_EQ(61, V.GetNumElements());
    // Puts the pointer back so that the table still holds it when it is destroyed.
    V.SetElementTo(CSString("filter"), &E);
  }
  // The table neither deleted the expression nor touched its count.
  EXPECT_EQ(1, E.RefCount);
  EXPECT_EQ("404", Text(E.GetStringValue()));
}

TEST(TableTest, PairsPrintTheirPrimaryAndSecondary) {
  EXPECT_EQ("abc:12\n", Printed(DataPair<String, int>(String("abc"), 12)));
  EXPECT_EQ("name:(null VTExp)\n", Printed(DataPair<CSString, VTExp*>(CSString("name"), nullptr)));
  VTExp E(String("on"));
  EXPECT_EQ("name:on\n", Printed(DataPair<CSString, VTExp*>(CSString("name"), &E)));
}

TEST(TableTest, PairsCompareByTheirPrimaryOnly) {
  typedef DataPair<String, int> Count;
  typedef DataPair<CSString, VTExp*> Setting;
  EXPECT_EQ(0, Count(String("k"), 1).Compare(Count(String("k"), 2)));
  EXPECT_EQ(1, Count(String("k"), 1).Compare(Count(String("K"), 1)));
  EXPECT_EQ(-1, Count(String("K"), 1).Compare(Count(String("k"), 1)));
  VTExp E(String("x"));
  EXPECT_EQ(0, Setting(CSString("Name"), &E).Compare(Setting(CSString("NAME"), nullptr)));
  // By byte value "a" comes after "B", so -1 is right only when case is ignored.
  EXPECT_EQ(-1, Setting(CSString("a"), nullptr).Compare(Setting(CSString("B"), nullptr)));
  EXPECT_EQ(1, Setting(CSString("b"), nullptr).Compare(Setting(CSString("A"), nullptr)));
}

// The table against std::map under one fixed random sequence of subscripts, SetElementTo,
// default changes and clears; contents, counts and the bucket invariants after every step.
TEST(TableTest, BehavesLikeAMapUnderRandomOperations) {
  // The fixed seed makes every run take the same steps, so a failing step number can be
  // reproduced.
  std::mt19937 Rng(424242);
  CountTable T(nullptr, 17);
  std::map<std::string, int> Model;
  int Default = 0;
  T.SetDefault(Default);
  for (int Step = 0; Step < 20000; Step++) {
    const int K = static_cast<int>(Rng() % 600);
    const String Name = Key(K);
    const std::string N = Text(Name);
    const unsigned int Op = static_cast<unsigned int>(Rng() % 1000);
    if (Op < 500) {
      const int Add = static_cast<int>(Rng() % 7) - 3;
      T[Name] += Add;
      // Mirrors the subscript: an absent key starts from the current default before Add is
      // applied. With a default of 4 and an Add of -2 the model stores 2.
      auto Found = Model.find(N);
      if (Found == Model.end()) Found = Model.emplace(N, Default).first;
      Found->second += Add;
    } else if (Op < 990) {
      const int V = static_cast<int>(Rng() % 1000);
      T.SetElementTo(Name, V);
      Model[N] = V;
    } else if (Op < 997) {
      Default = static_cast<int>(Rng() % 10);
      T.SetDefault(Default);
    } else {
      // Default is left as it is, since clearing the table keeps its default.
      T.Clear();
      Model.clear();
    }
    ASSERT_EQ(static_cast<int>(Model.size()), T.GetNumElements()) << "step " << Step;
    ASSERT_EQ(1, T.GetTableSize() % 2) << "step " << Step;
    ASSERT_LE(T.GetNumElements(), T.GetTableSize() * 3 / 2) << "step " << Step;
    if (Step % 101 == 0) {
      const Pairs Got = Walk(T);
      // The sizes are compared first because AsMap would hide a key that the table holds twice.
      ASSERT_EQ(Model.size(), Got.size());
      ASSERT_EQ(Model, AsMap(Got)) << "step " << Step;
    }
  }
  // The last step, 19999, is not a multiple of 101, so the final contents need a comparison of
  // their own.
  const Pairs Got = Walk(T);
  EXPECT_EQ(Model, AsMap(Got));
}

}  // namespace

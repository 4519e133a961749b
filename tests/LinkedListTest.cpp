/*
 * Exercises a doubly linked list through what its callers can see: head, tail, length, links,
 * search, comparison, iteration and element lifetime. Many cases fill a list from strings, apply
 * an operation and compare the walk from the head with the expected strings, with LinksConsistent
 * as a second check. Cases about ownership count live elements through an InstanceTracker, which
 * they declare before the list so that it outlives it. Pointer elements show that the list handles
 * the addresses and leaves the pointed-to objects alone.
 */
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinkedList.h"
#include "QDString.h"
#include "TestElements.h"

namespace {

typedef std::vector<std::string> Strings;

// Follows next from the head until null, so a wrong prev or tail pointer would not show in the
// result. An empty list gives an empty vector.
Strings Items(const LinkedList<String>& L) {
  Strings R;
  for (const LLLink<String>* N = L.GetHead(); N != nullptr; N = N->next) R.push_back(Text(N->Data));
  return R;
}

// Appends, so elements already in L stay ahead of those from S.
void Fill(LinkedList<String>& L, const Strings& S) {
  for (const std::string& E : S) L.AddToTail(String(E.c_str()));
}

// Elements are expected back to back with no separator: a list of "c", "a", "b" prints as "cab".
std::string Printed(const Object& O) {
  std::ostringstream S;
  O.print(S);
  return S.str();
}

TEST(LinkedListTest, NewListIsEmptyAndHarmless) {
  LinkedList<String> L;
  EXPECT_EQ(nullptr, L.GetHead());
  EXPECT_EQ(nullptr, L.GetTail());
  EXPECT_EQ(0, L.GetLength());
  // Removing from an empty list and passing a null node must both leave the list empty and usable.
  L.RemoveHead();
  L.ClearList();
  L.RemoveNode(nullptr);
  L.UnlinkNode(nullptr);
  EXPECT_TRUE(LinksConsistent(L));
  EXPECT_EQ("", Printed(L));
  // An iterator converts to 0 when it stands on no element, which is what ends a walk.
  EXPECT_EQ(0, static_cast<int>(L.GetIterator()));
  EXPECT_EQ(nullptr, L.SearchList(String("a")));
  // The result is 1 when nothing matched and 0 when at least one node was removed.
  EXPECT_EQ(1, L.RemoveMatchingNodes(LLLink<String>(String("a"))));
  LinkedList<String> Other;
  Fill(Other, {"a"});
  // With an empty list on either side the comparison gives 0, whatever the other list holds.
  EXPECT_EQ(0, L.Compare(Other));
  EXPECT_EQ(0, Other.Compare(L));
}

TEST(LinkedListTest, AddsAtBothEndsInOrder) {
  LinkedList<String> L;
  L.AddToTail(String("a"));
  ASSERT_EQ(L.GetHead(), L.GetTail());
  EXPECT_EQ(nullptr, L.GetHead()->next);
  EXPECT_EQ(nullptr, L.GetHead()->prev);
  EXPECT_EQ(1, L.GetLength());
  L.AddToTail(String("b"));
  L.AddToHead(String("c"));
  EXPECT_EQ((Strings{"c", "a", "b"}), Items(L));
  EXPECT_EQ("a", Text(L.GetHead()->next->Data));
  EXPECT_EQ("cab", Printed(L));
  EXPECT_TRUE(LinksConsistent(L));
}

TEST(LinkedListTest, RemoveNodeJoinsNeighboursAndDestroysTheElement) {
  InstanceTracker T;
  {
    LinkedList<Tracked> L;
    for (int i = 1; i <= 3; i++) L.AddToTail(Tracked(i));
    // The temporaries passed to AddToTail are gone by now, so the count covers just the list's own
    // three elements.
    ASSERT_EQ(3, T.Live());
    LLLink<Tracked>* First = L.GetHead();
    LLLink<Tracked>* Last = L.GetTail();
    L.RemoveNode(First->next);
    EXPECT_EQ(2, T.Live());
    EXPECT_EQ(Last, First->next);
    EXPECT_EQ(First, Last->prev);
    EXPECT_TRUE(LinksConsistent(L));
    // After this call one node is both head and tail, so removing it next must clear both
    // pointers.
    L.RemoveNode(L.GetTail());
    L.RemoveNode(L.GetHead());
    EXPECT_EQ(nullptr, L.GetHead());
    EXPECT_EQ(nullptr, L.GetTail());
    EXPECT_EQ(0, L.GetLength());
    EXPECT_EQ(0, T.Live());
    // Leaves an element for the list's destructor, so the count after the scope checks that path
    // too.
    L.AddToTail(Tracked(4));
  }
  EXPECT_EQ(0, T.Live());
}

TEST(LinkedListTest, UnlinkedNodeKeepsItsLinksAndMovesToAnotherList) {
  LinkedList<String> L;
  Fill(L, {"a", "b", "c"});
  LLLink<String>* Tail = L.GetTail();
  LLLink<String>* Middle = Tail->prev;
  // Unlinking takes the node out without destroying it; the test holds the node until another list
  // takes it over.
  L.UnlinkNode(Tail);
  EXPECT_EQ(Middle, L.GetTail());
  EXPECT_EQ(nullptr, Middle->next);
  EXPECT_EQ(2, L.GetLength());
  EXPECT_EQ(Middle, Tail->prev);  // the unlinked node still holds its old prev
  EXPECT_EQ("c", Text(Tail->Data));

  LinkedList<String> Other;
  Fill(Other, {"x"});
  // Given a node pointer, the list links that very node instead of copying its element, and must
  // reset the old prev, which still points into L.
  Other.AddToHead(Tail);
  EXPECT_EQ(Tail, Other.GetHead());
  EXPECT_EQ(nullptr, Tail->prev);
  EXPECT_EQ((Strings{"c", "x"}), Items(Other));

  // This node's next leads to "b", which stays in L. If it survived the move, a walk of Other
  // would run on from "a" into L's node.
  LLLink<String>* Head = L.GetHead();
  L.UnlinkNode(Head);
  Other.AddToTail(Head);  // stale next on the node: the tail form clears it
  EXPECT_EQ(nullptr, Head->next);
  EXPECT_EQ((Strings{"c", "x", "a"}), Items(Other));
  EXPECT_EQ((Strings{"b"}), Items(L));
  EXPECT_TRUE(LinksConsistent(L));
  EXPECT_TRUE(LinksConsistent(Other));
}

TEST(LinkedListTest, RemoveMatchingNodesRemovesEveryEqualElement) {
  struct Case {
    Strings Before;
    const char* Probe;
    int Result;
    Strings After;
  };
  // The rows place matches at the head, in the middle, at the tail, side by side and on every
  // node. "A" against "a" shows that case counts, and the empty list reports 1 like any other
  // miss.
  const Case kCases[] = {
      {{"a", "a", "b"}, "a", 0, {"b"}}, {{"a", "b", "c"}, "z", 1, {"a", "b", "c"}},
      {{"a", "b", "a"}, "a", 0, {"b"}}, {{"b", "a", "a"}, "a", 0, {"b"}},
      {{"a", "a", "a"}, "a", 0, {}},    {{"a", "b", "c"}, "b", 0, {"a", "c"}},
      {{"A", "b"}, "a", 1, {"A", "b"}}, {{}, "a", 1, {}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(::testing::PrintToString(C.Before) + " without " + C.Probe);
    LinkedList<String> L;
    Fill(L, C.Before);
    EXPECT_EQ(C.Result, L.RemoveMatchingNodes(LLLink<String>(String(C.Probe))));
    EXPECT_EQ(C.After, Items(L));
    EXPECT_TRUE(LinksConsistent(L));
  }
}

// The node to match may be one of the list's own, which the walk destroys on its way.
TEST(LinkedListTest, RemoveMatchingNodesAcceptsANodeOfTheListItself) {
  for (int Pick = 0; Pick < 3; Pick++) {
    SCOPED_TRACE(Pick);
    LinkedList<String> L;
    Fill(L, {"a", "b", "a", "c", "a"});
    LLLink<String>* Probe = L.GetHead();
    // Steps of 0, 2 and 4 land on the three "a" nodes: head, middle and tail.
    for (int i = 0; i < Pick * 2; i++) Probe = Probe->next;
    EXPECT_EQ(0, L.RemoveMatchingNodes(*Probe));
    EXPECT_EQ((Strings{"b", "c"}), Items(L));
    EXPECT_TRUE(LinksConsistent(L));
  }
}

TEST(LinkedListTest, SearchListReturnsTheEqualElementNearestTheHead) {
  LinkedList<Tracked> L;
  // The two elements with value 5 differ only in their second argument, so a Tag of 20 proves that
  // the earlier one was found.
  L.AddToTail(Tracked(1, 10));
  L.AddToTail(Tracked(5, 20));
  L.AddToTail(Tracked(5, 30));
  const LLLink<Tracked>* Found = L.SearchList(Tracked(5));
  ASSERT_NE(nullptr, Found);
  EXPECT_EQ(20, Found->Data.Tag);
  EXPECT_EQ(L.GetHead()->next, Found);
  EXPECT_EQ(nullptr, L.SearchList(Tracked(7)));

  LinkedList<String> S;
  Fill(S, {"a"});
  EXPECT_EQ(nullptr, S.SearchList(String("A")));
  EXPECT_EQ(S.GetHead(), S.SearchList(String("a")));
}

TEST(LinkedListTest, NodeCompareGivesOneZeroOrMinusOne) {
  // The values lie 120 apart, yet the result must be exactly 1 or -1, not the difference.
  const LLLink<Tracked> Low(Tracked(-50));
  const LLLink<Tracked> High(Tracked(70));
  EXPECT_EQ(1, High.Compare(Low));
  EXPECT_EQ(-1, Low.Compare(High));
  EXPECT_EQ(0, Low.Compare(LLLink<Tracked>(Tracked(-50))));
  const LLLink<String> Big(String("zzzzzz"));
  EXPECT_EQ(1, Big.Compare(LLLink<String>(String("a"))));
  EXPECT_EQ(-1, LLLink<String>(String("a")).Compare(Big));
}

TEST(LinkedListTest, ListCompareLooksAtTheHeadsOnly) {
  struct Case {
    Strings A;
    Strings B;
    int Result;
  };
  // In the first row the second elements would order the lists the other way, and in the third the
  // lengths differ, yet the heads alone decide. "B" sorts before "a" because uppercase letters
  // have lower character codes.
  const Case kCases[] = {
      {{"b", "a"}, {"a", "z"}, 1},
      {{"a", "z"}, {"b"}, -1},
      {{"a", "x"}, {"a", "y", "z"}, 0},
      {{}, {"a"}, 0},
      {{"a"}, {}, 0},
      {{"B"}, {"a"}, -1},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(::testing::PrintToString(C.A) + " vs " + ::testing::PrintToString(C.B));
    LinkedList<String> A;
    LinkedList<String> B;
    Fill(A, C.A);
    Fill(B, C.B);
    EXPECT_EQ(C.Result, A.Compare(B));
  }
}

TEST(LinkedListTest, IteratorWrapsToTheHeadAfterTheEnd) {
  LinkedList<String> L;
  Fill(L, {"a", "b"});
  LinkedListIterator<String> It = L.GetIterator();
  ASSERT_EQ(1, static_cast<int>(It));
  EXPECT_EQ("a", Text(*It));
  LinkedListIterator<String> After = It++;
  EXPECT_EQ(1, static_cast<int>(It));
  EXPECT_EQ("b", Text(*It));
  ASSERT_EQ(1, static_cast<int>(After));  // the copy stands at the new position
  EXPECT_EQ("b", Text(*After));
  It++;
  EXPECT_EQ(0, static_cast<int>(It));
  // A step from the end position goes back to the head instead of staying put.
  It++;
  ASSERT_EQ(1, static_cast<int>(It));
  EXPECT_EQ("a", Text(*It));
  // The copy walks on by itself.
  After++;
  EXPECT_EQ(0, static_cast<int>(After));
  EXPECT_EQ(1, static_cast<int>(It));

  LinkedList<String> Empty;
  LinkedListIterator<String> None = Empty.GetIterator();
  // An empty list has no head to wrap to, so the iterator stays at 0.
  None++;
  EXPECT_EQ(0, static_cast<int>(None));
}

TEST(LinkedListTest, WalkVisitsEveryElementOnceFromTheHead) {
  LinkedList<String> L;
  Fill(L, {"x", "y", "z", "w"});
  Strings Seen;
  // The loop must test the iterator after each step: one more increment past the end would start
  // again at "x".
  for (LinkedListIterator<String> It = L.GetIterator(); It; It++) Seen.push_back(It->GetChars());
  EXPECT_EQ((Strings{"x", "y", "z", "w"}), Seen);
}

TEST(LinkedListTest, ListOfListPointersNeverTouchesThePointedLists) {
  auto First = std::make_unique<LinkedList<String>>();
  auto Second = std::make_unique<LinkedList<String>>();
  Fill(*First, {"a", "b"});
  Fill(*Second, {"c"});
  {
    // The inner scope makes the list's destructor run while the pointed-to lists are still owned
    // outside, so the checks after it would notice if they had been touched.
    LinkedList<LinkedList<String>*> Columns;
    Columns.AddToTail(First.get());
    Columns.AddToTail(Second.get());
    Columns.AddToTail(First.get());
    EXPECT_EQ(Columns.GetHead(), Columns.SearchList(First.get()));
    std::ostringstream Expected;
    Expected << static_cast<const void*>(First.get()) << static_cast<const void*>(Second.get())
             << static_cast<const void*>(First.get());
    EXPECT_EQ(Expected.str(), Printed(Columns));
    // Both entries for First go in one call, leaving just the pointer to Second.
    EXPECT_EQ(0, Columns.RemoveMatchingNodes(LLLink<LinkedList<String>*>(First.get())));
    EXPECT_EQ(1, Columns.GetLength());
    Columns.AddToHead(First.get());
    Columns.ClearList();
    EXPECT_EQ(0, Columns.GetLength());
    EXPECT_EQ((Strings{"a", "b"}), Items(*First));
    Columns.AddToTail(Second.get());
  }
  EXPECT_EQ((Strings{"a", "b"}), Items(*First));
  EXPECT_EQ((Strings{"c"}), Items(*Second));
}

TEST(LinkedListTest, PointerElementsCompareAsAddresses) {
  // The lower address holds the larger number, so comparing the pointed-to values would reverse
  // the expected results.
  int Cells[2] = {9, 1};
  const LLLink<int*> Low(&Cells[0]);
  const LLLink<int*> High(&Cells[1]);
  EXPECT_EQ(1, High.Compare(Low));
  EXPECT_EQ(-1, Low.Compare(High));
  EXPECT_EQ(0, Low.Compare(LLLink<int*>(&Cells[0])));
}

TEST(LinkedListTest, ListOwnsOneCopyPerAddedElement) {
  InstanceTracker T;
  {
    const Tracked E(3);
    LinkedList<Tracked> L;
    T.ResetCopiesAndCompares();
    L.AddToTail(E);
    L.AddToHead(E);
    EXPECT_EQ(2, T.Copies());
    // E itself plus the two copies held by the list.
    EXPECT_EQ(3, T.Live());
    L.RemoveHead();
    EXPECT_EQ(2, T.Live());
    L.AddToTail(E);
  }
  EXPECT_EQ(0, T.Live());
}

// A copy that throws while the node is being built leaves the list as it was and the node's
// memory released (the sanitizer build reports a leaked node).
TEST(LinkedListTest, FailedElementCopyLeavesTheListUnchanged) {
  InstanceTracker T;
  LinkedList<Tracked> L;
  L.AddToTail(Tracked(1));
  L.AddToTail(Tracked(2));
  LLLink<Tracked>* Head = L.GetHead();
  LLLink<Tracked>* Tail = L.GetTail();
  const Tracked E(3);
  for (int AtHead = 0; AtHead < 2; AtHead++) {
    // An argument of 0 makes the very next element copy throw; -1 below switches this off again
    // before any further copy.
    InstanceTracker::FailCopyAfter(0);
    if (AtHead != 0) {
      EXPECT_THROW(L.AddToHead(E), ElementCopyError);
    } else {
      EXPECT_THROW(L.AddToTail(E), ElementCopyError);
    }
    InstanceTracker::FailCopyAfter(-1);
    EXPECT_EQ(2, L.GetLength());
    EXPECT_EQ(Head, L.GetHead());
    EXPECT_EQ(Tail, L.GetTail());
    // A node linked in before its element was complete would show up here, or in the head's prev.
    EXPECT_EQ(nullptr, Tail->next);
    EXPECT_EQ(nullptr, Head->prev);
    EXPECT_TRUE(LinksConsistent(L));
    // Two list elements and E: the failed copy must not leave a live element behind.
    EXPECT_EQ(3, T.Live());
  }
  // After both failures the list must still accept the same element.
  L.AddToTail(E);
  EXPECT_EQ(3, L.GetLength());
}

}  // namespace

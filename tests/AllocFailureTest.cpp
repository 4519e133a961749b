// Memory failures injected through a replaced global operator new, which is why these tests
// are a binary of their own.  Every allocation of an operation is failed in turn; after each
// failure the container must be as it was and every block it took must be back, counted
// here in both builds and checked again by LeakSanitizer in the sanitizer build.

#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ChainedHashTable.h"
#include "LinkedList.h"
#include "QDString.h"
#include "Serialize.h"
#include "SerializeEx.h"
#include "Table.h"
#include "TestElements.h"
#include "VarTable.h"

namespace {

long AllocationsBeforeFailure = -1;  // -1: never fail; the failure disarms itself
long LiveBlocks = 0;                 // blocks from operator new not yet deleted

void* Allocate(std::size_t N) {
  if (AllocationsBeforeFailure == 0) {
    AllocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (AllocationsBeforeFailure > 0) --AllocationsBeforeFailure;
  void* P = std::malloc(N == 0 ? 1 : N);
  if (P == nullptr) throw std::bad_alloc();
  ++LiveBlocks;
  return P;
}

void Release(void* P) {
  if (P == nullptr) return;
  --LiveBlocks;
  std::free(P);
}

}  // namespace

void* operator new(std::size_t N) { return Allocate(N); }
void* operator new[](std::size_t N) { return Allocate(N); }
void* operator new(std::size_t N, const std::nothrow_t&) noexcept {
  try {
    return Allocate(N);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t N, const std::nothrow_t&) noexcept {
  try {
    return Allocate(N);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
void operator delete(void* P, std::size_t) noexcept { Release(P); }
void operator delete[](void* P, std::size_t) noexcept { Release(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { Release(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { Release(P); }

namespace {

typedef std::vector<std::pair<std::string, int>> Pairs;

String Key(int i) { return String(("/err" + std::to_string(i)).c_str()); }

template <class K>
Pairs Walk(const ChainedHashTable<K, int>& H) {
  Pairs R;
  for (ChainedHashTableIterator<K, int> It = H.GetStartItr(); It; It++)
    R.emplace_back(Text(It.GetKey()), It.GetValue());
  return R;
}

// Runs Op with its first, second, ... allocation failing until it runs through, and calls
// Check after every failure with the blocks it left behind.  Returns the number of failures.
template <class OpFn, class CheckFn>
int FailEachAllocation(OpFn Op, CheckFn Check) {
  for (long N = 0;; N++) {
    const long Before = LiveBlocks;
    AllocationsBeforeFailure = N;
    bool Failed = false;
    try {
      Op();
    } catch (const std::bad_alloc&) {
      Failed = true;
    }
    AllocationsBeforeFailure = -1;
    const long Leaked = LiveBlocks - Before;
    if (!Failed) return static_cast<int>(N);
    SCOPED_TRACE("allocation " + std::to_string(N) + " failed");
    EXPECT_EQ(0, Leaked);
    Check();
    if (::testing::Test::HasFailure()) return static_cast<int>(N);
  }
}

TEST(AllocFailureTest, InjectorFailsTheChosenAllocationOnly) {
  AllocationsBeforeFailure = 1;
  int* First = new int(1);
  EXPECT_THROW(static_cast<void>(new int(2)), std::bad_alloc);
  int* Third = new int(3);
  EXPECT_EQ(-1, AllocationsBeforeFailure);
  delete First;
  delete Third;
}

TEST(AllocFailureTest, AddingToAListLeavesItUnchanged) {
  LinkedList<String> L;
  L.AddToTail(String("a"));
  L.AddToTail(String("b"));
  LLLink<String>* Head = L.GetHead();
  LLLink<String>* Tail = L.GetTail();
  auto Unchanged = [&] {
    EXPECT_EQ(2, L.GetLength());
    EXPECT_EQ(Head, L.GetHead());
    EXPECT_EQ(Tail, L.GetTail());
    EXPECT_TRUE(LinksConsistent(L));
  };
  EXPECT_EQ(1, FailEachAllocation([&] { L.AddToTail(String("c")); }, Unchanged));
  EXPECT_EQ("c", Text(L.GetTail()->Data));
  L.RemoveNode(L.GetTail());
  EXPECT_EQ(1, FailEachAllocation([&] { L.AddToHead(String("z")); }, Unchanged));
  EXPECT_EQ("z", Text(L.GetHead()->Data));
}

TEST(AllocFailureTest, SetThatGrowsTheTableLeavesItUnchanged) {
  ChainedHashTable<String, int> H(nullptr, 17);
  for (int i = 0; i < 25; i++) H.Set(Key(i), i);
  const Pairs Before = Walk(H);
  const String New = Key(25);
  const int Failures = FailEachAllocation([&] { H.Set(New, 25); },
                                          [&] {
                                            EXPECT_EQ(25, H.GetNumElements());
                                            EXPECT_EQ(17, H.GetTableSize());
                                            EXPECT_EQ(nullptr, H.GetEntry(New));
                                            EXPECT_EQ(Before, Walk(H));
                                          });
  EXPECT_EQ(2, Failures);  // the new node and the bucket array: the pairs move, none is copied
  EXPECT_EQ(53, H.GetTableSize());
  EXPECT_EQ(26, H.GetNumElements());
  EXPECT_EQ(25, *H.GetEntry(Key(25)));
}

TEST(AllocFailureTest, ChangeTableSizeKeepsTheOldBuckets) {
  ChainedHashTable<String, int> H(nullptr, 53);
  for (int i = 0; i < 30; i++) H.Set(Key(i), i);
  const Pairs Before = Walk(H);
  const int Failures = FailEachAllocation([&] { H.ChangeTableSize(101); },
                                          [&] {
                                            EXPECT_EQ(53, H.GetTableSize());
                                            EXPECT_EQ(30, H.GetNumElements());
                                            EXPECT_EQ(Before, Walk(H));
                                          });
  EXPECT_EQ(1, Failures);  // the bucket array: the nodes move, none is made
  EXPECT_EQ(101, H.GetTableSize());
  for (int i = 0; i < 30; i++) EXPECT_EQ(i, *H.GetEntry(Key(i)));
}

// The pair is gone before the shrink starts; a failed shrink keeps the old bucket array
// and a table that is consistent without that pair.  The new bucket array is the shrink's one
// allocation: with it made, the shrink cannot fail.
TEST(AllocFailureTest, FailedShrinkKeepsTheOldBucketsWithoutThePair) {
  for (long N : {0L, 1L}) {
    SCOPED_TRACE(N);
    ChainedHashTable<String, int> H(nullptr, 161);
    for (int i = 0; i < 53; i++) H.Set(Key(i), i);
    const String Gone = Key(7);
    const long Blocks = LiveBlocks;
    AllocationsBeforeFailure = N;
    if (N > 0) {
      EXPECT_EQ(0, H.Remove(Gone));
      AllocationsBeforeFailure = -1;
      EXPECT_EQ(53, H.GetTableSize());
      EXPECT_EQ(52, H.GetNumElements());
      EXPECT_EQ(52u, Walk(H).size());
      continue;
    }
    EXPECT_THROW(H.Remove(Gone), std::bad_alloc);
    AllocationsBeforeFailure = -1;
    EXPECT_EQ(Blocks - 1, LiveBlocks);  // only the removed node is gone
    EXPECT_EQ(161, H.GetTableSize());
    EXPECT_EQ(52, H.GetNumElements());
    EXPECT_EQ(nullptr, H.GetEntry(Key(7)));
    EXPECT_EQ(52u, Walk(H).size());
    EXPECT_EQ(0, H.Remove(Key(8)));
    EXPECT_EQ(51, H.GetTableSize());
  }
}

TEST(AllocFailureTest, SubscriptThatGrowsTheTableLeavesItUnchanged) {
  Table<String, int> T(nullptr, 17);
  T.SetDefault(0);
  for (int i = 0; i < 25; i++) T[Key(i)] = i;
  int* Got = nullptr;
  const String New = Key(25);
  FailEachAllocation([&] { Got = &T[New]; },
                     [&] {
                       EXPECT_EQ(25, T.GetNumElements());
                       EXPECT_EQ(17, T.GetTableSize());
                       EXPECT_EQ(0, T.InTable(New));
                     });
  ASSERT_NE(nullptr, Got);
  *Got = 7;
  EXPECT_EQ(7, T[Key(25)]);

  VarTable V(nullptr, 17);
  V.SetDefault(nullptr);
  for (int i = 0; i < 25; i++) V[CSString(("Name" + std::to_string(i)).c_str())];
  FailEachAllocation([&] { V[CSString("Filter")]; },
                     [&] {
                       EXPECT_EQ(25, V.GetNumElements());
                       EXPECT_EQ(17, V.GetTableSize());
                       EXPECT_EQ(0, V.InTable(CSString("FILTER")));
                     });
  EXPECT_EQ(1, V.InTable(CSString("FILTER")));
}

// A read that runs out of memory part way passes the failure on with a consistent table,
// and destroying that table gives every block back; a read that gets its memory succeeds.
TEST(AllocFailureTest, FailedTableReadLeavesAConsistentTable) {
  Table<String, int> Source(nullptr, 17);
  Source.SetDefault(0);
  for (int i = 0; i < 40; i++) Source.SetElementTo(Key(i), i);
  Serialize Out;
  Out << Source;
  std::vector<Serialize> Streams(200, Serialize(Out.GetBuffer()));
  std::size_t Next = 0;
  int Visited = -1;
  int Count = -2;
  int Read = 0;
  FailEachAllocation(
      [&] {
        Visited = Count = 0;
        Table<String, int> T(nullptr, 17);
        Serialize& In = Streams.at(Next++);
        try {
          In >> T;
        } catch (const std::bad_alloc&) {
          Visited = 0;
          for (ChainedHashTableIterator<String, int> It = T.GetStart(); It; It++) ++Visited;
          Count = T.GetNumElements();
          throw;
        }
        Read = T.GetNumElements();
      },
      [&] { EXPECT_EQ(Count, Visited); });
  EXPECT_EQ(40, Read);
  EXPECT_FALSE(Streams.at(Next - 1).HasFailed());
}

}  // namespace

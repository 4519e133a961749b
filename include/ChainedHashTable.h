#ifndef LOGREPORT_CHAINEDHASHTABLE_H
#define LOGREPORT_CHAINEDHASHTABLE_H

#include <ostream>
#include <type_traits>

#include "DataPair.h"
#include "LinkedList.h"
#include "Object.h"
#include "QDString.h"

template <class K, class V>
class ChainedHashTableIterator;

namespace hashtable_detail {

// The hash function a null HashFn selects: each key type's own static Hash.
template <class K>
struct DefaultHash {
  static unsigned int Fn(const K& Key, int N) { return K::Hash(Key, N); }
};

}  // namespace hashtable_detail

// A hash map by separate chaining: an odd number of buckets, each a LinkedList of
// DataPair<K, V>.  It grows past 1.5 pairs per bucket to 2n + 1 buckets and shrinks below a
// third (never while it holds 15 pairs or fewer).  Keys are equal when the stored key's
// Compare says so.  The table owns its pairs; a pointer value is copied, never followed.
// Not thread-safe.  Iterators and pointers into the table are valid until its next change.
template <class K, class V>
class ChainedHashTable : public Object {
  friend class ChainedHashTableIterator<K, V>;

 public:
  typedef unsigned int (*HashFunction)(const K&, int);
  typedef LinkedList<DataPair<K, V> > Bucket;

  // A table without pairs with Size buckets, raised to odd.  A null HashFn selects the key
  // type's own Hash.  REQUIRES: Size >= 0.
  ChainedHashTable(HashFunction HashFn, int Size)
      : Hash(HashFn != nullptr ? HashFn : &hashtable_detail::DefaultHash<K>::Fn),
        Table(nullptr),
        TableSize(0),
        NumElements(0) {
    ChangeTableSize(Size);
  }
  // Destroys the buckets from the last to the first, each from its head.
  ~ChainedHashTable() override {
    for (int i = TableSize - 1; i >= 0; i--) {
      PrefetchBack(i);
      Table[i].ClearList();
    }
    delete[] Table;
  }

  // Set that says whether it added the pair (false: the key was there, and keeps its value).
  bool Add(const K& Key, const V& Value) {
    const int Before = NumElements;
    Set(Key, Value);
    return NumElements != Before;
  }

  // The number of buckets that adding N keys one by one to this table, when empty, would grow
  // it to.  A table given that size first takes the N keys without growing, and ends as adding
  // them would have left it.
  int SizeAfterAdding(int N) const {
    int Size = TableSize;
    // Set grows the table once it holds more than Size * 3 / 2 pairs, to twice that many plus one.
    for (int Next = Size * 3 / 2 + 1; Next <= N; Next = Size * 3 / 2 + 1) Size = Next * 2 + 1;
    return Size;
  }

  // Adds the pair when the key is absent; a present key keeps its value.  On an exception
  // the table is as it was.
  void Set(const K& Key, const V& Value) {
    Bucket& B = Table[Index(Key, TableSize)];
    if (Find(B, Key) != nullptr) return;
    B.AddToHead(DataPair<K, V>(Key, Value));
    NumElements++;
    if (NumElements > TableSize * 3 / 2) {
      try {
        ChangeTableSize(NumElements * 2 + 1);
      } catch (...) {
        B.RemoveHead();
        NumElements--;
        throw;
      }
    }
  }

  // The stored value, changeable through the pointer; null when the key is absent.
  V* GetEntry(const K& Key) const {
    LLLink<DataPair<K, V> >* Node = Find(Table[Index(Key, TableSize)], Key);
    return Node != nullptr ? &Node->Data.S : nullptr;
  }

  int InTable(const K& Key) const { return GetEntry(Key) != nullptr ? 1 : 0; }

  // 0 when the key's pair was removed, 1 when the key was absent.
  int Remove(const K& Key) {
    const LLLink<DataPair<K, V> > Probe{DataPair<K, V>(Key, V())};
    if (Table[Index(Key, TableSize)].RemoveMatchingNodes(Probe) != 0) return 1;
    NumElements--;
    if (NumElements < TableSize / 3 && NumElements > 15) ChangeTableSize(NumElements);
    return 0;
  }

  // Removes every pair; the number of buckets stays.
  void Clear() {
    for (int i = 0; i < TableSize; i++) {
      Prefetch(i);
      Table[i].ClearList();
    }
    NumElements = 0;
  }

  int GetNumElements() const { return NumElements; }
  int IsEmpty() const { return NumElements == 0 ? 1 : 0; }
  int GetTableSize() const { return TableSize; }

  // For callers that work out a key's bucket themselves, as the table's hash function would
  // (Hash(Key, GetTableSize())), so that they can fetch the buckets and nodes of keys ahead
  // of looking them up.  I must be below GetTableSize().
  const void* GetBucketAddress(unsigned int I) const { return &Table[I]; }
  // The first node of bucket I, or null.
  const LLLink<DataPair<K, V> >* GetBucketHead(unsigned int I) const { return Table[I].GetHead(); }
  // What a look-up with Set on a miss does for a key of bucket I: the value of the first pair
  // of bucket I whose stored key IsKey accepts (IsKey must accept exactly the keys equal to
  // the one looked for); when there is none, the pair (MakeKey(), Value) is added at the head
  // of bucket I as Set adds it, growing the table as Set does, and its value is returned.
  template <class Same, class Make>
  V& FindOrAddAt(unsigned int I, Same IsKey, Make MakeKey, const V& Value) {
    Bucket& B = Table[I];
    for (LLLink<DataPair<K, V> >* Node = B.GetHead(); Node != nullptr; Node = Node->next) {
      if (IsKey(static_cast<const K&>(Node->Data.P))) return Node->Data.S;
    }
    B.AddToHead(DataPair<K, V>(MakeKey(), Value));
    NumElements++;
    if (NumElements > TableSize * 3 / 2) {
      const K Key(B.GetHead()->Data.P);
      try {
        ChangeTableSize(NumElements * 2 + 1);
      } catch (...) {
        B.RemoveHead();
        NumElements--;
        throw;
      }
      return *GetEntry(Key);
    }
    return B.GetHead()->Data.S;
  }

  ChainedHashTableIterator<K, V> GetStartItr() const { return ChainedHashTableIterator<K, V>(*this); }

  // Rebuilds the table with NewSize buckets, raised to odd; every node moves, in the order of
  // a walk of the table, to the head of its new bucket.  No pair is copied or destroyed, so only
  // the new bucket array can fail (the hash function must not throw); if memory runs out the
  // table keeps its old array, pairs and size.
  void ChangeTableSize(int NewSize) {
    if (NewSize % 2 == 0) NewSize++;
    Bucket* NewTable = new Bucket[static_cast<std::size_t>(NewSize)];
    if (Table != nullptr) {
      for (int i = 0; i < TableSize; i++) {
        Prefetch(i);
        while (LLLink<DataPair<K, V> >* Node = Table[i].GetHead()) {
          Table[i].UnlinkNode(Node);
          NewTable[Index(Node->Data.P, NewSize)].AddToHead(Node);
        }
      }
      delete[] Table;
    }
    Table = NewTable;
    TableSize = NewSize;
  }

  // Appends a copy of every pair, in iteration order, at the tail of List.
  void ConvertToList(LinkedList<DataPair<K, V> >& List) const {
    // The iterator's order, walked directly so that buckets ahead can be fetched early.
    for (int i = 0; i < TableSize; i++) {
      Prefetch(i);
      for (LLLink<DataPair<K, V> >* Node = Table[i].GetHead(); Node != nullptr; Node = Node->next) {
        List.AddToTail(Node->Data);
      }
    }
  }

  std::ostream& print(std::ostream& o) const override {
    for (int i = 0; i < TableSize; i++) o << Table[i];
    return o;
  }

  int Compare(const Object&) const override { return 0; }

 private:
  ChainedHashTable(const ChainedHashTable&);
  ChainedHashTable& operator=(const ChainedHashTable&);

  // Walks over every bucket (resizing, copying out, clearing, destroying) jump through memory
  // from node to node; asking for a bucket's first node and its key a few buckets ahead lets
  // the memory system work while the current bucket is handled.  Order and results stay as
  // they are.
  static constexpr int kAhead = 8;
  // Two steps: the first node of the bucket 2 * kAhead ahead, and the key of the bucket kAhead
  // ahead, whose node has had time to arrive.
  void Prefetch(int i) const {
    if (i + 2 * kAhead < TableSize) {
      if (const LLLink<DataPair<K, V> >* Far = Table[i + 2 * kAhead].GetHead()) __builtin_prefetch(Far);
    }
    if (i + kAhead < TableSize) {
      if (const LLLink<DataPair<K, V> >* Near = Table[i + kAhead].GetHead()) PrefetchKey(Near->Data.P);
    }
  }
  void PrefetchBack(int i) const {
    if (i >= 2 * kAhead) {
      if (const LLLink<DataPair<K, V> >* Far = Table[i - 2 * kAhead].GetHead()) __builtin_prefetch(Far);
    }
    if (i >= kAhead) {
      if (const LLLink<DataPair<K, V> >* Near = Table[i - kAhead].GetHead()) PrefetchKey(Near->Data.P);
    }
  }
  template <class T>
  static void PrefetchKey(const T& Key) {
    if constexpr (std::is_base_of_v<String, T>) __builtin_prefetch(Key.GetChars());
  }

  // A hash function's result outside [0, N) is reduced modulo N rather than trusted.
  unsigned int Index(const K& Key, int N) const {
    const unsigned int H = Hash(Key, N);
    return H < static_cast<unsigned int>(N) ? H : H % static_cast<unsigned int>(N);
  }

  // The first pair of B whose stored key equals Key, the stored key deciding.
  static LLLink<DataPair<K, V> >* Find(const Bucket& B, const K& Key) {
    for (LLLink<DataPair<K, V> >* Node = B.GetHead(); Node != nullptr; Node = Node->next) {
      if (Node->Data.P == Key) return Node;
    }
    return nullptr;
  }

  HashFunction Hash;
  Bucket* Table;  // TableSize buckets, one array allocation
  int TableSize;  // odd and at least 1 once constructed
  int NumElements;
};

// Visits every pair of a table once: buckets by increasing index, each from its head.  A
// small value; the copy walks on by itself.  Valid until the table is next changed.
template <class K, class V>
class ChainedHashTableIterator {
 public:
  explicit ChainedHashTableIterator(const ChainedHashTable<K, V>& H) : TablePos(-1), Link(nullptr), HT(&H) {
    (*this)++;
  }
  ChainedHashTableIterator(const ChainedHashTableIterator& I) : TablePos(I.TablePos), Link(I.Link), HT(I.HT) {}
  ChainedHashTableIterator& operator=(const ChainedHashTableIterator& I) {
    TablePos = I.TablePos;
    Link = I.Link;
    HT = I.HT;
    return *this;
  }

  // Moves to the next pair and returns the iterator in its new state.  Past the end it stays.
  ChainedHashTableIterator operator++(int) {
    if (TablePos == -2) return *this;
    if (TablePos != -1 && Link != nullptr && Link->next != nullptr) {
      Link = Link->next;
      return *this;
    }
    if (TablePos >= HT->TableSize - 1) {
      TablePos = -2;
    } else {
      for (;;) {
        TablePos++;
        if (HT->Table[TablePos].GetHead() != nullptr) break;
        if (TablePos >= HT->TableSize - 1) {
          TablePos = -2;
          break;
        }
      }
    }
    if (TablePos >= 0) Link = HT->Table[TablePos].GetHead();
    return *this;
  }

  operator int() const { return TablePos >= 0 ? 1 : 0; }

  // REQUIRES: the iterator is on a pair.
  DataPair<K, V>& operator*() { return Link->Data; }
  K& GetKey() { return Link->Data.P; }
  V& GetValue() { return Link->Data.S; }

 private:
  int TablePos;  // bucket of the current pair; -1 before the first step, -2 past the end
  LLLink<DataPair<K, V> >* Link;
  const ChainedHashTable<K, V>* HT;
};

#endif  // LOGREPORT_CHAINEDHASHTABLE_H

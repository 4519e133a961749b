#ifndef LOGREPORT_TABLE_H
#define LOGREPORT_TABLE_H

#include <ostream>

#include "ChainedHashTable.h"
#include "Object.h"

// A ChainedHashTable with a default value, which operator[] stores for a key it does not
// find.  The default starts value-initialised (0, or null for a pointer) until SetDefault.
// Not thread-safe; references and iterators are valid until the table is next changed.
template <class K, class V>
class Table : public Object {
 public:
  typedef typename ChainedHashTable<K, V>::HashFunction HashFunction;

  // A null HashFn selects the key type's own Hash; an even Size is raised to odd.
  Table(HashFunction HashFn, int Size) : HTable(HashFn, Size), DefaultSet(0), Default() {}
  ~Table() override {}

  // The value stored for Key, storing the default first when Key is absent.
  V& operator[](const K& Key) {
    V* Entry = HTable.GetEntry(Key);
    if (Entry != nullptr) return *Entry;
    HTable.Set(Key, Default);
    return *HTable.GetEntry(Key);
  }

  // Look-ups whose bucket the caller worked out (see ChainedHashTable::FindOrAddAt): the
  // same as operator[] for a key of bucket I that IsKey accepts, made by MakeKey when absent.
  const void* GetBucketAddress(unsigned int I) const { return HTable.GetBucketAddress(I); }
  const LLLink<DataPair<K, V> >* GetBucketHead(unsigned int I) const { return HTable.GetBucketHead(I); }
  template <class Same, class Make>
  V& FindOrAddAt(unsigned int I, Same IsKey, Make MakeKey) {
    return HTable.FindOrAddAt(I, IsKey, MakeKey, Default);
  }

  // Afterwards Key is present with the value Val, at the head of its bucket.
  void SetElementTo(const K& Key, const V& Val) {
    // Key or Val may be stored in this very table: the removal, and the resize it may
    // cause, destroy the node that holds them.
    const K KeyCopy(Key);
    const V ValCopy(Val);
    HTable.Remove(KeyCopy);
    HTable.Set(KeyCopy, ValCopy);
  }

  void SetDefault(const V& D) {
    DefaultSet = 1;
    Default = D;
  }
  void GetDefaultState(int& defaultSet, V& defaultRet) const {
    defaultSet = DefaultSet;
    defaultRet = Default;
  }

  // Removes every pair; the default and the number of buckets stay.
  void Clear() { HTable.Clear(); }
  // Adds the pair when the key is absent (true) and keeps a present key's value (false).
  bool Add(const K& Key, const V& Val) { return HTable.Add(Key, Val); }
  // See ChainedHashTable::SizeAfterAdding; ChangeTableSize gives the table any number of buckets
  // (odd), moving its pairs.
  int SizeAfterAdding(int N) const { return HTable.SizeAfterAdding(N); }
  void ChangeTableSize(int N) { HTable.ChangeTableSize(N); }

  ChainedHashTableIterator<K, V> GetStart() const { return HTable.GetStartItr(); }
  int GetNumElements() const { return HTable.GetNumElements(); }
  int InTable(const K& Key) const { return HTable.InTable(Key); }
  // The number of buckets of the embedded table.
  int GetTableSize() const { return HTable.GetTableSize(); }
  void ConvertToList(LinkedList<DataPair<K, V> >& L) const { HTable.ConvertToList(L); }

  // "(key,value) " for every pair, then a line end.
  std::ostream& print(std::ostream& s) const override {
    for (ChainedHashTableIterator<K, V> It = GetStart(); It; It++) {
      s << "(" << It.GetKey() << "," << It.GetValue() << ") ";
    }
    s << std::endl;
    return s;
  }

  int Compare(const Object&) const override { return 0; }

 private:
  Table(const Table&);
  Table& operator=(const Table&);

  ChainedHashTable<K, V> HTable;
  int DefaultSet;  // 0 until SetDefault, then 1 for good; Clear keeps it
  V Default;
};

#endif  // LOGREPORT_TABLE_H

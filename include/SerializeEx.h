#ifndef LOGREPORT_SERIALIZEEX_H
#define LOGREPORT_SERIALIZEEX_H

#include "QDString.h"
#include "Serialize.h"
#include "Table.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// A String in the stream, through its own SaveState and RestoreState.
inline Serialize& operator<<(Serialize& O, const String& S) { return S.SaveState(O); }
inline Serialize& operator>>(Serialize& I, String& S) { return S.RestoreState(I); }

// The record of a table: DefaultSet, Default (only when DefaultSet is not 0), the number of
// pairs, then key and value of each pair in iteration order.
inline Serialize& operator<<(Serialize& O, const Table<String, int>& T) {
  int DefaultSet = 0;
  int Default = 0;
  T.GetDefaultState(DefaultSet, Default);
  O << DefaultSet;
  if (DefaultSet != 0) O << Default;
  O << T.GetNumElements();
  for (ChainedHashTableIterator<String, int> It = T.GetStart(); It; It++) {
    O << It.GetKey() << It.GetValue();
  }
  return O;
}

// Replaces the table's pairs by the record read.  A flag of 0 keeps the table's default; a
// key read twice ends with its last value.  A negative count reads no pairs and fails the
// stream, and the reader stops at the first failed read instead of storing what a run-out
// stream yields; the caller sees the failed stream.  The pairs come back in the order they were
// written (a table saved again after a load is saved as it was, and equal rows rank as they
// did): the table takes the size that adding them would grow it to, then the pairs, last first,
// so that each lands at the head of its bucket ahead of those written after it.  A record that
// names a key twice (never one that a table wrote) is read as adding every pair, then adding them
// again last first into the emptied table, would read it, which gives the same table for any
// other record.
inline Serialize& operator>>(Serialize& I, Table<String, int>& T) {
  T.Clear();
  int Flag = 0;
  I >> Flag;
  if (Flag != 0) {
    int Default = 0;
    I >> Default;
    if (!I.HasFailed()) T.SetDefault(Default);
  }
  int NumElements = 0;
  I >> NumElements;
  if (NumElements < 0) I.SetFailed();
  std::vector<std::pair<String, int> > Pairs;
  // A pair takes at least 8 bytes of the stream: a count of no more than that is believed.
  Pairs.reserve(std::min(static_cast<std::size_t>(NumElements > 0 ? NumElements : 0), I.Remaining() / 8));
  for (int i = 0; i < NumElements && !I.HasFailed(); i++) {
    String Key;
    int Value = 0;
    I >> Key >> Value;
    if (I.HasFailed()) break;
    Pairs.emplace_back(std::move(Key), Value);
  }
  const int Size = T.GetTableSize();
  const int Grown = T.SizeAfterAdding(static_cast<int>(Pairs.size()));
  if (Grown != Size) T.ChangeTableSize(Grown);
  bool Repeated = false;
  for (auto P = Pairs.rbegin(); P != Pairs.rend() && !Repeated; ++P) Repeated = !T.Add(P->first, P->second);
  if (!Repeated) return I;
  T.Clear();
  T.ChangeTableSize(Size);
  for (const std::pair<String, int>& P : Pairs) T.SetElementTo(P.first, P.second);
  T.Clear();
  for (auto P = Pairs.rbegin(); P != Pairs.rend(); ++P) {
    if (!T.InTable(P->first)) T.SetElementTo(P->first, P->second);
  }
  return I;
}

#endif  // LOGREPORT_SERIALIZEEX_H

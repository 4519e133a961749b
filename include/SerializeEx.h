#ifndef LOGREPORT_SERIALIZEEX_H
#define LOGREPORT_SERIALIZEEX_H

#include "QDString.h"
#include "Serialize.h"
#include "Table.h"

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
// written: inserted once to give the table its size, then again, last first, into the emptied
// table of that size, so that each lands at the head of its bucket ahead of those written before
// it (a table saved again after a load is saved as it was, and equal rows rank as they did).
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
  for (int i = 0; i < NumElements && !I.HasFailed(); i++) {
    String Key;
    int Value = 0;
    I >> Key >> Value;
    if (I.HasFailed()) break;
    T.SetElementTo(Key, Value);
    Pairs.emplace_back(Key, Value);
  }
  T.Clear();
  for (auto P = Pairs.rbegin(); P != Pairs.rend(); ++P) {
    if (!T.InTable(P->first)) T.SetElementTo(P->first, P->second);
  }
  return I;
}

#endif  // LOGREPORT_SERIALIZEEX_H

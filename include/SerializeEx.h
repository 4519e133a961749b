#ifndef LOGREPORT_SERIALIZEEX_H
#define LOGREPORT_SERIALIZEEX_H

#include "QDString.h"
#include "Serialize.h"
#include "Table.h"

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
// stream yields; the caller sees the failed stream.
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
  for (int i = 0; i < NumElements && !I.HasFailed(); i++) {
    String Key;
    int Value = 0;
    I >> Key >> Value;
    if (I.HasFailed()) break;
    T.SetElementTo(Key, Value);
  }
  return I;
}

#endif  // LOGREPORT_SERIALIZEEX_H

#ifndef LOGREPORT_DATAPAIR_H
#define LOGREPORT_DATAPAIR_H

#include <ostream>

#include "Object.h"
#include "QDString.h"

// A primary and a secondary held as one object: the element of every hash-table bucket.
// Pairs compare by their primaries alone, so a bucket can be searched for a key whatever
// its value.  A pointer secondary is only a reference: never copied, compared or deleted.
template <class PT, class ST>
class DataPair : public Object {
 public:
  DataPair() : P(), S() {}
  DataPair(PT p, ST s) : P(p), S(s) {}
  DataPair(const DataPair& D) : Object(D), P(D.P), S(D.S) {}
  DataPair& operator=(const DataPair& D) {
    P = D.P;
    S = D.S;
    return *this;
  }
  ~DataPair() override {}

  // O must be a DataPair of the same type.  1, 0 or -1 by the primaries, the > test first.
  int Compare(const Object& O) const override {
    const DataPair& Other = static_cast<const DataPair&>(O);
    if (P > Other.P) return 1;
    if (P == Other.P) return 0;
    return -1;
  }

  // The primary, ":", the secondary and a line end.
  std::ostream& print(std::ostream& O) const override {
    O << P << ":" << S << std::endl;
    return O;
  }

  PT& GetPrimary() { return P; }
  const PT& GetPrimary() const { return P; }
  ST& GetSecondary() { return S; }
  const ST& GetSecondary() const { return S; }
  void SetSecondary(const ST& s) { S = s; }

  // The report's order: 1 when A2 has more hits than A1, so the most hits come first.
  static int SortBySecondary(DataPair<String, int>* A1, DataPair<String, int>* A2) { return A2->S > A1->S ? 1 : 0; }

  PT P;
  ST S;
};

#endif  // LOGREPORT_DATAPAIR_H

#ifndef LOGREPORT_PLUGINS_SUPPORT_PLUGINKIT_H
#define LOGREPORT_PLUGINS_SUPPORT_PLUGINKIT_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iostream>

#include "FilterHandle.h"
#include "QDString.h"
#include "Serialize.h"
#include "Table.h"

class VTExp;

// What every section plug-in of ours does the same way: the full name its state is kept under,
// its record behind a version word, and the host interfaces it offers.  Linked into each module
// (pluginsupport), so nothing here is part of the host's interface.
namespace kit {

// A 64-bit number modulo a divisor below 2^32 fixed beforehand, by multiplications instead of a
// division (Lemire's method, exact for every number); 0 for a divisor of 0 or 1, as a table of
// one bucket has it.
class Remainder {
 public:
  explicit Remainder(unsigned int Divisor) : D(Divisor), M(Divisor > 1 ? ~Wide{0} / Divisor + 1 : 0) {}
  unsigned int operator()(std::uint64_t N) const {
    if (D <= 1) return 0;
    const Wide Low = M * N;
    const Wide Bottom = (static_cast<Wide>(static_cast<std::uint64_t>(Low)) * D) >> 64;
    const Wide Top = (Low >> 64) * D;
    return static_cast<unsigned int>((Bottom + Top) >> 64);
  }

 private:
  __extension__ typedef unsigned __int128 Wide;
  unsigned int D;
  Wide M;
};

// The update frequency, the plug-in's name, then its filter: the Filter setting when given,
// else the plug-in's default filter.
String FullName(Table<CSString, VTExp*>& Params, const String& Name, const FilterHandle& DefaultFilter, int UpdateFreq);

// A record saved as a version word and what Read reads (into a Saved); Add takes it in.
// LoadState: another version is set aside with a note on standard output naming Section, and
// counting starts afresh; a record that does not read fails the stream.  The caller resets its
// counts first.
template <class Saved, class ReadFn, class AddFn>
void LoadVersioned(Serialize& I, unsigned int Current, const char* Section, ReadFn Read, AddFn Add) {
  unsigned int Version = 0;
  I >> Version;
  if (I.HasFailed()) return;
  if (Version != Current) {
    std::cout << Section << ": the saved counts are of another version (" << Version
              << "); they are set aside and counting starts afresh.\n";
    return;
  }
  Saved S;
  if (!Read(I, &S)) {
    I.SetFailed();
    return;
  }
  Add(S);
}

// AddSavedState: the record must be of the Current version and read to its last byte; nothing
// is added otherwise.
template <class Saved, class ReadFn, class AddFn>
bool AddVersioned(Serialize& Record, unsigned int Current, ReadFn Read, AddFn Add) {
  unsigned int Version = 0;
  Record >> Version;
  if (Record.HasFailed() || Version != Current) return false;
  Saved S;
  if (!Read(Record, &S) || Record.Remaining() != 0) return false;
  Add(S);
  return true;
}

// One host interface a plug-in offers: its Id and the part of the plug-in that implements it
// (static_cast<Interface*>(this), so the address is that of the interface's part).
struct Offer {
  const char* Id;
  void* Object;
};

// GetExtension: the object offered under Id, or null when none is (or Id is null).
inline void* FindExtension(const char* Id, std::initializer_list<Offer> Offers) {
  if (Id == nullptr) return nullptr;
  for (const Offer& O : Offers) {
    if (std::strcmp(Id, O.Id) == 0) return O.Object;
  }
  return nullptr;
}

}  // namespace kit

#endif  // LOGREPORT_PLUGINS_SUPPORT_PLUGINKIT_H

#ifndef LOGREPORT_STATEMERGE_H
#define LOGREPORT_STATEMERGE_H

class Serialize;

// The Id under which a page plug-in offers StateMerge through GetExtension.
constexpr char kStateMergeId[] = "logreport.StateMerge/1";

// A host interface a page plug-in may offer through GetExtension(kStateMergeId): adding a saved
// state to the counts, so that `logreport merge` can add up the states of several servers.
// The host makes a fresh instance for each record key (full name) it merges, hands it every
// input's record of that key through AddSavedState, and saves the sum with the plug-in's own
// SaveState; the plug-in's LoadState and SaveState stay as they are.
//
// The host gives a record to the page plug-in whose name follows the update frequency at the
// start of the record's key (as PagePlugin::GetFullName builds it: update frequency, name,
// then whatever the plug-in adds), the longest such name when several fit.  A key of a plug-in
// that is not loaded, or does not offer this interface, is only merged when one input holds it
// (it is then copied as it is).
//
// Adding must be commutative and associative: the sum of records must not depend on the order
// in which they are added, nor on how they were grouped into earlier sums, and must equal the
// record of one run that counted everything the records counted.  Called on the host's thread.
class StateMerge {
 public:
  // Adds the counts of Record, a record that this plug-in's SaveState wrote (on this or another
  // server, possibly itself a sum), to this instance's counts.  Returns false when the record
  // is not one this plug-in can read: another version, damaged, cut short, or with bytes left
  // over; the counts are then as they were before the call.  Writes no message: the host names
  // the file and the record.
  virtual bool AddSavedState(Serialize& Record) = 0;

 protected:
  virtual ~StateMerge() {}
};

#endif  // LOGREPORT_STATEMERGE_H

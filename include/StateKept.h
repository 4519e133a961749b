#ifndef LOGREPORT_STATEKEPT_H
#define LOGREPORT_STATEKEPT_H

// The Id under which a page plug-in offers StateKept through GetExtension.
constexpr char kStateKeptId[] = "logreport.StateKept/1";

// A host interface a page plug-in may offer through GetExtension(kStateKeptId): telling the host
// that the record SaveState would write now is, byte for byte, the record its last LoadState
// read (nothing was counted, reset or added since, and the record read was one SaveState writes
// as it stands).  The host then keeps the record it has instead of asking for it, and a state
// that nothing changed is not written again.  A plug-in that cannot tell answers false, and is
// saved as one without this interface.  Called on the host's thread, before SaveState.
class StateKept {
 public:
  virtual bool IsRecordAsLoaded() const = 0;

 protected:
  virtual ~StateKept() {}
};

#endif  // LOGREPORT_STATEKEPT_H

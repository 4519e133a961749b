#ifndef LOGREPORT_ACCESSBATCH_H
#define LOGREPORT_ACCESSBATCH_H

#include <cstddef>

#include "PagePlugin.h"

class AccessFormatPlugin;

// The Id under which a page plug-in offers AccessBatchFeed through GetExtension.
constexpr char kAccessBatchId[] = "logreport.AccessBatch/1";

// One record of a batch: the record object itself, valid for the whole batch call, and the
// fields a counting plug-in reads most, as spans of the log text, so that it can read them
// without asking the record for Strings.  When Query is not null, the record's URL is URL,
// '?', Query; else it is URL alone.
struct AccessView {
  AccessFormatPlugin* Record;
  int Status;
  const char* URL;
  int URLLength;
  const char* Query;
  int QueryLength;
};

// A host interface a page plug-in may offer through GetExtension(kAccessBatchId): the
// host then hands it records in blocks instead of one ProcessAccess call each.  A plug-in
// answers it as if ProcessAccess had been called for every record of the block in order, so
// that its counts, its state and its report are the same either way; what it gains is the
// view of records ahead (work out their keys, fetch the memory they will touch early).
//
// GetExtension returns the address of the AccessBatchFeed part of the plug-in object, as a
// void*; FindAccessBatchFeed turns it back.  Called on the host's thread only.
class AccessBatchFeed {
 public:
  // The same as ProcessAccess(*Records[i].Record) for i from 0 to N - 1.
  virtual void ProcessAccesses(const AccessView* Records, std::size_t N) = 0;

 protected:
  ~AccessBatchFeed() {}
};

// P's batched feed, or null when it offers none.
inline AccessBatchFeed* FindAccessBatchFeed(PagePlugin& P) {
  return static_cast<AccessBatchFeed*>(P.GetExtension(kAccessBatchId));
}

// Hands N records to P: through Feed when it is not null (the plug-in's batched feed), else one
// ProcessAccess call per record, in order.
inline void FeedAccesses(PagePlugin& P, AccessBatchFeed* Feed, const AccessView* Records, std::size_t N) {
  if (Feed != nullptr) {
    Feed->ProcessAccesses(Records, N);
    return;
  }
  for (std::size_t i = 0; i < N; i++) P.ProcessAccess(*Records[i].Record);
}

#endif  // LOGREPORT_ACCESSBATCH_H

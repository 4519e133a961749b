#ifndef LOGREPORT_PARTITIONCOUNT_H
#define LOGREPORT_PARTITIONCOUNT_H

#include <cstddef>
#include <cstdint>

#include "PagePlugin.h"

// The Id under which a page plug-in offers PartitionCount through GetExtension.
constexpr char kPartitionCountId[] = "logreport.PartitionCount/1";

// A host interface a page plug-in may offer through GetExtension(kPartitionCountId): its
// instances may count on other threads, so that the host can count the log in partitions, one
// instance each, and add them up at the end.
//
// The host cuts the log into stretches (runs of consecutive records), numbered in log order
// over the whole run (growing numbers, not always consecutive: several inputs may be cut at once,
// each numbered on from its own start), and hands each stretch whole to one partition.  A partition is an
// instance that MakePartition made; the host uses each one from one thread at a time (it may
// hand a partition from one thread to another, with the hand-over ordered by a lock or a
// thread's end), feeds it with ProcessAccess or its batched feed, after a BeginStretch for each
// stretch, and finally gives the partitions to AddPartitions of the instance that reports and
// saves, then deletes them.  The host may also call LoadState of an instance that offers this
// interface on a thread of its own, side by side with other plug-ins' LoadState, while nothing
// else touches the instance; it waits for that thread before it uses the instance again.
//
// What the plug-in must make sure of: the partitions share nothing that changes (their counts,
// buffers and Strings are their own: a String's count of holders is not atomic, so no String
// block may be held both by a partition and by anything another thread touches meanwhile), and
// after AddPartitions the instance holds exactly what feeding it every stretch in order would
// have given it: the same counts, the same report, the same SaveState bytes.  A plug-in whose
// report depends on the order records came in uses the stretch numbers to restore it.
// A plug-in that does not offer this interface gets every record on the host's thread, in order.
class PartitionCount {
 public:
  // A new instance of this plug-in with this one's settings and empty counts, to count some of
  // the stretches.  The host applies filters itself before feeding it.  Called on the host's
  // thread before any record is fed; the host deletes the instance.
  virtual PagePlugin* MakePartition() = 0;
  // The records fed to this instance from now on, until the next call, are those of stretch
  // Number.  Called on the partition only, with numbers that grow from call to call.
  virtual void BeginStretch(std::uint64_t Number) = 0;
  // Adds N partitions (each made by this instance's MakePartition, all done counting) into this
  // instance, which may itself hold counts (a loaded state, records it was fed directly, all of
  // which come before the stretches).  The partitions may be left empty.  Called on one thread
  // while nothing else touches this instance or its partitions (the host adds several plug-ins
  // up side by side, each on a thread of its own).
  virtual void AddPartitions(PagePlugin* const* Parts, std::size_t N) = 0;

 protected:
  ~PartitionCount() {}
};

// P's partitioned counting, or null when it offers none.
inline PartitionCount* FindPartitionCount(PagePlugin& P) {
  return static_cast<PartitionCount*>(P.GetExtension(kPartitionCountId));
}

#endif  // LOGREPORT_PARTITIONCOUNT_H

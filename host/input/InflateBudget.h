#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The memory of one block of inflated content: pages mapped for it alone, given back to the
// system when it is released, whatever the allocator keeps for itself.
struct BlockRelease {
  size_t Size = 0;
  void operator()(char* Block) const;
};
using BlockBytes = std::unique_ptr<char[], BlockRelease>;
// Throws std::bad_alloc when the memory cannot be had.
BlockBytes AllocateBlock(size_t Size);
// Blocks AllocateBlock has made in this process so far.
size_t BlocksAllocated();

// What a ring waiting for a block of an InflateBudget is told: that a block may be had now, so
// that it asks again.  Called with the budget's lock held, so it must not call the budget; it
// may take a lock of its own (the budget's lock always comes first).
class BudgetWaiter {
 public:
  virtual ~BudgetWaiter() = default;
  virtual void BudgetMayHaveRoom() = 0;
};

// The memory that the inflate rings of several inputs share: at most Limit blocks of BlockSize
// bytes lent at a time, whoever holds them.  A block goes to the waiting ring of the lowest rank
// first (rank: the input's place in the run, so the input read next comes first); blocks given
// back are kept for the next loan, so pages are touched once.  The rings' own blocks come from
// the same store (Take and Keep, outside the limit), so that one input after another reuses the
// pages of the one before: a ring that mapped blocks of its own unmapped them at its end, on the
// reading thread, which then waited on the page faults of the inflate threads still running
// (0.8 to 1.7 ms at each of the first inputs' ends).  Thread-safe.
class InflateBudget {
 public:
  InflateBudget(size_t BlockSize, size_t Limit);
  ~InflateBudget();
  InflateBudget(const InflateBudget&) = delete;
  InflateBudget& operator=(const InflateBudget&) = delete;

  size_t GetBlockSize() const { return BlockSize; }
  size_t GetLimit() const { return Limit; }

  // A block of BlockSize bytes, when fewer than Limit are lent and no waiter of a lower rank
  // than Rank waits.  Otherwise null, and W (which must stay valid until Forget(W), or until it
  // is given a block) is told once a block may be had.
  BlockBytes TryBorrow(BudgetWaiter* W, uint64_t Rank);
  // Gives a block from TryBorrow back.
  void GiveBack(BlockBytes Block);
  // A block outside the limit (a ring's own): one kept, or a new one.  Throws std::bad_alloc
  // when a new one cannot be had.
  BlockBytes Take();
  // Keeps a block from Take for the next Take or loan.
  void Keep(BlockBytes Block);
  // W no longer waits; once this returns, W is not called any more.
  void Forget(BudgetWaiter* W);

  // Blocks lent now, the most ever lent at once, and waiters now.
  size_t GetLent() const;
  size_t GetPeakLent() const;
  size_t GetWaiting() const;

 private:
  struct Waiting {
    BudgetWaiter* Who;
    uint64_t Rank;
  };
  void WakeAllLocked();

  const size_t BlockSize;
  const size_t Limit;
  mutable std::mutex Lock;
  size_t Lent = 0;                // guarded by Lock
  size_t PeakLent = 0;            // guarded by Lock
  std::vector<Waiting> Waiters;   // guarded by Lock
  std::vector<BlockBytes> Spare;  // guarded by Lock; given back, to lend again
};

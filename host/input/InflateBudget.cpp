/*
 * Lends page-mapped blocks under one lock, counting loans against Limit and keeping a list of who
 * waits. TryBorrow either lends a block or lists the caller; GiveBack and Forget then wake the
 * waiters, who must ask again, as no block is handed to them directly. Take and Keep draw on the
 * same Spare store but leave Lent alone.
 */
#include "InflateBudget.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace {

size_t Pages(size_t Size) {
  const long Page = ::sysconf(_SC_PAGESIZE);
  const size_t P = Page > 0 ? static_cast<size_t>(Page) : 4096;
  // Rounds up to whole pages, at least one: with 4096-byte pages, 0 gives 4096 and 4097 gives
  // 8192. Mapping and unmapping both use it, so their lengths agree for the same Size.
  return (std::max<size_t>(Size, 1) + P - 1) / P * P;
}

std::atomic<size_t> Allocated{0};

}  // namespace

size_t BlocksAllocated() { return Allocated.load(std::memory_order_relaxed); }

void BlockRelease::operator()(char* Block) const {
  if (Block != nullptr) ::munmap(Block, Pages(Size));
}

BlockBytes AllocateBlock(size_t Size) {
  void* P = ::mmap(nullptr, Pages(Size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) throw std::bad_alloc();
  Allocated.fetch_add(1, std::memory_order_relaxed);
  return BlockBytes(static_cast<char*>(P), BlockRelease{Size});
}

InflateBudget::InflateBudget(size_t Size, size_t Blocks) : BlockSize(Size > 0 ? Size : 1), Limit(Blocks) {}

InflateBudget::~InflateBudget() = default;

BlockBytes InflateBudget::TryBorrow(BudgetWaiter* W, uint64_t Rank) {
  BlockBytes Block;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    bool Earlier = false;
    // Only a strictly lower rank holds W back: while rank 2 waits, rank 3 is refused even if
    // blocks are free, but another rank 2 is not.
    for (const Waiting& O : Waiters) Earlier = Earlier || (O.Who != W && O.Rank < Rank);
    if (Lent >= Limit || Earlier) {
      auto Me = std::find_if(Waiters.begin(), Waiters.end(), [W](const Waiting& O) { return O.Who == W; });
      // A waiter that asks again keeps its one entry, with the rank it first gave.
      if (Me == Waiters.end()) Waiters.push_back(Waiting{W, Rank});
      return BlockBytes();
    }
    Waiters.erase(std::remove_if(Waiters.begin(), Waiters.end(), [W](const Waiting& O) { return O.Who == W; }),
                  Waiters.end());
    ++Lent;
    PeakLent = std::max(PeakLent, Lent);
    if (!Spare.empty()) {
      Block = std::move(Spare.back());
      Spare.pop_back();
    }
    // A waiter of a higher rank may have stood back for this one only.
    if (Lent < Limit) WakeAllLocked();
  }
  // A new block is allocated outside the lock: it was counted as lent above.
  if (!Block) Block = AllocateBlock(BlockSize);
  return Block;
}

BlockBytes InflateBudget::Take() {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    if (!Spare.empty()) {
      BlockBytes Block = std::move(Spare.back());
      Spare.pop_back();
      return Block;
    }
  }
  return AllocateBlock(BlockSize);
}

void InflateBudget::Keep(BlockBytes Block) {
  if (!Block) return;
  std::lock_guard<std::mutex> Guard(Lock);
  Spare.push_back(std::move(Block));
}

void InflateBudget::GiveBack(BlockBytes Block) {
  if (!Block) return;
  std::lock_guard<std::mutex> Guard(Lock);
  Spare.push_back(std::move(Block));
  // The block is in Spare and the count lowered before the wake, so a waiter asking again finds
  // both.
  if (Lent > 0) --Lent;
  WakeAllLocked();
}

void InflateBudget::Forget(BudgetWaiter* W) {
  std::lock_guard<std::mutex> Guard(Lock);
  const size_t Before = Waiters.size();
  Waiters.erase(std::remove_if(Waiters.begin(), Waiters.end(), [W](const Waiting& O) { return O.Who == W; }),
                Waiters.end());
  // The others may have stood back for it.
  if (Waiters.size() != Before && Lent < Limit) WakeAllLocked();
}

void InflateBudget::WakeAllLocked() {
  // Wakes waiters of every rank; TryBorrow settles the order when they ask.
  for (const Waiting& O : Waiters) O.Who->BudgetMayHaveRoom();
}

size_t InflateBudget::GetLent() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Lent;
}

size_t InflateBudget::GetPeakLent() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return PeakLent;
}

size_t InflateBudget::GetWaiting() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Waiters.size();
}

#include "InflateBudget.h"

#include <algorithm>

InflateBudget::InflateBudget(size_t Size, size_t Blocks) : BlockSize(Size > 0 ? Size : 1), Limit(Blocks) {}

InflateBudget::~InflateBudget() = default;

std::unique_ptr<char[]> InflateBudget::TryBorrow(BudgetWaiter* W, uint64_t Rank) {
  std::unique_ptr<char[]> Block;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    bool Earlier = false;
    for (const Waiting& O : Waiters) Earlier = Earlier || (O.Who != W && O.Rank < Rank);
    if (Lent >= Limit || Earlier) {
      auto Me = std::find_if(Waiters.begin(), Waiters.end(), [W](const Waiting& O) { return O.Who == W; });
      if (Me == Waiters.end()) Waiters.push_back(Waiting{W, Rank});
      return nullptr;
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
  if (!Block) Block.reset(new char[BlockSize]);
  return Block;
}

void InflateBudget::GiveBack(std::unique_ptr<char[]> Block) {
  if (!Block) return;
  std::lock_guard<std::mutex> Guard(Lock);
  Spare.push_back(std::move(Block));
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

#include "InputQueue.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "InflateBudget.h"
#include "InputSource.h"

OpenedInput::OpenedInput() = default;
OpenedInput::OpenedInput(OpenedInput&&) noexcept = default;
OpenedInput& OpenedInput::operator=(OpenedInput&&) noexcept = default;
OpenedInput::~OpenedInput() = default;

InputQueue::InputQueue(std::vector<std::string> P, const InputQueueOptions& O)
    : Paths(std::move(P)), Options(O), Opened(Paths.size()), Early(Paths.size(), false), NotAhead(Paths.size(), false) {
  if (Options.Ahead > 0 || Options.Budgeted) {
    const std::size_t Size = std::max<std::size_t>(Options.BlockSize, 1);
    Budget = std::make_shared<InflateBudget>(Size, Options.BudgetBytes / Size);
  }
}

InputQueue::~InputQueue() = default;

OpenedInput InputQueue::Open(std::size_t I, bool BeforeItsTurn) {
  InputOptions O;
  O.Budget = Budget;
  O.Rank = I;
  O.Ahead = BeforeItsTurn;
  if (Budget) O.BlockSize = Budget->GetBlockSize();
  O.BlockCount = Options.BlockCount;
  OpenedInput R;
  R.Source = InputSource::Open(Paths[I], O, &R.Error);
  return R;
}

OpenedInput InputQueue::Take(std::size_t I) {
  // Inputs before I that were opened ahead and never taken give their blocks back now; those
  // before the last call's input did already.
  for (std::size_t k = Taken; k < I; k++) {
    if (!Early[k]) continue;
    Opened[k] = OpenedInput();
    Early[k] = false;
  }
  OpenedInput This = Early[I] ? std::move(Opened[I]) : Open(I, false);
  Early[I] = false;
  Taken = I;
  for (std::size_t k = I + 1; k < Paths.size() && k <= I + Options.Ahead; k++) {
    if (Early[k] || NotAhead[k]) continue;
    // Opening a FIFO waits for a writer, and standard input waits for its first bytes: only a
    // regular file is sure to open at once.
    struct stat St;
    if (Paths[k] == "-" || ::stat(Paths[k].c_str(), &St) != 0 || !S_ISREG(St.st_mode)) continue;
    if (Options.WorthOpeningAhead && !Options.WorthOpeningAhead(Paths[k])) {
      NotAhead[k] = true;
      continue;
    }
    Opened[k] = Open(k, true);
    Early[k] = true;
  }
  return This;
}

const InputSource* InputQueue::Peek(std::size_t I) const {
  return I < Paths.size() && Early[I] ? Opened[I].Source.get() : nullptr;
}

InputQueueOptions InputQueue::ForRun(std::size_t Workers, std::size_t Cores, long Idle) {
  if (Cores == 0) {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (::sched_getaffinity(0, sizeof Set, &Set) == 0) Cores = static_cast<std::size_t>(CPU_COUNT(&Set));
    if (Cores == 0) {
      const long Online = ::sysconf(_SC_NPROCESSORS_ONLN);
      Cores = Online > 0 ? static_cast<std::size_t>(Online) : 1;
    }
  }
  InputQueueOptions O;
  // One inflate thread keeps about six parse workers busy (ISA-L inflates some 1.8 GB/s; a worker
  // parses 0.3 to 0.45 GB/s for the three sections or PageErrors alone), so half the workers
  // inflating keep well ahead of the parse; more only take cores and memory bandwidth from it and
  // from the inflate of the input being read, which nothing can share out.
  const std::size_t Spare = Cores > Workers ? Cores - Workers : 0;
  std::size_t AtOnce = std::min(std::max<std::size_t>(Workers / 2, 2), std::max<std::size_t>(Spare, 2));
  // On a busy machine every file inflated ahead takes its pages (an input ahead inflates whole
  // into new ones) and its core from the parse and from the inflate of the file being read: with
  // eight gzip inputs and the default eight workers at a load of 13 to 25 on 15 cores, two ahead
  // took 0.88 to 0.96 times the time of three (pairs of runs taking turns), 5 % less processor
  // time and 196 MiB at the peak instead of 271.
  if (Idle >= 0 && static_cast<std::size_t>(Idle) < Workers + AtOnce) AtOnce = std::max<std::size_t>(AtOnce - 1, 2);
  O.Ahead = Workers > 1 ? AtOnce - 1 : 0;
  const std::size_t Most = std::size_t(512) << 20, Floor = std::size_t(64) << 20;
  std::size_t Budget = Most;
  const long Pages = ::sysconf(_SC_PHYS_PAGES), PageSize = ::sysconf(_SC_PAGESIZE);
  if (Pages > 0 && PageSize > 0) {
    const std::size_t Eighth = static_cast<std::size_t>(Pages) / 8 * static_cast<std::size_t>(PageSize);
    Budget = std::max(Floor, std::min(Budget, Eighth));
  }
  O.BudgetBytes = Budget;
  return O;
}

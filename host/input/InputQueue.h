#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class InflateBudget;
class InputSource;

// An input as opened for its turn: the source, or null and why it could not be opened.
struct OpenedInput {
  std::unique_ptr<InputSource> Source;
  std::string Error;
  OpenedInput();
  OpenedInput(OpenedInput&&) noexcept;
  OpenedInput& operator=(OpenedInput&&) noexcept;
  ~OpenedInput();
};

struct InputQueueOptions {
  // Inputs opened ahead of the one being read; 0: each is opened at its turn.
  std::size_t Ahead = 0;
  // The inflated content that the inputs opened ahead hold together, at most (whole blocks of
  // BlockSize); each input's own ring of 4 blocks is made only at its turn.
  std::size_t BudgetBytes = 0;
  std::size_t BlockSize = std::size_t(1) << 20;
  // Blocks of each input's own ring (InputOptions::BlockCount).
  std::size_t BlockCount = 4;
  // A budget even with nothing opened ahead, for inputs read side by side to borrow from and to
  // take their rings' blocks from.
  bool Budgeted = false;
  // Whether an input is worth opening ahead (null: every regular file is): one that will not be
  // read, as a gzip file counted whole before, is opened only at its turn.
  std::function<bool(const std::string& Path)> WorthOpeningAhead;
};

// Opens the inputs of a run in their order, some ahead of the one being read, so that gzip
// files inflate side by side: each opened ahead inflates on a thread of its own into blocks
// lent by one budget for all of them, the earliest input first, so that the input read next is
// the one most inflated; its records still reach the sink only at its turn.  Only regular files
// are opened ahead; standard input and anything that could block on opening is opened at its
// turn.  The input being read has a ring of its own (4 blocks) and borrows from the budget
// too, first of all.  So the memory the inflated content takes is at most BudgetBytes plus the
// ring of the input being read, however many inputs there are.
class InputQueue {
 public:
  InputQueue(std::vector<std::string> Paths, const InputQueueOptions& Options);
  ~InputQueue();
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;
  // Input I, opened now or earlier; also opens the inputs up to I + Ahead, and closes those
  // before I that were opened ahead and not taken.  REQUIRES: I is below the number of paths
  // and above the index of every earlier call.
  OpenedInput Take(std::size_t I);
  // The budget shared by the inputs (null when nothing is opened ahead), for a look at it.
  const InflateBudget* GetBudget() const { return Budget.get(); }
  // Input I when it was opened ahead and not yet taken; else null.
  const InputSource* Peek(std::size_t I) const;

  // What a run with Workers parse threads uses: Ahead one less than the inputs to inflate at
  // once, which is half the workers, at least 2 and no more than the cores the workers leave
  // (Cores: those available when 0) unless that is less than 2; nothing ahead for one worker.
  // Idle: the cores no other task runs on (-1: not known); when they cannot hold the workers and
  // the inflate threads, one input fewer inflates at once (at least 2).
  // A budget of 512 MiB, or an eighth of the machine's memory when that is less (at least 64 MiB).
  static InputQueueOptions ForRun(std::size_t Workers, std::size_t Cores = 0, long Idle = -1);

 private:
  OpenedInput Open(std::size_t I, bool BeforeItsTurn);

  std::vector<std::string> Paths;
  InputQueueOptions Options;
  std::shared_ptr<InflateBudget> Budget;
  std::vector<OpenedInput> Opened;  // per path; filled when opened ahead
  std::vector<bool> Early;          // per path: opened ahead
  std::vector<bool> NotAhead;       // per path: not worth opening ahead
  std::size_t Taken = 0;            // the input of the last call to Take
};

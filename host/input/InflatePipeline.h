#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ByteStream.h"
#include "ContentSource.h"
#include "InflateBudget.h"

class RawFile;

// How an InflatePipeline gets the blocks it fills.
struct RingOptions {
  size_t BlockSize = size_t(1) << 20;
  // Blocks of its own (at least 2): always there for the worker, so that the input being read
  // never waits on the budget.
  size_t OwnBlocks = 4;
  // Blocks borrowed beyond its own, the lowest Rank first; null: its own blocks only.  Its block
  // size is the ring's.
  InflateBudget* Budget = nullptr;
  uint64_t Rank = 0;
  // The own blocks are made at the first Read (the input's turn); until then the worker fills
  // only borrowed blocks, so an input opened ahead holds nothing outside the budget.
  bool OwnAtFirstRead = false;
  // Bytes left free at the front of every block, so that a block lent in place (Lend) has room
  // for the end of the line before it; at most a quarter of the block.
  size_t Headroom = size_t(16) << 10;
};

// Runs a ByteStream (an inflater) on a thread of its own, which fills blocks ahead of the
// caller, so that decoding and the caller's work on earlier blocks overlap: its own few blocks,
// and as many as it can borrow from a shared budget, which lets an input opened ahead inflate
// whole while the inputs before it are read.
// Owns the stream; File is the stream's input, which must outlive this object, and is used to
// interrupt a read blocked on a pipe when this object is destroyed early.  The budget must
// outlive it too.
// Read and the other members are for one consumer thread; the worker touches only the stream,
// the blocks it fills and File.
class InflatePipeline : public ByteStream, public BlockLender, private BudgetWaiter {
 public:
  InflatePipeline(std::unique_ptr<ByteStream> Source, RawFile* File, const RingOptions& Options);
  // Stops the worker and waits for it: at once unless it is inside a read of a regular file.
  ~InflatePipeline() override;
  InflatePipeline(const InflatePipeline&) = delete;
  InflatePipeline& operator=(const InflatePipeline&) = delete;

  // Copies from the filled blocks; waits for the worker only when none is ready and nothing
  // has been copied yet, so it may return less than Capacity before the end.
  size_t Read(char* Buffer, size_t Capacity) override;
  // The rest of the next filled block in place, waiting for it as Read does, with the block's
  // headroom and the bytes Read took from it as room; at the end, a block of length 0.  False
  // when lending it would leave fewer than two of the ring's own blocks to fill (the caller then
  // reads it with Read), so that the worker can always go on.  Every block lent must be given
  // back (GiveBack, on any thread) before this object is destroyed.
  bool Lend(LentBlock* Out);
  void GiveBack(void* Token) override;
  // The stream's error, once Read has returned every byte decoded before it.
  const std::string& GetError() const override { return Error; }
  // As the stream counted it at the end of the last block Read finished.
  uint64_t RawBytesConsumed() const override { return Consumed; }

  // Blocks filled and not yet read, and of them those borrowed; thread-safe.
  size_t GetBlocksFilled() const;
  size_t GetBorrowedFilled() const;

 private:
  struct Block {
    BlockBytes Data;
    size_t Length = 0;
    uint64_t RawConsumed = 0;
    bool Borrowed = false;
  };
  void Produce();
  // Waits for a block to fill; false when stopping.
  bool GetEmptyBlock(Block* B);
  void BudgetMayHaveRoom() override;
  void Release(Block B);
  void MakeOwnBlocks();
  // An own block: from the budget's store when there is a budget, else mapped for this ring.
  BlockBytes NewOwnBlock();

  std::unique_ptr<ByteStream> Source;
  RawFile* File;
  const RingOptions Options;

  mutable std::mutex Lock;
  std::condition_variable BlockFilled;
  std::condition_variable BlockFreed;  // an own block freed, a budget that may have room, or stop
  std::vector<BlockBytes> FreeOwn;     // guarded by Lock
  std::deque<Block> Filled;            // guarded by Lock; in the stream's order
  size_t BorrowedFilled = 0;           // guarded by Lock
  bool BudgetRoom = false;             // guarded by Lock; set by the budget, cleared when asked again
  bool SourceEnded = false;            // guarded by Lock; no block follows the filled ones
  bool Stopping = false;               // guarded by Lock
  std::vector<char*> LentOwn;          // guarded by Lock; own blocks lent in place
  std::string SourceError;             // guarded by Lock; written before SourceEnded
  uint64_t SourceConsumed = 0;         // guarded by Lock; the stream's count when it ended

  // Consumer only.
  bool OwnMade = false;
  bool Holding = false;  // Current is filled and being copied out
  Block Current;
  size_t ReadPos = 0;  // within Current while Holding
  bool Ended = false;
  uint64_t Consumed = 0;
  std::string Error;

  std::thread Worker;  // last: starts once everything above is set up
};

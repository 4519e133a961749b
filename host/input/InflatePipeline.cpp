// Worth its thread when the consumer works on what it reads, as the log parser does: with a
// consumer working through about 750 MB/s (a hash chained through every byte), a 400 MiB
// gzip -6 file took 0.56 s instead of 0.76 s, and 256 MiB of generated log 0.36 s instead of
// 0.51 s, the inflate all but hidden. A consumer that does nothing pays about 15% for the copy
// out of the ring. Block sizes from 256 KiB to 4 MiB made no clear difference.
#include "InflatePipeline.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "RawFile.h"

namespace {

RingOptions Checked(RingOptions O) {
  if (O.Budget != nullptr) O.BlockSize = O.Budget->GetBlockSize();
  if (O.BlockSize == 0) O.BlockSize = 1;
  O.OwnBlocks = std::max<size_t>(O.OwnBlocks, 2);
  O.Headroom = std::min(O.Headroom, O.BlockSize / 4);
  return O;
}

}  // namespace

InflatePipeline::InflatePipeline(std::unique_ptr<ByteStream> Stream, RawFile* Input, const RingOptions& O)
    : Source(std::move(Stream)), File(Input), Options(Checked(O)) {
  if (!Options.OwnAtFirstRead) {
    OwnMade = true;
    for (size_t i = 0; i < Options.OwnBlocks; ++i) FreeOwn.push_back(NewOwnBlock());
  }
  if (File) File->EnableCancel();
  Worker = std::thread(&InflatePipeline::Produce, this);
}

InflatePipeline::~InflatePipeline() {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Stopping = true;
  }
  BlockFreed.notify_all();
  if (File) File->Cancel();
  Worker.join();
  if (Options.Budget != nullptr) {
    Options.Budget->Forget(this);
    // Own blocks go back to the budget's store too, for the next input's ring.
    InflateBudget& Budget = *Options.Budget;
    auto Return = [&Budget](Block& B) {
      if (B.Borrowed) {
        Budget.GiveBack(std::move(B.Data));
      } else {
        Budget.Keep(std::move(B.Data));
      }
    };
    if (Holding) Return(Current);
    for (Block& B : Filled) Return(B);
    for (BlockBytes& D : FreeOwn) Budget.Keep(std::move(D));
  }
}

BlockBytes InflatePipeline::NewOwnBlock() {
  return Options.Budget != nullptr ? Options.Budget->Take() : AllocateBlock(Options.BlockSize);
}

void InflatePipeline::BudgetMayHaveRoom() {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    BudgetRoom = true;
  }
  BlockFreed.notify_all();
}

bool InflatePipeline::GetEmptyBlock(Block* B) {
  bool Registered = false;  // the budget knows this ring as waiting
  for (;;) {
    enum { kStop, kOwn, kAsk } Next;
    {
      std::unique_lock<std::mutex> Guard(Lock);
      for (;;) {
        if (Stopping) {
          Next = kStop;
          break;
        }
        if (!FreeOwn.empty()) {
          B->Data = std::move(FreeOwn.back());
          FreeOwn.pop_back();
          B->Borrowed = false;
          Next = kOwn;
          break;
        }
        if (Options.Budget != nullptr && (!Registered || BudgetRoom)) {
          BudgetRoom = false;
          Next = kAsk;
          break;
        }
        BlockFreed.wait(Guard);
      }
    }
    // The budget is asked without this ring's lock: its lock comes first.
    if (Next == kAsk) {
      BlockBytes Got = Options.Budget->TryBorrow(this, Options.Rank);
      if (Got) {
        B->Data = std::move(Got);
        B->Borrowed = true;
        return true;
      }
      Registered = true;
      continue;
    }
    if (Registered) Options.Budget->Forget(this);
    return Next == kOwn;
  }
}

void InflatePipeline::Release(Block B) {
  if (!B.Data) return;
  if (B.Borrowed) {
    Options.Budget->GiveBack(std::move(B.Data));
    return;
  }
  {
    std::lock_guard<std::mutex> Guard(Lock);
    FreeOwn.push_back(std::move(B.Data));
  }
  BlockFreed.notify_all();
}

void InflatePipeline::Produce() {
  // Named threads make profiles and debugger sessions readable.
  pthread_setname_np(pthread_self(), "logreport-gzip");
  for (;;) {
    Block B;
    if (!GetEmptyBlock(&B)) return;
    // The block is the worker's until it is in Filled, so no lock while filling it.
    const size_t Room = Options.BlockSize - Options.Headroom;
    char* Into = B.Data.get() + Options.Headroom;
    size_t Length = 0;
    while (Length < Room) {
      size_t Got = Source->Read(Into + Length, Room - Length);
      if (Got == 0) break;
      Length += Got;
    }
    B.Length = Length;
    B.RawConsumed = Source->RawBytesConsumed();
    const bool End = Length < Room;
    const uint64_t RawConsumed = B.RawConsumed;
    if (Length == 0) Release(std::move(B));
    {
      std::lock_guard<std::mutex> Guard(Lock);
      if (Length > 0) {
        if (B.Borrowed) ++BorrowedFilled;
        Filled.push_back(std::move(B));
      }
      if (End) {
        SourceError = Source->GetError();
        SourceConsumed = RawConsumed;
        SourceEnded = true;
      }
    }
    BlockFilled.notify_one();
    if (End) return;
  }
}

void InflatePipeline::MakeOwnBlocks() {
  if (OwnMade) return;
  // The input's turn: from now on it never waits on the budget.
  OwnMade = true;
  std::vector<BlockBytes> Own;
  for (size_t i = 0; i < Options.OwnBlocks; ++i) Own.push_back(NewOwnBlock());
  {
    std::lock_guard<std::mutex> Guard(Lock);
    for (auto& D : Own) FreeOwn.push_back(std::move(D));
  }
  BlockFreed.notify_all();
}

size_t InflatePipeline::Read(char* Buffer, size_t Capacity) {
  MakeOwnBlocks();
  size_t Copied = 0;
  while (Copied < Capacity && !Ended) {
    if (!Holding) {
      std::unique_lock<std::mutex> Guard(Lock);
      if (Filled.empty()) {
        if (Copied > 0 && !SourceEnded) break;
        BlockFilled.wait(Guard, [this] { return !Filled.empty() || SourceEnded; });
        if (Filled.empty()) {
          Ended = true;
          Error = SourceError;
          Consumed = SourceConsumed;
          break;
        }
      }
      Current = std::move(Filled.front());
      Filled.pop_front();
      if (Current.Borrowed) --BorrowedFilled;
      Holding = true;
      ReadPos = 0;
    }
    size_t N = std::min(Capacity - Copied, Current.Length - ReadPos);
    std::memcpy(Buffer + Copied, Current.Data.get() + Options.Headroom + ReadPos, N);
    Copied += N;
    ReadPos += N;
    if (ReadPos == Current.Length) {
      Consumed = Current.RawConsumed;
      Holding = false;
      Release(std::move(Current));
      Current = Block();
    }
  }
  return Copied;
}

bool InflatePipeline::Lend(LentBlock* Out) {
  MakeOwnBlocks();
  *Out = LentBlock();
  if (Ended) return true;
  if (!Holding) {
    std::unique_lock<std::mutex> Guard(Lock);
    BlockFilled.wait(Guard, [this] { return !Filled.empty() || SourceEnded; });
    if (Filled.empty()) {
      Ended = true;
      Error = SourceError;
      Consumed = SourceConsumed;
      return true;
    }
    Current = std::move(Filled.front());
    Filled.pop_front();
    if (Current.Borrowed) --BorrowedFilled;
    Holding = true;
    ReadPos = 0;
  }
  if (!Current.Borrowed) {
    std::lock_guard<std::mutex> Guard(Lock);
    if (LentOwn.size() + 3 > Options.OwnBlocks) return false;
    LentOwn.push_back(Current.Data.get());
  }
  char* Base = Current.Data.release();
  Out->Data = Base + Options.Headroom + ReadPos;
  Out->Length = Current.Length - ReadPos;
  Out->Room = Options.Headroom + ReadPos;
  Out->Lender = this;
  Out->Token = Base;
  Consumed = Current.RawConsumed;
  Holding = false;
  Current = Block();
  return true;
}

void InflatePipeline::GiveBack(void* Token) {
  char* Base = static_cast<char*>(Token);
  bool Own = false;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    auto It = std::find(LentOwn.begin(), LentOwn.end(), Base);
    if (It != LentOwn.end()) {
      LentOwn.erase(It);
      FreeOwn.emplace_back(Base, BlockRelease{Options.BlockSize});
      Own = true;
    }
  }
  if (Own) {
    BlockFreed.notify_all();
    return;
  }
  // Only the budget's blocks are lent besides the own ones.
  Options.Budget->GiveBack(BlockBytes(Base, BlockRelease{Options.BlockSize}));
}

size_t InflatePipeline::GetBlocksFilled() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Filled.size();
}

size_t InflatePipeline::GetBorrowedFilled() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return BorrowedFilled;
}

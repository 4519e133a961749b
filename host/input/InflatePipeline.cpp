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

InflatePipeline::InflatePipeline(std::unique_ptr<ByteStream> Stream, RawFile* Input,
                                 size_t Size, size_t Count)
    : Source(std::move(Stream)), File(Input), BlockSize(Size > 0 ? Size : 1),
      Blocks(Count >= 2 ? Count : 2) {
  for (Block& B : Blocks) B.Data.reset(new char[BlockSize]);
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
}

void InflatePipeline::Produce() {
  // Named threads make profiles and debugger sessions readable.
  pthread_setname_np(pthread_self(), "logreport-gzip");
  for (;;) {
    size_t Index;
    {
      std::unique_lock<std::mutex> Guard(Lock);
      BlockFreed.wait(Guard, [this] { return Stopping || Filled < Blocks.size(); });
      if (Stopping) return;
      Index = (Head + Filled) % Blocks.size();
    }
    // The block is the worker's until it is counted in Filled, so no lock while filling it.
    Block& B = Blocks[Index];
    size_t Length = 0;
    while (Length < BlockSize) {
      size_t Got = Source->Read(B.Data.get() + Length, BlockSize - Length);
      if (Got == 0) break;
      Length += Got;
    }
    B.Length = Length;
    B.RawConsumed = Source->RawBytesConsumed();
    bool End = Length < BlockSize;
    {
      std::lock_guard<std::mutex> Guard(Lock);
      if (Length > 0) ++Filled;
      if (End) {
        SourceError = Source->GetError();
        SourceConsumed = B.RawConsumed;
        SourceEnded = true;
      }
    }
    BlockFilled.notify_one();
    if (End) return;
  }
}

size_t InflatePipeline::Read(char* Buffer, size_t Capacity) {
  size_t Copied = 0;
  while (Copied < Capacity && !Ended) {
    if (!Holding) {
      std::unique_lock<std::mutex> Guard(Lock);
      if (Filled == 0) {
        if (Copied > 0 && !SourceEnded) break;
        BlockFilled.wait(Guard, [this] { return Filled > 0 || SourceEnded; });
        if (Filled == 0) {
          Ended = true;
          Error = SourceError;
          Consumed = SourceConsumed;
          break;
        }
      }
      Holding = true;
    }
    const Block& B = Blocks[Head];
    size_t N = std::min(Capacity - Copied, B.Length - ReadPos);
    std::memcpy(Buffer + Copied, B.Data.get() + ReadPos, N);
    Copied += N;
    ReadPos += N;
    if (ReadPos == B.Length) {
      Consumed = B.RawConsumed;
      ReadPos = 0;
      Holding = false;
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Head = (Head + 1) % Blocks.size();
        --Filled;
      }
      BlockFreed.notify_one();
    }
  }
  return Copied;
}

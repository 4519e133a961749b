#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ByteStream.h"

class RawFile;

// Runs a ByteStream (an inflater) on a thread of its own, which fills a small ring of blocks
// ahead of the caller, so that decoding and the caller's work on earlier blocks overlap.
// Owns the stream; File is the stream's input, which must outlive this object, and is used to
// interrupt a read blocked on a pipe when this object is destroyed early.
// Read and the other members are for one consumer thread; the worker touches only the stream,
// the ring and File.
class InflatePipeline : public ByteStream {
 public:
  InflatePipeline(std::unique_ptr<ByteStream> Source, RawFile* File, size_t BlockSize,
                  size_t BlockCount);
  // Stops the worker and waits for it: at once unless it is inside a read of a regular file.
  ~InflatePipeline() override;
  InflatePipeline(const InflatePipeline&) = delete;
  InflatePipeline& operator=(const InflatePipeline&) = delete;

  // Copies from the filled blocks; waits for the worker only when none is ready and nothing
  // has been copied yet, so it may return less than Capacity before the end.
  size_t Read(char* Buffer, size_t Capacity) override;
  // The stream's error, once Read has returned every byte decoded before it.
  const std::string& GetError() const override { return Error; }
  // As the stream counted it at the end of the last block Read finished.
  uint64_t RawBytesConsumed() const override { return Consumed; }

 private:
  struct Block {
    std::unique_ptr<char[]> Data;
    size_t Length = 0;
    uint64_t RawConsumed = 0;
  };
  void Produce();

  std::unique_ptr<ByteStream> Source;
  RawFile* File;
  size_t BlockSize;
  // A block between Head and Head + Filled (mod size) belongs to the consumer, any other to
  // the worker; only the owner touches its contents.
  std::vector<Block> Blocks;

  std::mutex Lock;
  std::condition_variable BlockFilled;
  std::condition_variable BlockFreed;
  size_t Head = 0;            // guarded by Lock; only the consumer changes it
  size_t Filled = 0;          // guarded by Lock
  bool SourceEnded = false;   // guarded by Lock; no block follows the filled ones
  bool Stopping = false;      // guarded by Lock
  std::string SourceError;    // guarded by Lock; written before SourceEnded
  uint64_t SourceConsumed = 0;  // guarded by Lock; the stream's count when it ended

  // Consumer only.
  bool Holding = false;  // Blocks[Head] is filled and being copied out
  size_t ReadPos = 0;    // within Blocks[Head] while Holding
  bool Ended = false;
  uint64_t Consumed = 0;
  std::string Error;

  std::thread Worker;  // last: starts once everything above is set up
};

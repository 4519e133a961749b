/*
 * Turns a path or descriptor into a stream of decoded bytes. The factories create the object, wrap
 * the descriptor in a RawFile and hand both to Start, where BuildStream looks at the first bytes
 * and picks plain reading, inflating on the caller's thread or a pipeline with its own thread.
 * Read and Lend draw on that stream and then publish its raw byte count in an atomic for progress
 * displays. The stream works on the RawFile through a bare pointer, so Rewind destroys it before
 * it moves the file and builds a new one.
 */
#include "InputSource.h"

#include <unistd.h>

#include "ByteStream.h"
#include "GzipInflater.h"
#include "InflatePipeline.h"
#include "PositionalFile.h"
#include "RawFile.h"

namespace {

// Plain files go straight into the caller's buffer with read(2) of the caller's block size.
// A mapping copied out with memcpy was 15-25% faster on a bare sequential pass over a cached
// file (14-18 against 12-14 GB/s with 1 MiB blocks), which is under 1% of the time a parser
// spends on the same bytes; and a log truncated while mapped, as rotation by copy-and-truncate
// does, would kill the process with SIGBUS.
class PlainStream : public ByteStream {
 public:
  explicit PlainStream(RawFile* File) : Input(File) {}
  size_t Read(char* Buffer, size_t Capacity) override {
    // An error ends the stream for good: it returns 0 just as the end does, and only GetError
    // tells the two apart.
    if (Failed) return 0;
    long Got = Input->Read(Buffer, Capacity);
    if (Got < 0) {
      Failed = true;
      return 0;
    }
    Total += static_cast<uint64_t>(Got);
    return static_cast<size_t>(Got);
  }
  const std::string& GetError() const override { return Input->GetError(); }
  uint64_t RawBytesConsumed() const override { return Total; }

 private:
  // Not owned; the InputSource that owns the file must destroy this stream first.
  RawFile* Input;
  uint64_t Total = 0;
  bool Failed = false;
};

// What is left after a rewind that failed half-way: the end, with the reason.
class FailedStream : public ByteStream {
 public:
  explicit FailedStream(const std::string& Why) : Error(Why) {}
  size_t Read(char*, size_t) override { return 0; }
  const std::string& GetError() const override { return Error; }
  uint64_t RawBytesConsumed() const override { return 0; }

 private:
  std::string Error;
};

const std::string kStdinPath = "-";
const std::string kStdinName = "standard input";

}  // namespace

InputSource::InputSource(const std::string& P, const InputOptions& O)
    : Path(P), DisplayName(P == kStdinPath ? kStdinName : P), Options(O), Stdin(P == kStdinPath) {}

InputSource::~InputSource() = default;

std::unique_ptr<InputSource> InputSource::Open(const std::string& Path, std::string* Error, bool InflateThread) {
  InputOptions Options;
  Options.InflateThread = InflateThread;
  return Open(Path, Options, Error);
}

std::unique_ptr<InputSource> InputSource::Open(const std::string& Path, const InputOptions& Options,
                                               std::string* Error) {
  std::unique_ptr<InputSource> Source(new InputSource(Path, Options));
  std::unique_ptr<RawFile> File = Source->Stdin
                                      ? RawFile::FromDescriptor(STDIN_FILENO, false, Source->DisplayName, Error)
                                      : RawFile::Open(Path, Source->DisplayName, Error);
  return Start(std::move(Source), std::move(File), Error);
}

std::unique_ptr<InputSource> InputSource::FromDescriptor(int Fd, const std::string& Path, const InputOptions& Options,
                                                         std::string* Error) {
  std::unique_ptr<InputSource> Source(new InputSource(Path, Options));
  // Owned is true, so the descriptor is closed even when RawFile rejects it.
  std::unique_ptr<RawFile> File = RawFile::FromDescriptor(Fd, true, Source->DisplayName, Error);
  return Start(std::move(Source), std::move(File), Error);
}

std::unique_ptr<InputSource> InputSource::Start(std::unique_ptr<InputSource> Source, std::unique_ptr<RawFile> File,
                                                std::string* Error) {
  if (!File) return nullptr;
  Source->File = std::move(File);
  if (!Source->BuildStream(Error)) return nullptr;
  return Source;
}

bool InputSource::BuildStream(std::string* Error) {
  const char* Head;
  size_t Length;
  // Peeked bytes stay unread, so the stream chosen below still sees the input from its first byte,
  // on a pipe too.
  if (!File->Peek(2, &Head, &Length)) {
    *Error = File->GetError();
    return false;
  }
  // An input of 0 or 1 bytes counts as plain, and testing Length first keeps Head from being read
  // past its end. The casts matter where char is signed: 0x8b would compare as -117, not 139.
  Compressed = Length == 2 && static_cast<unsigned char>(Head[0]) == 0x1f &&
               static_cast<unsigned char>(Head[1]) == 0x8b;
  Consumed.store(0, std::memory_order_relaxed);
  Ring = nullptr;
  if (!Compressed) {
    Stream.reset(new PlainStream(File.get()));
  } else if (!Options.InflateThread) {
    Stream.reset(new GzipInflater(File.get()));
  } else {
    std::unique_ptr<ByteStream> Inflater(new GzipInflater(File.get()));
    RingOptions R;
    R.BlockSize = Options.BlockSize;
    R.OwnBlocks = Options.BlockCount;
    // A bare pointer is enough, as Options holds a share of the budget and is declared before
    // Stream, so it is destroyed later.
    R.Budget = Options.Budget.get();
    R.Rank = Options.Rank;
    R.OwnAtFirstRead = Options.Ahead;
    Ring = new InflatePipeline(std::move(Inflater), File.get(), R);
    // Stream owns the pipeline and Ring only aliases it, so Ring must be cleared whenever Stream
    // is replaced.
    Stream.reset(Ring);
  }
  return true;
}

size_t InputSource::Read(char* Buffer, size_t Capacity) {
  // Answered here because a 0 from the stream would mean the end or an error.
  if (Capacity == 0) return 0;
  size_t Got = Stream->Read(Buffer, Capacity);
  Consumed.store(Stream->RawBytesConsumed(), std::memory_order_relaxed);
  return Got;
}

bool InputSource::Lend(LentBlock* Block) {
  if (Ring == nullptr || !Ring->Lend(Block)) return false;
  Consumed.store(Ring->RawBytesConsumed(), std::memory_order_relaxed);
  return true;
}

bool InputSource::HasError() const { return !Stream->GetError().empty(); }

const std::string& InputSource::GetError() const { return Stream->GetError(); }

bool InputSource::CanRewind() const { return !Stdin && File->IsRegular(); }

bool InputSource::Rewind(std::string* Error) {
  if (Stdin) {
    *Error = DisplayName + ": cannot rewind standard input";
    return false;
  }
  if (!File->IsRegular()) {
    *Error = DisplayName + ": cannot rewind, not a regular file";
    return false;
  }
  // The worker thread, if any, must be gone before the file moves under it.
  Ring = nullptr;
  Stream.reset();
  // The file goes first: its Rewind drops the peeked bytes and the old error, so that BuildStream
  // detects the format from the real start.
  if (File->Rewind(Error) && BuildStream(Error)) return true;
  // Read, HasError and GetError use Stream without a null check, so a failed rewind must leave
  // some stream in place.
  Stream.reset(new FailedStream(*Error));
  Consumed.store(0, std::memory_order_relaxed);
  return false;
}

size_t InputSource::GetBlocksReady() const { return Ring != nullptr ? Ring->GetBlocksFilled() : 0; }

uint64_t InputSource::RawSize() const { return File->GetSize(); }

bool InputSource::GetIdentity(FileIdentity* Id) const { return File->GetIdentity(Id); }

std::unique_ptr<PositionalFile> InputSource::OpenRaw() const {
  if (Stdin || !File->IsRegular()) return nullptr;
  return PositionalFile::FromDescriptor(File->GetDescriptor());
}

std::unique_ptr<PositionalFile> InputSource::OpenPositional() const {
  // Offsets into a compressed file would not be offsets into its content, hence the extra test
  // that OpenRaw does without.
  if (Stdin || Compressed || !File->IsRegular()) return nullptr;
  return PositionalFile::FromDescriptor(File->GetDescriptor());
}

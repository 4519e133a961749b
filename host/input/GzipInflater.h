#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteStream.h"

class RawFile;
struct inflate_state;

// Inflates a gzip file read from a RawFile: every member in order, as concatenated .gz files
// are, each checked against its CRC-32 and length. Zero bytes after the last member are
// ignored; anything else there, a damaged member or input that ends inside a member is an
// error reported after the bytes inflated before it. Does not own the RawFile, which must
// outlive it. Not thread-safe; it may be used from a thread other than the one that made it.
class GzipInflater : public ByteStream {
 public:
  explicit GzipInflater(RawFile* Input);
  ~GzipInflater() override;
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Fills Buffer completely unless the input ends or fails first.
  size_t Read(char* Buffer, size_t Capacity) override;
  const std::string& GetError() const override { return Error; }
  uint64_t RawBytesConsumed() const override { return RawRead - (InLength - InPos); }

 private:
  enum class Phase { Member, BetweenMembers, Done };
  bool Refill();
  bool StartNextMember();
  void Fail(const std::string& What);

  RawFile* Input;
  std::unique_ptr<inflate_state> State;
  std::vector<unsigned char> InBuffer;
  // InBuffer[InPos, InLength) is read but not yet given to the inflater.
  size_t InPos = 0;
  size_t InLength = 0;
  bool InputEnded = false;
  // Bytes read from Input so far.
  uint64_t RawRead = 0;
  Phase Step = Phase::Member;
  std::string Error;
};

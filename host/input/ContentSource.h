#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Takes back a block of content it lent (LentBlock); thread-safe.
class BlockLender {
 public:
  virtual ~BlockLender() {}
  virtual void GiveBack(void* Token) = 0;
};

// A block of content lent in place: the next Length bytes of the content at Data, and Room bytes
// before Data that the borrower may overwrite (to put the end of the line before the block
// there, so that the line is whole).  The block stays valid until Lender->GiveBack(Token).
struct LentBlock {
  char* Data = nullptr;
  std::size_t Length = 0;  // 0: the content has ended
  std::size_t Room = 0;
  BlockLender* Lender = nullptr;
  void* Token = nullptr;
};

// A source of an input's content (decompressed), read front to back.
class ContentSource {
 public:
  virtual ~ContentSource() {}
  // Up to Capacity bytes into Buffer; 0 at the end or on an error.
  virtual std::size_t Read(char* Buffer, std::size_t Capacity) = 0;
  // True, with the reason in *Why, when reading stopped on an error.
  virtual bool GetError(std::string* Why) const = 0;
  // The next bytes of the content lent in place instead of copied by Read (an inflated block),
  // or false when the source cannot lend them now: Read gives them then.  At the end, true
  // with a block of length 0.  Read and Borrow may be mixed.
  virtual bool Borrow(LentBlock* Block) {
    (void)Block;
    return false;
  }
  // A source that can also be read at any offset (a plain file) gives its size here; the
  // pipeline's workers then read their own chunks with ReadAt, at the same time.
  virtual bool GetSize(std::uint64_t* Size) const {
    (void)Size;
    return false;
  }
  // Up to N bytes at Offset, fewer only at the end or on an error.  Called from several
  // threads at once.
  virtual std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t N) {
    (void)Offset;
    (void)Buffer;
    (void)N;
    return 0;
  }
};

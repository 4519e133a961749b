#ifndef LOGREPORT_QDSTRING_H
#define LOGREPORT_QDSTRING_H

#include <cstdlib>
#include <ostream>
#include <string>

#include "Object.h"

class Serialize;
class VTExp;

// A String is a reference-counted character value.  Its characters live in one StringChunk,
// a single C-heap block that copies share and count; the last holder frees it.  Every change
// first gives the changed string a block of its own, so no other String ever sees it.
// Comparison through Object counts letter case.
//
// The reference count is plain arithmetic: strings that share a block must stay on one
// thread.  Empty strings share one block that holds a reference of its own; the numbers 0 to
// 999 from IntToStr and one-character strings share blocks that each thread keeps for itself.
class String : public Object {
 public:
  // The block: a header followed by the characters, always NUL-terminated after length.
  struct StringChunk {
    int length;       // characters in use
    int AllocLength;  // characters the block has room for, not counting the NUL
    int RefCount;     // String values holding the block; at least 1 while held
    char Data[1];     // allocated larger: AllocLength + 1 bytes
  };

  String();
  String(const char* C);
  // The first N bytes at C, which may hold NUL bytes.  N below 0 counts as 0.
  String(const char* C, int N);
  String(const String& S);
  // Takes S's block, leaving S the empty string.
  // Leaves S empty; never throws, so containers move Strings instead of copying them.
  String(String&& S) noexcept;
  ~String() override {
    if (--Chunk->RefCount == 0) std::free(Chunk);
  }

  int Length() const { return Chunk->length; }
  // The characters, NUL-terminated; valid until this string is next changed or destroyed.
  const char* GetChars() const { return Chunk->Data; }

  String& operator=(const String& S) {
    cpy(S);
    return *this;
  }

  int Compare(const Object& S) const override { return Compare(static_cast<const String&>(S)); }
  std::ostream& print(std::ostream& o) const override { return o << Chunk->Data; }

  // The number in decimal, with a leading '-' when negative.
  static String IntToStr(int N);
  // Keep the first N characters (all of them when N is larger, none when N < 1).
  String& Left(int N);
  // Keep the last N characters (all of them when N is larger, none when N < 1).
  String& Right(int N);
  // Append the first N characters of S; N = -1 (or any N beyond S) appends all of S.
  String& cat(const String& S, int N);
  // Append N bytes at C, which may lie inside this string's own characters.
  String& cat(const char* C, int N);
  // Hold the characters of S, sharing its block.
  String& cpy(const String& S);
  // Hold the N bytes at C, reusing this string's block when it holds it alone and has room.
  String& Assign(const char* C, int N);
  // Zero-based position of the first C at or after Start, or -1.
  int strchr(char C, int Start) const;
  // Byte order, shorter first on a common prefix: -1, 0 or 1; 0 only for the same bytes.
  int Compare(const String& S) const;
  // As Compare, with ASCII letters folded to lower case first.
  int iCompare(const String& S) const;
  // A bucket index below N (N >= 1) from a 64-bit hash of the bytes; stable across runs.
  static unsigned int Hash(const String& S, int N);
  // The 64-bit hash of N bytes at C that Hash reduces: Hash(S, N) is Hash64 of S's bytes
  // modulo N (0 for N <= 1).  For callers that work out bucket indices of keys not yet held
  // in a String.
  static unsigned long long Hash64(const char* C, int N);

  // A string in the state stream is its length as an int, then its bytes.
  Serialize& SaveState(Serialize& O) const;
  // Reads what SaveState wrote.  On a failed stream, or a length that is negative or longer
  // than what is left, the string becomes empty and the stream stays failed.
  Serialize& RestoreState(Serialize& I);

 protected:
  StringChunk* Chunk;

 private:
  // Takes over one reference to B.
  struct Adopt {};
  String(StringChunk* B, Adopt) : Chunk(B) {}
  // Gives this string a private block with room for at least N characters, keeping its
  // current characters.  Throws std::bad_alloc and leaves the string unchanged on failure.
  void Reserve(int N);
};

// The sum holds the characters of s1 followed by those of s2; neither operand changes.
inline String operator+(const String& s1, const String& s2) {
  String Return(s1);
  Return.cat(s2, -1);
  return Return;
}

// The same sums, faster in chains such as a + "x" + b: a C text is appended without first
// becoming a String, and a temporary left operand lends its block to the result instead of
// being copied.  Each gives the characters the operator above gives.
inline String operator+(const String& s1, const char* s2) {
  String Return(s1);
  Return.cat(s2, static_cast<int>(std::char_traits<char>::length(s2)));
  return Return;
}
inline String operator+(String&& s1, const String& s2) {
  if (&s1 == &s2) return static_cast<const String&>(s1) + s2;
  String Return(static_cast<String&&>(s1));
  Return.cat(s2, -1);
  return Return;
}
inline String operator+(String&& s1, const char* s2) {
  String Return(static_cast<String&&>(s1));
  Return.cat(s2, static_cast<int>(std::char_traits<char>::length(s2)));
  return Return;
}

// A String whose comparison ignores the letter case of ASCII letters: the key of the
// settings table.
class CSString : public String {
 public:
  CSString() {}
  CSString(const char* C) : String(C) {}
  CSString(const String& S) : String(S) {}
  CSString(const CSString& S) : String(S) {}
  CSString& operator=(const CSString& S) {
    cpy(S);
    return *this;
  }
  ~CSString() override {}

  int Compare(const Object& S) const override { return iCompare(static_cast<const String&>(S)); }

  int operator==(const String& O) const { return Compare(O) == 0 ? 1 : 0; }
  int operator>(const String& O) const { return Compare(O) > 0 ? 1 : 0; }
  int operator!=(const String& O) const { return Compare(O) != 0 ? 1 : 0; }
  int operator<(const String& O) const { return Compare(O) < 0 ? 1 : 0; }
  int operator<=(const String& O) const { return Compare(O) <= 0 ? 1 : 0; }
  int operator>=(const String& O) const { return Compare(O) >= 0 ? 1 : 0; }

  // A bucket index below N that is the same for keys differing only in letter case.
  static unsigned int Hash(const CSString& S, int N);
};

// Writes "(null VTExp)" for a null expression, else the expression's own Print.
std::ostream& operator<<(std::ostream& strm, const VTExp* E);

#endif  // LOGREPORT_QDSTRING_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <utility>

#include <xxhash.h>

#include "QDString.h"
#include "Serialize.h"
#include "VarTable.h"

namespace {

typedef String::StringChunk Chunk_t;

constexpr std::size_t kHeader = offsetof(Chunk_t, Data);

// Room for at least Capacity characters and the NUL, rounded up to what malloc hands out
// anyway, so that the slack is usable by later appends.
Chunk_t* AllocBlock(long long Capacity) {
  if (Capacity > INT_MAX - 64) throw std::bad_alloc();
  std::size_t Size = (kHeader + static_cast<std::size_t>(Capacity) + 1 + 15) & ~static_cast<std::size_t>(15);
  Chunk_t* B = static_cast<Chunk_t*>(std::malloc(Size));
  if (B == nullptr) throw std::bad_alloc();
  B->length = 0;
  B->AllocLength = static_cast<int>(Size - kHeader - 1);
  B->RefCount = 1;
  B->Data[0] = '\0';
  return B;
}

Chunk_t* NewBlock(const char* C, int N) {
  Chunk_t* B = AllocBlock(N);
  if (N > 0) std::memcpy(B->Data, C, static_cast<std::size_t>(N));
  B->length = N;
  B->Data[N] = '\0';
  return B;
}

// One block shared by every empty string, in static storage so that getting it never fails
// (a moved-from String takes it without throwing).  It holds references of its own that no
// String gives back, so its count never reaches 0 and it is never freed; it has room for
// nothing, so no String ever writes into it.  Empty strings are made on every thread (the
// partitions count on worker threads), and the count is plain arithmetic: it starts at half
// the range, so that updates lost between threads can never bring it down to 0.
Chunk_t* SharedEmpty() noexcept {
  alignas(Chunk_t) static unsigned char Storage[sizeof(Chunk_t)];
  static Chunk_t* const Empty = [] {
    Chunk_t* B = new (Storage) Chunk_t;
    B->length = 0;
    B->AllocLength = 0;
    B->RefCount = INT_MAX / 2;
    B->Data[0] = '\0';
    return B;
  }();
  Empty->RefCount++;
  return Empty;
}

void Release(Chunk_t* B) {
  if (--B->RefCount == 0) std::free(B);
}

// Blocks that the count key is built from again and again: the status codes and the tab.
// Each thread keeps its own, so that their counts are only ever changed by one thread; the
// cache holds one reference to each block and gives it back when the thread ends.
struct SmallBlocks {
  Chunk_t* Numbers[1000] = {};
  Chunk_t* Characters[256] = {};
  ~SmallBlocks() {
    for (Chunk_t* B : Numbers) {
      if (B != nullptr) Release(B);
    }
    for (Chunk_t* B : Characters) {
      if (B != nullptr) Release(B);
    }
  }
};

thread_local SmallBlocks Small;

Chunk_t* Shared(Chunk_t*& Slot, const char* C, int N) {
  if (Slot == nullptr) Slot = NewBlock(C, N);
  Slot->RefCount++;
  return Slot;
}

inline unsigned char FoldCase(unsigned char C) {
  return (C >= 'A' && C <= 'Z') ? static_cast<unsigned char>(C + ('a' - 'A')) : C;
}

inline int Sign(long long V) { return V > 0 ? 1 : (V < 0 ? -1 : 0); }

}  // namespace

String::String() : Chunk(SharedEmpty()) {}

String::String(const char* C) : Chunk(nullptr) {
  const std::size_t N = C != nullptr ? std::strlen(C) : 0;
  if (N > static_cast<std::size_t>(INT_MAX - 64)) throw std::bad_alloc();
  if (N == 0) {
    Chunk = SharedEmpty();
  } else if (N == 1) {
    Chunk = Shared(Small.Characters[static_cast<unsigned char>(C[0])], C, 1);
  } else {
    Chunk = NewBlock(C, static_cast<int>(N));
  }
}

String::String(const char* C, int N) : Chunk(N > 0 ? NewBlock(C, N) : SharedEmpty()) {}

String::String(const String& S) : Object(S), Chunk(S.Chunk) { Chunk->RefCount++; }

String::String(String&& S) noexcept : Object(S), Chunk(SharedEmpty()) { std::swap(Chunk, S.Chunk); }

String String::IntToStr(int N) {
  if (N >= 0 && N < 1000 && Small.Numbers[N] != nullptr) return String(Shared(Small.Numbers[N], nullptr, 0), Adopt());
  char Buffer[16];
  char* End = Buffer + sizeof Buffer;
  char* P = End;
  // Work in unsigned so that INT_MIN has a magnitude.
  unsigned int U = N < 0 ? 0u - static_cast<unsigned int>(N) : static_cast<unsigned int>(N);
  do {
    *--P = static_cast<char>('0' + U % 10);
    U /= 10;
  } while (U != 0);
  if (N < 0) *--P = '-';
  if (N >= 0 && N < 1000) return String(Shared(Small.Numbers[N], P, static_cast<int>(End - P)), Adopt());
  return String(P, static_cast<int>(End - P));
}

void String::Reserve(int N) {
  if (Chunk->RefCount == 1 && Chunk->AllocLength >= N) return;
  if (Chunk->RefCount == 1) {
    // A private block grows geometrically, so that repeated appends stay linear.
    long long Want = N;
    if (Want < 2LL * Chunk->AllocLength) Want = 2LL * Chunk->AllocLength;
    if (Want > INT_MAX - 64) Want = N;
    Chunk_t* Fresh = AllocBlock(Want);
    std::memcpy(Fresh->Data, Chunk->Data, static_cast<std::size_t>(Chunk->length) + 1);
    Fresh->length = Chunk->length;
    Release(Chunk);
    Chunk = Fresh;
    return;
  }
  Chunk_t* Fresh = AllocBlock(N);
  std::memcpy(Fresh->Data, Chunk->Data, static_cast<std::size_t>(Chunk->length) + 1);
  Fresh->length = Chunk->length;
  Release(Chunk);
  Chunk = Fresh;
}

String& String::Left(int N) {
  if (N >= Chunk->length) return *this;
  if (N < 1) {
    Chunk_t* Empty = SharedEmpty();
    Release(Chunk);
    Chunk = Empty;
    return *this;
  }
  if (Chunk->RefCount == 1) {
    Chunk->length = N;
    Chunk->Data[N] = '\0';
    return *this;
  }
  Chunk_t* Fresh = NewBlock(Chunk->Data, N);
  Release(Chunk);
  Chunk = Fresh;
  return *this;
}

String& String::Right(int N) {
  if (N >= Chunk->length) return *this;
  if (N < 1) return Left(0);
  const char* From = Chunk->Data + (Chunk->length - N);
  if (Chunk->RefCount == 1) {
    std::memmove(Chunk->Data, From, static_cast<std::size_t>(N));
    Chunk->length = N;
    Chunk->Data[N] = '\0';
    return *this;
  }
  Chunk_t* Fresh = NewBlock(From, N);
  Release(Chunk);
  Chunk = Fresh;
  return *this;
}

String& String::cat(const String& S, int N) {
  const int Take = (N < 0 || N > S.Chunk->length) ? S.Chunk->length : N;
  if (Take == 0) return *this;
  // S may be this very string: keep its block alive across the reallocation.
  Chunk_t* Source = S.Chunk;
  Source->RefCount++;
  try {
    cat(Source->Data, Take);
  } catch (...) {
    Release(Source);
    throw;
  }
  Release(Source);
  return *this;
}

String& String::cat(const char* C, int N) {
  if (N <= 0) return *this;
  const long long Need = static_cast<long long>(Chunk->length) + N;
  if (Need > INT_MAX - 64) throw std::bad_alloc();
  if (Chunk->length == 0 && Chunk->RefCount > 1) {
    // Appending to an empty string: no need to copy the shared empty block first.
    Chunk_t* Fresh = NewBlock(C, N);
    Release(Chunk);
    Chunk = Fresh;
    return *this;
  }
  const std::uintptr_t From = reinterpret_cast<std::uintptr_t>(C);
  const std::uintptr_t Own = reinterpret_cast<std::uintptr_t>(Chunk->Data);
  if (Chunk->RefCount == 1 && Chunk->AllocLength < Need && From >= Own &&
      From <= Own + static_cast<std::uintptr_t>(Chunk->AllocLength)) {
    // C lies in the block that growing would free before the copy: copy the bytes out first.
    return cat(String(C, N), -1);
  }
  Reserve(static_cast<int>(Need));
  // A shared block was copied, so C (even inside the old block) is still readable.
  std::memmove(Chunk->Data + Chunk->length, C, static_cast<std::size_t>(N));
  Chunk->length = static_cast<int>(Need);
  Chunk->Data[Need] = '\0';
  return *this;
}

String& String::Assign(const char* C, int N) {
  if (N < 0) N = 0;
  if (Chunk->RefCount == 1 && Chunk->AllocLength >= N) {
    std::memmove(Chunk->Data, C, static_cast<std::size_t>(N));
    Chunk->length = N;
    Chunk->Data[N] = '\0';
    return *this;
  }
  Chunk_t* Fresh = N > 0 ? NewBlock(C, N) : SharedEmpty();
  Release(Chunk);
  Chunk = Fresh;
  return *this;
}

String& String::cpy(const String& S) {
  if (S.Chunk == Chunk) return *this;
  S.Chunk->RefCount++;
  Release(Chunk);
  Chunk = S.Chunk;
  return *this;
}

int String::strchr(char C, int Start) const {
  if (Start < 0) Start = 0;
  if (Start >= Chunk->length) return -1;
  const void* Hit = std::memchr(Chunk->Data + Start, static_cast<unsigned char>(C),
                                static_cast<std::size_t>(Chunk->length - Start));
  return Hit != nullptr ? static_cast<int>(static_cast<const char*>(Hit) - Chunk->Data) : -1;
}

int String::Compare(const String& S) const {
  if (Chunk == S.Chunk) return 0;
  const int A = Chunk->length;
  const int B = S.Chunk->length;
  const int R = std::memcmp(Chunk->Data, S.Chunk->Data, static_cast<std::size_t>(A < B ? A : B));
  if (R != 0) return Sign(R);
  return Sign(static_cast<long long>(A) - B);
}

int String::iCompare(const String& S) const {
  const unsigned char* A = reinterpret_cast<const unsigned char*>(Chunk->Data);
  const unsigned char* B = reinterpret_cast<const unsigned char*>(S.Chunk->Data);
  const int LA = Chunk->length;
  const int LB = S.Chunk->length;
  const int N = LA < LB ? LA : LB;
  for (int i = 0; i < N; i++) {
    const unsigned char X = FoldCase(A[i]);
    const unsigned char Y = FoldCase(B[i]);
    if (X != Y) return X < Y ? -1 : 1;
  }
  return Sign(static_cast<long long>(LA) - LB);
}

unsigned long long String::Hash64(const char* C, int N) {
  return XXH3_64bits(C, N > 0 ? static_cast<std::size_t>(N) : 0);
}

unsigned int String::Hash(const String& S, int N) {
  if (N <= 1) return 0;
  const XXH64_hash_t H = XXH3_64bits(S.Chunk->Data, static_cast<std::size_t>(S.Chunk->length));
  return static_cast<unsigned int>(H % static_cast<unsigned int>(N));
}

unsigned int CSString::Hash(const CSString& S, int N) {
  if (N <= 1) return 0;
  // FNV-1a over the case-folded bytes: settings names are short and rarely looked up.
  unsigned long long H = 14695981039346656037ULL;
  const unsigned char* P = reinterpret_cast<const unsigned char*>(S.GetChars());
  for (int i = 0; i < S.Length(); i++) {
    H ^= FoldCase(P[i]);
    H *= 1099511628211ULL;
  }
  return static_cast<unsigned int>(H % static_cast<unsigned int>(N));
}

Serialize& String::SaveState(Serialize& O) const {
  O << Chunk->length;
  O.WriteBytes(Chunk->Data, static_cast<std::size_t>(Chunk->length));
  return O;
}

Serialize& String::RestoreState(Serialize& I) {
  int N = 0;
  I >> N;
  const char* Bytes = nullptr;
  if (!I.HasFailed()) {
    if (N < 0 || static_cast<std::size_t>(N) > I.Remaining()) {
      I.SetFailed();
    } else {
      Bytes = I.ReadBytes(static_cast<std::size_t>(N));
    }
  }
  Chunk_t* Fresh = (Bytes != nullptr && N > 0) ? NewBlock(Bytes, N) : SharedEmpty();
  Release(Chunk);
  Chunk = Fresh;
  return I;
}

std::ostream& operator<<(std::ostream& strm, const VTExp* E) {
  if (E == nullptr) return strm << "(null VTExp)";
  E->Print(strm);
  return strm;
}

/*
 * Keeps the record of log content already counted into a report section, matches new lines against
 * it, and turns it into bytes and back. The lists Chunks, Files and Sources hold the facts, while
 * the indexes beside them hold positions in those lists or pointers to their keys, so code that
 * changes a list directly has to call Reindex before the next lookup. The add and put methods
 * update the indexes for one item; Forget and Unite change the lists in bulk and then rebuild what
 * went stale. Encoding writes the lists only, and decoding checks counts against the bytes left
 * before rebuilding the indexes.
 */
#include "ChunkLedger.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace {

#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
// Needed only where memory order differs from the file's: on a little-endian machine PutPrints
// appends the prints' memory as it stands.
void Put16(std::string& S, uint16_t V) {
  S += static_cast<char>(V & 0xFF);
  S += static_cast<char>(V >> 8);
}
#endif
// Little-endian, as one append of the bytes (the shifts become one store).
void Put32(std::string& S, uint32_t V) {
  const char B[4] = {static_cast<char>(V), static_cast<char>(V >> 8), static_cast<char>(V >> 16),
                     static_cast<char>(V >> 24)};
  S.append(B, 4);
}
void Put64(std::string& S, uint64_t V) {
  char B[8];
  for (int I = 0; I < 8; ++I) B[I] = static_cast<char>(V >> (8 * I));
  S.append(B, 8);
}
// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
uint32_t Get32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
         static_cast<uint32_t>(P[3]) << 24;
}
uint64_t Get64(const uint8_t* P) { return static_cast<uint64_t>(Get32(P)) | static_cast<uint64_t>(Get32(P + 4)) << 32; }

// Reads fields off a body, failing once anything runs past its end.
class Reader {
 public:
  Reader(const uint8_t* Data, uint64_t Size) : P(Data), Left(Size) {}
  // Takes 64 bits so that callers can pass a 32-bit count times an item size without the product
  // wrapping.
  bool Has(uint64_t N) const { return N <= Left; }
  bool U16(uint16_t* V) {
    if (!Has(2)) return false;
    *V = static_cast<uint16_t>(P[0] | P[1] << 8);
    Skip(2);
    return true;
  }
  bool U32(uint32_t* V) {
    if (!Has(4)) return false;
    *V = Get32(P);
    Skip(4);
    return true;
  }
  bool U64(uint64_t* V) {
    if (!Has(8)) return false;
    *V = Get64(P);
    Skip(8);
    return true;
  }
  // N little-endian 16-bit values; REQUIRES: Has(2 * N).
  void Prints(uint16_t* Out, uint32_t N) {
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
    if (N == 0) return;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(Out, P, size_t{N} * 2);
    Skip(uint64_t{N} * 2);
#else
    for (uint32_t J = 0; J < N; ++J) U16(&Out[J]);
#endif
  }
  // Reads a 32-bit length and then that many bytes. The length is checked against what is left
  // before the string allocates. On failure the length may already be consumed, so the caller has
  // to give up on the body.
  bool Bytes(std::string* S) {
    uint32_t N;
    if (!U32(&N) || !Has(N)) return false;
    S->assign(reinterpret_cast<const char*>(P), N);
    Skip(N);
    return true;
  }
  uint64_t GetLeft() const { return Left; }

 private:
  // REQUIRES: Has(N). Left is unsigned and would wrap to a huge value if more were skipped than
  // remains.
  void Skip(uint64_t N) {
    P += N;
    Left -= N;
  }
  const uint8_t* P;
  uint64_t Left;
};

}  // namespace

// Rounds down to whole days of 86400 seconds: 86399 gives day 0 and 86400 gives day 1. Zero and
// negative times give day 0 too.
uint32_t DayNumber(int64_t UnixSeconds) { return UnixSeconds <= 0 ? 0 : static_cast<uint32_t>(UnixSeconds / 86400); }

ChunkEntry MakeChunkEntry(const uint64_t* LineHashes, size_t N, uint64_t Bytes, uint32_t Day) {
  ChunkEntry E;
  E.Count = 1;
  E.Day = Day;
  // Capped rather than cut to its low 32 bits, so a chunk of 4 GiB or more does not show up as a
  // small one.
  E.Bytes = static_cast<uint32_t>(std::min<uint64_t>(Bytes, UINT32_MAX));
  E.Prints.resize(N);
  for (size_t I = 0; I < N; ++I) {
    E.Prints[I] = LinePrint(LineHashes[I]);
    // The first and last lines are anchors whatever their hashes, so even a chunk in which no line
    // meets the anchor bits can be found by its lines. With N = 1 the single line is both, and is
    // added once.
    if (I == 0 || I + 1 == N || IsChunkAnchor(LineHashes[I])) {
      E.Anchors.emplace_back(static_cast<uint32_t>(I), LineHashes[I]);
    }
  }
  return E;
}

// Rebuilds everything from the lists. Needed after any erase or reorder, because the source and
// file indexes hold positions, and AnchorIndex holds pointers to keys inside Chunks that die with
// their entries.
void SectionLedger::Reindex() {
  AnchorIndex.clear();
  for (const auto& C : Chunks) {
    for (const auto& A : C.second.Anchors) AnchorIndex.emplace(A.second, std::make_pair(&C.first, A.first));
  }
  HeadIndex.Clear();
  ChunkIndex.Clear();
  SourceHeads.Clear();
  TailIndex.Clear();
  // Emptied, not rebuilt: IndexTailLines leaves an empty table alone, so the loop below spends
  // nothing on it, and TailLinesOf makes it again when next asked.
  TailLines.clear();
  // Sized once for every chunk, rather than grown (and rehashed) chunk by chunk.
  size_t Places = 0;
  for (const Source& S : Sources) Places += S.Chunks.size();
  HeadIndex.Reserve(Sources.size());
  SourceHeads.Reserve(Sources.size());
  ChunkIndex.Reserve(Places);
  // In ascending order, each place goes at the end of its key's.
  for (size_t I = 0; I < Sources.size(); ++I) IndexSource(static_cast<uint32_t>(I));
  SettleMarks();
}

// Leaves out replaced marks, so FileIndex names only marks in force. PutMark relies on this to
// count each replaced mark once.
void SectionLedger::IndexFiles() {
  FileIndex.Clear();
  FileIndex.Reserve(Files.size());
  for (size_t I = 0; I < Files.size(); ++I) {
    if (!Files[I].Replaced) FileIndex.Add(FileKey{Files[I].Device, Files[I].Inode}, static_cast<uint32_t>(I));
  }
}

// Erasing moves the later marks down, which makes their stored positions wrong, so FileIndex is
// rebuilt as a whole.
void SectionLedger::SettleMarks() {
  Files.erase(std::remove_if(Files.begin(), Files.end(), [](const FileMark& F) { return F.Replaced; }), Files.end());
  ReplacedMarks = 0;
  IndexFiles();
}

void SectionLedger::IndexSource(uint32_t I) {
  const Source& S = Sources[I];
  HeadIndex.Add(S.First, I);
  SourceHeads.Add(S.Head, I);
  if (!S.Chunks.empty() && !S.Chunks.back().Prints.empty()) TailIndex.Add(S.Chunks.back().Prints.front(), I);
  IndexTailLines(I, true);
  // The places of one digest go in at once: a source of one chunk repeated many times is placed in
  // one step, not one place at a time before all the places of the sources after it.
  std::vector<std::pair<ChunkDigest, uint32_t>> Digests;
  Digests.reserve(S.Chunks.size());
  for (size_t K = 0; K < S.Chunks.size(); ++K) Digests.emplace_back(S.Chunks[K].Digest, static_cast<uint32_t>(K));
  // Stable, so chunks with equal digests keep their ascending order, which AddAscending needs. For
  // source 4 with chunks A, B, A, the places become A: (4,0), (4,2) and B: (4,1).
  std::stable_sort(Digests.begin(), Digests.end(), [](const auto& X, const auto& Y) {
    return X.first.High != Y.first.High ? X.first.High < Y.first.High : X.first.Low < Y.first.Low;
  });
  std::vector<std::pair<uint32_t, uint32_t>> Places;
  for (size_t J = 0; J < Digests.size();) {
    Places.clear();
    size_t E = J;
    for (; E < Digests.size() && Digests[E].first == Digests[J].first; ++E) Places.emplace_back(I, Digests[E].second);
    ChunkIndex.AddAscending(Digests[J].first, Places.begin(), Places.end());
    J = E;
  }
}

void SectionLedger::IndexTailLines(uint32_t I, bool Add) {
  const Source& S = Sources[I];
  // An empty table has not been asked for yet, and TailLinesOf will fill it from Sources as they
  // are then. A last chunk of fewer than kRunDistinct prints has no line that could start a long
  // enough run.
  if (TailLines.empty() || S.Chunks.empty() || S.Chunks.back().Prints.size() < kRunDistinct) return;
  const std::vector<uint16_t>& P = S.Chunks.back().Prints;
  const std::pair<uint32_t, uint32_t> From(I, 0), To(I + 1, 0);
  // Written as a sum because P.size() - kRunDistinct would wrap for a short chunk. When removing,
  // a print met again finds its range already empty, which does no harm.
  for (size_t L = 0; L + kRunDistinct <= P.size(); ++L) {
    std::vector<std::pair<uint32_t, uint32_t>>& V = TailLines[P[L]];
    const auto At = std::lower_bound(V.begin(), V.end(), From);
    if (!Add) {
      V.erase(At, std::lower_bound(At, V.end(), To));
    } else {
      // After the places of this source put in already (a print repeated along the chunk).
      V.insert(std::lower_bound(At, V.end(), To), std::make_pair(I, static_cast<uint32_t>(L)));
    }
  }
}

// The table has one slot for each 16-bit print, so a lookup is plain indexing. Once sized it is no
// longer empty, even for a ledger without sources, and from then on IndexTailLines keeps it
// current. Although const, the first call after a Reindex writes the table.
const std::vector<std::pair<uint32_t, uint32_t>>& SectionLedger::TailLinesOf(uint16_t Print) const {
  if (TailLines.empty()) {
    // Counted first, so that each print's places take one allocation; put in ascending order.
    TailLines.resize(size_t{UINT16_MAX} + 1);
    std::vector<uint32_t> Count(TailLines.size(), 0);
    for (const Source& S : Sources) {
      if (S.Chunks.empty()) continue;
      const std::vector<uint16_t>& P = S.Chunks.back().Prints;
      for (size_t L = 0; L + kRunDistinct <= P.size(); ++L) Count[P[L]]++;
    }
    for (size_t K = 0; K < Count.size(); ++K) TailLines[K].reserve(Count[K]);
    for (size_t I = 0; I < Sources.size(); ++I) {
      const Source& S = Sources[I];
      if (S.Chunks.empty()) continue;
      const std::vector<uint16_t>& P = S.Chunks.back().Prints;
      for (size_t L = 0; L + kRunDistinct <= P.size(); ++L)
        TailLines[P[L]].emplace_back(static_cast<uint32_t>(I), static_cast<uint32_t>(L));
    }
  }
  return TailLines[Print];
}

// REQUIRES: Sources[I] still holds the content that was indexed, since the keys to remove are read
// from it. For a digest repeated in the source, the first Remove takes all its places and the
// later ones find nothing.
void SectionLedger::UnindexSource(uint32_t I) {
  const Source& S = Sources[I];
  HeadIndex.Remove(S.First, I, I + 1);
  SourceHeads.Remove(S.Head, I, I + 1);
  if (!S.Chunks.empty() && !S.Chunks.back().Prints.empty()) TailIndex.Remove(S.Chunks.back().Prints.front(), I, I + 1);
  IndexTailLines(I, false);
  for (const SourceChunk& C : S.Chunks) ChunkIndex.Remove(C.Digest, {I, 0}, {I + 1, 0});
}

void SectionLedger::AddSource(Source S) {
  // The new index is higher than all others, so its places go at the end of each key's list and
  // the order holds without moving any.
  Sources.push_back(std::move(S));
  IndexSource(static_cast<uint32_t>(Sources.size() - 1));
}

void SectionLedger::PutSource(size_t I, Source S) {
  // Has to come before the assignment: the old source's hashes and digests are the only way to
  // find its places, which would otherwise stay behind and point at the new content.
  UnindexSource(static_cast<uint32_t>(I));
  Sources[I] = std::move(S);
  IndexSource(static_cast<uint32_t>(I));
}

void SectionLedger::PutMark(const FileMark& M) {
  const FileKey Key{M.Device, M.Inode};
  // Removed from the middle of Files one by one, the marks of a run that reads many files on would
  // take time in the square of their number; they are marked here and removed all at once.
  for (const uint32_t I : FileIndex.Of(Key)) {
    Files[I].Replaced = true;
    ++ReplacedMarks;
  }
  // Done after the loop above, which walks the very vector this removes.
  FileIndex.Remove(Key, 0, UINT32_MAX);
  Files.push_back(M);
  Files.back().Replaced = false;
  FileIndex.Add(Key, static_cast<uint32_t>(Files.size() - 1));
  // Waiting until replaced marks outnumber the rest spreads the cost of a settle over the calls
  // that led to it. For one file marked three times: after the second call 1 of 2 is replaced (2 >
  // 2 fails), after the third 2 of 3 (4 > 3), and Files shrinks to one mark.
  if (ReplacedMarks * 2 > Files.size()) SettleMarks();
}

// Merges E into the entry for D, or inserts it. The key pointers put into AnchorIndex, and the
// reference returned, stay valid when Chunks grows, since an unordered_map does not move its
// elements on a rehash; only erasing the entry ends them.
ChunkEntry& SectionLedger::AddChunk(const ChunkDigest& D, ChunkEntry E) {
  auto Found = Chunks.find(D);
  if (Found != Chunks.end()) {
    Found->second.Count += E.Count;
    Found->second.Day = std::max(Found->second.Day, E.Day);
    // A chunk known by digest only gains the fingerprints of lines that came with it now.
    if (Found->second.Prints.empty() && !E.Prints.empty()) {
      Found->second.Prints = std::move(E.Prints);
      Found->second.Anchors = std::move(E.Anchors);
      for (const auto& A : Found->second.Anchors) {
        AnchorIndex.emplace(A.second, std::make_pair(&Found->first, A.first));
      }
    }
    return Found->second;
  }
  auto It = Chunks.emplace(D, std::move(E)).first;
  for (const auto& A : It->second.Anchors) AnchorIndex.emplace(A.second, std::make_pair(&It->first, A.first));
  return It->second;
}

// Day Oldest itself is kept; only earlier days go.
void SectionLedger::Forget(uint32_t Oldest) {
  SettleMarks();
  bool Dropped = false;
  for (auto It = Chunks.begin(); It != Chunks.end();) {
    if (It->second.Day < Oldest) {
      It = Chunks.erase(It);
      Dropped = true;
    } else {
      ++It;
    }
  }
  const size_t Marks = Files.size();
  Files.erase(std::remove_if(Files.begin(), Files.end(), [Oldest](const FileMark& F) { return F.Day < Oldest; }),
              Files.end());
  // File positions are held by FileIndex alone, so dropping marks needs no full Reindex.
  if (Files.size() != Marks) IndexFiles();
  const size_t Had = Sources.size();
  Sources.erase(std::remove_if(Sources.begin(), Sources.end(), [Oldest](const Source& S) { return S.Day < Oldest; }),
                Sources.end());
  // Erased chunks leave dangling key pointers in AnchorIndex, and erased sources shift the
  // positions of those after them, so either one calls for a full rebuild before any lookup.
  if (Dropped || Sources.size() != Had) Reindex();
}

// Section, Shared and Origin stay this ledger's own. Files and Sources are appended without
// merging, so a file marked in both ledgers has two marks afterwards, and FileIndex lists both.
// One Reindex at the end covers all the appended items.
void SectionLedger::Unite(const SectionLedger& From) {
  for (const auto& C : From.Chunks) AddChunk(C.first, C.second);
  for (const FileMark& F : From.Files) {
    if (!F.Replaced) Files.push_back(F);
  }
  for (const Source& S : From.Sources) Sources.push_back(S);
  CountedBytes += From.CountedBytes;
  Reindex();
}

uint64_t SectionLedger::RememberedBytes() const {
  uint64_t N = 0;
  for (const auto& C : Chunks) N += C.second.Bytes;
  for (const Source& S : Sources) N += S.Bytes();
  return N;
}

void FindKnownLines(const std::vector<const SectionLedger*>& Ledgers, const uint64_t* H, size_t N,
                    std::vector<char>* Known) {
  Known->assign(N, 0);
  for (size_t I = 0; I < N; ++I) {
    // A line covered by an earlier run starts no search of its own, which saves walking the same
    // run again from each of its anchors.
    if ((*Known)[I]) continue;
    for (const SectionLedger* L : Ledgers) {
      auto Range = L->AnchorIndex.equal_range(H[I]);
      for (auto It = Range.first; It != Range.second; ++It) {
        const auto Chunk = L->Chunks.find(*It->second.first);
        if (Chunk == L->Chunks.end()) continue;
        const std::vector<uint16_t>& P = Chunk->second.Prints;
        const size_t At = It->second.second;
        if (At >= P.size()) continue;
        // Back from the anchor, then forward, as long as the fingerprints agree.
        size_t Back = 0;
        while (Back < I && Back < At && P[At - Back - 1] == LinePrint(H[I - Back - 1])) ++Back;
        // Starts at 1 because the anchor line itself matched by its full hash; the run found is [I
        // - Back, I + Ahead).
        size_t Ahead = 1;
        while (I + Ahead < N && At + Ahead < P.size() && P[At + Ahead] == LinePrint(H[I + Ahead])) ++Ahead;
        std::fill(Known->begin() + static_cast<std::ptrdiff_t>(I - Back),
                  Known->begin() + static_cast<std::ptrdiff_t>(I + Ahead), 1);
      }
    }
  }
}

namespace {

void PutPrints(std::string& B, const std::vector<uint16_t>& Prints) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (!Prints.empty()) B.append(reinterpret_cast<const char*>(Prints.data()), Prints.size() * 2);
#else
  for (uint16_t P : Prints) Put16(B, P);
#endif
}

// Low goes before High, and the decoders read them in that order, although sorting compares High
// first.
void PutDigest(std::string& B, const ChunkDigest& D) {
  Put64(B, D.Low);
  Put64(B, D.High);
}

void EncodeChunks(std::string& B, const SectionLedger& L) {
  Put32(B, static_cast<uint32_t>(L.Chunks.size()));
  // In digest order, so that equal ledgers make equal files.
  std::vector<const std::pair<const ChunkDigest, ChunkEntry>*> Sorted;
  Sorted.reserve(L.Chunks.size());
  for (const auto& C : L.Chunks) Sorted.push_back(&C);
  std::sort(Sorted.begin(), Sorted.end(), [](const auto* X, const auto* Y) {
    return X->first.High != Y->first.High ? X->first.High < Y->first.High : X->first.Low < Y->first.Low;
  });
  for (const auto* C : Sorted) {
    const ChunkEntry& E = C->second;
    PutDigest(B, C->first);
    Put32(B, E.Count);
    Put32(B, E.Day);
    Put32(B, E.Bytes);
    Put32(B, static_cast<uint32_t>(E.Prints.size()));
    PutPrints(B, E.Prints);
    Put32(B, static_cast<uint32_t>(E.Anchors.size()));
    for (const auto& A : E.Anchors) {
      Put32(B, A.first);
      Put64(B, A.second);
    }
  }
}

void EncodeMarks(std::string& B, const SectionLedger& L) {
  // The count has to leave out replaced marks just as the loop does, because the decoder reads
  // exactly as many marks as it says.
  const auto Live = std::count_if(L.Files.begin(), L.Files.end(), [](const FileMark& F) { return !F.Replaced; });
  Put32(B, static_cast<uint32_t>(Live));
  for (const FileMark& F : L.Files) {
    if (F.Replaced) continue;
    Put64(B, F.Device);
    Put64(B, F.Inode);
    Put64(B, F.End);
    Put64(B, F.Resume);
    Put64(B, F.ResumeLines);
    Put64(B, F.HeadHash);
    Put64(B, F.EndHash);
    Put64(B, F.Compressed);
    PutDigest(B, F.Source);
    PutDigest(B, F.ResumeChunk);
    Put32(B, F.Day);
    Put32(B, static_cast<uint32_t>(F.Name.size()));
    B += F.Name;
  }
}

void EncodeSources(std::string& B, const SectionLedger& L) {
  Put32(B, static_cast<uint32_t>(L.Sources.size()));
  for (const Source& S : L.Sources) {
    Put64(B, S.First);
    PutDigest(B, S.Head);
    Put32(B, S.HeadLines);
    Put32(B, S.HeadDistinct);
    Put32(B, S.Day);
    Put32(B, static_cast<uint32_t>(S.Name.size()));
    B += S.Name;
    Put32(B, static_cast<uint32_t>(S.Chunks.size()));
    for (const SourceChunk& C : S.Chunks) {
      PutDigest(B, C.Digest);
      Put32(B, C.Lines);
      Put32(B, C.Bytes);
      Put32(B, static_cast<uint32_t>(C.Prints.size()));
      PutPrints(B, C.Prints);
    }
  }
}

// Returns false every time, so that a decoder can set the reason and give up in one return
// statement.
bool Fail(std::string* Reason, const std::string& Why) {
  *Reason = "damaged (section ledger " + Why + ")";
  return false;
}

// Counts from 1 for the reader of the message: index 0 gives "chunk 1".
std::string Nth(const char* What, uint32_t I) { return std::string(What) + " " + std::to_string(I + 1); }

bool DecodeChunks(Reader& R, SectionLedger* L, std::string* Reason) {
  uint32_t Count = 0;
  if (!R.U32(&Count)) return Fail(Reason, "cut short");
  // Every chunk takes at least 36 bytes: a count beyond that is refused before anything is kept.
  if (Count > R.GetLeft() / 36) return Fail(Reason, "claims more chunks than it holds");
  L->Chunks.reserve(Count);
  for (uint32_t I = 0; I < Count; ++I) {
    ChunkDigest D;
    ChunkEntry E;
    uint32_t Lines = 0, Anchors = 0;
    // The room for the prints is checked before the vector is resized, so a false line count
    // cannot cause a huge allocation. The product is taken in 64 bits: in 32 bits, 0x80000000 * 2
    // would wrap to 0 and pass.
    if (!R.U64(&D.Low) || !R.U64(&D.High) || !R.U32(&E.Count) || !R.U32(&E.Day) || !R.U32(&E.Bytes) || !R.U32(&Lines) ||
        !R.Has(uint64_t{Lines} * 2)) {
      return Fail(Reason, Nth("chunk", I) + " cut short");
    }
    E.Prints.resize(Lines);
    R.Prints(E.Prints.data(), Lines);
    if (!R.U32(&Anchors) || !R.Has(uint64_t{Anchors} * 12)) return Fail(Reason, Nth("chunk", I) + " cut short");
    E.Anchors.resize(Anchors);
    for (uint32_t J = 0; J < Anchors; ++J) {
      // These two reads cannot run out, since room for all anchors at 12 bytes each (4 for the
      // index, 8 for the hash) was checked above.
      R.U32(&E.Anchors[J].first);
      R.U64(&E.Anchors[J].second);
      if (E.Anchors[J].first >= Lines) return Fail(Reason, Nth("chunk", I) + " has an anchor past its lines");
    }
    if (E.Count == 0) return Fail(Reason, Nth("chunk", I) + " has a count of 0");
    if (Lines == 0 && Anchors != 0) return Fail(Reason, Nth("chunk", I) + " has anchors but no lines");
    // The encoder writes each digest once, so a second entry for one means damage; it is refused
    // rather than merged.
    if (!L->Chunks.emplace(D, std::move(E)).second) return Fail(Reason, "repeats " + Nth("chunk", I));
  }
  return true;
}

// Marks of both versions are read and checked, as the reader has to get past them to reach what
// follows, but only those of version 3 or later are kept.
bool DecodeMarks(Reader& R, uint32_t Version, SectionLedger* L, std::string* Reason) {
  uint32_t Files = 0;
  // The eight 64-bit fields alone take 64 bytes in either layout, so a higher count cannot be
  // true.
  if (!R.U32(&Files) || Files > R.GetLeft() / 64) return Fail(Reason, "file marks cut short");
  for (uint32_t I = 0; I < Files; ++I) {
    FileMark F;
    if (!R.U64(&F.Device) || !R.U64(&F.Inode) || !R.U64(&F.End) || !R.U64(&F.Resume) || !R.U64(&F.ResumeLines) ||
        !R.U64(&F.HeadHash) || !R.U64(&F.EndHash) || !R.U64(&F.Compressed) ||
        (Version >= 3 && (!R.U64(&F.Source.Low) || !R.U64(&F.Source.High) || !R.U64(&F.ResumeChunk.Low) ||
                          !R.U64(&F.ResumeChunk.High))) ||
        !R.U32(&F.Day) || !R.Bytes(&F.Name)) {
      return Fail(Reason, Nth("file mark", I) + " cut short");
    }
    if (F.Resume > F.End) return Fail(Reason, Nth("file mark", I) + " resumes past its end");
    // A gzip file is counted whole or not at all, so its mark has no earlier point to resume from.
    if (F.Compressed > 0 && F.Resume != F.End) return Fail(Reason, Nth("file mark", I) + " resumes a gzip file");
    if (Version >= 3) L->Files.push_back(std::move(F));
  }
  return true;
}

bool DecodeSourceChunks(Reader& R, uint32_t I, Source* S, std::string* Reason) {
  uint32_t Count = 0;
  // A chunk without prints takes 28 bytes: 16 of digest and three 32-bit numbers. The bound keeps
  // the resize below in proportion to the body.
  if (!R.U32(&Count) || Count > R.GetLeft() / 28) return Fail(Reason, Nth("source", I) + " cut short");
  if (Count == 0) return Fail(Reason, Nth("source", I) + " holds no chunk");
  S->Chunks.resize(Count);
  for (SourceChunk& C : S->Chunks) {
    uint32_t Prints = 0;
    if (!R.U64(&C.Digest.Low) || !R.U64(&C.Digest.High) || !R.U32(&C.Lines) || !R.U32(&C.Bytes) || !R.U32(&Prints) ||
        !R.Has(uint64_t{Prints} * 2)) {
      return Fail(Reason, Nth("source", I) + " cut short");
    }
    // Prints are kept for all lines of a chunk or for none; a partial list would put prints
    // against the wrong lines.
    if (C.Lines == 0 || (Prints != 0 && Prints != C.Lines)) return Fail(Reason, Nth("source", I) + " has a bad chunk");
    C.Prints.resize(Prints);
    R.Prints(C.Prints.data(), Prints);
  }
  return true;
}

bool DecodeSources(Reader& R, SectionLedger* L, std::string* Reason) {
  uint32_t Count = 0;
  // A source takes 44 bytes with an empty name, and at least 28 more for the one chunk it must
  // hold, so 48 refuses no valid count.
  if (!R.U32(&Count) || Count > R.GetLeft() / 48) return Fail(Reason, "sources cut short");
  L->Sources.resize(Count);
  for (uint32_t I = 0; I < Count; ++I) {
    Source& S = L->Sources[I];
    if (!R.U64(&S.First) || !R.U64(&S.Head.Low) || !R.U64(&S.Head.High) || !R.U32(&S.HeadLines) ||
        !R.U32(&S.HeadDistinct) || !R.U32(&S.Day) || !R.Bytes(&S.Name)) {
      return Fail(Reason, Nth("source", I) + " cut short");
    }
    if (!DecodeSourceChunks(R, I, &S, Reason)) return false;
    // Distinct lines are among the head's lines, and the head is part of the source, so the
    // numbers must satisfy 1 <= HeadDistinct <= HeadLines <= Lines().
    if (S.HeadLines == 0 || S.HeadDistinct == 0 || S.HeadDistinct > S.HeadLines || S.HeadLines > S.Lines()) {
      return Fail(Reason, Nth("source", I) + " has an impossible head");
    }
  }
  return true;
}

}  // namespace

std::string EncodeSectionLedger(const SectionLedger& L) {
  std::string B;
  // Only an estimate for reserve; a low one costs a reallocation, not correctness. A mark's fixed
  // fields take 104 bytes, so 112 leaves 8 for its name.
  size_t Expect = 64 + L.Files.size() * 112;
  for (const auto& C : L.Chunks) Expect += 40 + C.second.Prints.size() * 2 + C.second.Anchors.size() * 12;
  for (const Source& S : L.Sources) {
    Expect += 64 + S.Name.size();
    for (const SourceChunk& C : S.Chunks) Expect += 28 + C.Prints.size() * 2;
  }
  B.reserve(Expect);
  Put32(B, static_cast<uint32_t>(L.Origin.size()));
  B += L.Origin;
  Put64(B, L.CountedBytes);
  EncodeChunks(B, L);
  EncodeMarks(B, L);
  EncodeSources(B, L);
  return B;
}

bool DecodeSectionLedger(const uint8_t* P, uint64_t Size, uint32_t Version, SectionLedger* Out, std::string* Reason) {
  Reader R(P, Size);
  // Decoded into a local ledger first, so that a body refused halfway leaves *Out as it was.
  SectionLedger L;
  if (!R.Bytes(&L.Origin) || !R.U64(&L.CountedBytes)) return Fail(Reason, "cut short");
  if (!DecodeChunks(R, &L, Reason) || !DecodeMarks(R, Version, &L, Reason)) return false;
  if (Version >= 3 && !DecodeSources(R, &L, Reason)) return false;
  // Leftover bytes mean the body does not have the layout that Version claims, even if every field
  // could be read.
  if (R.GetLeft() != 0) return Fail(Reason, "has bytes after its end");
  Out->Origin = std::move(L.Origin);
  Out->CountedBytes = L.CountedBytes;
  Out->Chunks = std::move(L.Chunks);
  Out->Files = std::move(L.Files);
  Out->Sources = std::move(L.Sources);
  // The decoders fill the lists directly, and the indexes in *Out still describe its former
  // content until this runs. Section and Shared are not part of the body and keep their values.
  Out->Reindex();
  return true;
}

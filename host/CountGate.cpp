#include "CountGate.h"

#include <algorithm>

CountGate::CountGate(const std::vector<IngestSection>& S, std::vector<std::uint64_t> Prefix, std::uint64_t Exp,
                     std::uint32_t Day, std::uint64_t Start, std::uint32_t Refresh)
    : Sections(S), KnownPrefix(std::move(Prefix)), Expected(Exp), Today(Day), RefreshAfter(Refresh), OpenOffset(Start),
      Bytes(Start),
      Tallies(S.size()) {
  KnownPrefix.resize(S.size(), 0);
  LastOffset = Start;
  for (Tally& T : Tallies) T.Known = Start;
}

void CountGate::AddLines(const std::uint64_t* Hashes, const std::uint32_t* Lengths, std::size_t N, bool Terminated) {
  if (N == 0) return;
  if (Truncated) {
    Masks.insert(Masks.end(), N, 0);
    return;
  }
  if (PrevUnterminated) {
    // A line cut short is followed by more content: the file was truncated (and perhaps written
    // again) while it was read.  Nothing from the cut on is what was there before.
    DropLastOpenLine();
    Masks.insert(Masks.end(), N, 0);
    Truncated = true;
    Dropped = true;
    return;
  }
  for (std::size_t I = 0; I < N; ++I) {
    OpenHashes.push_back(Hashes[I]);
    OpenLengths.push_back(Lengths[I]);
    Bytes += Lengths[I];
    const bool Whole = I + 1 < N || Terminated;
    if (Whole && IsChunkBoundary(Hashes[I])) Close();
  }
  PrevUnterminated = !Terminated;
}

void CountGate::DropLastOpenLine() {
  if (OpenHashes.empty()) return;
  Dropped = true;
  Bytes -= OpenLengths.back();
  OpenHashes.pop_back();
  OpenLengths.pop_back();
  Close();
  Masks.push_back(0);
}

void CountGate::Finish(bool Failed) {
  if (Truncated) return;
  if (PrevUnterminated && (Failed || (Expected > 0 && Bytes < Expected))) {
    DropLastOpenLine();
  } else {
    Close();
  }
}

void CountGate::Release(std::uint64_t Line) {
  while (MaskBase < Line && !Masks.empty()) {
    Masks.pop_front();
    MaskBase++;
  }
}

void CountGate::Close() {
  const std::size_t N = OpenHashes.size();
  if (N == 0) return;
  const ChunkDigest D = DigestLines(OpenHashes.data(), N);
  std::uint64_t ChunkBytes = 0;
  for (std::uint32_t L : OpenLengths) ChunkBytes += L;
  std::vector<std::uint64_t> LineMasks(N, 0);
  for (std::size_t S = 0; S < Sections.size(); ++S) {
    const IngestSection& Sec = Sections[S];
    Tally& T = Tallies[S];
    std::uint64_t Count = 0;
    bool Anchored = false;
    for (const SectionLedger* L : Sec.Lookup) {
      const auto Found = L->Chunks.find(D);
      if (Found != L->Chunks.end()) Count += Found->second.Count;
      Anchored = Anchored || !L->AnchorIndex.empty();
    }
    const std::uint32_t Occurrence = ++T.Seen[D];
    if (Occurrence <= Count) {
      Known.assign(N, 1);
      T.Refresh.push_back(D);
    } else {
      if (Anchored) {
        FindKnownLines(Sec.Lookup, OpenHashes.data(), N, &Known);
      } else {
        Known.assign(N, 0);
      }
      if (KnownPrefix[S] > OpenOffset) {
        std::uint64_t End = OpenOffset;
        for (std::size_t I = 0; I < N; ++I) {
          End += OpenLengths[I];
          if (End > KnownPrefix[S]) break;
          Known[I] = 1;
        }
      }
      T.Fresh.emplace_back(D, MakeChunkEntry(OpenHashes.data(), N, ChunkBytes, Today));
    }
    const std::uint64_t Bit = std::uint64_t{1} << S;
    for (std::size_t I = 0; I < N; ++I) {
      if (Known[I]) {
        T.Known += OpenLengths[I];
        if (T.NewSeen) T.KnownAfterNew = true;
      } else {
        T.New += OpenLengths[I];
        T.NewSeen = true;
        LineMasks[I] |= Bit;
      }
    }
  }
  Masks.insert(Masks.end(), LineMasks.begin(), LineMasks.end());
  LastOffset = OpenOffset;
  LastLine = OpenLine;
  OpenOffset += ChunkBytes;
  OpenLine += N;
  OpenHashes.clear();
  OpenLengths.clear();
}

void CountGate::Commit(std::vector<IngestSection>& S, bool EdgesOnly) const {
  for (std::size_t I = 0; I < S.size() && I < Tallies.size(); ++I) {
    SectionLedger* Own = S[I].Own;
    if (Own == nullptr) continue;
    const Tally& T = Tallies[I];
    for (std::size_t K = 0; K < T.Fresh.size(); ++K) {
      const auto& F = T.Fresh[K];
      if (!EdgesOnly || K == 0 || K + 1 == T.Fresh.size()) {
        Own->AddChunk(F.first, F.second);
      } else {
        ChunkEntry Bare;
        Bare.Count = F.second.Count;
        Bare.Day = F.second.Day;
        Bare.Bytes = F.second.Bytes;
        Own->AddChunk(F.first, std::move(Bare));
      }
    }
    for (const ChunkDigest& D : T.Refresh) {
      const auto Found = Own->Chunks.find(D);
      // Days move on only now and then, so that a run that finds nothing new leaves the state
      // file as it was.
      if (Found != Own->Chunks.end() && Found->second.Day + RefreshAfter < Today) Found->second.Day = Today;
    }
    Own->CountedBytes += T.New;
  }
}

#include "CountedContent.h"

#include <algorithm>

namespace {

// The index in Own->Sources of S, or -1 when S is another ledger's.
long IndexIn(const SectionLedger& Own, const Source* S) {
  if (S == nullptr || Own.Sources.empty() || S < Own.Sources.data() || S >= Own.Sources.data() + Own.Sources.size()) {
    return -1;
  }
  return static_cast<long>(S - Own.Sources.data());
}

CountedExtent ExtentOf(const Source& S) {
  CountedExtent E;
  E.Valid = true;
  E.Head = S.Head;
  E.Last = S.Chunks.back().Digest;
  E.Bytes = S.Bytes();
  E.LastStart = E.Bytes - S.Chunks.back().Bytes;
  for (std::size_t K = 0; K + 1 < S.Chunks.size(); ++K) E.LastLines += S.Chunks[K].Lines;
  return E;
}

}  // namespace

void RefreshSource(SectionLedger& Own, const Source* S, std::uint32_t Today, std::uint32_t RefreshAfter) {
  const long I = IndexIn(Own, S);
  if (I >= 0 && Own.Sources[static_cast<std::size_t>(I)].Day + RefreshAfter < Today) {
    Own.Sources[static_cast<std::size_t>(I)].Day = Today;
  }
}

void CountedContent::Take(const InputChunk& C, const KnownContent& Known) {
  const std::size_t N = C.Hashes.size();
  for (std::size_t S = 0; S < Built.size(); ++S) {
    const std::vector<InputStretch>& Stretches = Known.GetStretches(S);
    std::vector<Stretch>& B = Built[S];
    std::size_t From = 0;
    while (From < N) {
      // A new stretch begins at this line: the lines before it end the one before.
      while (B.size() < Stretches.size() && Stretches[B.size()].Line <= C.FirstLine + From) B.emplace_back();
      std::size_t To = N;
      if (B.size() < Stretches.size()) To = std::min<std::uint64_t>(N, Stretches[B.size()].Line - C.FirstLine);
      Stretch& St = B.back();
      St.Chunks.push_back(MakeSourceChunk(C.Hashes.data() + From, C.Lengths.data() + From, To - From, true));
      for (std::size_t L = From; L < To && !St.HeadDone; ++L) {
        St.Head.push_back(C.Hashes[L]);
        St.HeadSeen.insert(C.Hashes[L]);
        St.HeadDone = St.HeadSeen.size() >= kHeadDistinct || St.Head.size() >= kHeadMostLines;
      }
      St.Lines += To - From;
      St.Bytes += St.Chunks.back().Bytes;
      const std::vector<char>& K = C.Known[S];
      St.New = St.New ||
               std::find(K.begin() + static_cast<std::ptrdiff_t>(From), K.begin() + static_cast<std::ptrdiff_t>(To),
                         0) != K.begin() + static_cast<std::ptrdiff_t>(To);
      From = To;
    }
  }
}

void CountedContent::Commit(std::vector<IngestSection>& Sections, const KnownContent& Known, std::uint32_t Today,
                            std::uint32_t RefreshAfter, const std::string& Name, bool EdgesOnly,
                            std::vector<CountedExtent>* Extents) const {
  Extents->assign(Sections.size(), CountedExtent());
  for (std::size_t S = 0; S < Sections.size() && S < Built.size(); ++S) {
    SectionLedger* Own = Sections[S].Own;
    if (Own == nullptr || RecordsElsewhere(Sections, S)) continue;
    const std::vector<InputStretch>& Stretches = Known.GetStretches(S);
    const bool One = Built[S].size() == 1;
    std::vector<Source> Added;
    bool Replaced = false;
    for (std::size_t I = 0; I < Built[S].size() && I < Stretches.size(); ++I) {
      const Stretch& B = Built[S][I];
      const InputStretch& St = Stretches[I];
      if (B.Chunks.empty()) continue;
      for (const Source* Met : St.Seen) RefreshSource(*Own, Met, Today, RefreshAfter);
      if (!B.New) {
        std::uint64_t Bytes = B.Bytes;
        for (std::size_t K = 0; St.Base != nullptr && K < St.BaseChunks; ++K) Bytes += St.Base->Chunks[K].Bytes;
        if (One && St.Extends != nullptr && IndexIn(*Own, St.Extends) >= 0 && St.Extends->Bytes() == Bytes) {
          (*Extents)[S] = ExtentOf(*St.Extends);
        }
        continue;
      }
      Source N;
      if (St.Base != nullptr) {
        N = *St.Base;
        N.Chunks.resize(St.BaseChunks);
      }
      // A head that had not all its distinct lines grows with the source, when its lines are here.
      if (St.Base == nullptr || (St.BaseChunks == 0 && !St.Base->Strong())) SetHead(&N, B.Head.data(), B.Head.size());
      N.Chunks.insert(N.Chunks.end(), B.Chunks.begin(), B.Chunks.end());
      // A file's chunks between its first and last come whole wherever it is read again, but for
      // those that ended it on an earlier night: a copy taken then ends inside them.
      const Source* Old = St.Base != nullptr ? St.Base : St.Extends;
      for (std::size_t K = 1; EdgesOnly && K + 1 < N.Chunks.size(); ++K) {
        const bool Ended = Old != nullptr && K < Old->Chunks.size() &&
                           (K + 1 == Old->Chunks.size() || !Old->Chunks[K].Prints.empty());
        if (!Ended) std::vector<std::uint16_t>().swap(N.Chunks[K].Prints);
      }
      N.Day = Today;
      N.Name = Name;
      if (One) (*Extents)[S] = ExtentOf(N);
      const long At = IndexIn(*Own, St.Extends);
      if (At >= 0) {
        Own->Sources[static_cast<std::size_t>(At)] = std::move(N);
        Replaced = true;
      } else {
        Added.push_back(std::move(N));
      }
    }
    if (Added.empty() && !Replaced) continue;
    for (Source& N : Added) Own->Sources.push_back(std::move(N));
    Own->Reindex();
  }
}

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
      for (std::size_t L = From; L < To && !St.First.Done; ++L) St.First.Add(C.Hashes[L]);
      St.Lines += To - From;
      St.Bytes += St.Chunks.back().Bytes;
      const std::vector<char>& K = C.Known[S];
      St.New = St.New ||
               std::find(K.begin() + static_cast<std::ptrdiff_t>(From), K.begin() + static_cast<std::ptrdiff_t>(To),
                         0) != K.begin() + static_cast<std::ptrdiff_t>(To);
      if (Split) FindParts(St, C, S, From, To);
      From = To;
    }
  }
}

void CountedContent::Head::Add(std::uint64_t Hash) {
  Lines.push_back(Hash);
  Seen.insert(Hash);
  Done = Seen.size() >= kHeadDistinct || Lines.size() >= kHeadMostLines;
}

void CountedContent::FindParts(Stretch& St, const InputChunk& C, std::size_t S, std::size_t From,
                               std::size_t To) const {
  const std::vector<char>& K = C.Known[S];
  const std::size_t Chunk = St.Chunks.size() - 1;
  std::vector<std::size_t> Cuts;  // lines inside the chunk where a part begins
  bool Before = St.LastKnown;
  for (std::size_t L = From; L < To; ++L) {
    // Not after a header line of the format: the lines of two W3C files can be identical, so only
    // a file's own head (with its #Date:) tells them apart.
    if (!K[L] && Before && !C.AfterHeader) {
      if (L > From) Cuts.push_back(L);
      St.Parts.emplace_back();
      St.Parts.back().Chunk = Chunk;
      St.Parts.back().Piece = Cuts.size();
    }
    if (!St.Parts.empty() && !St.Parts.back().First.Done) St.Parts.back().First.Add(C.Hashes[L]);
    if (St.Parts.empty() && !K[L]) St.NewBefore = true;
    Before = K[L] != 0;
  }
  St.LastKnown = Before;
  if (Cuts.empty()) return;
  std::vector<SourceChunk>& Pieces = St.Pieces[Chunk];
  Cuts.push_back(To);
  for (std::size_t P = 0, At = From; P < Cuts.size(); At = Cuts[P++]) {
    Pieces.push_back(MakeSourceChunk(C.Hashes.data() + At, C.Lengths.data() + At, Cuts[P] - At, true));
  }
}

bool CountedContent::InParts(const Stretch& S) {
  if (S.Parts.empty()) return false;
  for (const PartStart& P : S.Parts) {
    if (P.First.Seen.size() < kFreeDistinct) return false;
  }
  return true;
}

std::vector<std::vector<SourceChunk>> CountedContent::CutIntoParts(const Stretch& S) {
  std::vector<std::vector<SourceChunk>> Out(S.Parts.size() + 1);
  std::size_t Into = 0;
  auto Put = [&](std::size_t Chunk, std::size_t Piece, const SourceChunk& C) {
    while (Into < S.Parts.size() && S.Parts[Into].Chunk == Chunk && S.Parts[Into].Piece == Piece) Into++;
    Out[Into].push_back(C);
  };
  for (std::size_t K = 0; K < S.Chunks.size(); ++K) {
    const auto Cut = S.Pieces.find(K);
    if (Cut == S.Pieces.end()) {
      Put(K, 0, S.Chunks[K]);
      continue;
    }
    for (std::size_t P = 0; P < Cut->second.size(); ++P) Put(K, P, Cut->second[P]);
  }
  return Out;
}

namespace {

// A short source this input recorded stands where it was counted: that is its one place of the
// run, and identical lines later in the run are other requests.
void MetHere(IngestSection& S, std::size_t Index, CountedExtent* E) {
  const auto Own = std::find(S.Lookup.begin(), S.Lookup.end(), S.Own);
  if (Own == S.Lookup.end()) return;
  S.Met.Add(SourceRef{static_cast<std::uint32_t>(Own - S.Lookup.begin()), static_cast<std::uint32_t>(Index)});
  E->Short = true;
}

}  // namespace

void CountedContent::Commit(std::vector<IngestSection>& Sections, const KnownContent& Known, std::uint32_t Today,
                            std::uint32_t RefreshAfter, const std::string& Name, bool EdgesOnly,
                            std::vector<CountedExtent>* Extents) const {
  Extents->assign(Sections.size(), CountedExtent());
  for (std::size_t S = 0; S < Sections.size() && S < Built.size(); ++S) {
    SectionLedger* Own = Sections[S].Own;
    if (Own == nullptr || RecordsElsewhere(Sections, S)) continue;
    const std::vector<InputStretch>& Stretches = Known.GetStretches(S);
    std::vector<Source> Added;
    bool One = Built[S].size() == 1;
    for (std::size_t I = 0; I < Built[S].size() && I < Stretches.size(); ++I) {
      const Stretch* Whole = &Built[S][I];
      const InputStretch& St = Stretches[I];
      if (Whole->Chunks.empty()) continue;
      for (const Source* Met : St.Seen) RefreshSource(*Own, Met, Today, RefreshAfter);
      // Each part a source of its own, from its own head; what comes before them is the stretch.
      Stretch Before;
      if (InParts(*Whole)) {
        std::vector<std::vector<SourceChunk>> Cut = CutIntoParts(*Whole);
        for (std::size_t P = 0; P < Whole->Parts.size(); ++P) {
          Source N;
          SetHead(&N, Whole->Parts[P].First.Lines.data(), Whole->Parts[P].First.Lines.size());
          N.Chunks = std::move(Cut[P + 1]);
          N.Day = Today;
          N.Name = Name;
          Added.push_back(std::move(N));
        }
        One = false;
        Before.Chunks = std::move(Cut[0]);
        for (const SourceChunk& K : Before.Chunks) {
          Before.Lines += K.Lines;
          Before.Bytes += K.Bytes;
        }
        Before.First = Whole->First;
        if (Before.First.Lines.size() > Before.Lines) Before.First.Lines.resize(Before.Lines);
        Before.New = Whole->NewBefore;
        Whole = &Before;
      }
      const Stretch& B = *Whole;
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
      if (St.Base == nullptr || (St.BaseChunks == 0 && !St.Base->Strong()))
        SetHead(&N, B.First.Lines.data(), B.First.Lines.size());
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
        const bool Short = N.Short();
        Own->PutSource(static_cast<std::size_t>(At), std::move(N));
        if (Short) MetHere(Sections[S], static_cast<std::size_t>(At), &(*Extents)[S]);
      } else {
        Added.push_back(std::move(N));
      }
    }
    for (Source& N : Added) {
      const bool Short = N.Short();
      Own->AddSource(std::move(N));
      if (Short) MetHere(Sections[S], Own->Sources.size() - 1, &(*Extents)[S]);
    }
  }
}

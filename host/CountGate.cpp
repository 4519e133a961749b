#include "CountGate.h"

#include <algorithm>

CountGate::CountGate(const std::vector<IngestSection>& S, std::vector<ResumePoint> Resume,
                     std::vector<std::uint64_t> Prefix, std::uint64_t Exp, std::uint64_t Start, bool IsStream)
    : Known(S, std::move(Resume), std::move(Prefix)),
      Counted(S.size(), IsStream),
      Expected(Exp),
      Stream(IsStream),
      OpenOffset(Start),
      Bytes(Start),
      Tallies(S.size()) {
  for (Tally& T : Tallies) T.Known = Start;
}

void CountGate::AddLines(const std::uint64_t* Hashes, const std::uint32_t* Lengths, std::size_t N, bool Terminated,
                         const std::uint32_t* Directives, std::size_t NumDirectives) {
  if (N == 0) return;
  BatchStart = OpenLine + OpenHashes.size();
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
  std::size_t NextDirective = 0;
  for (std::size_t I = 0; I < N; ++I) {
    const bool Directive = NextDirective < NumDirectives && Directives[NextDirective] == I;
    if (Directive) NextDirective++;
    // A header line after records starts a file of the format.
    if (Directive && !PrevDirective) OpenStarts.push_back(static_cast<std::uint32_t>(OpenHashes.size()));
    PrevDirective = Directive;
    SeenHeader = SeenHeader || Directive;
    OpenHashes.push_back(Hashes[I]);
    OpenLengths.push_back(Lengths[I]);
    Bytes += Lengths[I];
    const bool Whole = I + 1 < N || Terminated;
    if (Whole && IsChunkBoundary(Hashes[I])) Close(true);
  }
  PrevUnterminated = !Terminated;
}

void CountGate::DropLastOpenLine() {
  const bool Any = !OpenHashes.empty();
  if (Any) {
    Dropped = true;
    Bytes -= OpenLengths.back();
    OpenHashes.pop_back();
    OpenLengths.pop_back();
    if (!OpenStarts.empty() && OpenStarts.back() >= OpenHashes.size()) OpenStarts.pop_back();
  }
  Close();
  Known.Finish();
  Drain();
  if (Any) Masks.push_back(0);
}

void CountGate::Cut() {
  // Content without a boundary line for longer than the pipeline holds ends its chunk here, but
  // for a last line not ended yet: it may still be cut short.
  if (!OpenHashes.empty() && OpenLine < BatchStart) {
    const bool Hold = PrevUnterminated && OpenHashes.size() > 1;
    const std::uint64_t Hash = OpenHashes.back();
    const std::uint32_t Length = OpenLengths.back();
    const bool Starts = !OpenStarts.empty() && OpenStarts.back() + 1 == OpenHashes.size();
    if (Hold) {
      OpenHashes.pop_back();
      OpenLengths.pop_back();
      if (Starts) OpenStarts.pop_back();
    }
    if (Hold || !PrevUnterminated) Close(false, true);
    if (Hold) {
      OpenHashes.push_back(Hash);
      OpenLengths.push_back(Length);
      if (Starts) OpenStarts.push_back(0);
    }
  }
  Known.Force(BatchStart);
  Drain();
}

void CountGate::Finish(bool Failed) {
  if (Truncated) return;
  // A last line without its line end may be half a line: not counted when the content was cut
  // short, a plain file ended before its expected length, or it came through a pipe, where the
  // rest of it may come later.
  if (PrevUnterminated && (Failed || Stream || (Expected > 0 && Bytes < Expected))) {
    DropLastOpenLine();
    return;
  }
  Close();
  Known.Finish();
  Drain();
}

void CountGate::Release(std::uint64_t Line) {
  while (MaskBase < Line && !Masks.empty()) {
    Masks.pop_front();
    MaskBase++;
  }
}

void CountGate::Close(bool AtBoundary, bool ByCut) {
  const std::size_t N = OpenHashes.size();
  if (N == 0) return;
  InputChunk C;
  C.Aligned = OpenAligned;
  C.CutShort = ByCut;
  OpenAligned = AtBoundary;
  C.FirstLine = OpenLine;
  C.Offset = OpenOffset;
  C.Digest = DigestLines(OpenHashes.data(), N);
  for (std::uint32_t L : OpenLengths) C.Bytes += L;
  C.AfterHeader = SeenHeader;
  C.Hashes.swap(OpenHashes);
  C.Lengths.swap(OpenLengths);
  C.FileStarts.swap(OpenStarts);
  OpenHashes.clear();
  OpenLengths.clear();
  OpenStarts.clear();
  OpenOffset += C.Bytes;
  OpenLine += N;
  Known.Add(std::move(C));
  Drain();
}

void CountGate::Drain() {
  while (Known.HasDecided()) {
    const InputChunk& C = Known.Front();
    const std::size_t First = Masks.size();
    Masks.insert(Masks.end(), C.Hashes.size(), 0);
    for (std::size_t S = 0; S < Tallies.size(); ++S) {
      Tally& T = Tallies[S];
      const std::uint64_t Bit = std::uint64_t{1} << S;
      for (std::size_t L = 0; L < C.Hashes.size(); ++L) {
        if (C.Known[S][L]) {
          T.Known += C.Lengths[L];
          if (T.NewSeen) T.KnownAfterNew = true;
        } else {
          T.New += C.Lengths[L];
          T.NewSeen = true;
          Masks[First + L] |= Bit;
        }
      }
    }
    Counted.Take(C, Known);
    Known.PopFront();
  }
}

void CountGate::Commit(std::vector<IngestSection>& Sections, std::uint32_t Today, std::uint32_t RefreshAfter,
                       const std::string& Name, bool EdgesOnly, std::vector<CountedExtent>* Extents) const {
  Counted.Commit(Sections, Known, Today, RefreshAfter, Name, EdgesOnly, Extents);
  for (std::size_t I = 0; I < Sections.size() && I < Tallies.size(); ++I) {
    for (const SourceRef& R : Known.GetMet(I)) Sections[I].Met.Add(R);
    std::pair<std::uint64_t, std::uint64_t> File;
    if (Known.GetMetFile(I, &File)) Sections[I].MetFiles.insert(File);
    if (Sections[I].Own != nullptr && !RecordsElsewhere(Sections, I)) Sections[I].Own->CountedBytes += Tallies[I].New;
  }
}

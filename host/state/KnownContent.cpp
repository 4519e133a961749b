#include "KnownContent.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Runs followed at once: a chunk found in many places starts a run from each of a few.
constexpr std::size_t kLiveRuns = 16;
// Heads waiting for their lines at once: a burst of a source's first line starts one at each.
constexpr std::size_t kWaitingHeads = 4096;
// Places tried for the first line of an input chunk that begins inside a chunk of a source.
constexpr std::size_t kInsideTries = 64;

void Fill(std::vector<char>& K, std::size_t From, std::size_t To) {
  std::fill(K.begin() + static_cast<std::ptrdiff_t>(From), K.begin() + static_cast<std::ptrdiff_t>(To), 1);
}

bool IsFileStart(const InputChunk& C, std::size_t Line) {
  return std::binary_search(C.FileStarts.begin(), C.FileStarts.end(), static_cast<std::uint32_t>(Line));
}

// The place of Src, a source of S's own ledger, among S's ledgers.
bool OwnRef(const IngestSection& S, const Source* Src, SourceRef* Out) {
  const auto Own = std::find(S.Lookup.begin(), S.Lookup.end(), S.Own);
  if (S.Own == nullptr || Own == S.Lookup.end()) return false;
  Out->Ledger = static_cast<std::uint32_t>(Own - S.Lookup.begin());
  Out->Index = static_cast<std::uint32_t>(Src - S.Own->Sources.data());
  return true;
}

}  // namespace

bool FindResume(const IngestSection& S, std::uint64_t Device, std::uint64_t Inode, bool Compressed, ResumePoint* Out) {
  if (S.Own == nullptr) return false;
  const FileMark* Found = nullptr;
  for (const std::uint32_t I : S.Own->FileIndex.Of(FileKey{Device, Inode})) {
    const FileMark& M = S.Own->Files[I];
    if (M.Device == Device && M.Inode == Inode && (M.Compressed > 0) == Compressed &&
        (Found == nullptr || M.End > Found->End)) {
      Found = &M;
    }
  }
  if (Found == nullptr) return false;
  for (const std::uint32_t I : S.Own->SourceHeads.Of(Found->Source)) {
    const Source& Src = S.Own->Sources[I];
    // A short source this run holds elsewhere already: a file with the same few lines under the
    // mark's inode is another log (written into the file, or given the inode of one removed).
    SourceRef Ref;
    if (Src.Short() && OwnRef(S, &Src, &Ref) && S.Met.Has(Ref) &&
        S.MetFiles.count(std::make_pair(Device, Inode)) == 0) {
      continue;
    }
    std::uint64_t At = 0;
    for (std::size_t K = 0; K < Src.Chunks.size(); ++K) {
      const bool Here = Compressed ? K + 1 == Src.Chunks.size() : At == Found->Resume;
      if (Here && Src.Chunks[K].Digest == Found->ResumeChunk) {
        Out->Mark = Found;
        Out->From = &Src;
        Out->Chunk = K;
        return true;
      }
      At += Src.Chunks[K].Bytes;
    }
  }
  return false;
}

KnownContent::KnownContent(const std::vector<IngestSection>& S, std::vector<ResumePoint> Resume,
                           std::vector<std::uint64_t> KnownPrefix)
    : Sections(S.size()) {
  Resume.resize(S.size());
  KnownPrefix.resize(S.size(), 0);
  for (std::size_t I = 0; I < S.size(); ++I) {
    SectionState& T = Sections[I];
    T.Sec = &S[I];
    T.KnownPrefix = KnownPrefix[I];
    for (const SectionLedger* L : S[I].Lookup) {
      T.Runs = T.Runs || !L->ChunkIndex.Empty();
      T.Heads = T.Heads || !L->HeadIndex.Empty();
      T.Legacy = T.Legacy || !L->Chunks.empty();
    }
    InputStretch First;
    if (Resume[I].From != nullptr) {
      T.Resumed = true;
      First.Base = Resume[I].From;
      First.BaseChunks = Resume[I].Chunk;
      T.Cursors.push_back(Cursor{Resume[I].From, Resume[I].Chunk, 0, 0, false});
      // The file its mark describes holds it.
      SourceRef Ref;
      if (Resume[I].From->Short() && OwnRef(S[I], Resume[I].From, &Ref)) {
        Take(T, Ref);
        T.ShortFile = std::make_pair(Resume[I].Mark->Device, Resume[I].Mark->Inode);
      }
    }
    T.Stretches.push_back(First);
  }
}

bool KnownContent::GetMetFile(std::size_t S, std::pair<std::uint64_t, std::uint64_t>* File) const {
  *File = Sections[S].ShortFile;
  return File->first != 0 || File->second != 0;
}

void KnownContent::Add(InputChunk C) {
  const std::size_t I = Count++;
  C.Known.assign(Sections.size(), std::vector<char>());
  Chunks.push_back(std::move(C));
  for (std::size_t S = 0; S < Sections.size(); ++S) Examine(S, I);
}

void KnownContent::Examine(std::size_t S, std::size_t I) {
  SectionState& T = Sections[S];
  InputChunk& C = At(I);
  std::vector<char>& K = C.Known[S];
  const std::size_t N = C.Hashes.size();
  K.assign(N, 0);
  std::uint64_t End = C.Offset;
  for (std::size_t L = 0; L < N && (End += C.Lengths[L]) <= T.KnownPrefix; ++L) K[L] = 1;
  FollowCursors(T, C, K);
  FindHeads(T, C, I);
  ResolveHeads(S, T, false);
  if (T.Legacy) MatchLegacy(T, C, K);
  const bool Runs = T.Runs && !C.AfterHeader;
  if (Runs) FollowRuns(S, T, I);
  if (Runs) FollowTails(S, T, I);
  // A chunk not known whole waits for the next one, whose run may prove the lines at its end.
  const bool Whole = std::find(K.begin(), K.end(), 0) == K.end();
  std::size_t Hold = Runs && !Whole ? I : I + 1;
  for (const Run& R : T.Live) {
    if (!R.Proven) Hold = std::min(Hold, R.First > 0 ? R.First - 1 : 0);
  }
  for (const Candidate& H : T.Waiting) Hold = std::min(Hold, H.Chunk);
  T.Decided = std::max(T.Decided, Hold);
}

void KnownContent::Credit(SectionState& T, std::size_t Stretch, const Source* S, bool Whole) {
  InputStretch& St = T.Stretches[Stretch];
  if (std::find(St.Seen.begin(), St.Seen.end(), S) == St.Seen.end()) St.Seen.push_back(S);
  // Only the last stretch holds all that follows its head: an earlier one ends where it begins.
  if (Whole && Stretch + 1 == T.Stretches.size() && St.Extends == nullptr) St.Extends = S;
}

bool KnownContent::Follow(const Source& Src, std::size_t* K, std::size_t* Off, const InputChunk& C, std::size_t From,
                          std::vector<char>& Known, bool* Whole) {
  const std::uint64_t* H = C.Hashes.data();
  const std::size_t N = C.Hashes.size();
  std::size_t Pos = From;
  while (*K < Src.Chunks.size()) {
    if (Pos == N) return true;
    const SourceChunk& E = Src.Chunks[*K];
    std::size_t M = 0;
    if (*Off == 0) {
      M = MatchForward(E, H + Pos, N - Pos);
    } else {
      while (*Off + M < E.Prints.size() && Pos + M < N && E.Prints[*Off + M] == LinePrint(H[Pos + M])) ++M;
    }
    Fill(Known, Pos, Pos + M);
    Pos += M;
    *Off += M;
    // The input leaves Src here, or its next chunk goes on inside E (when E's prints can tell).
    if (*Off < E.Lines) return Pos == N && !E.Prints.empty();
    ++*K;
    *Off = 0;
  }
  *Whole = true;
  return false;
}

void KnownContent::FollowCursors(SectionState& T, const InputChunk& C, std::vector<char>& K) {
  std::vector<Cursor> Next;
  for (const Cursor& Cur : T.Cursors) {
    std::size_t At = Cur.K, Off = Cur.Off;
    bool Whole = false;
    Credit(T, Cur.Stretch, Cur.S, false);
    if (Follow(*Cur.S, &At, &Off, C, 0, K, &Whole)) Next.push_back(Cursor{Cur.S, At, Off, Cur.Stretch, Cur.Inside});
    if (Whole && !Cur.Inside) Credit(T, Cur.Stretch, Cur.S, true);
  }
  T.Cursors = std::move(Next);
}

std::size_t KnownContent::StretchAt(SectionState& T, std::uint64_t Line) {
  if (T.Stretches.back().Line < Line) {
    InputStretch St;
    St.Line = Line;
    T.Stretches.push_back(St);
  }
  // A head found once a later stretch began is not a stretch of its own.
  std::size_t I = T.Stretches.size() - 1;
  while (I > 0 && T.Stretches[I].Line > Line) --I;
  return I;
}

void KnownContent::FindHeads(SectionState& T, const InputChunk& C, std::size_t I) {
  const std::uint64_t* H = C.Hashes.data();
  for (std::size_t L = 0; L < C.Hashes.size(); ++L) {
    const bool FileStart = IsFileStart(C, L);
    if (FileStart) StretchAt(T, C.FirstLine + L);
    if (!T.Heads) continue;
    const bool AtStart = FileStart || (I == 0 && L == 0 && !T.Resumed);
    for (std::uint32_t N = 0; N < T.Sec->Lookup.size(); ++N) {
      const SectionLedger* Ledger = T.Sec->Lookup[N];
      // The latest source first.
      const std::vector<std::uint32_t>& Places = Ledger->HeadIndex.Of(H[L]);
      for (auto It = Places.rbegin(); It != Places.rend(); ++It) {
        const Source* S = &Ledger->Sources[*It];
        // A long run of one line repeated is a head only where an input or a file of the format
        // starts.
        if ((AtStart || S->HeadDistinct >= 2 || S->HeadLines == S->Lines()) && T.Waiting.size() < kWaitingHeads)
          T.Waiting.push_back(Candidate{S, SourceRef{N, *It}, I, L, AtStart});
      }
    }
  }
}

KnownContent::HeadView KnownContent::ViewHead(std::size_t S, std::size_t Chunk, std::size_t Line,
                                              std::uint32_t HeadLines) {
  HeadView V;
  std::vector<std::uint64_t> Lines;
  Lines.reserve(std::min<std::size_t>(HeadLines, kHeadMostLines));
  for (std::size_t J = Chunk; J < Count && !V.After; ++J) {
    const InputChunk& C = At(J);
    for (std::size_t L = J == Chunk ? Line : 0; L < C.Hashes.size(); ++L) {
      if (Lines.size() < HeadLines) {
        Lines.push_back(C.Hashes[L]);
        continue;
      }
      V.After = true;
      V.NextStart = IsFileStart(C, L);
      V.Next = C.Hashes[L];
      V.NextKnown = KnownFirstLine(Sections[S], C.Hashes[L]);
      break;
    }
  }
  V.Got = Lines.size();
  if (V.Got == HeadLines) V.Digest = DigestLines(Lines.data(), HeadLines);
  return V;
}

bool KnownContent::HeadHolds(std::size_t S, const Candidate& H, bool Ending, bool* Decided, HeadViews* Views) {
  // A source with fewer distinct lines than a head is all head.  Of kFreeDistinct distinct lines
  // or more it is known wherever it stands, as the start of what goes on after it (a log counted
  // while it was still short).  With fewer, it is the start of what goes on after it at the start
  // of an input (or of a file of the format), unless it is one line repeated; elsewhere it must
  // stand whole between two heads: what follows it is a file of the format, a known source's first
  // line, or (unless it is one line repeated) the input's end.
  const bool Whole = !H.S->Strong() && H.S->HeadLines == H.S->Lines();
  const bool Varied = H.S->HeadDistinct >= 2;
  const bool Bounded = Whole && H.S->HeadDistinct < kFreeDistinct && !(H.AtStart && Varied);
  // The lines at one place are read once for all the candidates there of one head length (the
  // files of a format whose header lines are the same all begin with the same line).
  const auto Key = std::make_tuple(H.Chunk, H.Line, H.S->HeadLines);
  auto It = Views->find(Key);
  if (It == Views->end()) It = Views->emplace(Key, ViewHead(S, H.Chunk, H.Line, H.S->HeadLines)).first;
  const HeadView& V = It->second;
  // At the start of an input, a source of one line goes on with another line (a log that had one
  // line when it was counted; a burst of one line repeated does not); anywhere, with another known
  // head.
  const bool Follows = V.After &&
                       (V.NextStart || (V.Next != H.S->First && ((H.AtStart && H.S->HeadLines == 1) || V.NextKnown)));
  *Decided = Ending || (V.Got == H.S->HeadLines && (!Bounded || V.After));
  if (!*Decided || V.Got < H.S->HeadLines) return false;
  if (Bounded && (V.After ? !Follows : !(Varied || H.AtStart))) return false;
  return V.Digest == H.S->Head;
}

bool KnownContent::KnownFirstLine(const SectionState& T, std::uint64_t Hash) const {
  for (const SectionLedger* L : T.Sec->Lookup) {
    if (L->HeadIndex.Has(Hash)) return true;
  }
  return false;
}

void KnownContent::ResolveHeads(std::size_t S, SectionState& T, bool Ending) {
  const std::size_t N = T.Waiting.size();
  std::vector<char> Holds(N), Decided(N);
  // A short source's head is the start of a longer source's head where both stand: it waits for
  // one not decided yet at its place or before, and gives way to one that holds at its place
  // (those lines are the longer source's, and the short one is left for where it stands whole).
  typedef std::pair<std::size_t, std::size_t> Place;
  Place Pending(SIZE_MAX, SIZE_MAX);
  std::vector<Place> Longer;  // in order, as the candidates are
  HeadViews Views;
  for (std::size_t I = 0; I < N; ++I) {
    const Candidate& H = T.Waiting[I];
    bool Done = false;
    Holds[I] = HeadHolds(S, H, Ending, &Done, &Views);
    Decided[I] = Done;
    if (H.S->Short()) continue;
    if (!Done) Pending = std::min(Pending, Place(H.Chunk, H.Line));
    if (Done && Holds[I]) Longer.emplace_back(H.Chunk, H.Line);
  }
  std::vector<Candidate> Waiting;
  for (std::size_t I = 0; I < N; ++I) {
    const Candidate& H = T.Waiting[I];
    bool Hold = Holds[I] != 0, Done = Decided[I] != 0;
    if (Hold && H.S->Short()) {
      const Place At(H.Chunk, H.Line);
      Done = At < Pending;
      Hold = Done && !std::binary_search(Longer.begin(), Longer.end(), At) && TakeShort(S, T, H);
    }
    if (Hold) {
      FollowHead(S, T, H);
    } else if (!Done) {
      Waiting.push_back(H);
    }
  }
  T.Waiting = std::move(Waiting);
}

bool KnownContent::TakeShort(std::size_t S, SectionState& T, const Candidate& H) {
  // Identical requests make identical short logs: a short source that holds in two places of a run
  // (a log of one line, rotated, and a new log that begins with that very line) was counted in one
  // of them, and the other is new.  The first is taken.  Where that is the start of a log taken as
  // grown since, the source standing whole later is then another log, or a copy counted again.
  if (T.Met.Has(H.Ref) || T.Sec->Met.Has(H.Ref)) return false;
  bool New = false;
  std::size_t Left = H.S->HeadLines;
  for (std::size_t J = H.Chunk, From = H.Line; Left > 0 && J < Count && !New; ++J, From = 0) {
    const std::vector<char>& K = At(J).Known[S];
    const std::size_t To = std::min(K.size(), From + Left);
    New = std::find(K.begin() + static_cast<std::ptrdiff_t>(From), K.begin() + static_cast<std::ptrdiff_t>(To), 0) !=
          K.begin() + static_cast<std::ptrdiff_t>(To);
    Left -= To - From;
  }
  if (New) Take(T, H.Ref);
  return New;
}

void KnownContent::Take(SectionState& T, const SourceRef& R) {
  T.Met.Add(R);
  T.Taken.push_back(R);
}

// The head holds: its lines are known, and the source's chunks are followed from it as far as
// the input has come, then by a cursor.
void KnownContent::FollowHead(std::size_t S, SectionState& T, const Candidate& H) {
  const std::size_t Stretch = StretchAt(T, At(H.Chunk).FirstLine + H.Line);
  Credit(T, Stretch, H.S, false);
  std::size_t Head = H.S->HeadLines;  // head lines not yet marked
  for (std::size_t J = H.Chunk, From = H.Line; Head > 0 && J < Count; ++J, From = 0) {
    InputChunk& C = At(J);
    const std::size_t In = std::min(Head, C.Hashes.size() - From);
    Fill(C.Known[S], From, From + In);
    Head -= In;
  }
  std::size_t K = 0, Off = 0;
  bool Whole = false;
  for (std::size_t J = H.Chunk, From = H.Line; J < Count; ++J, From = 0) {
    if (!Follow(*H.S, &K, &Off, At(J), From, At(J).Known[S], &Whole)) {
      if (Whole) Credit(T, Stretch, H.S, true);
      return;
    }
  }
  T.Cursors.push_back(Cursor{H.S, K, Off, Stretch, false});
}

void KnownContent::MatchLegacy(SectionState& T, const InputChunk& C, std::vector<char>& K) {
  std::uint64_t Times = 0;
  bool Anchored = false;
  for (const SectionLedger* L : T.Sec->Lookup) {
    const auto Found = L->Chunks.find(C.Digest);
    if (Found != L->Chunks.end()) Times += Found->second.Count;
    Anchored = Anchored || !L->AnchorIndex.empty();
  }
  if (++T.Seen[C.Digest] <= Times) {
    Fill(K, 0, K.size());
  } else if (Anchored) {
    std::vector<char> Old;
    FindKnownLines(T.Sec->Lookup, C.Hashes.data(), C.Hashes.size(), &Old);
    for (std::size_t L = 0; L < K.size(); ++L) K[L] = static_cast<char>(K[L] | Old[L]);
  }
}

void KnownContent::FollowRuns(std::size_t S, SectionState& T, std::size_t I) {
  InputChunk& C = At(I);
  std::vector<char>& K = C.Known[S];
  std::vector<Run> Kept;
  auto Grow = [&C](Run& R) {
    R.Bytes += C.Bytes;
    for (std::size_t L = 0; L < C.Hashes.size() && R.Distinct.size() < kRunDistinct; ++L)
      R.Distinct.insert(C.Hashes[L]);
  };
  for (Run& R : T.Live) {
    if (R.K < R.S->Chunks.size() && R.S->Chunks[R.K].Digest == C.Digest) {
      R.K++;
      Grow(R);
      if (R.Proven) {
        Fill(K, 0, K.size());
      } else if (R.Bytes >= kRunBytes && R.Distinct.size() >= kRunDistinct) {
        Prove(S, T, R, I + 1);
      }
      Kept.push_back(std::move(R));
    } else if (R.K < R.S->Chunks.size()) {
      // The run ends inside this chunk, as far as it goes on in the source's order; the lines
      // that end it count towards its proof.
      const std::size_t M = MatchForward(R.S->Chunks[R.K], C.Hashes.data(), C.Hashes.size());
      for (std::size_t L = 0; L < M; ++L) {
        R.Bytes += C.Lengths[L];
        if (R.Distinct.size() < kRunDistinct) R.Distinct.insert(C.Hashes[L]);
      }
      if (!R.Proven && M > 0 && R.Bytes >= kRunBytes && R.Distinct.size() >= kRunDistinct) Prove(S, T, R, I);
      if (R.Proven) Fill(K, 0, M);
    }
  }
  for (const SectionLedger* L : T.Sec->Lookup) {
    // Of the first kChunkPlaces places, the latest first.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Places = L->ChunkIndex.Of(C.Digest);
    for (std::size_t J = std::min(Places.size(), kChunkPlaces); J-- > 0 && Kept.size() < kLiveRuns;) {
      const Source* Src = &L->Sources[Places[J].first];
      const std::size_t Place = Places[J].second;
      const bool Going = std::any_of(Kept.begin(), Kept.end(),
                                     [&](const Run& R) { return R.S == Src && R.K == Place + 1; });
      if (Going) continue;
      Run R{Src, Place + 1, Place, I, 0, {}, false};
      // The lines just before it that end the source's chunk before count towards its proof, as
      // the lines that end it inside a chunk do.
      const std::size_t Back = LinesBefore(T, *Src, Place, I);
      if (Back > 0) {
        const InputChunk& P = At(I - 1);
        for (std::size_t Line = P.Hashes.size() - Back; Line < P.Hashes.size(); ++Line) {
          R.Bytes += P.Lengths[Line];
          if (R.Distinct.size() < kRunDistinct) R.Distinct.insert(P.Hashes[Line]);
        }
      }
      Grow(R);
      if (R.Bytes >= kRunBytes && R.Distinct.size() >= kRunDistinct) Prove(S, T, R, I + 1);
      Kept.push_back(std::move(R));
    }
  }
  T.Live = std::move(Kept);
}

std::size_t KnownContent::LinesBefore(const SectionState& T, const Source& Src, std::size_t K, std::size_t I) {
  if (K == 0 || I == 0 || I - 1 < Base || I - 1 < T.Decided) return 0;
  const InputChunk& P = At(I - 1);
  return MatchBackward(Src.Chunks[K - 1], P.Hashes.data(), P.Hashes.size());
}

void KnownContent::Prove(std::size_t S, SectionState& T, Run& R, std::size_t End) {
  R.Proven = true;
  for (std::size_t J = R.First; J < End; ++J) Fill(At(J).Known[S], 0, At(J).Hashes.size());
  Credit(T, T.Stretches.size() - 1, R.S, false);
  // The lines just before the run, as far as they are the end of the source's chunk before it.
  const std::size_t M = LinesBefore(T, *R.S, R.StartK, R.First);
  if (M > 0) {
    InputChunk& P = At(R.First - 1);
    Fill(P.Known[S], P.Hashes.size() - M, P.Hashes.size());
  }
}

void KnownContent::Tally::Add(const InputChunk& C, std::size_t From, std::size_t To) {
  for (std::size_t L = From; L < To; ++L) {
    Bytes += C.Lengths[L];
    if (Distinct.size() < kRunDistinct) Distinct.insert(C.Hashes[L]);
  }
}

void KnownContent::FollowTails(std::size_t S, SectionState& T, std::size_t I) {
  InputChunk& C = At(I);
  std::vector<char>& K = C.Known[S];
  const std::size_t N = C.Hashes.size();
  if (N == 0 || std::find(K.begin(), K.end(), 0) == K.end()) return;
  const std::uint16_t First = LinePrint(C.Hashes[0]);
  if (C.Aligned) {
    // Both start after a boundary line: the source's last chunk is found by its digest, and the
    // lines before it that end the source's chunk before count towards the proof.
    for (const SectionLedger* L : T.Sec->Lookup) {
      const std::vector<std::uint32_t>& Places = L->TailIndex.Of(First);
      for (auto It = Places.rbegin(); It != Places.rend(); ++It) {
        const Source& Src = L->Sources[*It];
        const std::size_t Last = Src.Chunks.size() - 1;
        const SourceChunk& E = Src.Chunks[Last];
        if (E.Lines > N || DigestLines(C.Hashes.data(), E.Lines) != E.Digest) continue;
        const std::size_t Back = LinesBefore(T, Src, Last, I);
        Tally Found;
        if (Back > 0) Found.Add(At(I - 1), At(I - 1).Hashes.size() - Back, At(I - 1).Hashes.size());
        Found.Add(C, 0, E.Lines);
        if (!Found.Proves()) continue;
        Fill(K, 0, E.Lines);
        if (Back > 0) Fill(At(I - 1).Known[S], At(I - 1).Hashes.size() - Back, At(I - 1).Hashes.size());
        Credit(T, T.Stretches.size() - 1, &Src, false);
      }
    }
    return;
  }
  // C starts anywhere inside a source's chunk, so its first lines are found as the last lines of
  // a source's last chunk, by their prints.  Where a burst of one line makes that ambiguous, the
  // fewest lines that prove it are taken.
  Tally Need;
  std::size_t Least = 0;
  while (Least < N && !Need.Proves()) {
    Need.Add(C, Least, Least + 1);
    ++Least;
  }
  if (!Need.Proves()) return;
  std::vector<std::uint16_t> Prints(N);
  for (std::size_t L = 0; L < N; ++L) Prints[L] = LinePrint(C.Hashes[L]);
  for (const SectionLedger* L : T.Sec->Lookup) {
    // Source by source, the fewest lines that hold: the places of the first line's print, each
    // source's from its last line back.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Places = L->TailLinesOf(First);
    for (std::size_t J = 0; J < Places.size();) {
      std::size_t End = J;
      while (End < Places.size() && Places[End].first == Places[J].first) ++End;
      const Source& Src = L->Sources[Places[J].first];
      const std::vector<std::uint16_t>& E = Src.Chunks.back().Prints;
      for (std::size_t P = End; P-- > J;) {
        const std::size_t M = E.size() - Places[P].second;
        if (M < Least || M > N) continue;
        const auto From = E.end() - static_cast<std::ptrdiff_t>(M);
        if (!std::equal(From, E.end(), Prints.begin())) continue;
        Fill(K, 0, M);
        Credit(T, T.Stretches.size() - 1, &Src, false);
        break;
      }
      J = End;
    }
  }
  // Where the pipeline cut the chunks (content with no boundary line for longer than it holds), C
  // may begin anywhere inside any chunk of a source: its first lines are looked for in every chunk
  // that keeps its prints, and followed on in the source's order by a cursor.
  if (K[0] || !(I > 0 || C.CutShort)) return;
  std::size_t Tries = 0;
  std::vector<char> Found;
  for (const SectionLedger* L : T.Sec->Lookup) {
    for (const Source& Src : L->Sources) {
      for (std::size_t Chunk = 0; Chunk < Src.Chunks.size(); ++Chunk) {
        const std::vector<std::uint16_t>& E = Src.Chunks[Chunk].Prints;
        for (std::size_t Line = 0; Line < E.size(); ++Line) {
          if (E[Line] != First) continue;
          if (++Tries > kInsideTries) return;
          Found.assign(N, 0);
          std::size_t At = Chunk, Off = Line;
          bool Whole = false;
          const bool Goes = Follow(Src, &At, &Off, C, 0, Found, &Whole);
          const std::size_t M = static_cast<std::size_t>(std::find(Found.begin(), Found.end(), 0) - Found.begin());
          if (M < Least) continue;
          Fill(K, 0, M);
          const std::size_t Stretch = T.Stretches.size() - 1;
          Credit(T, Stretch, &Src, false);
          if (Goes) T.Cursors.push_back(Cursor{&Src, At, Off, Stretch, true});
          return;
        }
      }
    }
  }
}

void KnownContent::Force(std::uint64_t Line) {
  std::size_t J = Base;
  while (J < Count && At(J).FirstLine < Line) ++J;
  for (std::size_t S = 0; S < Sections.size(); ++S) {
    SectionState& T = Sections[S];
    bool Early = false;
    for (const Candidate& H : T.Waiting) Early = Early || H.Chunk < J;
    if (Early) ResolveHeads(S, T, true);
    T.Live.erase(std::remove_if(T.Live.begin(), T.Live.end(), [J](const Run& R) { return !R.Proven && R.First < J; }),
                 T.Live.end());
    T.Decided = std::max(T.Decided, J);
  }
}

void KnownContent::Finish() {
  for (std::size_t S = 0; S < Sections.size(); ++S) {
    SectionState& T = Sections[S];
    ResolveHeads(S, T, true);
    T.Live.clear();
    T.Decided = Count;
  }
}

bool KnownContent::HasDecided() const {
  if (Chunks.empty()) return false;
  for (const SectionState& T : Sections) {
    if (T.Decided <= Base) return false;
  }
  return true;
}

void KnownContent::PopFront() {
  Chunks.pop_front();
  Base++;
}

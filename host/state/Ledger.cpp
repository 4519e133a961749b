#include "Ledger.h"

#include <algorithm>

LedgerMatcher::LedgerMatcher(const std::vector<LedgerEntry>& L) : Ledger(&L) {
  for (size_t I = 0; I < L.size(); ++I) {
    const LedgerEntry& E = L[I];
    // The decoder refuses such entries; one made in memory could never match anyway.
    if (E.HeadLength == 0 || E.HeadLength > E.Bytes) continue;
    Pending[E.HeadLength].HeadChecks.push_back(I);
    Decisive.insert(E.HeadLength);
  }
  Pending[kLedgerHeadSize].OwnHead = true;
}

void LedgerMatcher::Feed(const void* Data, size_t Size) {
  const uint8_t* P = static_cast<const uint8_t*>(Data);
  while (Size > 0) {
    auto It = Pending.begin();
    uint64_t Take = Size;
    if (It != Pending.end()) Take = std::min<uint64_t>(Take, It->first - Fed);
    Hash.Update(P, static_cast<size_t>(Take));
    Fed += Take;
    P += Take;
    Size -= static_cast<size_t>(Take);
    if (It != Pending.end() && It->first == Fed) Reach(It);
  }
}

void LedgerMatcher::Reach(std::map<uint64_t, Checkpoint>::iterator It) {
  const uint64_t Offset = It->first;
  const Checkpoint C = std::move(It->second);
  Pending.erase(It);
  Decisive.erase(Offset);
  const Sha256Digest D = Hash.Digest();
  if (C.OwnHead) {
    OwnHead = D;
    OwnHeadKnown = true;
  }
  for (size_t I : C.FullChecks) {
    if ((*Ledger)[I].Sha256 == D) Match(I, Offset);
  }
  for (size_t I : C.HeadChecks) {
    const LedgerEntry& E = (*Ledger)[I];
    if (E.HeadSha256 != D) continue;
    AddCandidate(E.Bytes);
    if (E.Bytes == Offset) {
      if (E.Sha256 == D) Match(I, Offset);
    } else {
      Pending[E.Bytes].FullChecks.push_back(I);
      Decisive.insert(E.Bytes);
    }
  }
}

void LedgerMatcher::AddCandidate(uint64_t Offset) {
  auto It = std::lower_bound(Candidates.begin(), Candidates.end(), Offset);
  if (It == Candidates.end() || *It != Offset) Candidates.insert(It, Offset);
}

void LedgerMatcher::Match(size_t Index, uint64_t Offset) {
  // Offsets are reached in ascending order, so a later match is a longer one; among equal ones
  // the first entry wins.
  if (Matched < 0 || Offset > Skip) {
    Skip = Offset;
    Matched = static_cast<long>(Index);
  }
}

void LedgerMatcher::Finish() {
  if (Finished) return;
  Finished = true;
  Pending.clear();
  Decisive.clear();
  Whole = Hash.Digest();
  if (!OwnHeadKnown) {
    OwnHead = Whole;
    OwnHeadKnown = true;
  }
}

bool LedgerMatcher::IsHeadKnown() const {
  if (Finished) return true;
  if (!OwnHeadKnown) return false;
  // Entries whose head is longer than ours (written with another head size) may still add
  // candidates.
  for (uint64_t Offset : Decisive) {
    if (!Pending.at(Offset).HeadChecks.empty()) return false;
  }
  return true;
}

uint64_t LedgerMatcher::GetDecisionOffset() const {
  if (IsDecided()) return Fed;
  return *Decisive.rbegin();
}

LedgerOutcome LedgerMatcher::GetOutcome() const {
  if (Skip == 0) return LedgerOutcome::New;
  if (Skip == Fed) return LedgerOutcome::AlreadyCounted;
  return LedgerOutcome::Continued;
}

LedgerEntry LedgerMatcher::MakeEntry(const std::string& Name, int64_t Seen) const {
  LedgerEntry E;
  E.Bytes = Fed;
  E.Sha256 = Whole;
  E.HeadLength = static_cast<uint32_t>(std::min<uint64_t>(Fed, kLedgerHeadSize));
  E.HeadSha256 = OwnHead;
  E.LastName = Name;
  E.LastSeen = Seen;
  return E;
}

bool LedgerMatcher::Record(std::vector<LedgerEntry>* L, const std::string& Name, int64_t Seen) const {
  if (!Finished || L != Ledger) return false;
  if (Fed == 0) return true;
  if (Matched < 0) {
    L->push_back(MakeEntry(Name, Seen));
  } else if (Skip == Fed) {
    LedgerEntry& E = (*L)[static_cast<size_t>(Matched)];
    E.LastName = Name;
    E.LastSeen = Seen;
  } else {
    // The entry continued stays: an old copy of that shorter content may still turn up (a
    // rotated file seen after the log it grew into) and must match it.  A lineage keeps its
    // kLedgerLineageKeep longest entries, so the ledger stays small over years of nights.
    L->push_back(MakeEntry(Name, Seen));
    const LedgerEntry& Fresh = L->back();
    if (Fresh.HeadLength == kLedgerHeadSize) {
      const Sha256Digest Head = Fresh.HeadSha256;
      auto InLineage = [&Head](const LedgerEntry& E) {
        return E.HeadLength == kLedgerHeadSize && E.HeadSha256 == Head;
      };
      std::vector<uint64_t> Sizes;
      for (const LedgerEntry& E : *L) {
        if (InLineage(E)) Sizes.push_back(E.Bytes);
      }
      if (Sizes.size() > kLedgerLineageKeep) {
        const auto Nth = Sizes.end() - static_cast<std::ptrdiff_t>(kLedgerLineageKeep);
        std::nth_element(Sizes.begin(), Nth, Sizes.end());
        const uint64_t Shortest = *Nth;
        L->erase(std::remove_if(L->begin(), L->end(),
                                [&](const LedgerEntry& E) { return InLineage(E) && E.Bytes < Shortest; }),
                 L->end());
      }
    }
  }
  return true;
}

std::string LedgerMatcher::Describe(const std::string& Name) const {
  switch (GetOutcome()) {
    case LedgerOutcome::New: return Name + ": new (" + std::to_string(Fed) + " bytes)";
    case LedgerOutcome::Continued:
      return Name + ": continued after " + std::to_string(Skip) + " bytes (" + std::to_string(Fed - Skip) +
             " new bytes)";
    case LedgerOutcome::AlreadyCounted: break;
  }
  return Name + ": already counted (nothing new)";
}

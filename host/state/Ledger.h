#ifndef LOGREPORT_HOST_STATE_LEDGER_H
#define LOGREPORT_HOST_STATE_LEDGER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Sha256.h"

// Bytes of an input's head whose hash finds candidate entries before the whole input is read.
constexpr uint32_t kLedgerHeadSize = 4096;
// Entries kept per lineage (entries sharing a full head): a log read every night keeps the
// lengths of its last nights, the longest ones.
constexpr size_t kLedgerLineageKeep = 64;

// One lineage of input content that has been counted: its first Bytes bytes (decompressed)
// went into the counts.  Names and times are for people; matching uses only the hashes.
struct LedgerEntry {
  uint64_t Bytes = 0;         // > 0
  Sha256Digest Sha256{};      // of those Bytes bytes
  uint32_t HeadLength = 0;    // min(Bytes, kLedgerHeadSize) when written; 0 < HeadLength <= Bytes
  Sha256Digest HeadSha256{};  // of the first HeadLength bytes
  std::string LastName;       // the name the content was last seen under
  int64_t LastSeen = 0;       // seconds since 1970-01-01 UTC
};

enum class LedgerOutcome {
  New,             // nothing of it was counted before
  Continued,       // a counted prefix was found; only what follows it is new
  AlreadyCounted,  // every byte of it was counted before
};

// Decides how many leading bytes of one input were already counted, while the caller feeds the
// input's (decompressed) bytes in order.  The answer is the largest ledger entry whose Bytes is at
// most the bytes fed and whose Sha256 equals the hash of the input's first Bytes bytes.
//
// Use: Feed the first bytes; once IsHeadKnown(), GetCandidates() lists the offsets that can still
// match; once IsDecided() (after GetDecisionOffset() bytes, or Finish() at the end of input),
// GetSkip() is final and the caller counts only what follows it.  Keep feeding to the end and call
// Finish(): GetLength() and GetSha256() then describe the whole input, and Record() updates the
// ledger.  If the decision falls below the largest candidate, the bytes between GetSkip() and the
// point already read are new: the caller must have kept them or read them again.
//
// The ledger is referenced, not copied: it must outlive the matcher and stay unchanged until
// Record().  Not thread-safe.
class LedgerMatcher {
 public:
  explicit LedgerMatcher(const std::vector<LedgerEntry>& Ledger);

  // REQUIRES: Finish() has not been called.
  void Feed(const void* Data, size_t Size);
  // The input has ended.  Idempotent.
  void Finish();

  uint64_t GetFed() const { return Fed; }
  bool IsFinished() const { return Finished; }

  // True once the first kLedgerHeadSize bytes (or every byte of a shorter input) were fed.
  bool IsHeadKnown() const;
  // Bytes of entries whose head matched this input, ascending and distinct; complete once
  // IsHeadKnown().
  const std::vector<uint64_t>& GetCandidates() const { return Candidates; }

  // True once no further byte can change GetSkip().
  bool IsDecided() const { return Finished || Decisive.empty(); }
  // Bytes to feed in all before the decision is final, as far as is known now: it can grow until
  // IsHeadKnown(), since a head match adds a candidate further on.
  uint64_t GetDecisionOffset() const;

  // Leading bytes of this input already counted: the largest match verified so far.
  uint64_t GetSkip() const { return Skip; }
  // Index in the ledger of the entry that matched, or -1.
  long GetMatchedIndex() const { return Matched; }

  // REQUIRES for the rest: IsFinished().
  uint64_t GetLength() const { return Fed; }
  const Sha256Digest& GetSha256() const { return Whole; }
  LedgerOutcome GetOutcome() const;
  // The entry this whole input makes.
  LedgerEntry MakeEntry(const std::string& Name, int64_t Seen) const;

  // Records this input in Ledger, which must be the vector the matcher was made on: a continued
  // input adds an entry for the whole input beside the one it continued (a lineage keeps its
  // kLedgerLineageKeep longest), an already counted one gets the new name and
  // time, a new one is appended, and an empty input changes nothing.  Returns false, changing
  // nothing, if the matcher is not finished or Ledger is another vector.
  bool Record(std::vector<LedgerEntry>* Ledger, const std::string& Name, int64_t Seen) const;

  // One line for the user: "NAME: new (N bytes)", "NAME: continued after N bytes (M new
  // bytes)" or "NAME: already counted (nothing new)".  REQUIRES: IsFinished().
  std::string Describe(const std::string& Name) const;

 private:
  // What to compare once the input reaches one offset.
  struct Checkpoint {
    std::vector<size_t> HeadChecks;  // entries whose HeadLength is this offset
    std::vector<size_t> FullChecks;  // head-matched entries whose Bytes is this offset
    bool OwnHead = false;            // take this input's own head hash here
  };

  void Reach(std::map<uint64_t, Checkpoint>::iterator It);
  void AddCandidate(uint64_t Offset);
  void Match(size_t Index, uint64_t Offset);

  const std::vector<LedgerEntry>* Ledger;
  Sha256 Hash;
  uint64_t Fed = 0;
  bool Finished = false;
  // Offsets still ahead (all > Fed) and what to check at each.
  std::map<uint64_t, Checkpoint> Pending;
  // Those of Pending that hold a head or full check, i.e. that can change the decision.
  std::set<uint64_t> Decisive;
  std::vector<uint64_t> Candidates;
  uint64_t Skip = 0;
  long Matched = -1;
  bool OwnHeadKnown = false;
  Sha256Digest OwnHead{};
  Sha256Digest Whole{};
};

#endif  // LOGREPORT_HOST_STATE_LEDGER_H

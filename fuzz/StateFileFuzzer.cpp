// The state file decoder over whole files.  Each input is decoded as it is, and once more
// with its length field and checksums made right, so that mutations get past the checks and
// reach the section and ledger layout.  A file that decodes must encode again, and the
// encoding must decode to the same image; a file laid out as the encoder lays files out must
// come back byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "StateFormat.h"

namespace {

std::uint32_t Get32(const std::string& S, std::size_t At) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(S.data()) + At;
  return static_cast<std::uint32_t>(P[0]) | static_cast<std::uint32_t>(P[1]) << 8 |
         static_cast<std::uint32_t>(P[2]) << 16 | static_cast<std::uint32_t>(P[3]) << 24;
}

std::uint64_t Get64(const std::string& S, std::size_t At) {
  return static_cast<std::uint64_t>(Get32(S, At)) | static_cast<std::uint64_t>(Get32(S, At + 4)) << 32;
}

void Put32(std::string& S, std::size_t At, std::uint32_t V) {
  for (std::size_t I = 0; I < 4; ++I) S[At + I] = static_cast<char>((V >> (8 * I)) & 0xFF);
}

// Sets the file length to the real one and recomputes every checksum the layout lets us find.
std::string Repaired(std::string F) {
  if (F.size() < kStateHeaderSize + kStateEndSize) return F;
  std::memcpy(&F[0], kStateMagic, sizeof kStateMagic);
  const std::uint64_t Length = F.size();
  for (std::size_t I = 0; I < 8; ++I) F[16 + I] = static_cast<char>((Length >> (8 * I)) & 0xFF);
  Put32(F, 24, StateCrc32(0, F.data(), 24));
  const std::uint64_t EndAt = Length - kStateEndSize;
  std::uint64_t At = kStateHeaderSize;
  const std::uint32_t Count = Get32(F, 12);
  for (std::uint32_t N = 0; N < Count && EndAt - At >= kStateSectionHeaderSize; ++N) {
    const std::uint64_t KeyLength = Get32(F, At + 4);
    const std::uint64_t BodyLength = Get64(F, At + 8);
    const std::uint64_t Room = EndAt - At - kStateSectionHeaderSize;
    if (KeyLength > Room || BodyLength > Room - KeyLength) break;
    std::uint32_t Crc = StateCrc32(0, F.data() + At, 16);
    Crc = StateCrc32(Crc, F.data() + At + kStateSectionHeaderSize, KeyLength + BodyLength);
    Put32(F, At + 16, Crc);
    At += kStateSectionHeaderSize + KeyLength + BodyLength;
  }
  std::memcpy(&F[EndAt], "END\x1A", 4);
  Put32(F, EndAt + 4, StateCrc32(0, F.data(), EndAt + 4));
  return F;
}

bool SameLedger(const std::vector<LedgerEntry>& A, const std::vector<LedgerEntry>& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    if (A[I].Bytes != B[I].Bytes || A[I].Sha256 != B[I].Sha256 || A[I].HeadLength != B[I].HeadLength ||
        A[I].HeadSha256 != B[I].HeadSha256 || A[I].LastName != B[I].LastName || A[I].LastSeen != B[I].LastSeen) {
      return false;
    }
  }
  return true;
}

bool SameSections(const std::vector<StateSection>& A, const std::vector<StateSection>& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    if (A[I].Key != B[I].Key || A[I].Bytes != B[I].Bytes) return false;
  }
  return true;
}

// Every section ledger's body under its section and origin, shared ones split.
std::map<std::pair<std::string, std::string>, std::string> LedgersBySection(const StateImage& Image) {
  std::vector<SectionLedger> Split = Image.Ledgers;
  SplitSharedLedgers(&Split);
  std::map<std::pair<std::string, std::string>, std::string> By;
  for (const SectionLedger& L : Split) By[{L.Section, L.Origin}] = EncodeSectionLedger(L);
  return By;
}

void Check(const std::string& Bytes) {
  StateImage Image;
  Image.FileSize = 12345;  // a failed decode must leave it
  std::string Reason;
  if (!DecodeState(Bytes, &Image, &Reason)) {
    FUZZ_CHECK(!Reason.empty());
    FUZZ_CHECK(Image.FileSize == 12345 && Image.Sections.empty() && Image.Ledger.empty() && Image.Layout.empty());
    return;
  }
  FUZZ_CHECK(Image.FileSize == Bytes.size());
  FUZZ_CHECK(Image.Version >= kStateOldestVersion && Image.Version <= kStateFormatVersion);
  std::size_t Ledgers = 0;
  std::size_t Records = 0;
  std::size_t SectionLedgers = 0;
  for (const StateSectionInfo& S : Image.Layout) {
    if (S.Kind == StateSectionKind::Ledger) {
      Ledgers++;
    } else if (S.Kind == StateSectionKind::SectionLedger) {
      FUZZ_CHECK(SectionLedgers < Image.Ledgers.size() && Image.Ledgers[SectionLedgers].Section == S.Key);
      SectionLedgers++;
    } else if (S.Kind == StateSectionKind::SharedLedger) {
      // The section shares the ledger of one written before it.
      std::size_t Owners = 0;
      for (std::size_t I = 0; I < SectionLedgers; I++) {
        const auto& Shared = Image.Ledgers[I].Shared;
        Owners += static_cast<std::size_t>(std::count(Shared.begin(), Shared.end(), S.Key));
      }
      FUZZ_CHECK(Owners >= 1);
    } else {
      FUZZ_CHECK(Records < Image.Sections.size() && Image.Sections[Records].Key == S.Key &&
                 Image.Sections[Records].Bytes.size() == S.Size);
      Records++;
    }
  }
  FUZZ_CHECK(Ledgers <= 1 && Records == Image.Sections.size() && SectionLedgers == Image.Ledgers.size());
  if (Ledgers == 0) FUZZ_CHECK(Image.Ledger.empty());
  FUZZ_CHECK(!DescribeState(Image).empty());

  // Whatever was read is written again in this version and reads back the same.
  std::string Again;
  std::string Error;
  FUZZ_CHECK(EncodeState(Image, &Again, &Error));
  StateImage Back;
  FUZZ_CHECK(DecodeState(Again, &Back, &Reason));
  FUZZ_CHECK(Back.Version == kStateFormatVersion);
  FUZZ_CHECK(SameSections(Image.Sections, Back.Sections));
  FUZZ_CHECK(SameLedger(Image.Ledger, Back.Ledger));
  // Section by section the same ledgers, however they are shared.
  FUZZ_CHECK(LedgersBySection(Back) == LedgersBySection(Image));
  std::string Twice;
  FUZZ_CHECK(EncodeState(Back, &Twice, &Error) && Twice == Again);
  const bool Canonical = Image.Version == kStateFormatVersion && Ledgers == 1 && SectionLedgers == 0 &&
                         Image.Layout.back().Kind == StateSectionKind::Ledger && Image.Layout.back().Key == "ledger";
  if (Canonical) FUZZ_CHECK(Again == Bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  Check(Bytes);
  const std::string Fixed = Repaired(Bytes);
  if (Fixed != Bytes) Check(Fixed);
  return 0;
}

#ifndef LOGREPORT_HOST_STATE_STATEFORMAT_H
#define LOGREPORT_HOST_STATE_STATEFORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ChunkLedger.h"
#include "Ledger.h"

// The byte layout of a state file, described in docs/StateFormat.md.  Pure functions over byte
// strings: no file access, no locking.

constexpr uint32_t kStateFormatVersion = 4;
// The oldest version this build reads (and upgrades when it saves).
constexpr uint32_t kStateOldestVersion = 1;
constexpr size_t kStateHeaderSize = 28;
constexpr size_t kStateSectionHeaderSize = 20;
constexpr size_t kStateEndSize = 8;
extern const uint8_t kStateMagic[8];

enum class StateSectionKind : uint32_t {
  PluginRecord = 1,
  Ledger = 2,         // the whole-prefix ledger of version 1, kept until it is forgotten
  SectionLedger = 3,  // the ledger of one section (its layout follows the file's version)
  SharedLedger = 4,   // a section whose ledger is the same as an earlier section's (version 4)
};

// One page plug-in instance's saved record, opaque to the host.
struct StateSection {
  std::string Key;    // the instance's full name; unique within a file
  std::string Bytes;  // the record, in the plug-in's own format
};

// Where a section sat in a decoded file, for reports.
struct StateSectionInfo {
  StateSectionKind Kind = StateSectionKind::PluginRecord;
  std::string Key;
  uint64_t Size = 0;    // bytes of its body
  uint64_t Offset = 0;  // where its body starts in the file
};

// What a state file holds, apart from its framing.
struct StateContent {
  std::vector<StateSection> Sections;  // plug-in records, in file order
  // Whole-prefix entries of a version-1 ledger and the sections they speak for (every section
  // that had a record when the file was upgraded).
  std::vector<LedgerEntry> Ledger;
  std::vector<std::string> LedgerOwners;
  std::vector<SectionLedger> Ledgers;  // one per (section, origin)
};

struct StateImage : StateContent {
  uint32_t Version = kStateFormatVersion;
  uint64_t FileSize = 0;
  std::vector<StateSectionInfo> Layout;  // every section, ledgers included, in file order
};

// Lays out a file holding Content in *Out (in the room *Out has).  Fails, with the reason in
// *Error, on a repeated key,
// a ledger entry that breaks its invariants, or a field too long for its width.
bool EncodeState(const StateContent& Content, std::string* Out, std::string* Error);
// The same with only plug-in records and whole-prefix entries (owned by every section given).
bool EncodeState(const std::vector<StateSection>& Sections, const std::vector<LedgerEntry>& Ledger, std::string* Out,
                 std::string* Error);
// A version-1 file, as the logreport before chunk ledgers wrote it (for tests of the upgrade).
bool EncodeStateVersion1(const std::vector<StateSection>& Sections, const std::vector<LedgerEntry>& Ledger,
                         std::string* Out, std::string* Error);

// Whether EncodeState(Content) would give the very bytes of File, the file Image was decoded
// from, where each record of Content whose Kept flag is set (one flag per record) stands for the
// body that File holds in the same place under the same key, whatever its Bytes hold.  Encodes the
// ledgers, compares them and the records not kept with the bodies in File, and writes nothing.
bool EncodesAs(const StateContent& Content, const std::vector<bool>& Kept, std::string_view File,
               const StateImage& Image);

// Checks and decodes a whole file.  On failure *Out is left as it was and *Reason says what
// failed, without the file name: "not a logreport state file (bad magic)", "truncated (...)",
// "damaged (section 2 checksum mismatch)", "unsupported format version 2 (...)".
bool DecodeState(const std::string& Bytes, StateImage* Out, std::string* Reason);
// The same over the Size bytes at Data.  Without CopyRecords the records' Bytes are left empty:
// each body stays in Data, where Out->Layout says.
bool DecodeState(const char* Data, size_t Size, StateImage* Out, std::string* Reason, bool CopyRecords);

// A plug-in record where it lies in a file, found by the file's framing alone.
struct StateRecordView {
  std::string Key;
  std::string_view Body;
  const char* Header = nullptr;  // its section's header
  // Whether the section's checksum holds (the decoding checks it again, with the rest).
  bool Intact() const;
};
// The plug-in records that the framing of the Size bytes at Data holds, in file order, without
// checking a checksum or decoding anything else: for a caller that reads them while the file is
// decoded, and drops what it read when the decoding refuses the file.  False, giving none, when
// the framing does not hold together.
bool FrameRecords(const char* Data, size_t Size, std::vector<StateRecordView>* Out);

// A few lines for people: version, size, each section with its size, and the ledger.
std::string DescribeState(const StateImage& Image);

// Gives every section of a shared ledger (SectionLedger::Shared) a copy of its own, for code that
// works section by section (a merge).
void SplitSharedLedgers(std::vector<SectionLedger>* Ledgers);

// The CRC-32 of zlib and gzip (reflected polynomial 0xEDB88320), continued from Crc.
uint32_t StateCrc32(uint32_t Crc, const void* Data, size_t Size);

#endif  // LOGREPORT_HOST_STATE_STATEFORMAT_H

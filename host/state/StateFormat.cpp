/*
 * Turns a StateContent into the bytes of a state file and back, and prints a decoded one as text.
 * A file is a 28-byte header, framed sections (plug-in records, then ledgers) and an end marker,
 * with checksums over the header, each section and the whole. Encoding goes from CheckEncodable
 * through LayOut, which fixes the order of sections, to EncodeAny, which writes them; EncodesAs
 * uses the same layout to compare without writing. Decoding checks the header, walks the sections
 * and checks the end, filling the caller's StateImage only if everything holds. FrameRecords is
 * the quick way in: it finds the records and leaves their checksums to StateRecordView::Intact.
 */
#include "StateFormat.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <cstdio>
#include <deque>
#include <set>

// 0x89: a byte with the high bit set, so a 7-bit channel that strips it breaks the magic;
// "LRST": logreport state; CR LF: spoilt by a text-mode line-ending conversion; 0x1A: stops a
// text-mode type command before the binary.
const uint8_t kStateMagic[8] = {0x89, 'L', 'R', 'S', 'T', 0x0D, 0x0A, 0x1A};

namespace {

// Followed in the file by a CRC of everything before that CRC, this tag included.
const uint8_t kEndTag[4] = {'E', 'N', 'D', 0x1A};

// Sizes in the ledger body.
constexpr size_t kLedgerCountSize = 4;
// In order: byte count, SHA-256, head length, SHA-256 of the head, last-seen time, name length.
// That is 88 bytes, and the name follows them. DecodeLedger reads the fields at fixed offsets, so
// a change here must be made there and in EncodeLedger too.
constexpr size_t kLedgerEntryFixedSize = 8 + 32 + 4 + 32 + 8 + 4;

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

// Overwrites bytes already in S, for fields whose value is known only after later ones are
// written; S must reach At + 4.
void Set32(std::string& S, size_t At, uint32_t V) {
  for (size_t I = 0; I < 4; ++I) S[At + I] = static_cast<char>((V >> (8 * I)) & 0xFF);
}

// Each byte is widened before its shift: left as an int, a byte of 0x80 or more shifted by 24
// would not fit. Nothing here checks bounds, so callers first make sure that four bytes are left.
uint32_t Get32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
         static_cast<uint32_t>(P[3]) << 24;
}

uint64_t Get64(const uint8_t* P) { return static_cast<uint64_t>(Get32(P)) | static_cast<uint64_t>(Get32(P + 4)) << 32; }

// Keys are byte strings; a message shows them without letting control bytes through.
std::string Printable(const std::string& Key) {
  std::string S = "\"";
  for (const char Byte : Key) {
    // Plain char may be signed; a byte of 0x80 or more would then be negative and count as a
    // control byte below. As unsigned it passes unchanged, so UTF-8 keys stay readable, while a
    // tab becomes \x09.
    const unsigned char C = static_cast<unsigned char>(Byte);
    if (C == '"' || C == '\\') {
      S += '\\';
      S += static_cast<char>(C);
    } else if (C < 0x20 || C == 0x7F) {
      static const char Digits[] = "0123456789abcdef";
      S += "\\x";
      S += Digits[C >> 4];
      S += Digits[C & 15];
    } else {
      S += static_cast<char>(C);
    }
  }
  return S + "\"";
}

// The two "ledger of" names are cut off on purpose: DescribeState puts the section's key after
// them.
const char* KindName(StateSectionKind K) {
  switch (K) {
    case StateSectionKind::Ledger: return "version-1 ledger";
    case StateSectionKind::SectionLedger: return "ledger of";
    case StateSectionKind::SharedLedger: return "ledger of";
    case StateSectionKind::PluginRecord: break;
  }
  return "plug-in record";
}

// Encoder and decoder share this test, so an entry that can be written is not refused for its
// lengths when read back.
bool EntryIsValid(const LedgerEntry& E) { return E.Bytes > 0 && E.HeadLength > 0 && E.HeadLength <= E.Bytes; }

// Writes a 20-byte header (kind, key length, body length, CRC), then key and body. The CRC covers
// the first 16 header bytes, the key and the body, so a changed length is noticed as well as
// changed content. DecodeSection and Intact compute it in the same order.
void AppendSection(std::string& Out, StateSectionKind Kind, const std::string& Key, const std::string& Body) {
  const size_t Start = Out.size();
  Put32(Out, static_cast<uint32_t>(Kind));
  Put32(Out, static_cast<uint32_t>(Key.size()));
  Put64(Out, Body.size());
  // Out.data() is taken only now because the appends above may have moved the buffer; Start is an
  // offset for the same reason.
  uint32_t Crc = StateCrc32(0, Out.data() + Start, 16);
  Crc = StateCrc32(Crc, Key.data(), Key.size());
  Crc = StateCrc32(Crc, Body.data(), Body.size());
  Put32(Out, Crc);
  Out += Key;
  Out += Body;
}

// The body of a shared ledger's section: the origin, then the section whose ledger it is.
std::string SharedLedgerBody(const std::string& Origin, const std::string& Owner) {
  // Both texts carry their length, so either may be empty or hold any byte. An empty origin with
  // the owner "web" takes 4 + 0 + 4 + 3 = 11 bytes.
  std::string B;
  Put32(B, static_cast<uint32_t>(Origin.size()));
  B += Origin;
  Put32(B, static_cast<uint32_t>(Owner.size()));
  B += Owner;
  return B;
}

// An entry count, then the entries back to back. One entry with a five-byte name makes 4 + 88 + 5
// = 97 bytes; an empty ledger is just the four bytes of its count.
std::string EncodeLedger(const std::vector<LedgerEntry>& Ledger) {
  std::string B;
  Put32(B, static_cast<uint32_t>(Ledger.size()));
  for (const LedgerEntry& E : Ledger) {
    Put64(B, E.Bytes);
    B.append(reinterpret_cast<const char*>(E.Sha256.data()), E.Sha256.size());
    Put32(B, E.HeadLength);
    B.append(reinterpret_cast<const char*>(E.HeadSha256.data()), E.HeadSha256.size());
    Put64(B, static_cast<uint64_t>(E.LastSeen));
    Put32(B, static_cast<uint32_t>(E.LastName.size()));
    B += E.LastName;
  }
  return B;
}

// Reads what EncodeLedger wrote and must use up exactly Size bytes. For a body of 97 bytes the
// count may be at most (97 - 4) / 88 = 1. Entries gather in a local vector, so *Out is unchanged
// on failure.
bool DecodeLedger(const uint8_t* P, uint64_t Size, std::vector<LedgerEntry>* Out, std::string* Reason) {
  if (Size < kLedgerCountSize) {
    *Reason = "damaged (ledger too short for its entry count)";
    return false;
  }
  const uint32_t Count = Get32(P);
  uint64_t At = kLedgerCountSize;
  std::vector<LedgerEntry> L;
  // Each entry takes at least its fixed part, so a count larger than that allows is refused
  // before anything is reserved for it.
  if (Count > (Size - At) / kLedgerEntryFixedSize) {
    *Reason = "damaged (ledger claims " + std::to_string(Count) + " entries, more than it holds)";
    return false;
  }
  L.reserve(Count);
  for (uint32_t N = 1; N <= Count; ++N) {
    // At never passes Size: it starts at 4 in a body of at least 4 bytes, and both steps forward
    // are checked first. So Size - At cannot wrap below zero. The count check above allowed only
    // for fixed parts; names may have used up the room since.
    if (Size - At < kLedgerEntryFixedSize) {
      *Reason = "damaged (ledger entry " + std::to_string(N) + " cut short)";
      return false;
    }
    LedgerEntry E;
    // Offsets in the fixed part: 0 byte count, 8 hash, 40 head length, 44 head hash, 76 last seen,
    // 84 name length.
    const uint8_t* Q = P + At;
    E.Bytes = Get64(Q);
    std::memcpy(E.Sha256.data(), Q + 8, 32);
    E.HeadLength = Get32(Q + 40);
    std::memcpy(E.HeadSha256.data(), Q + 44, 32);
    E.LastSeen = static_cast<int64_t>(Get64(Q + 76));
    const uint32_t NameLength = Get32(Q + 84);
    At += kLedgerEntryFixedSize;
    if (NameLength > Size - At) {
      *Reason = "damaged (ledger entry " + std::to_string(N) + " name runs past the section)";
      return false;
    }
    E.LastName.assign(reinterpret_cast<const char*>(P + At), NameLength);
    At += NameLength;
    if (!EntryIsValid(E)) {
      *Reason = "damaged (ledger entry " + std::to_string(N) + " has impossible lengths)";
      return false;
    }
    L.push_back(std::move(E));
  }
  // Leftover bytes mean that the count and the content disagree, even though every entry read
  // well.
  if (At != Size) {
    *Reason = "damaged (ledger has bytes after its last entry)";
    return false;
  }
  *Out = std::move(L);
  return true;
}

// Gives the plain number of seconds when the time has no calendar form, such as a year too large
// for std::tm, so a report can always show something.
std::string FormatTime(int64_t Seconds) {
  const std::time_t T = static_cast<std::time_t>(Seconds);
  std::tm Tm{};
  char Buffer[40];
  if (gmtime_r(&T, &Tm) == nullptr || std::strftime(Buffer, sizeof Buffer, "%Y-%m-%d %H:%M:%S UTC", &Tm) == 0) {
    return std::to_string(Seconds);
  }
  return Buffer;
}

std::string Plural(uint64_t N, const char* Noun) { return std::to_string(N) + " " + Noun + (N == 1 ? "" : "s"); }

}  // namespace

// Start with 0 and pass each result into the next call: pieces fed in order give the CRC of their
// concatenation. The section checksums depend on this, as they run over header, key and body in
// turn.
uint32_t StateCrc32(uint32_t Crc, const void* Data, size_t Size) {
  // ISA-L's CRC of gzip (folding with carry-less multiplies): several times zlib's speed, the
  // same values, continued the same way.
  return crc32_gzip_refl(Crc, static_cast<const unsigned char*>(Data), Size);
}

namespace {

// What makes C impossible to write: keys twice or too long, invalid ledger entries, two ledgers
// of one section and origin. False with *Error saying which.
bool CheckEncodable(const StateContent& C, std::string* Error) {
  // Lengths and counts are stored in 32-bit fields, so a larger value would be cut when written
  // and the file could not be read back.
  constexpr uint64_t Max32 = std::numeric_limits<uint32_t>::max();
  std::set<std::string> Keys;
  for (const StateSection& S : C.Sections) {
    if (!Keys.insert(S.Key).second) {
      *Error = "two plug-in records have the key " + Printable(S.Key);
      return false;
    }
    if (S.Key.size() > Max32) {
      *Error = "a plug-in key is too long";
      return false;
    }
  }
  if (C.Ledger.size() > Max32) {
    *Error = "the ledger has too many entries";
    return false;
  }
  for (size_t I = 0; I < C.Ledger.size(); ++I) {
    if (!EntryIsValid(C.Ledger[I]) || C.Ledger[I].LastName.size() > Max32) {
      *Error = "ledger entry " + std::to_string(I + 1) + " is invalid (lengths out of range)";
      return false;
    }
  }
  // The origin is part of the key: one section may have several ledgers as long as their origins
  // differ.
  std::set<std::pair<std::string, std::string>> LedgerKeys;
  for (const SectionLedger& L : C.Ledgers) {
    // Index 0 is the ledger's own section and the rest are the names sharing it, so a name that
    // appears both as owner and as sharer is caught too.
    for (size_t I = 0; I <= L.Shared.size(); ++I) {
      const std::string& Name = I == 0 ? L.Section : L.Shared[I - 1];
      if (!LedgerKeys.insert({Name, L.Origin}).second) {
        *Error = "two ledgers of section " + Printable(Name) + " have the origin " + Printable(L.Origin);
        return false;
      }
    }
  }
  return true;
}

// The sections a file of C holds, in file order, with the bodies of its ledgers.
struct FileLayout {
  // Points to its key and body instead of copying them. The pointers lead into the StateContent,
  // into Bodies or to a static key, so a layout must not outlive the content it was made from.
  struct Piece {
    StateSectionKind Kind;
    const std::string* Key;
    const std::string* Body;
  };
  std::vector<Piece> Pieces;
  std::deque<std::string> Bodies;  // of the ledgers' sections; a deque, so Pieces may point into it
};

// Decides which sections a file of the given version has and in what order: plug-in records, the
// version-1 ledger, full section ledgers, then shared ones. EncodeAny and EncodesAs both rely on
// it, so the order here is part of the format's byte-for-byte result.
bool LayOut(const StateContent& C, uint32_t Version, FileLayout* Out, std::string* Error) {
  if (!CheckEncodable(C, Error)) return false;
  // The section ledgers' sections: each body once, then the sections whose ledger is the same as
  // one written (of the same origin), naming it, grouped by that ledger in its order (version 4).
  // So a file read and written again is the same bytes, whether its ledgers came shared or alike.
  struct Owner {
    const SectionLedger* Ledger;
    std::string Body;
    std::vector<const std::string*> Sharing;
  };
  std::vector<Owner> Owners;
  for (const SectionLedger& L : C.Ledgers) {
    // Version 1 has no section kind for these ledgers, so none is gathered.
    if (Version < 2) break;
    std::string Body = EncodeSectionLedger(L);
    Owner* Same = nullptr;
    for (Owner& O : Owners) {
      // A shared section stores only an origin and an owner, so both origin and encoded body must
      // match. If the ledgers of A, B and C come in that order and C equals A, Owners becomes A
      // (shared by C) and B, and the file holds A, B, then C naming A.
      if (O.Ledger->Origin == L.Origin && O.Body == Body) {
        Same = &O;
        break;
      }
    }
    if (Same == nullptr) {
      Owners.push_back(Owner{&L, std::move(Body), {}});
      // This pointer is good only until Owners grows again, so it is looked up anew for each
      // ledger. The names in Sharing point into C and are not affected by that growth.
      Same = &Owners.back();
    } else {
      Same->Sharing.push_back(&L.Section);
    }
    for (const std::string& Name : L.Shared) Same->Sharing.push_back(&Name);
  }
  static const std::string kLedgerKey = "ledger";
  std::vector<FileLayout::Piece>& Pieces = Out->Pieces;
  for (const StateSection& S : C.Sections) Pieces.push_back({StateSectionKind::PluginRecord, &S.Key, &S.Bytes});
  // Version 1 writes its ledger even when empty and without a list of owners. Later versions leave
  // an empty one out and put the owners before the entries.
  if (Version == 1) {
    Out->Bodies.push_back(EncodeLedger(C.Ledger));
    Pieces.push_back({StateSectionKind::Ledger, &kLedgerKey, &Out->Bodies.back()});
    return true;
  }
  if (!C.Ledger.empty()) {
    std::string Body;
    // The number of owners, then each with its length; DecodeLegacySection reads this before
    // handing the rest to DecodeLedger.
    Put32(Body, static_cast<uint32_t>(C.LedgerOwners.size()));
    for (const std::string& O : C.LedgerOwners) {
      Put32(Body, static_cast<uint32_t>(O.size()));
      Body += O;
    }
    Body += EncodeLedger(C.Ledger);
    Out->Bodies.push_back(std::move(Body));
    Pieces.push_back({StateSectionKind::Ledger, &kLedgerKey, &Out->Bodies.back()});
  }
  for (Owner& O : Owners) {
    Out->Bodies.push_back(std::move(O.Body));
    Pieces.push_back({StateSectionKind::SectionLedger, &O.Ledger->Section, &Out->Bodies.back()});
  }
  // A second loop, after all full ledgers: DecodeSection accepts a shared ledger only if the one
  // it names has already been read.
  for (const Owner& O : Owners) {
    for (const std::string* Name : O.Sharing) {
      Out->Bodies.push_back(SharedLedgerBody(O.Ledger->Origin, O.Ledger->Section));
      Pieces.push_back({StateSectionKind::SharedLedger, Name, &Out->Bodies.back()});
    }
  }
  return true;
}

// Writes the file in one pass and then fills in what depends on its length. If LayOut refuses the
// content, *Out keeps its old bytes and *Error says why.
bool EncodeAny(const StateContent& C, uint32_t Version, std::string* Out, std::string* Error) {
  FileLayout L;
  if (!LayOut(C, Version, &L, Error)) return false;
  // The file's bytes, laid out in room reserved for all of them.
  size_t Size = kStateHeaderSize + kStateEndSize;
  // The exact final size, so the appends below need no further allocation.
  for (const FileLayout::Piece& P : L.Pieces) Size += kStateSectionHeaderSize + P.Key->size() + P.Body->size();
  // In the room *Out has, if it is enough.
  std::string F;
  F.swap(*Out);
  F.clear();
  F.reserve(Size);
  F.append(reinterpret_cast<const char*>(kStateMagic), sizeof kStateMagic);
  Put32(F, Version);
  Put32(F, static_cast<uint32_t>(L.Pieces.size()));
  Put64(F, 0);  // file length, filled in below
  Put32(F, 0);  // header CRC, filled in below
  for (const FileLayout::Piece& P : L.Pieces) AppendSection(F, P.Kind, *P.Key, *P.Body);
  // The end marker is not written yet but counts towards the length. The order from here matters:
  // the length goes in at offset 16, then the CRC of the first 24 bytes, which covers it, and last
  // the file's CRC, which covers both.
  const uint64_t Length = F.size() + kStateEndSize;
  for (size_t I = 0; I < 8; ++I) F[16 + I] = static_cast<char>((Length >> (8 * I)) & 0xFF);
  Set32(F, 24, StateCrc32(0, F.data(), 24));
  F.append(reinterpret_cast<const char*>(kEndTag), sizeof kEndTag);
  Put32(F, StateCrc32(0, F.data(), F.size()));
  *Out = std::move(F);
  return true;
}

// For callers with one ledger for the whole file: each section is named as an owner, as
// DecodeState does when it reads a version-1 file.
StateContent WithOwners(const std::vector<StateSection>& Sections, const std::vector<LedgerEntry>& Ledger) {
  StateContent C;
  C.Sections = Sections;
  C.Ledger = Ledger;
  for (const StateSection& S : Sections) C.LedgerOwners.push_back(S.Key);
  return C;
}

}  // namespace

bool EncodeState(const StateContent& Content, std::string* Out, std::string* Error) {
  return EncodeAny(Content, kStateFormatVersion, Out, Error);
}

bool EncodeState(const std::vector<StateSection>& Sections, const std::vector<LedgerEntry>& Ledger, std::string* Out,
                 std::string* Error) {
  return EncodeAny(WithOwners(Sections, Ledger), kStateFormatVersion, Out, Error);
}

// Version 1 has no place for the owners, so they are not written; DecodeState restores them from
// the keys of the records.
bool EncodeStateVersion1(const std::vector<StateSection>& Sections, const std::vector<LedgerEntry>& Ledger,
                         std::string* Out, std::string* Error) {
  return EncodeAny(WithOwners(Sections, Ledger), 1, Out, Error);
}

// Tells whether encoding Content would give exactly File, without building the bytes. Image must
// be the decoded form of File, for its offsets are used to find the old bodies. Kept runs parallel
// to Content.Sections; true means the caller vouches for that record's body, which is then not
// compared. Content that cannot be encoded gives false, and its error is dropped.
bool EncodesAs(const StateContent& Content, const std::vector<bool>& Kept, std::string_view File,
               const StateImage& Image) {
  if (Image.Version != kStateFormatVersion || File.size() != Image.FileSize || Kept.size() != Content.Sections.size())
    return false;
  FileLayout L;
  std::string Error;
  if (!LayOut(Content, kStateFormatVersion, &L, &Error) || L.Pieces.size() != Image.Layout.size()) return false;
  // Sections of the same kinds, keys and bodies, in the same order, make the same framing and
  // checksums: the same bytes.
  for (size_t I = 0; I < L.Pieces.size(); ++I) {
    const FileLayout::Piece& P = L.Pieces[I];
    const StateSectionInfo& Was = Image.Layout[I];
    if (P.Kind != Was.Kind || *P.Key != Was.Key) return false;
    if (I < Kept.size() && Kept[I]) continue;
    // The offset is checked before it is subtracted; otherwise the room left could wrap to a huge
    // number and the comparison read past the file.
    if (P.Body->size() != Was.Size || Was.Offset > File.size() || Was.Size > File.size() - Was.Offset ||
        std::memcmp(File.data() + Was.Offset, P.Body->data(), P.Body->size()) != 0)
      return false;
  }
  return true;
}

namespace {

// Checks the header and the length it records; *Version, *Count and *Length are what it says.
bool DecodeHeader(const uint8_t* P, uint64_t Size, uint32_t* Version, uint32_t* Count, uint64_t* Length,
                  std::string* Reason) {
  // Must come first: comparing zero bytes with the magic would succeed. A three-byte file that
  // starts like the magic passes the next test and is reported as truncated by the one after it.
  if (Size == 0) {
    *Reason = "truncated (empty file)";
    return false;
  }
  // A short file that starts like the magic is a cut-off state file, not some other file.
  if (std::memcmp(P, kStateMagic, std::min<uint64_t>(Size, sizeof kStateMagic)) != 0) {
    *Reason = "not a logreport state file (bad magic)";
    return false;
  }
  if (Size < kStateHeaderSize) {
    *Reason = "truncated (" + std::to_string(Size) + " bytes, less than the " + std::to_string(kStateHeaderSize) +
              "-byte header)";
    return false;
  }
  // Checked before any field is used, so a damaged version number is reported as damage and not as
  // an unsupported version. It relies on each version keeping the same header layout.
  if (Get32(P + 24) != StateCrc32(0, P, 24)) {
    *Reason = "damaged (header checksum mismatch)";
    return false;
  }
  *Version = Get32(P + 8);
  if (*Version < kStateOldestVersion || *Version > kStateFormatVersion) {
    *Reason = "unsupported format version " + std::to_string(*Version) + " (this build reads versions " +
              std::to_string(kStateOldestVersion) + " to " + std::to_string(kStateFormatVersion) +
              (*Version > kStateFormatVersion ? "; a newer logreport wrote it)" : ")");
    return false;
  }
  *Count = Get32(P + 12);
  *Length = Get64(P + 16);
  if (Size < *Length) {
    *Reason = "truncated (" + std::to_string(Size) + " of " + std::to_string(*Length) + " bytes)";
    return false;
  }
  if (Size > *Length) {
    *Reason = "damaged (" + std::to_string(Size) + " bytes where the header says " + std::to_string(*Length) + ")";
    return false;
  }
  // DecodeState subtracts the end marker's size from this length; the check keeps that from
  // wrapping and the end from falling inside the header.
  if (*Length < kStateHeaderSize + kStateEndSize) {
    *Reason = "damaged (header gives an impossible file length)";
    return false;
  }
  return true;
}

// The body of the version-1 ledger; in version 2 and later the sections it speaks for come first.
bool DecodeLegacySection(const uint8_t* Body, uint64_t BodyLength, uint32_t Version, StateImage* Image,
                         std::string* Reason) {
  // For version 1 the whole body is entries. For later versions both values are moved past the
  // owners, so DecodeLedger sees the same form either way.
  const uint8_t* Entries = Body;
  uint64_t EntriesLength = BodyLength;
  if (Version >= 2) {
    uint64_t Left = BodyLength;
    const uint8_t* Q = Body;
    if (Left < 4) {
      *Reason = "damaged (ledger owners cut short)";
      return false;
    }
    const uint32_t Owners = Get32(Q);
    Q += 4;
    Left -= 4;
    // Nothing is reserved for the count: a number far too large simply fails as soon as the bytes
    // run out.
    for (uint32_t I = 0; I < Owners; ++I) {
      // The length is read only when four bytes are left; the 0 is a filler, since the next test
      // refuses that case by itself.
      const uint32_t OwnerLength = Left >= 4 ? Get32(Q) : 0;
      if (Left < 4 || OwnerLength > Left - 4) {
        *Reason = "damaged (ledger owners cut short)";
        return false;
      }
      Image->LedgerOwners.emplace_back(reinterpret_cast<const char*>(Q + 4), OwnerLength);
      Q += 4 + OwnerLength;
      Left -= 4 + uint64_t{OwnerLength};
    }
    Entries = Q;
    EntriesLength = Left;
  }
  return DecodeLedger(Entries, EntriesLength, &Image->Ledger, Reason);
}

// What the section loop has seen so far, for the checks across sections.
struct SectionSeen {
  std::set<std::string> Keys;
  // Pairs of section and origin, for full and shared ledgers alike, so a section cannot have one
  // of each for the same origin.
  std::set<std::pair<std::string, std::string>> LedgerKeys;
  bool HaveLedger = false;
};

// Decodes section N (1-based) at *At of the file at P, moving *At past it.  A record's bytes are
// copied into its StateSection only with CopyRecords.
bool DecodeSection(const uint8_t* P, uint64_t EndAt, uint32_t N, uint64_t* At, SectionSeen* Seen, StateImage* Image,
                   bool CopyRecords, std::string* Reason) {
  const std::string Which = "section " + std::to_string(N);
  if (EndAt - *At < kStateSectionHeaderSize) {
    *Reason = "damaged (" + Which + " runs past the end marker)";
    return false;
  }
  const uint8_t* H = P + *At;
  const uint32_t Kind = Get32(H);
  const uint32_t KeyLength = Get32(H + 4);
  const uint64_t BodyLength = Get64(H + 8);
  // The two lengths are never added, as a damaged body length could wrap the sum. With room for
  // 100 bytes, a key of 10 and a body of 2^64 - 5, the sum would wrap to 5 and seem to fit, while
  // comparing the body with 100 - 10 = 90 refuses it.
  const uint64_t Room = EndAt - *At - kStateSectionHeaderSize;
  if (KeyLength > Room || BodyLength > Room - KeyLength) {
    *Reason = "damaged (" + Which + " runs past the end marker)";
    return false;
  }
  const uint8_t* Key = H + kStateSectionHeaderSize;
  const uint8_t* Body = Key + KeyLength;
  // Comes before the kind is looked at, so the messages further down concern sections whose bytes
  // are as they were written.
  uint32_t Crc = StateCrc32(0, H, 16);
  Crc = StateCrc32(Crc, Key, KeyLength);
  Crc = StateCrc32(Crc, Body, static_cast<size_t>(BodyLength));
  if (Crc != Get32(H + 16)) {
    *Reason = "damaged (" + Which + " checksum mismatch)";
    return false;
  }
  StateSectionInfo Info;
  Info.Key.assign(reinterpret_cast<const char*>(Key), KeyLength);
  Info.Size = BodyLength;
  // Counted from the start of the file, so EncodesAs can find the body again even when the
  // record's bytes were not copied.
  Info.Offset = static_cast<uint64_t>(Body - P);
  if (Kind == static_cast<uint32_t>(StateSectionKind::PluginRecord)) {
    if (!Seen->Keys.insert(Info.Key).second) {
      *Reason = "damaged (" + Which + " repeats the key " + Printable(Info.Key) + ")";
      return false;
    }
    Info.Kind = StateSectionKind::PluginRecord;
    // Without CopyRecords the record still appears with its key but has empty Bytes; its size and
    // place are then found in Layout.
    Image->Sections.push_back({Info.Key, CopyRecords ? std::string(reinterpret_cast<const char*>(Body), BodyLength)
                                                     : std::string()});
  } else if (Kind == static_cast<uint32_t>(StateSectionKind::Ledger)) {
    if (Seen->HaveLedger) {
      *Reason = "damaged (" + Which + " is a second ledger)";
      return false;
    }
    Seen->HaveLedger = true;
    Info.Kind = StateSectionKind::Ledger;
    if (!DecodeLegacySection(Body, BodyLength, Image->Version, Image, Reason)) return false;
  } else if (Kind == static_cast<uint32_t>(StateSectionKind::SectionLedger) && Image->Version >= 2) {
    // The version is part of the condition: this kind in a version-1 file ends in the unknown-kind
    // branch, as a shared ledger does before version 4.
    Info.Kind = StateSectionKind::SectionLedger;
    SectionLedger L;
    L.Section = Info.Key;
    std::string Why;
    if (!DecodeSectionLedger(Body, BodyLength, Image->Version, &L, &Why)) {
      *Reason = Why.substr(0, Why.size() - 1) + " of " + Printable(Info.Key) + " in " + Which + ")";
      return false;
    }
    if (!Seen->LedgerKeys.insert({L.Section, L.Origin}).second) {
      *Reason = "damaged (" + Which + " repeats the ledger of " + Printable(L.Section) + ")";
      return false;
    }
    Image->Ledgers.push_back(std::move(L));
  } else if (Kind == static_cast<uint32_t>(StateSectionKind::SharedLedger) && Image->Version >= 4) {
    Info.Kind = StateSectionKind::SharedLedger;
    // The origin, then the section whose ledger (written before this section) it is.
    const uint8_t* Q = Body;
    uint64_t Left = BodyLength;
    // Reads one text with its length and moves past it. If the text does not fit, Q and Left stay
    // as they were and the result is false.
    auto Text = [&Q, &Left](std::string* T) {
      const uint32_t Length = Left >= 4 ? Get32(Q) : 0;
      if (Left < 4 || Length > Left - 4) return false;
      T->assign(reinterpret_cast<const char*>(Q + 4), Length);
      Q += 4 + uint64_t{Length};
      Left -= 4 + uint64_t{Length};
      return true;
    };
    std::string Origin, Owner;
    if (!Text(&Origin) || !Text(&Owner) || Left != 0) {
      *Reason = "damaged (" + Which + " is not a shared ledger)";
      return false;
    }
    SectionLedger* Target = nullptr;
    // Ledgers holds full ledgers only, so a shared section cannot name another shared one and no
    // chains arise. At most one matches, since LedgerKeys keeps each pair of section and origin
    // unique.
    for (SectionLedger& L : Image->Ledgers) {
      if (L.Section == Owner && L.Origin == Origin) Target = &L;
    }
    if (Target == nullptr) {
      *Reason = "damaged (" + Which + " shares the ledger of " + Printable(Owner) + ", which is not before it)";
      return false;
    }
    // This also refuses a section that names itself as owner, because its pair went in with the
    // full ledger.
    if (!Seen->LedgerKeys.insert({Info.Key, Origin}).second) {
      *Reason = "damaged (" + Which + " repeats the ledger of " + Printable(Info.Key) + ")";
      return false;
    }
    Target->Shared.push_back(Info.Key);
  } else {
    *Reason = "damaged (" + Which + " has unknown kind " + std::to_string(Kind) + ")";
    return false;
  }
  // One entry per section, in file order, whatever its kind. DescribeState counts on this to match
  // the full ledgers in Layout with those in Ledgers.
  Image->Layout.push_back(std::move(Info));
  *At += kStateSectionHeaderSize + KeyLength + BodyLength;
  return true;
}

}  // namespace

bool DecodeState(const std::string& Bytes, StateImage* Out, std::string* Reason) {
  return DecodeState(Bytes.data(), Bytes.size(), Out, Reason, true);
}

// Checks run from the header through each section to the end marker, so damage is reported as
// closely as possible before the checksum of the whole file is tried. *Out is assigned only after
// the last check; on failure it is unchanged and *Reason is set.
bool DecodeState(const char* Data, size_t Size, StateImage* Out, std::string* Reason, bool CopyRecords) {
  const uint8_t* P = reinterpret_cast<const uint8_t*>(Data);
  uint32_t Version = 0, Count = 0;
  uint64_t Length = 0;
  if (!DecodeHeader(P, Size, &Version, &Count, &Length, Reason)) return false;
  StateImage Image;
  Image.Version = Version;
  Image.FileSize = Length;
  const uint64_t EndAt = Length - kStateEndSize;
  uint64_t At = kStateHeaderSize;
  SectionSeen Seen;
  for (uint32_t N = 1; N <= Count; ++N) {
    if (!DecodeSection(P, EndAt, N, &At, &Seen, &Image, CopyRecords, Reason)) return false;
  }
  // A count smaller than the number of sections present would otherwise leave the rest unread
  // without notice.
  if (At != EndAt) {
    *Reason = "damaged (unaccounted bytes before the end marker)";
    return false;
  }
  if (std::memcmp(P + EndAt, kEndTag, sizeof kEndTag) != 0) {
    *Reason = "damaged (end marker missing)";
    return false;
  }
  // The 4 is the tag's size: the CRC covers the tag and sits right after it.
  if (Get32(P + EndAt + 4) != StateCrc32(0, P, static_cast<size_t>(EndAt + 4))) {
    *Reason = "damaged (file checksum mismatch)";
    return false;
  }
  // A version-1 ledger spoke for every section of its file.
  if (Version == 1 && !Image.Ledger.empty()) {
    // Done after the loop because a record may come after the ledger in the file and still counts
    // as an owner.
    for (const StateSection& S : Image.Sections) Image.LedgerOwners.push_back(S.Key);
  }
  *Out = std::move(Image);
  return true;
}

// The check that FrameRecords leaves out, for one record. Header and key are read from the file's
// memory through Header, so the buffer must still be there. A view without a header counts as not
// intact.
bool StateRecordView::Intact() const {
  if (Header == nullptr) return false;
  const uint8_t* H = reinterpret_cast<const uint8_t*>(Header);
  uint32_t Crc = StateCrc32(0, H, 16);
  Crc = StateCrc32(Crc, H + kStateSectionHeaderSize, Key.size());
  Crc = StateCrc32(Crc, Body.data(), Body.size());
  return Crc == Get32(H + 16);
}

// Finds the plug-in records by their framing alone: it checks the magic, the recorded length and
// that the sections fit, but neither the version nor a checksum. Callers use Intact on the records
// they need. The bodies are views into Data, which must outlive them; only the keys are copied.
bool FrameRecords(const char* Data, size_t Size, std::vector<StateRecordView>* Out) {
  const uint8_t* P = reinterpret_cast<const uint8_t*>(Data);
  Out->clear();
  if (Size < kStateHeaderSize + kStateEndSize || std::memcmp(P, kStateMagic, sizeof kStateMagic) != 0) return false;
  const uint32_t Count = Get32(P + 12);
  if (Get64(P + 16) != Size) return false;
  const uint64_t EndAt = Size - kStateEndSize;
  uint64_t At = kStateHeaderSize;
  for (uint32_t N = 0; N < Count; ++N) {
    if (EndAt - At < kStateSectionHeaderSize) break;
    const uint8_t* H = P + At;
    const uint32_t KeyLength = Get32(H + 4);
    const uint64_t BodyLength = Get64(H + 8);
    const uint64_t Room = EndAt - At - kStateSectionHeaderSize;
    // Leaving the loop here stops At short of EndAt, so the records found so far are thrown away
    // below.
    if (KeyLength > Room || BodyLength > Room - KeyLength) break;
    if (Get32(H) == static_cast<uint32_t>(StateSectionKind::PluginRecord)) {
      const char* Key = reinterpret_cast<const char*>(H + kStateSectionHeaderSize);
      Out->push_back({std::string(Key, KeyLength), std::string_view(Key + KeyLength, static_cast<size_t>(BodyLength)),
                      reinterpret_cast<const char*>(H)});
    }
    At += kStateSectionHeaderSize + KeyLength + BodyLength;
  }
  if (At != EndAt) {
    Out->clear();
    return false;
  }
  return true;
}

// Gives each sharing section its own full copy, added at the end: a ledger of A shared by B and C,
// followed by one of D, becomes A, D, B, C. N is fixed beforehand because the copies share nothing
// and need no visit.
void SplitSharedLedgers(std::vector<SectionLedger>* Ledgers) {
  const size_t N = Ledgers->size();
  for (size_t I = 0; I < N; ++I) {
    std::vector<std::string> Shared;
    // The names are moved out first, so the copies start with an empty list and the inner loop
    // does not read from a vector that push_back may reallocate.
    Shared.swap((*Ledgers)[I].Shared);
    for (const std::string& Name : Shared) {
      Ledgers->push_back((*Ledgers)[I]);
      Ledgers->back().Section = Name;
    }
  }
}

std::string DescribeState(const StateImage& Image) {
  std::string R = "logreport state file, format version " + std::to_string(Image.Version) + ", " +
                  std::to_string(Image.FileSize) + " bytes, " + Plural(Image.Layout.size(), "section") + "\n";
  size_t NextLedger = 0;
  for (size_t I = 0; I < Image.Layout.size(); ++I) {
    const StateSectionInfo& S = Image.Layout[I];
    R += "  section " + std::to_string(I + 1) + ": " + KindName(S.Kind);
    if (S.Kind == StateSectionKind::Ledger) {
      R += ", " + Plural(Image.Ledger.size(), "input") + ", ";
    } else if (S.Kind == StateSectionKind::SectionLedger && NextLedger < Image.Ledgers.size()) {
      // The full ledgers stand in Image.Ledgers in the order of their sections, so a running index
      // pairs the two; shared sections must not advance it.
      const SectionLedger& L = Image.Ledgers[NextLedger++];
      R += " " + Printable(S.Key);
      if (!L.Origin.empty()) R += " from " + Printable(L.Origin);
      R += ", " + Plural(L.Sources.size(), "source") + ", ";
    } else if (S.Kind == StateSectionKind::SharedLedger) {
      R += " " + Printable(S.Key);
      for (const SectionLedger& L : Image.Ledgers) {
        if (std::find(L.Shared.begin(), L.Shared.end(), S.Key) == L.Shared.end()) continue;
        if (!L.Origin.empty()) R += " from " + Printable(L.Origin);
        R += ", the same as " + Printable(L.Section) + "'s, ";
        break;
      }
    } else {
      R += " " + Printable(S.Key) + ", ";
    }
    R += std::to_string(S.Size) + " bytes\n";
  }
  // Each section: whether it has a record, what its ledgers remember, and what that costs.
  std::vector<std::string> Names;
  // Sections with a record come first, then those known only from a ledger, each name once.
  for (const StateSection& S : Image.Sections) Names.push_back(S.Key);
  for (const SectionLedger& L : Image.Ledgers) {
    for (size_t I = 0; I <= L.Shared.size(); ++I) {
      const std::string& Name = I == 0 ? L.Section : L.Shared[I - 1];
      if (std::find(Names.begin(), Names.end(), Name) == Names.end()) Names.push_back(Name);
    }
  }
  // Adds up all ledgers that speak for the name, whatever their origin. A shared ledger counts in
  // full for each of its sections, so these totals may add up to more than the file holds.
  for (const std::string& Name : Names) {
    uint64_t Remembered = 0, Counted = 0, StateBytes = 0, Chunks = 0, Files = 0, Sources = 0;
    uint32_t First = 0, Last = 0;
    size_t K = 0;
    for (size_t I = 0; I < Image.Layout.size(); ++I) {
      if (Image.Layout[I].Kind != StateSectionKind::SectionLedger) continue;
      // K must advance before the SpeaksFor test; otherwise a skipped ledger would shift the
      // pairing for all later ones.
      const SectionLedger& L = Image.Ledgers[K++];
      if (!L.SpeaksFor(Name)) continue;
      Remembered += L.RememberedBytes();
      Counted += L.CountedBytes;
      StateBytes += Image.Layout[I].Size;
      Chunks += L.Chunks.size();
      Files += L.Files.size();
      Sources += L.Sources.size();
      for (const Source& S : L.Sources) {
        // 0 stands for no day seen yet, so the first day found replaces it instead of losing to it
        // as the smaller number.
        if (First == 0 || S.Day < First) First = S.Day;
        Last = std::max(Last, S.Day);
      }
      for (const auto& C : L.Chunks) {
        if (First == 0 || C.second.Day < First) First = C.second.Day;
        Last = std::max(Last, C.second.Day);
      }
    }
    R += "section " + Printable(Name) + ": ";
    R += std::find_if(Image.Sections.begin(), Image.Sections.end(),
                      [&Name](const StateSection& S) { return S.Key == Name; }) != Image.Sections.end()
             ? "record kept"
             : "no record";
    R += ", " + std::to_string(Counted) + " bytes counted in all, " + std::to_string(Remembered) +
         " bytes remembered in " + Plural(Sources, "source") + ", " + Plural(Chunks, "chunk") +
         " of a version-2 state and " + Plural(Files, "file mark");
    if (Remembered > 0) {
      // Ledger bytes per 10^9 remembered bytes: 5000 bytes for 2 * 10^9 give 2500. The test above
      // keeps the divisor from being zero.
      const double PerGB = static_cast<double>(StateBytes) * 1e9 / static_cast<double>(Remembered);
      char Buffer[64];
      std::snprintf(Buffer, sizeof Buffer, "%.0f", PerGB);
      R += ", " + std::string(Buffer) + " bytes of ledger per GB";
      // Days since 1970 become seconds, and the first ten characters of the result are the date:
      // day 19723 gives 2024-01-01. The widening comes before the multiplication, which would wrap
      // in 32 bits from day 49711 on.
      R += ", counted or seen " + FormatTime(int64_t{First} * 86400).substr(0, 10) + " to " +
           FormatTime(int64_t{Last} * 86400).substr(0, 10);
    }
    if (std::find(Image.LedgerOwners.begin(), Image.LedgerOwners.end(), Name) != Image.LedgerOwners.end()) {
      R += "; also the version-1 ledger";
    }
    R += "\n";
  }
  // Printed for each version, since later files can still carry this ledger; with none it says 0
  // inputs.
  R += "version-1 ledger: " + Plural(Image.Ledger.size(), "input") + " counted\n";
  for (const LedgerEntry& E : Image.Ledger) {
    // The full hash is printed for the whole input, but only 16 hex digits, or 8 bytes, for the
    // head.
    R += "  " + std::to_string(E.Bytes) + " bytes, sha256 " + Sha256::ToHex(E.Sha256) + ", head " +
         std::to_string(E.HeadLength) + " bytes sha256 " + Sha256::ToHex(E.HeadSha256).substr(0, 16) +
         "..., last seen " + FormatTime(E.LastSeen) + " as " + Printable(E.LastName) + "\n";
  }
  return R;
}

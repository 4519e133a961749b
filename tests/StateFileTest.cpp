// Tests of the state file layer: format checks, atomic saving, locking, and the ledger matcher.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "InPlaceEdit.h"
#include "Ledger.h"
#include "Sha256.h"
#include "StateFile.h"
#include "StateFormat.h"

namespace {

// A missing or unreadable file gives the same empty string as an empty file, so a caller that must
// tell them apart has to assert on the result first.
std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// Rewrites the file in place, so its inode and mode stay as they were. Errors go unreported. The
// stream closes on return, so the bytes are out before a test opens the file again.
void WriteAll(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// The set makes the result independent of readdir's order. Names with a leading dot are included,
// since the state file's temporaries have one. A directory that cannot be opened gives an empty
// set.
std::set<std::string> ListDir(const std::string& Dir) {
  std::set<std::string> Names;
  if (DIR* D = opendir(Dir.c_str())) {
    while (const dirent* E = readdir(D)) {
      const std::string N = E->d_name;
      if (N != "." && N != "..") Names.insert(N);
    }
    closedir(D);
  }
  return Names;
}

// compare() clamps the length to S, so an S shorter than Prefix compares unequal instead of
// throwing.
bool StartsWith(const std::string& S, const std::string& Prefix) { return S.compare(0, Prefix.size(), Prefix) == 0; }

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

// Lines of a made-up access log, different for each Seed, so contents can be told apart.
std::string LogText(size_t Bytes, unsigned Seed) {
  // The generator is seeded afresh on each call, so the same Bytes and Seed give the same text
  // again and a test can call LogText(9000, 1) twice instead of keeping the string. A smaller
  // Bytes with the same Seed gives a prefix of the longer text.
  std::mt19937 Random(Seed);
  std::string S;
  while (S.size() < Bytes) {
    S += "10.0." + std::to_string(Random() % 256) + "." + std::to_string(Random() % 256) +
         " - - [12/Mar/2024:06:25:" + std::to_string(10 + Random() % 50) + " +0000] \"GET /page/" +
         std::to_string(Random() % 100000) + " HTTP/1.1\" " + std::to_string(200 + Random() % 304) + " " +
         std::to_string(Random() % 9000) + "\n";
  }
  // The loop stops at or past Bytes, so this only shortens. The last line may be cut in the
  // middle, and a text joined on behind it then carries on that line.
  S.resize(Bytes);
  return S;
}

// Builds the entry with the matcher itself, run against an empty ledger, so its lengths and hashes
// agree with one another just as those of a recorded input do.
LedgerEntry EntryFor(const std::string& Content, const std::string& Name, int64_t Seen) {
  std::vector<LedgerEntry> None;
  LedgerMatcher M(None);
  M.Feed(Content.data(), Content.size());
  M.Finish();
  return M.MakeEntry(Name, Seen);
}

std::vector<StateSection> SampleSections() {
  // The explicit length 19 keeps the zero byte inside the record: 6 for "status", 1 for the zero,
  // 3 for "url", 2 control bytes and 7 for " counts". Without it the string would end after 6
  // bytes. The Inspect test expects the same 19.
  return {{"PageErrors.Errors", std::string("status\0url\x01\xff counts", 19)},
          {"PageErrors.Empty", ""},
          {"Other.\xc3\xa9t\xc3\xa9", std::string(300, '\x5a')}};
}

std::vector<LedgerEntry> SampleLedger() {
  // One entry is longer than the head and one shorter, so HeadLength differs from Bytes in the
  // first and equals it in the second. The time of -5 checks that a negative LastSeen survives the
  // round trip.
  return {EntryFor(LogText(9000, 1), "access.log.1", 1710224700), EntryFor("short\n", "tiny.log", -5)};
}

void ExpectSameLedger(const std::vector<LedgerEntry>& A, const std::vector<LedgerEntry>& B) {
  // Stops here on unequal sizes, since the loop would index past the end of the shorter vector.
  // ASSERT returns from this helper alone, and the calling test goes on.
  ASSERT_EQ(A.size(), B.size());
  for (size_t I = 0; I < A.size(); ++I) {
    EXPECT_EQ(A[I].Bytes, B[I].Bytes);
    EXPECT_EQ(A[I].Sha256, B[I].Sha256);
    EXPECT_EQ(A[I].HeadLength, B[I].HeadLength);
    EXPECT_EQ(A[I].HeadSha256, B[I].HeadSha256);
    EXPECT_EQ(A[I].LastName, B[I].LastName);
    EXPECT_EQ(A[I].LastSeen, B[I].LastSeen);
  }
}

void ExpectSameSections(const std::vector<StateSection>& A, const std::vector<StateSection>& B) {
  ASSERT_EQ(A.size(), B.size());
  for (size_t I = 0; I < A.size(); ++I) {
    EXPECT_EQ(A[I].Key, B[I].Key);
    EXPECT_EQ(A[I].Bytes, B[I].Bytes);
  }
}

// A fresh directory per test, removed with what is left in it.
class StateDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string Template = testing::TempDir() + "statefile-XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX in Template, so Dir is set from it
    // afterwards. If it fails, the test body is skipped but TearDown still runs, with an empty Dir
    // in which it finds nothing to remove.
    ASSERT_NE(mkdtemp(Template.data()), nullptr) << std::strerror(errno);
    Dir = Template;
    Path = Dir + "/errors.state";
  }
  void TearDown() override {
    // One test leaves the directory at mode 0555, and files cannot be unlinked from it until the
    // owner can write to it again.
    chmod(Dir.c_str(), 0700);
    // unlink does not remove directories, so a test that makes a subdirectory has to remove it
    // itself, or the rmdir below fails.
    for (const std::string& N : ListDir(Dir)) unlink((Dir + "/" + N).c_str());
    rmdir(Dir.c_str());
  }

  // Saves the sample state at Path and returns the file's bytes.
  std::string SaveSample() {
    // Uses EXPECT and an early return because gtest's ASSERT macros need a function returning
    // void. F ends with the function, which releases the lock, so the caller can open Path again
    // straight away.
    std::string Error;
    auto F = StateFile::Open(Path, 0, &Error);
    EXPECT_NE(F, nullptr) << Error;
    if (!F) return "";
    EXPECT_TRUE(F->Save(SampleSections(), SampleLedger(), &Error)) << Error;
    return ReadAll(Path);
  }

  // Opens Path expecting a refusal, and returns the message.
  std::string Refusal() {
    std::string Error;
    // The 0 means not waiting for the lock. A test that still holds Path open would get the lock
    // message here instead of the one about the file.
    auto F = StateFile::Open(Path, 0, &Error);
    EXPECT_EQ(F, nullptr);
    return Error;
  }

  std::string Dir;
  std::string Path;
};

TEST(StateHashTest, KnownVectorsAndIndependentCopies) {
  EXPECT_EQ(Sha256::ToHex(Sha256::Of("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256::ToHex(Sha256::Of("", 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 0xCBF43926 is the published check value of CRC-32 for the digits 1 to 9, so this pins the
  // polynomial and bit order as well as the code.
  EXPECT_EQ(StateCrc32(0, "123456789", 9), 0xCBF43926u);
  // The first argument is the checksum so far, so a sum over "1234" carried on over "56789" must
  // equal the sum over the nine digits at once.
  EXPECT_EQ(StateCrc32(StateCrc32(0, "1234", 4), "56789", 5), 0xCBF43926u);

  Sha256 H;
  H.Update("ab", 2);
  // The copy takes over the running state and then goes its own way: "c" is added to Copy, which
  // comes to "abc", while H stays at "ab".
  Sha256 Copy(H);
  Copy.Update("c", 1);
  EXPECT_EQ(H.Digest(), Sha256::Of("ab", 2));
  EXPECT_EQ(H.Digest(), Sha256::Of("ab", 2)) << "taking a digest must not end the running hash";
  EXPECT_EQ(Copy.Digest(), Sha256::Of("abc", 3));
}

TEST(StateFormatTest, HeaderIsLaidOutAsDocumented) {
  std::string Bytes, Error;
  ASSERT_TRUE(EncodeState(SampleSections(), SampleLedger(), &Bytes, &Error)) << Error;
  // Read as unsigned bytes, since a plain char of 0x80 or more could be negative and spread its
  // sign bit through the shifts below.
  const auto* P = reinterpret_cast<const uint8_t*>(Bytes.data());
  const uint8_t Magic[8] = {0x89, 'L', 'R', 'S', 'T', 0x0D, 0x0A, 0x1A};
  EXPECT_EQ(std::memcmp(P, Magic, 8), 0);
  // The version is four bytes at offset 8, lowest first. Putting them together by shifts keeps the
  // check independent of the byte order of the machine running it.
  EXPECT_EQ(P[8] | static_cast<uint32_t>(P[9]) << 8 | static_cast<uint32_t>(P[10]) << 16 |
                static_cast<uint32_t>(P[11]) << 24,
            4u)
      << "version";
  EXPECT_EQ(P[12], 4) << "three plug-in records and the version-1 ledger";
  uint64_t Length = 0;
  // The file length is eight bytes at offset 16, lowest first, so the loop runs from the highest
  // byte down. Bytes 10 02 and six zeros would give 0x0210, which is 528.
  for (int I = 7; I >= 0; --I) Length = Length << 8 | P[16 + I];
  EXPECT_EQ(Length, Bytes.size());
  // The last eight bytes are the end marker followed by four bytes of checksum over the file.
  EXPECT_EQ(Bytes.substr(Bytes.size() - 8, 4), std::string("END\x1a"));
}

TEST(StateFormatTest, EncodeRefusesWhatItCouldNotReadBack) {
  LedgerEntry NoBytes = EntryFor("abc", "a", 0);
  // HeadLength goes to 0 as well, so that the lack of content is what is wrong with the entry and
  // not a head longer than it.
  NoBytes.Bytes = 0;
  NoBytes.HeadLength = 0;
  LedgerEntry LongHead = EntryFor("abc", "a", 0);
  // The content is 3 bytes long, so a head of 4 claims a byte that does not exist.
  LongHead.HeadLength = 4;
  struct Case {
    const char* Name;
    std::vector<StateSection> Sections;
    std::vector<LedgerEntry> Ledger;
    // Entries are counted from 1 in the message: LongHead stands second in its ledger and is
    // reported as entry 2.
    const char* Message;
  } Cases[] = {
      {"repeated key", {{"P.a", "1"}, {"P.b", "2"}, {"P.a", "3"}}, {}, "two plug-in records have the key \"P.a\""},
      {"empty entry", {}, {NoBytes}, "ledger entry 1 is invalid"},
      {"head longer than content", {}, {EntryFor("x", "x", 0), LongHead}, "ledger entry 2 is invalid"},
  };
  for (const Case& C : Cases) {
    // The output starts with a known value to show that a refused encode leaves the caller's
    // string alone.
    std::string Bytes = "untouched", Error;
    EXPECT_FALSE(EncodeState(C.Sections, C.Ledger, &Bytes, &Error)) << C.Name;
    EXPECT_TRUE(Contains(Error, C.Message)) << C.Name << ": " << Error;
    EXPECT_EQ(Bytes, "untouched") << C.Name;
  }
}

// Random damage on top of a valid file: decoding must refuse or succeed, never read out of bounds
// (which the sanitizer build would catch) and never accept a file whose checks fail.
TEST(StateFormatTest, RandomDamageNeverCrashesTheDecoder) {
  std::string Good, Error;
  ASSERT_TRUE(EncodeState(SampleSections(), SampleLedger(), &Good, &Error));
  // A fixed seed makes the same damage on every run, so a round that fails can be repeated.
  std::mt19937 Random(20240312);
  int Accepted = 0;
  for (int Round = 0; Round < 3000; ++Round) {
    std::string B = Good;
    const int Edits = 1 + static_cast<int>(Random() % 4);
    for (int E = 0; E < Edits; ++E) {
      switch (Random() % 3) {
        // The new byte may equal the old one, and the cut in the next case may be at the full
        // length. Such an edit leaves B the same as Good, which is why some rounds may be
        // accepted.
        case 0: B[Random() % B.size()] = static_cast<char>(Random()); break;
        case 1: B.resize(Random() % (B.size() + 1)); break;
        default: B.insert(Random() % (B.size() + 1), 1 + Random() % 16, static_cast<char>(Random())); break;
      }
      // After a cut to nothing another edit could take a remainder by a size of zero, so the round
      // ends here.
      if (B.empty()) break;
    }
    StateImage Image;
    std::string Reason;
    if (DecodeState(B, &Image, &Reason)) {
      ++Accepted;
      EXPECT_EQ(B, Good) << "a changed file passed every check";
    } else {
      EXPECT_FALSE(Reason.empty());
    }
  }
  // A single edit that writes the same byte back has a chance of 1/4 * 1/3 * 1/256, about once in
  // 3000 rounds. A count above 30 would mean that the rounds are no longer damaging the file.
  EXPECT_LE(Accepted, 30) << "almost every edit changes the file";
}

TEST_F(StateDirTest, MissingFileIsAnEmptyStateAndIsNotCreated) {
  std::string Error;
  auto F = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(F, nullptr) << Error;
  EXPECT_FALSE(F->Exists());
  EXPECT_TRUE(F->GetSections().empty());
  EXPECT_TRUE(F->GetLedger().empty());
  // Opening makes the lock file, because the lock is taken even when there is no state yet. The
  // state file itself waits for a save.
  EXPECT_EQ(ListDir(Dir), std::set<std::string>{"errors.state.lock"});
}

TEST_F(StateDirTest, SavedStateReadsBackWholeAndReplacesTheOldOne) {
  const std::string First = SaveSample();
  ASSERT_FALSE(First.empty());
  std::string Error;
  {
    // F lives in its own block, so the lock is released before the file is opened again below. A
    // second open while it lived would be refused.
    auto F = StateFile::Open(Path, 0, &Error);
    ASSERT_NE(F, nullptr) << Error;
    EXPECT_TRUE(F->Exists());
    ExpectSameSections(F->GetSections(), SampleSections());
    ExpectSameLedger(F->GetLedger(), SampleLedger());
    // An empty record is still a record: FindSection returns a pointer for it, and null only for a
    // key the file does not have.
    ASSERT_NE(F->FindSection("PageErrors.Empty"), nullptr);
    EXPECT_EQ(F->FindSection("PageErrors.Missing"), nullptr);

    std::vector<StateSection> Next = {{"PageErrors.Errors", "grown"}};
    // A copy, so the ledger can grow without touching the one F holds until Save is given it.
    std::vector<LedgerEntry> Ledger = F->GetLedger();
    Ledger.push_back(EntryFor(LogText(5000, 2), "access.log", 1710311100));
    ASSERT_TRUE(F->Save(Next, Ledger, &Error)) << Error;
    // After a successful save F shows the content that was saved, not the content read at Open.
    ExpectSameSections(F->GetSections(), Next);
    ASSERT_TRUE(F->Save(Next, Ledger, &Error)) << "a second save in one run: " << Error;
  }
  auto F = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(F, nullptr) << Error;
  ASSERT_EQ(F->GetSections().size(), 1u);
  EXPECT_EQ(F->GetSections()[0].Bytes, "grown");
  // Two entries from the sample and the one added in the block above.
  ASSERT_EQ(F->GetLedger().size(), 3u);
  EXPECT_EQ(F->GetLedger()[2].LastName, "access.log");
  EXPECT_EQ(ListDir(Dir), (std::set<std::string>{"errors.state", "errors.state.lock"}));
}

TEST_F(StateDirTest, TruncationAtEveryOffsetIsRefusedAndLeavesTheFile) {
  const std::string Good = SaveSample();
  ASSERT_GT(Good.size(), 300u);
  // From the longest cut down, each cut of the file in place (InPlaceEdit.h).
  for (size_t Size = Good.size(); Size-- > 0;) {
    const std::string Cut = Good.substr(0, Size);
    inplace::CutTo(Path, Size);
    const std::string Error = Refusal();
    // Holds down to a cut inside the magic and to an empty file: a beginning of the magic counts
    // as truncated, while other short contents are refused for a bad magic.
    EXPECT_TRUE(StartsWith(Error, Path + ": truncated")) << "at " << Size << ": " << Error;
    std::string Report, InspectError;
    EXPECT_FALSE(StateFile::Inspect(Path, &Report, &InspectError)) << "at " << Size;
    // Inspect must refuse with the same words as Open, so that both describe one file in one way.
    EXPECT_EQ(InspectError, Error) << "at " << Size;
    ASSERT_EQ(ReadAll(Path), Cut) << "at " << Size;
  }
}

TEST_F(StateDirTest, EveryBitFlipIsRefusedAndLeavesTheFile) {
  const std::string Good = SaveSample();
  // Flips inside a record's bytes must be caught by that section's own checksum.
  const size_t Record = Good.find(std::string(300, '\x5a'));
  ASSERT_NE(Record, std::string::npos);
  // Each flip made in place and put back after (InPlaceEdit.h).
  for (size_t At = 0; At < Good.size(); ++At) {
    for (int Bit = 0; Bit < 8; ++Bit) {
      std::string Bad = Good;
      // Made from Good each time, so writing this byte also undoes the flip of the previous Bit
      // and the file has just one bit wrong.
      Bad[At] = static_cast<char>(Bad[At] ^ (1 << Bit));
      inplace::PutByte(Path, At, Bad[At]);
      const std::string Error = Refusal();
      ASSERT_TRUE(StartsWith(Error, Path + ": ")) << Error;
      const std::string Reason = Error.substr(Path.size() + 2);
      // The magic is judged before the checksums, so damage in the first 8 bytes makes the file
      // look like something else and not like a damaged state file.
      if (At < 8) {
        EXPECT_EQ(Reason, "not a logreport state file (bad magic)") << "byte " << At;
      } else if (At >= Record && At < Record + 300) {
        // Names section 3 because the records are numbered from 1 and this one is third. The
        // section's own checksum has to speak before the one over the whole file.
        EXPECT_EQ(Reason, "damaged (section 3 checksum mismatch)") << "byte " << At;
      } else {
        // Outside those two ranges the message depends on the field hit, such as a length or a
        // checksum, so the kind of refusal is checked and not its exact words.
        EXPECT_TRUE(StartsWith(Reason, "damaged (") || StartsWith(Reason, "truncated (") ||
                    StartsWith(Reason, "unsupported format version"))
            << "byte " << At << ": " << Reason;
      }
      ASSERT_EQ(ReadAll(Path), Bad) << "byte " << At;
    }
    // Put back once the eight flips are done, before the loop moves to the next byte.
    inplace::PutByte(Path, At, Good[At]);
  }
}

TEST_F(StateDirTest, OtherFilesAreRefusedAsNotStateFiles) {
  const std::string Cases[] = {
      "10.0.0.1 - - [12/Mar/2024:06:25:10 +0000] \"GET / HTTP/1.1\" 404 0\n",
      std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8),
      std::string(64, '\0'),
      "\x89LRX",
      "x",
  };
  for (const std::string& Bytes : Cases) {
    WriteAll(Path, Bytes);
    // The cases include contents shorter than a header and one that shares its first three bytes
    // with the magic. They must be called foreign files, not truncated ones.
    EXPECT_EQ(Refusal(), Path + ": not a logreport state file (bad magic)") << Bytes;
    EXPECT_EQ(ReadAll(Path), Bytes);
  }
}

// Rewrites the version field and the header checksum, as a newer writer would have made them.
std::string WithVersion(std::string Bytes, uint32_t Version) {
  // Stores the version lowest byte first at offset 8: version 5 becomes 05 00 00 00, and
  // 0x01000001 becomes 01 00 00 01.
  for (std::size_t I = 0; I < 4; ++I) Bytes[8 + I] = static_cast<char>(Version >> (8 * I));
  // Covers the first 24 bytes, the version among them, so it has to be computed after the loop
  // above. With the old checksum the file would be refused as damaged, and the version would not
  // be reported.
  const uint32_t Crc = StateCrc32(0, Bytes.data(), 24);
  for (std::size_t I = 0; I < 4; ++I) Bytes[24 + I] = static_cast<char>(Crc >> (8 * I));
  return Bytes;
}

TEST_F(StateDirTest, OtherVersionsAreRefusedByNumberBeforeTheirLayoutIsRead) {
  const std::string Good = SaveSample();
  // A newer version may lay out everything after the header differently, and be any length.
  const std::string Newer = WithVersion(Good.substr(0, kStateHeaderSize) + std::string(5000, '\x07'), 5);
  struct Case {
    std::string Bytes;
    std::string Reason;
  } Cases[] = {
      {WithVersion(Good, 5),
       "unsupported format version 5 (this build reads versions 1 to 4; a newer logreport wrote it)"},
      {Newer, "unsupported format version 5 (this build reads versions 1 to 4; a newer logreport wrote it)"},
      {WithVersion(Good, 0), "unsupported format version 0 (this build reads versions 1 to 4)"},
      {WithVersion(Good, 0x01000001),
       "unsupported format version 16777217 (this build reads versions 1 to 4; a newer logreport wrote it)"},
  };
  for (const Case& C : Cases) {
    WriteAll(Path, C.Bytes);
    // Version 0 gets the message without the words about a newer logreport, since it lies below
    // the range that is read. 16777217 is 0x01000001, which shows that the four bytes are taken
    // together.
    EXPECT_EQ(Refusal(), Path + ": " + C.Reason);
    EXPECT_EQ(ReadAll(Path), C.Bytes);
  }
  std::string Bad = WithVersion(Good, 3);
  // The version now reads 259, that is 3 with a bit set in its second byte. The message must still
  // be the checksum's, so a damaged version is not reported as a real one.
  Bad[9] ^= 1;  // the version itself damaged: the header checksum says so
  WriteAll(Path, Bad);
  EXPECT_EQ(Refusal(), Path + ": damaged (header checksum mismatch)");
}

TEST_F(StateDirTest, DataAfterTheEndIsRefused) {
  const std::string Good = SaveSample();
  // The header's length decides where the file ends, so a single newline behind it is enough for a
  // refusal.
  WriteAll(Path, Good + "\n");
  EXPECT_EQ(Refusal(), Path + ": damaged (" + std::to_string(Good.size() + 1) + " bytes where the header says " +
                           std::to_string(Good.size()) + ")");
}

TEST_F(StateDirTest, InspectDescribesWithoutLockingOrChanging) {
  const std::string Good = SaveSample();
  std::string Error;
  auto Holder = StateFile::Open(Path, 0, &Error);  // a run in progress does not stop Inspect
  ASSERT_NE(Holder, nullptr) << Error;
  std::string Report;
  ASSERT_TRUE(StateFile::Inspect(Path, &Report, &Error)) << Error;
  EXPECT_TRUE(StartsWith(Report, Path + ": logreport state file, format version 4, " + std::to_string(Good.size()) +
                                     " bytes, 4 sections\n"))
      << Report;
  // The record's length is given without its bytes, and sections are numbered from 1, with the
  // ledger last as section 4.
  EXPECT_TRUE(Contains(Report, "section 1: plug-in record \"PageErrors.Errors\", 19 bytes\n")) << Report;
  EXPECT_TRUE(Contains(Report, "section 4: version-1 ledger, 2 inputs, ")) << Report;
  EXPECT_TRUE(Contains(Report, "9000 bytes, sha256 " + Sha256::ToHex(Sha256::Of(LogText(9000, 1).data(), 9000))))
      << Report;
  // 1710224700 seconds after the epoch is this moment in UTC, so the text does not depend on the
  // time zone of the machine.
  EXPECT_TRUE(Contains(Report, "last seen 2024-03-12 06:25:00 UTC as \"access.log.1\"")) << Report;
  EXPECT_EQ(ReadAll(Path), Good);
  // Inspect takes a missing file as an error, unlike Open, for which it is an empty state.
  EXPECT_FALSE(StateFile::Inspect(Dir + "/none.state", &Report, &Error));
  EXPECT_EQ(Error, "cannot read " + Dir + "/none.state: No such file or directory");
}

TEST_F(StateDirTest, PathsThatAreNotStateFilesAreRefused) {
  std::string Error;
  EXPECT_EQ(StateFile::Open(Dir + "/no-such-dir/errors.state", 0, &Error), nullptr);
  EXPECT_EQ(Error, Dir + "/no-such-dir/errors.state: its directory " + Dir +
                       "/no-such-dir does not exist (make it first, such as with install -d -m 0750 " + Dir +
                       "/no-such-dir)");

  ASSERT_EQ(mkdir((Dir + "/sub").c_str(), 0700), 0);
  EXPECT_EQ(StateFile::Open(Dir + "/sub", 0, &Error), nullptr);
  EXPECT_EQ(Error, Dir + "/sub: not a regular file (a state file must be one)");
  // Removed here because TearDown unlinks files but not directories.
  rmdir((Dir + "/sub").c_str());

  SaveSample();
  // The target is relative to the link's own directory and is a valid state file, so being a link
  // is the one reason left for the refusal.
  ASSERT_EQ(symlink("errors.state", (Dir + "/link.state").c_str()), 0);
  EXPECT_EQ(StateFile::Open(Dir + "/link.state", 0, &Error), nullptr);
  EXPECT_EQ(Error, Dir + "/link.state: is a symbolic link; give the path of the state file itself");
}

TEST_F(StateDirTest, SaveKeepsThePermissionsOfTheOldFile) {
  SaveSample();
  ASSERT_EQ(chmod(Path.c_str(), 0600), 0);
  SaveSample();
  struct stat St;
  ASSERT_EQ(stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
}

TEST_F(StateDirTest, OpenRemovesOnlyItsOwnLeftoverTemporaries) {
  SaveSample();
  // As these cases show it, a leftover is a dot, the state file's name, ".tmp-", a number, "-" and
  // eight hex digits.
  const std::set<std::string> Leftovers = {".errors.state.tmp-4242-0badf00d", ".errors.state.tmp-1-00000000"};
  // Near misses that must stay: another state's temporary, seven hex digits instead of eight, no
  // number, no leading dot, and another file name. Deleting one could destroy a file of somebody
  // else's run.
  const std::set<std::string> Others = {".errors.state.tmp-x.tmp-1-00000000",  // the temporary of "errors.state.tmp-x"
                                        ".errors.state.tmp-12-0badf00", ".errors.state.tmp--0badf00d",
                                        "errors.state.tmp-1-00000000", ".other.state.tmp-1-00000000"};
  for (const std::string& N : Leftovers) WriteAll(Dir + "/" + N, "partial");
  for (const std::string& N : Others) WriteAll(Dir + "/" + N, "not ours");
  std::string Error;
  // Open alone does the cleaning, with no save needed, and it is the call that takes the lock.
  auto F = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(F, nullptr) << Error;
  std::set<std::string> Expected = Others;
  Expected.insert({"errors.state", "errors.state.lock"});
  EXPECT_EQ(ListDir(Dir), Expected);
}

// Save with one system call failing as a full disk or a refused rename would.
TEST_F(StateDirTest, FailedSaveLeavesTheOldFileAndNoTemporary) {
  const std::string Good = SaveSample();
  // Each case names the call that is to fail by its number, the errno it fails with and the word
  // the message must begin with. A 0 matches no call, since the counters are raised before they
  // are compared.
  struct Case {
    const char* Name;
    int FailWrite;  // the call that fails (1 = first), 0 = none
    bool Short;     // writes take at most 7 bytes, so a failure comes mid-file
    int FailFsync;
    int FailRename;
    int Errno;
    const char* Message;
  } Cases[] = {
      {"disk full at the first write", 1, false, 0, 0, ENOSPC, "writing "},
      {"disk full mid-file", 20, true, 0, 0, ENOSPC, "writing "},
      {"disk full on fsync", 0, false, 1, 0, ENOSPC, "syncing "},
      {"I/O error on fsync", 0, false, 1, 0, EIO, "syncing "},
      {"rename refused", 0, false, 0, 1, EACCES, "renaming "},
      {"rename on a read-only file system", 0, true, 0, 1, EROFS, "renaming "},
  };
  for (const Case& C : Cases) {
    StateOpenOptions O;
    int Writes = 0, Fsyncs = 0, Renames = 0;
    // With Short set the writer gets at most 7 bytes taken at a time and must go on with the rest.
    // In the mid-file case 19 writes succeed, so 19 * 7 = 133 bytes are in the temporary when the
    // 20th fails.
    O.Io.Write = [&](int Fd, const void* Data, size_t Size) -> ssize_t {
      if (++Writes == C.FailWrite) {
        errno = C.Errno;
        return -1;
      }
      return ::write(Fd, Data, C.Short ? std::min<size_t>(Size, 7) : Size);
    };
    O.Io.Fsync = [&](int Fd) {
      // The first fsync of a save is the one on the temporary file. Failing it must stop the save
      // before the rename.
      if (++Fsyncs == C.FailFsync) {
        errno = C.Errno;
        return -1;
      }
      return ::fsync(Fd);
    };
    // By the time this is called the temporary is complete and synced, so a refusal here leaves a
    // whole file to be cleaned up.
    O.Io.Rename = [&](const char* From, const char* To) {
      if (++Renames == C.FailRename) {
        errno = C.Errno;
        return -1;
      }
      return ::rename(From, To);
    };
    std::string Error;
    auto F = StateFile::Open(Path, O, &Error);
    ASSERT_NE(F, nullptr) << Error;
    std::vector<LedgerEntry> Ledger = F->GetLedger();
    // Makes the new content different from the old, since a save of the same content writes
    // nothing and none of the failures would happen.
    Ledger.push_back(EntryFor(LogText(20000, 3), "big.log", 0));
    EXPECT_FALSE(F->Save({{"PageErrors.Errors", std::string(5000, 'n')}}, Ledger, &Error)) << C.Name;
    EXPECT_TRUE(StartsWith(Error, "cannot save " + Path + ": " + C.Message)) << C.Name << ": " << Error;
    EXPECT_TRUE(Contains(Error, std::strerror(C.Errno))) << C.Name << ": " << Error;
    EXPECT_TRUE(Contains(Error, "(the old state file is unchanged)")) << C.Name << ": " << Error;
    EXPECT_EQ(ReadAll(Path), Good) << C.Name;
    // The temporary must be gone although the save failed, while the lock file stays.
    EXPECT_EQ(ListDir(Dir), (std::set<std::string>{"errors.state", "errors.state.lock"})) << C.Name;
    // What F holds in memory must still be the old state too, in step with the file.
    ExpectSameSections(F->GetSections(), SampleSections());
  }
}

TEST_F(StateDirTest, FailedDirectorySyncSaysTheNewFileIsInPlace) {
  SaveSample();
  StateOpenOptions O;
  int Fsyncs = 0;
  O.Io.Fsync = [&](int Fd) {
    // The second fsync is the one on the directory, after the rename. Save returns false here
    // although the new file is in place, so a caller has to read the message before taking false
    // to mean that the old state remains.
    if (++Fsyncs == 2) {
      errno = EIO;
      return -1;
    }
    return ::fsync(Fd);
  };
  std::string Error;
  auto F = StateFile::Open(Path, O, &Error);
  ASSERT_NE(F, nullptr) << Error;
  EXPECT_FALSE(F->Save({{"PageErrors.Errors", "new"}}, {}, &Error));
  EXPECT_EQ(Error, "saved " + Path + ", but syncing its directory failed: " + std::strerror(EIO) +
                       " (the new state is in place but may not survive a crash)");
  // The lock must be let go first. In the assignment below Open runs before the old F is
  // destroyed, so without this line it would be refused by its own process.
  F.reset();
  F = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(F, nullptr) << Error;
  ASSERT_EQ(F->GetSections().size(), 1u);
  EXPECT_EQ(F->GetSections()[0].Bytes, "new");
}

// Root ignores directory permissions, so as root the save runs in a child that gives them up.
TEST_F(StateDirTest, SaveIntoReadOnlyDirectoryFailsAndLeavesTheOldFile) {
  const std::string Good = SaveSample();
  const bool Root = geteuid() == 0;
  // The state and its lock are the owner's alone when made; here another user is to read them.
  ASSERT_EQ(chmod(Path.c_str(), 0644), 0);
  ASSERT_EQ(chmod((Path + ".lock").c_str(), 0644), 0);
  ASSERT_EQ(chmod(Dir.c_str(), 0555), 0);
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  // Without root there is no fork: Child is set to 0 and this same process runs the branch below.
  const pid_t Child = Root ? fork() : 0;
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // 65534 is nobody on Debian; any uid other than the directory's owner serves.
    int Status = 0;
    // The user id goes last, since after giving it up the process may no longer change its groups.
    // Status 2 tells the parent that the test cannot run here.
    if (Root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) Status = 2;
    std::string Error;
    if (Status == 0) {
      auto F = StateFile::Open(Path, 0, &Error);
      // Status 1 means that the open failed or that the save succeeded. The expected course is an
      // open that works on a directory it cannot write to, and a save that does not.
      if (F == nullptr || F->Save({{"PageErrors.Errors", "new"}}, {}, &Error)) Status = 1;
    }
    if (!Root) {
      close(Pipe[0]);
      close(Pipe[1]);
      EXPECT_EQ(Status, 0) << Error;
      EXPECT_TRUE(Contains(Error, "cannot create a temporary file in " + Dir + ": Permission denied")) << Error;
    } else {
      // A failed expectation in the child would not reach the parent's test result, so the message
      // goes through the pipe and the parent checks it.
      const ssize_t Ignored = write(Pipe[1], Error.data(), Error.size());
      (void)Ignored;
      // Leaves at once, so the child does not run TearDown on the shared directory or carry on
      // with the remaining tests.
      _exit(Status);
    }
  } else {
    // While this end stays open in the parent, the read below would wait forever if the child had
    // written nothing.
    close(Pipe[1]);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    char Buffer[512] = {};
    // Reads one byte less than the array holds, so the zeros it started with still end the string
    // that Contains is given.
    const ssize_t N = read(Pipe[0], Buffer, sizeof Buffer - 1);
    close(Pipe[0]);
    ASSERT_TRUE(WIFEXITED(Status));
    if (WEXITSTATUS(Status) == 2) GTEST_SKIP() << "cannot give up root here to test directory permissions";
    EXPECT_EQ(WEXITSTATUS(Status), 0) << std::string(Buffer, N > 0 ? static_cast<size_t>(N) : 0);
    EXPECT_TRUE(Contains(Buffer, "cannot create a temporary file in " + Dir + ": Permission denied")) << Buffer;
  }
  EXPECT_EQ(ReadAll(Path), Good);
  EXPECT_EQ(ListDir(Dir), (std::set<std::string>{"errors.state", "errors.state.lock"}));
}

// Another run on the same state file, in a child process with an open file description of its
// own; pipes order the two runs without timing.
class LockHolder {
 public:
  // Forks a child that opens Path (and saves, if SaveToo), then holds the lock until Release().
  LockHolder(const std::string& Path, bool SaveToo) {
    // Ready carries one byte from the child saying how its open went, and Go carries one byte back
    // telling it to finish.
    int Ready[2], Go[2];
    if (pipe(Ready) != 0 || pipe(Go) != 0) return;
    Child = fork();
    if (Child == 0) {
      // The child closes the ends it does not use. If it kept Go's write end, its own read would
      // see no end of file should the parent be gone.
      close(Ready[0]);
      close(Go[1]);
      std::string Error;
      auto F = StateFile::Open(Path, 0, &Error);
      // L means opened and, if asked for, saved as well. E means that one of the two failed.
      char Byte = F && (!SaveToo || F->Save({{"Holder", "saved"}}, {}, &Error)) ? 'L' : 'E';
      // Sent only after the open, so once the parent has read L the lock is held.
      if (write(Ready[1], &Byte, 1) != 1) _exit(3);
      if (read(Go[0], &Byte, 1) < 0) _exit(3);
      // _exit runs no destructors, so the file is let go explicitly.
      F.reset();
      _exit(Byte == 'E' ? 1 : 0);
    }
    // With the child's copy the only write end left, a child that dies early makes the read below
    // return 0 and not hang.
    close(Ready[1]);
    close(Go[0]);
    char Byte = 0;
    // The constructor waits here until the child reports, so a test that finds IsLocked() true can
    // count on the lock without any sleep.
    Locked = read(Ready[0], &Byte, 1) == 1 && Byte == 'L';
    close(Ready[0]);
    ReleaseFd = Go[1];
  }
  ~LockHolder() {
    if (Child > 0) {
      // Covers a test that did not wait itself or left early by a failed ASSERT. After an explicit
      // Wait() Child is -1 and this is skipped.
      EXPECT_EQ(Wait(), 0);
    }
  }

  bool IsLocked() const { return Locked; }
  void Release() {
    if (ReleaseFd >= 0) {
      const char Byte = 'R';
      EXPECT_EQ(write(ReleaseFd, &Byte, 1), 1);
      close(ReleaseFd);
      // Marks the release as done, so that a notice callback, Wait() and the destructor may each
      // ask for it and the byte is sent once.
      ReleaseFd = -1;
    }
  }
  // Releases if not yet done and returns the child's exit status.
  int Wait() {
    // Has to come before waitpid: the child sits in its read until the byte arrives, and the two
    // would wait for each other.
    Release();
    if (Child <= 0) return -1;
    int Status = 0;
    waitpid(Child, &Status, 0);
    // Forgets the child, since a process can be waited for just once. A second call returns -1.
    Child = -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

 private:
  pid_t Child = -1;
  int ReleaseFd = -1;
  bool Locked = false;
};

TEST_F(StateDirTest, SecondRunRefusesAtOnceWhileTheFirstHoldsTheLock) {
  SaveSample();
  LockHolder First(Path, false);
  ASSERT_TRUE(First.IsLocked());
  StateOpenOptions O;
  std::vector<std::string> Notices;
  O.Notice = [&](const std::string& Line) { Notices.push_back(Line); };
  std::string Error;
  EXPECT_EQ(StateFile::Open(Path, O, &Error), nullptr);
  EXPECT_EQ(Error, Path + " is locked by another run (not waiting for it)");
  // With no waiting asked for there is nothing to announce, so the refusal comes without a notice.
  EXPECT_TRUE(Notices.empty());
  // Returns only when the child has ended, so the lock is certainly free for the open that
  // follows.
  EXPECT_EQ(First.Wait(), 0);
  auto F = StateFile::Open(Path, O, &Error);
  EXPECT_NE(F, nullptr) << Error;
}

TEST_F(StateDirTest, LockHoldsAcrossTheRenameOfASave) {
  // The child saves before it reports. The lock must therefore sit on the file beside the state:
  // one on the state file itself would stay with the inode that the rename replaced.
  LockHolder First(Path, true);
  ASSERT_TRUE(First.IsLocked());
  std::string Error;
  EXPECT_EQ(StateFile::Open(Path, 0, &Error), nullptr) << "the save gave the state file a new inode";
  EXPECT_EQ(Error, Path + " is locked by another run (not waiting for it)");
  EXPECT_EQ(First.Wait(), 0);
  auto F = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(F, nullptr) << Error;
  ASSERT_NE(F->FindSection("Holder"), nullptr);
}

TEST_F(StateDirTest, SecondRunWaitsAndGoesOnOnceTheFirstReleases) {
  SaveSample();
  LockHolder First(Path, false);
  ASSERT_TRUE(First.IsLocked());
  StateOpenOptions O;
  O.TimeoutSeconds = 600;  // never reached: the notice itself lets the first run go
  std::vector<std::string> Notices;
  O.Notice = [&](const std::string& Line) {
    Notices.push_back(Line);
    // Releasing from within the notice proves that Open speaks up while it is still waiting, and
    // it sets the order of the two runs without a timer.
    First.Release();
  };
  std::string Error;
  auto F = StateFile::Open(Path, O, &Error);
  ASSERT_NE(F, nullptr) << Error;
  // Equality with a vector of one line also checks that the notice is not repeated.
  EXPECT_EQ(Notices, std::vector<std::string>{"waiting for the lock on " + Path + " held by another run"});
  ExpectSameSections(F->GetSections(), SampleSections());
}

TEST_F(StateDirTest, SecondRunGivesUpWhenTheWaitRunsOut) {
  LockHolder First(Path, false);
  ASSERT_TRUE(First.IsLocked());
  StateOpenOptions O;
  O.TimeoutSeconds = 1;
  int Notices = 0;
  O.Notice = [&](const std::string&) { ++Notices; };
  std::string Error;
  EXPECT_EQ(StateFile::Open(Path, O, &Error), nullptr);
  EXPECT_EQ(Error, Path + " is still locked by another run after waiting 1 second; giving up");
  // One notice for the whole wait, however often the lock is tried in that second.
  EXPECT_EQ(Notices, 1);
}

TEST_F(StateDirTest, TwoOpensInOneProcessAlsoExcludeEachOther) {
  std::string Error;
  auto First = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(First, nullptr) << Error;
  // Classic fcntl record locks belong to the process and would let this second open through. The
  // lock must tell two opens apart within one process too.
  EXPECT_EQ(StateFile::Open(Path, 0, &Error), nullptr);
  First.reset();
  EXPECT_NE(StateFile::Open(Path, 0, &Error), nullptr) << Error;
}

// What one run made of an input: the matcher's verdict and the number of leading bytes that
// earlier runs had already counted.
struct Counted {
  LedgerOutcome Outcome;
  uint64_t Skip;
};

// Counts one input against Ledger as a run does: feed everything in Chunk-byte pieces, finish,
// record.
Counted CountInput(std::vector<LedgerEntry>* Ledger, const std::string& Content, const std::string& Name,
                   size_t Chunk) {
  // Built on the ledger that Record gets below, since Record refuses a ledger other than the
  // matcher's own.
  LedgerMatcher M(*Ledger);
  for (size_t At = 0; At < Content.size(); At += Chunk)
    M.Feed(Content.data() + At, std::min(Chunk, Content.size() - At));
  // Must come between the last Feed and Record, which refuses an unfinished matcher.
  M.Finish();
  EXPECT_EQ(M.GetLength(), Content.size());
  EXPECT_EQ(M.GetSha256(), Sha256::Of(Content.data(), Content.size()));
  EXPECT_TRUE(M.Record(Ledger, Name, 1710224700));
  return {M.GetOutcome(), M.GetSkip()};
}

// The sizes 10000 and 3000 reappear as plain numbers in tests below, such as "continued after
// 10000 bytes (3000 new bytes)" and the cut at 9999, so a change here has to be made there too.
const std::string A = LogText(10000, 11);
const std::string B = LogText(3000, 12);
const std::string C = LogText(7000, 13);
const std::string Short = LogText(100, 14);
const std::string Shared = LogText(8192, 15);  // longer than the head: entries can share it

// Each scenario plays a series of inputs against one ledger. For the grown log, A is new with
// nothing to skip. A+B, 13000 bytes, then begins with the 10000 bytes of A's entry, so it is
// continued with a skip of 10000 and 3000 bytes are left to count.
TEST(LedgerMatcherTest, EachByteIsCountedOnce) {
  using O = LedgerOutcome;
  struct Step {
    std::string Content;
    O Outcome;
    // Bytes at the start of the input that must not be counted again. It is 0 for a new input and
    // the whole length for one already counted.
    uint64_t Skip;
  };
  struct Scenario {
    const char* Name;
    std::vector<Step> Steps;
    // New and continued inputs add an entry each, while already counted and empty ones add none.
    // In the scenario of shared heads five steps therefore leave four entries.
    size_t Entries;  // ledger size at the end
  } Scenarios[] = {
      {"grown log", {{A, O::New, 0}, {A + B, O::Continued, A.size()}}, 2},
      {"an old copy of A after A+B",
       {{A, O::New, 0}, {A + B, O::Continued, A.size()}, {A, O::AlreadyCounted, A.size()}},
       2},
      {"renamed by rotation, or the same file twice", {{A, O::New, 0}, {A, O::AlreadyCounted, A.size()}}, 1},
      {"A, then A+B, then a copy of A+B",
       {{A, O::New, 0}, {A + B, O::Continued, A.size()}, {A + B, O::AlreadyCounted, A.size() + B.size()}},
       2},
      {"grown twice",
       {{A, O::New, 0}, {A + B, O::Continued, A.size()}, {A + B + C, O::Continued, A.size() + B.size()}},
       3},
      {"truncated log starts afresh", {{A, O::New, 0}, {A.substr(0, 5000), O::New, 0}}, 2},
      {"replaced log", {{A, O::New, 0}, {C, O::New, 0}, {C + B, O::Continued, C.size()}}, 3},
      {"file shorter than the head",
       {{Short, O::New, 0},
        {Short, O::AlreadyCounted, Short.size()},
        {Short + A, O::Continued, Short.size()},
        {Short + A, O::AlreadyCounted, Short.size() + A.size()}},
       2},
      {"short file grown within the head",
       {{Short, O::New, 0}, {Short + B.substr(0, 900), O::Continued, Short.size()}},
       2},
      {"empty input", {{"", O::New, 0}, {"", O::New, 0}, {A, O::New, 0}}, 1},
      {"entries sharing their head but diverging later",
       {{Shared + A, O::New, 0},
        {Shared + C, O::New, 0},
        {Shared + C + B, O::Continued, Shared.size() + C.size()},
        {Shared + A, O::AlreadyCounted, Shared.size() + A.size()},
        {Shared + B, O::New, 0}},
       4},
  };
  for (const Scenario& S : Scenarios) {
    // The result must not depend on how the input is cut. Pieces of 1 byte end at every boundary,
    // pieces of 7 run across A's end (10000 = 7 * 1428 + 4), and the largest takes the whole input
    // at once.
    for (size_t Chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      std::vector<LedgerEntry> Ledger;
      for (size_t I = 0; I < S.Steps.size(); ++I) {
        const Step& St = S.Steps[I];
        const Counted R = CountInput(&Ledger, St.Content, "input" + std::to_string(I), Chunk);
        EXPECT_EQ(R.Outcome, St.Outcome) << S.Name << ", step " << I << ", chunk " << Chunk;
        EXPECT_EQ(R.Skip, St.Skip) << S.Name << ", step " << I << ", chunk " << Chunk;
      }
      EXPECT_EQ(Ledger.size(), S.Entries) << S.Name << ", chunk " << Chunk;
    }
  }
}

TEST(LedgerMatcherTest, ContinuedEntryIsKeptBesideTheNewOneAndAlreadyCountedOneRenamed) {
  std::vector<LedgerEntry> Ledger;
  CountInput(&Ledger, Short, "tiny.log", 4096);
  CountInput(&Ledger, A, "access.log", 4096);
  ASSERT_EQ(Ledger.size(), 2u);
  EXPECT_EQ(Ledger[0].HeadLength, Short.size());
  // The input is 7100 bytes long and begins with the 100 of entry 0. It is a continuation, so a
  // third entry is appended and the first is left as it is.
  CountInput(&Ledger, Short + C, "tiny.log.1", 4096);
  ASSERT_EQ(Ledger.size(), 3u);
  EXPECT_EQ(Ledger[0].Bytes, Short.size()) << "the entry continued stays";
  EXPECT_EQ(Ledger[2].Bytes, Short.size() + C.size());
  EXPECT_EQ(Ledger[2].Sha256, Sha256::Of((Short + C).data(), Short.size() + C.size()));
  EXPECT_EQ(Ledger[2].HeadLength, kLedgerHeadSize) << "the head grows with the content";
  EXPECT_EQ(Ledger[2].HeadSha256, Sha256::Of((Short + C).data(), kLedgerHeadSize));
  EXPECT_EQ(Ledger[2].LastName, "tiny.log.1");
  // The same content under another name changes LastName in place, and the entry keeps its index.
  CountInput(&Ledger, A, "access.log.2", 4096);
  EXPECT_EQ(Ledger[1].LastName, "access.log.2");
  EXPECT_EQ(Ledger[1].Bytes, A.size());
}

TEST(LedgerMatcherTest, ALineageKeepsItsLongestEntries) {
  std::vector<LedgerEntry> Ledger;
  std::string Log = Shared;
  CountInput(&Ledger, Log, "access.log", 4096);
  // Together with the first input this makes kLedgerLineageKeep + 11 contents, each a continuation
  // of the one before, so 11 entries have to go.
  for (size_t Night = 0; Night < kLedgerLineageKeep + 10; ++Night) {
    Log += "night " + std::to_string(Night) + "\n";
    CountInput(&Ledger, Log, "access.log", 4096);
  }
  ASSERT_EQ(Ledger.size(), kLedgerLineageKeep);
  // The lines of nights 0 to 9 are 8 bytes each, so the 11 shortest contents run from 8192 to 8192
  // + 80 = 8272 bytes. The entries left must be longer than that.
  for (const LedgerEntry& E : Ledger) EXPECT_GT(E.Bytes, Shared.size() + 10 * 8) << "the shortest went first";
  // The longest content must be among those kept, or a rotated copy of the log would be counted
  // again.
  EXPECT_EQ(CountInput(&Ledger, Log, "access.log.1", 4096).Outcome, LedgerOutcome::AlreadyCounted);
}

TEST(LedgerMatcherTest, CandidatesAreKnownAfterTheHeadAndDecidedAtTheLargest) {
  // The first two entries share their head and are 18192 and 15192 bytes long. The third has
  // another head and must not become a candidate.
  std::vector<LedgerEntry> Ledger = {EntryFor(Shared + A, "a", 0), EntryFor(Shared + C, "c", 0), EntryFor(B, "b", 0)};
  // 8192 + 7000 + 3000 = 18192 bytes, just as long as the first entry, so that candidate is
  // compared to its end and fails there.
  const std::string Input = Shared + C + B;
  LedgerMatcher M(Ledger);
  // One byte short of the head, to show that the candidates appear with its last byte and not
  // before.
  M.Feed(Input.data(), kLedgerHeadSize - 1);
  EXPECT_FALSE(M.IsHeadKnown());
  EXPECT_FALSE(M.IsDecided());
  EXPECT_TRUE(M.GetCandidates().empty());
  M.Feed(Input.data() + kLedgerHeadSize - 1, 1);
  EXPECT_TRUE(M.IsHeadKnown());
  // Candidates come in ascending order of length, whatever their order in the ledger. The decision
  // falls at the last one.
  EXPECT_EQ(M.GetCandidates(), (std::vector<uint64_t>{Shared.size() + C.size(), Shared.size() + A.size()}));
  EXPECT_EQ(M.GetDecisionOffset(), Shared.size() + A.size());
  M.Feed(Input.data() + kLedgerHeadSize, Shared.size() + C.size() - kLedgerHeadSize);
  EXPECT_EQ(M.GetSkip(), Shared.size() + C.size());
  // An index into the ledger, where this entry stands second, and not a position among the
  // candidates.
  EXPECT_EQ(M.GetMatchedIndex(), 1);
  EXPECT_FALSE(M.IsDecided()) << "the longer candidate is still ahead";
  // Feeds the 3000 bytes up to 18192. That is also the end of the input, so the Feed after it
  // passes a size of 0.
  M.Feed(Input.data() + M.GetFed(), M.GetDecisionOffset() - M.GetFed());
  EXPECT_TRUE(M.IsDecided());
  EXPECT_EQ(M.GetSkip(), Shared.size() + C.size()) << "the longer candidate did not match";
  M.Feed(Input.data() + M.GetFed(), Input.size() - M.GetFed());
  M.Finish();
  EXPECT_EQ(M.GetOutcome(), LedgerOutcome::Continued);
  EXPECT_EQ(M.GetSha256(), Sha256::Of(Input.data(), Input.size()));
}

TEST(LedgerMatcherTest, LargestMatchingEntryWins) {
  // Two entries of one lineage, as a ledger merged from two machines could hold.
  std::vector<LedgerEntry> Ledger = {EntryFor(A + B, "ab", 0), EntryFor(A, "a", 0)};
  // With entries of 13000 and 10000 bytes: A+B+C matches both and takes 13000. A+C differs before
  // 13000 and falls back to 10000. A with 10 bytes of B ends before 13000 can be reached. A cut to
  // 9999 bytes reaches neither, giving skip 0 and index -1.
  const struct {
    std::string Input;
    uint64_t Skip;
    long Index;
  } Cases[] = {
      {A + B + C, A.size() + B.size(), 0},
      {A + C, A.size(), 1},
      {A + B.substr(0, 10), A.size(), 1},
      {A.substr(0, 9999), 0, -1},
  };
  for (const auto& Case : Cases) {
    LedgerMatcher M(Ledger);
    M.Feed(Case.Input.data(), Case.Input.size());
    M.Finish();
    // Finish settles the matter for inputs that end before the longest candidate does.
    EXPECT_TRUE(M.IsDecided());
    EXPECT_EQ(M.GetSkip(), Case.Skip) << Case.Input.size();
    EXPECT_EQ(M.GetMatchedIndex(), Case.Index) << Case.Input.size();
  }
}

TEST(LedgerMatcherTest, EmptyLedgerDecidesAtOnceAndEmptyInputRecordsNothing) {
  std::vector<LedgerEntry> Ledger;
  LedgerMatcher M(Ledger);
  // With no entries there are no candidates, so a reader need not hold back a single byte.
  EXPECT_TRUE(M.IsDecided());
  EXPECT_EQ(M.GetSkip(), 0u);
  M.Finish();
  EXPECT_EQ(M.GetSha256(), Sha256::Of("", 0));
  // Returns true although nothing is added: an empty input is a success and not a refusal.
  EXPECT_TRUE(M.Record(&Ledger, "empty.log", 0));
  EXPECT_TRUE(Ledger.empty()) << "an empty entry would match the start of every input";
  EXPECT_EQ(M.Describe("empty.log"), "empty.log: new (0 bytes)");
}

TEST(LedgerMatcherTest, RecordRefusesAnUnfinishedMatcherOrAnotherLedger) {
  std::vector<LedgerEntry> Ledger, Other;
  LedgerMatcher M(Ledger);
  M.Feed(A.data(), A.size());
  EXPECT_FALSE(M.Record(&Ledger, "a", 0));
  M.Finish();
  // Both ledgers are empty and so equal in content. The refusal shows that it is the very ledger
  // object that counts.
  EXPECT_FALSE(M.Record(&Other, "a", 0));
  EXPECT_TRUE(Ledger.empty());
  EXPECT_TRUE(Other.empty());
  // The two refusals must not have used up the matcher.
  EXPECT_TRUE(M.Record(&Ledger, "a", 0));
  EXPECT_EQ(Ledger.size(), 1u);
}

TEST(LedgerMatcherTest, DescribesTheThreeOutcomes) {
  std::vector<LedgerEntry> Ledger;
  // The cases share one ledger and build on each other, so their order matters: the second needs A
  // recorded, and the third needs A+B.
  const struct {
    std::string Input;
    std::string Line;
  } Cases[] = {
      {A, "access.log: new (10000 bytes)"},
      {A + B, "access.log: continued after 10000 bytes (3000 new bytes)"},
      {A + B, "access.log: already counted (nothing new)"},
  };
  for (const auto& Case : Cases) {
    LedgerMatcher M(Ledger);
    M.Feed(Case.Input.data(), Case.Input.size());
    M.Finish();
    EXPECT_EQ(M.Describe("access.log"), Case.Line);
    M.Record(&Ledger, "access.log", 0);
  }
}

// Three nightly runs over a real log that grows, with the ledger saved and reloaded between them.
TEST_F(StateDirTest, NightlyRunsOverARealLogCountEachByteOnce) {
  const std::string Log = std::string(LOGREPORT_SHARED_LOGS) + "/nginx-combined-podcast.log";
  const std::string Whole = ReadAll(Log);
  if (Whole.empty()) GTEST_SKIP() << "the shared logs are not here: " << Log;
  // Cuts after the first newline at or past the middle, so the first night ends with a whole line.
  const std::string FirstNight = Whole.substr(0, Whole.find('\n', Whole.size() / 2) + 1);
  const struct {
    std::string Content;
    std::string Name;
    std::string Line;
  } Nights[] = {
      {FirstNight, "access.log", "access.log: new (" + std::to_string(FirstNight.size()) + " bytes)"},
      {Whole, "access.log.1",
       "access.log.1: continued after " + std::to_string(FirstNight.size()) + " bytes (" +
           std::to_string(Whole.size() - FirstNight.size()) + " new bytes)"},
      {Whole, "access.log.2", "access.log.2: already counted (nothing new)"},
  };
  for (const auto& Night : Nights) {
    std::string Error;
    auto F = StateFile::Open(Path, 0, &Error);
    ASSERT_NE(F, nullptr) << Error;
    // A reference into F, so Record adds to the ledger that F itself holds.
    std::vector<LedgerEntry>& Ledger = F->GetLedger();
    LedgerMatcher M(Ledger);
    M.Feed(Night.Content.data(), Night.Content.size());
    M.Finish();
    EXPECT_EQ(M.Describe(Night.Name), Night.Line);
    ASSERT_TRUE(M.Record(&Ledger, Night.Name, 0));
    // A copy, so that Save is not handed a vector belonging to the object it works on.
    const std::vector<LedgerEntry> Copy = Ledger;
    ASSERT_TRUE(F->Save({}, Copy, &Error)) << Error;
  }
}

}  // namespace

namespace {

// The state holds URLs with their query strings: whatever the umask, the temporary file it is
// written to and a new state and lock are the owner's alone; an existing state keeps its mode.
TEST_F(StateDirTest, NewStateLockAndTemporaryAreReadableByTheOwnerOnly) {
  // With no umask the modes seen below come from the code alone. The mask is process-wide, so the
  // old value is kept.
  const mode_t Old = umask(0);
  // 0 stands for no state file yet. The second pass finds the file that the first one saved and
  // gives it mode 0640.
  for (const mode_t Existing : {mode_t(0), mode_t(0640)}) {
    SCOPED_TRACE(Existing);
    if (Existing != 0) {
      ASSERT_EQ(chmod(Path.c_str(), Existing), 0);
    }
    StateOpenOptions O;
    std::vector<mode_t> WhileWriting;
    // Looks at the mode through the descriptor just before each write, when the temporary is about
    // to take in content.
    O.Io.Write = [&](int Fd, const void* Data, size_t Size) -> ssize_t {
      struct stat St;
      if (fstat(Fd, &St) == 0) WhileWriting.push_back(St.st_mode & 07777);
      return ::write(Fd, Data, Size);
    };
    std::string Error;
    auto F = StateFile::Open(Path, O, &Error);
    ASSERT_NE(F, nullptr) << Error;
    // Other content each time, so that the save has something to write.
    std::vector<StateSection> Sections = SampleSections();
    Sections.push_back(StateSection{"Other.Mode" + std::to_string(Existing), "x"});
    ASSERT_TRUE(F->Save(Sections, SampleLedger(), &Error)) << Error;
    ASSERT_FALSE(WhileWriting.empty());
    // Holds in the pass with mode 0640 too, so the old file's mode is put on the new one only
    // after the last write has begun.
    for (const mode_t M : WhileWriting) EXPECT_EQ(0600u, M) << std::oct << M;
    struct stat St;
    ASSERT_EQ(stat(Path.c_str(), &St), 0);
    EXPECT_EQ(Existing != 0 ? Existing : 0600u, St.st_mode & 07777);
    ASSERT_EQ(stat(StateFile::LockPathFor(Path).c_str(), &St), 0);
    EXPECT_EQ(0600u, St.st_mode & 07777);
  }
  umask(Old);
}

}  // namespace

namespace {

// Gives PageErrors, the last section sharing the first ledger, a ledger of its own: a copy of the
// shared one, its file mark's day moved on by Days.
void SplitOffPageErrors(StateContent* S, std::uint32_t Days) {
  // Drops the last name in Shared, so it relies on PageErrors standing there, as KeepingSample()
  // puts it.
  S->Ledgers[0].Shared.pop_back();
  // A copy and not a reference, since the push_back below may move the vector's elements.
  SectionLedger Own = S->Ledgers[0];
  Own.Section = "0PageErrors";
  Own.Shared.clear();
  // With Days 0 the split-off ledger equals the shared one, and a save must then see no change.
  Own.Files[0].Day += Days;
  S->Ledgers.push_back(std::move(Own));
}

// Three records and two sections' ledger, one of them shared, with a file mark: the layout of a
// default run's state, small.
StateContent KeepingSample() {
  StateContent Made;
  // The explicit lengths 8 and 10 keep the zero bytes. In the third record byte 6 is the \x03
  // behind "404\t/a", the byte that later tests raise to 4.
  Made.Sections = {{"0StatusOverview", std::string("hours\0\x01\x02", 8)},
                   {"0BrokenLinks", std::string(5000, '\x42')},
                   {"0PageErrors", std::string("404\t/a\x03\0\0\0", 10)}};
  SectionLedger L;
  L.Section = "0StatusOverview";
  L.Shared = {"0BrokenLinks", "0PageErrors"};
  L.CountedBytes = 123456;
  FileMark M;
  M.Device = 7;
  M.Inode = 99;
  M.End = 123456;
  M.Resume = 65536;
  M.HeadHash = 0x1111;
  M.EndHash = 0x2222;
  M.ResumeLines = 400;
  M.Day = 20000;
  M.Name = "access.log";
  L.Files.push_back(M);
  Made.Ledgers.push_back(std::move(L));
  return Made;
}

// Options whose every write of the state file is counted in Writes.
StateOpenOptions CountingWrites(int* Writes) {
  StateOpenOptions O;
  O.Io.Write = [Writes](int Fd, const void* Data, size_t Size) {
    // The counter is reached through a pointer, so it has to outlive the options and the file
    // opened with them.
    ++*Writes;
    return ::write(Fd, Data, Size);
  };
  return O;
}

// Writes KeepingSample() as the state file at Path.
void WriteKeepingSample(const std::string& Path) {
  // ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
  // as well.
  std::string Error;
  auto F = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(F, nullptr) << Error;
  ASSERT_TRUE(F->Save(KeepingSample(), &Error)) << Error;
}

}  // namespace

// A save given records as kept (their bytes those of the file read) writes nothing when nothing
// else changed either, and writes the whole file, the kept records taken from the file read,
// when anything did: a record, a ledger's day or mark, a section more or less, their order.
TEST_F(StateDirTest, SaveKeepingWritesOnlyWhatChangedTheFile) {
  std::string Error;
  ASSERT_NO_FATAL_FAILURE(WriteKeepingSample(Path));
  const std::string Base = ReadAll(Path);
  struct Case {
    const char* Name;
    // One flag for each section, in the order the sections have after Change. The case that drops
    // a record therefore has two.
    std::vector<bool> Kept;
    std::function<void(StateContent*)> Change;  // of the content as it was read
    bool Written;
  } Cases[] = {
      {"nothing changed, every record kept", {true, true, true}, [](StateContent*) {}, false},
      {"nothing changed, one record written again", {true, false, true}, [](StateContent*) {}, false},
      {"one record not kept counted more",
       {true, true, false},
       [](StateContent* S) { S->Sections[2].Bytes[6] = '\x04'; },
       true},
      {"only a file mark's day", {true, true, true}, [](StateContent* S) { S->Ledgers[0].Files[0].Day++; }, true},
      {"only a file mark's end", {true, true, true}, [](StateContent* S) { S->Ledgers[0].Files[0].End += 10; }, true},
      {"only the counted bytes", {true, true, true}, [](StateContent* S) { S->Ledgers[0].CountedBytes++; }, true},
      {"one section's ledger split off, the same",
       {true, true, true},
       [](StateContent* S) { SplitOffPageErrors(S, 0); },
       false},
      {"one section's ledger split off, another day",
       {true, true, true},
       [](StateContent* S) { SplitOffPageErrors(S, 1); },
       true},
      {"a record dropped", {true, true}, [](StateContent* S) { S->Sections.pop_back(); }, true},
      {"two records in another order",
       {true, true, true},
       [](StateContent* S) { std::swap(S->Sections[0], S->Sections[1]); },
       true},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    // Puts the file back, since the case before may have written another one.
    WriteAll(Path, Base);
    int Writes = 0;
    const StateOpenOptions O = CountingWrites(&Writes);
    auto F = StateFile::Open(Path, O, &Error);
    ASSERT_NE(F, nullptr) << Error;
    StateContent Content = F->TakeContent();
    K.Change(&Content);
    // What the save must come to: the records as they stand, the kept ones as they were read.
    StateContent Expected = Content;
    for (size_t I = 0; I < K.Kept.size(); ++I) {
      // A kept record is handed over without its bytes, so SaveKeeping must fetch them by key. In
      // the case with two records swapped, the position would give the wrong ones.
      if (K.Kept[I]) Content.Sections[I].Bytes.clear();
    }
    ASSERT_TRUE(F->SaveKeeping(std::move(Content), K.Kept, &Error)) << Error;
    std::string Encoded;
    ASSERT_TRUE(EncodeState(Expected, &Encoded, &Error)) << Error;
    // The file must equal a full encoding of the whole content, whether or not it was written.
    // This catches a save that wrongly left out a change.
    EXPECT_EQ(Encoded, ReadAll(Path));
    EXPECT_EQ(K.Written, Writes > 0);
    // Checks the table itself: a case marked as written must really encode to other bytes. The
    // ledger split off unchanged encodes to the same file as the shared one.
    EXPECT_EQ(K.Written, Encoded != Base);
    // Asked for after the save, the kept records are their bytes, whether the file was written or not.
    ExpectSameSections(Expected.Sections, F->GetSections());
  }
}

// A record given as kept that the file read does not hold cannot be saved: refused, the file as it was.
TEST_F(StateDirTest, SaveKeepingRefusesARecordTheFileDoesNotHold) {
  std::string Error;
  ASSERT_NO_FATAL_FAILURE(WriteKeepingSample(Path));
  const std::string Base = ReadAll(Path);
  auto F = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(F, nullptr) << Error;
  StateContent Content = F->TakeContent();
  // The record is marked as kept below but its key is not in the file, so there are no bytes to
  // take. Writing it out empty would lose its counts.
  Content.Sections[1].Key = "0BrokenLinks.other";
  Content.Sections[1].Bytes.clear();
  EXPECT_FALSE(F->SaveKeeping(std::move(Content), {false, true, false}, &Error));
  EXPECT_TRUE(Contains(Error, "the record of 0BrokenLinks.other was not read from it")) << Error;
  EXPECT_EQ(Base, ReadAll(Path));
}

// The records of the file read are lent where they lie, and stay so through a save that writes
// another file; the content handed over leaves out the bytes of the records lent, and only those.
TEST_F(StateDirTest, LentRecordsAreTheBytesReadAndOutliveASave) {
  std::string Error;
  ASSERT_NO_FATAL_FAILURE(WriteKeepingSample(Path));
  const StateContent Made = KeepingSample();
  auto F = StateFile::Open(Path, 0, &Error);
  ASSERT_NE(F, nullptr) << Error;
  // The views point into memory held by F, so they may be used only as long as F lives.
  std::vector<std::string_view> Lent;
  for (const StateSection& S : Made.Sections) {
    std::string_view Bytes;
    ASSERT_TRUE(F->LendRecord(S.Key, &Bytes)) << S.Key;
    EXPECT_EQ(S.Bytes, Bytes) << S.Key;
    Lent.push_back(Bytes);
  }
  std::string_view None;
  EXPECT_FALSE(F->LendRecord("0Unknown", &None));
  // Keys are compared whole: one that merely begins with a known key is not found.
  EXPECT_FALSE(F->LendRecord("0StatusOverview.other", &None));
  // The keys name the records whose bytes are to be left out. One that the file does not have is
  // passed over.
  StateContent Taken = F->TakeContent({"0BrokenLinks", "0Unknown"});
  ASSERT_EQ(3u, Taken.Sections.size());
  EXPECT_EQ(Made.Sections[0].Bytes, Taken.Sections[0].Bytes);
  // The section keeps its place and key and is empty of bytes, so indexes into Sections still
  // agree with the file.
  EXPECT_EQ("", Taken.Sections[1].Bytes);
  EXPECT_EQ(Made.Sections[2].Bytes, Taken.Sections[2].Bytes);
  // A save that writes another file leaves the lent bytes as they were.
  Taken.Sections[1].Bytes = "counted again";
  ASSERT_TRUE(F->Save(std::move(Taken), &Error)) << Error;
  EXPECT_NE(ReadAll(Path).find("counted again"), std::string::npos);
  for (size_t I = 0; I < Lent.size(); ++I) EXPECT_EQ(Made.Sections[I].Bytes, Lent[I]) << Made.Sections[I].Key;
}

// After a save has written the file, a later save is compared with what that save wrote, not with
// the file read: the same content again writes nothing, the content read writes it back.
TEST_F(StateDirTest, ASecondSaveIsComparedWithTheFirstOnesBytes) {
  std::string Error;
  ASSERT_NO_FATAL_FAILURE(WriteKeepingSample(Path));
  const std::string Base = ReadAll(Path);
  int Writes = 0;
  const StateOpenOptions O = CountingWrites(&Writes);
  auto F = StateFile::Open(Path, O, &Error);
  ASSERT_NE(F, nullptr) << Error;
  // A copy of the content, to be handed back in the last step.
  const StateContent Read = F->GetContent();
  StateContent Changed = Read;
  Changed.Sections[2].Bytes[6] = '\x04';
  ASSERT_TRUE(F->Save(Changed, &Error)) << Error;
  const std::string First = ReadAll(Path);
  ASSERT_NE(Base, First);
  const int AfterFirst = Writes;
  EXPECT_GT(AfterFirst, 0);
  // Compared with the file as read, this content would count as changed and be written a second
  // time.
  ASSERT_TRUE(F->Save(Changed, &Error)) << Error;
  EXPECT_EQ(AfterFirst, Writes) << "the same content written again";
  // The records kept are those of the file read: the file on disk is not that one any more.
  StateContent Again = Read;
  for (StateSection& S : Again.Sections) S.Bytes.clear();
  // Record 2 was changed by the first save, but a kept record means the bytes read at Open. The
  // result is the first file again, which differs from what is on disk now and so must be written.
  ASSERT_TRUE(F->SaveKeeping(std::move(Again), {true, true, true}, &Error)) << Error;
  EXPECT_GT(Writes, AfterFirst);
  EXPECT_EQ(Base, ReadAll(Path));
}

// The framing alone gives the records where they lie, and nothing when it does not hold together.
TEST_F(StateDirTest, FramingGivesTheRecordsOrNothing) {
  ASSERT_NO_FATAL_FAILURE(WriteKeepingSample(Path));
  const std::string Good = ReadAll(Path);
  const StateContent Made = KeepingSample();
  std::vector<StateRecordView> Records;
  ASSERT_TRUE(FrameRecords(Good.data(), Good.size(), &Records));
  ASSERT_EQ(Made.Sections.size(), Records.size());
  for (size_t I = 0; I < Records.size(); ++I) {
    EXPECT_EQ(Made.Sections[I].Key, Records[I].Key);
    EXPECT_EQ(Made.Sections[I].Bytes, Records[I].Body);
    // The body must lie inside the buffer given and not be a copy, so the buffer has to outlive
    // the records.
    EXPECT_GE(Records[I].Body.data(), Good.data());
    EXPECT_LE(Records[I].Body.data() + Records[I].Body.size(), Good.data() + Good.size());
    EXPECT_TRUE(Records[I].Intact()) << Records[I].Key;
  }
  // A byte of the second record changed: that record's checksum no longer holds, the others' do.
  std::string Changed = Good;
  // The pointer difference turns the view into an offset in the file. 10 more lands well inside
  // the 5000 bytes of that record.
  Changed[static_cast<size_t>(Records[1].Body.data() - Good.data()) + 10] ^= 0x20;
  std::vector<StateRecordView> Again;
  // Framing looks at the structure and not at the records' checksums, so it succeeds here. Whoever
  // uses a record has to ask Intact() first.
  ASSERT_TRUE(FrameRecords(Changed.data(), Changed.size(), &Again));
  ASSERT_EQ(3u, Again.size());
  EXPECT_TRUE(Again[0].Intact());
  EXPECT_FALSE(Again[1].Intact());
  EXPECT_TRUE(Again[2].Intact());
  std::string LongerBody = Good;
  LongerBody[kStateHeaderSize + 8] = '\x7f';  // the first section's body length
  std::string Grown = Good + "x";
  std::string OtherMagic = Good;
  OtherMagic[1] = 'X';
  const std::pair<const char*, std::string> kBroken[] = {
      {"cut", Good.substr(0, Good.size() / 2)},
      {"a byte more", Grown},
      {"a body running past the end", LongerBody},
      {"another magic", OtherMagic},
      {"nothing", ""},
  };
  for (const auto& Broken : kBroken) {
    SCOPED_TRACE(Broken.first);
    // Starts with a stale record, to show that a failure clears the vector and leaves nothing to
    // be taken for a result.
    Records.assign(1, StateRecordView{"left", "over"});
    EXPECT_FALSE(FrameRecords(Broken.second.data(), Broken.second.size(), &Records));
    EXPECT_TRUE(Records.empty());
  }
}

// Open hands the records its framing holds to Framed before it checks the file, and calls
// Decoded before it returns, whether the file passes its checks or not.
TEST_F(StateDirTest, RecordsAreFramedBeforeTheChecksAndDecodedIsSaidEitherWay) {
  ASSERT_NO_FATAL_FAILURE(WriteKeepingSample(Path));
  const std::string Good = ReadAll(Path);
  std::string Damaged = Good;
  // The damage is outside the records, so the framing still holds and only the later check can
  // refuse the file.
  Damaged[Damaged.size() - 1] ^= 0x01;  // the file's checksum
  for (const bool Intact : {true, false}) {
    SCOPED_TRACE(Intact ? "intact" : "damaged");
    WriteAll(Path, Intact ? Good : Damaged);
    std::vector<std::string> Events;
    StateOpenOptions O;
    // Gets its records before the file has passed its checks, so they may belong to a file that
    // Open goes on to refuse.
    O.Framed = [&Events](const std::vector<StateRecordView>& Records) {
      for (const StateRecordView& R : Records) Events.push_back("framed " + R.Key);
    };
    O.Decoded = [&Events] { Events.push_back("decoded"); };
    std::string Error;
    auto F = StateFile::Open(Path, O, &Error);
    EXPECT_EQ(Intact, F != nullptr) << Error;
    // The same events in the same order for both files. Work started on the framed records can
    // thus count on Decoded as its end, even when no file comes back.
    EXPECT_EQ((std::vector<std::string>{"framed 0StatusOverview", "framed 0BrokenLinks", "framed 0PageErrors",
                                        "decoded"}),
              Events);
  }
}

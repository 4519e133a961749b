// Runs the built logreport against a state file under failure, as real processes: damaged and
// foreign files, SIGKILL during the save, two runs at once, a full file system and a directory
// that cannot be written.  The format layer has its own unit tests (StateFileTest); these prove
// that the whole program keeps the same promises.
//
// Cases that run the program many times spread over a few worker threads, each in its own
// directory; a worker reports a fault as text, and the test thread turns it into a failure.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EndToEndSupport.h"
#include "StateFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kStateName[] = "s.state";

using e2e::Child;
using e2e::ReadFile;
using e2e::RunResult;
using e2e::TempDir;

// Writes Bytes to Path through a file beside it and a rename, so Path never holds part of them.
bool WriteFile(const std::string& Path, const std::string& Bytes) {
  const std::string Part = Path + ".part";
  const int Fd = open(Part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += static_cast<size_t>(N);
  }
  const bool Ok = close(Fd) == 0 && Done == Bytes.size();
  return Ok && rename(Part.c_str(), Path.c_str()) == 0;
}

bool Exists(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0;
}

// What a rewrite of a file would change even if it wrote the same bytes.
struct FileStamp {
  bool Present = false;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};

  static FileStamp Of(const std::string& Path) {
    FileStamp S;
    struct stat St;
    if (lstat(Path.c_str(), &St) != 0) return S;
    S.Present = true;
    S.Inode = St.st_ino;
    S.Size = St.st_size;
    S.Modified = St.st_mtim;
    return S;
  }
  bool operator==(const FileStamp& O) const {
    return Present == O.Present && Inode == O.Inode && Size == O.Size && Modified.tv_sec == O.Modified.tv_sec &&
           Modified.tv_nsec == O.Modified.tv_nsec;
  }
  bool operator!=(const FileStamp& O) const { return !(*this == O); }
};

// Runs Argv to the end in Scratch, with standard output captured, or written to OutPath when
// given.  Checks nothing itself: worker threads turn what they see into faults of their own.
RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& Scratch,
                     const std::string& OutPath = "") {
  Child C(Argv, Child::Options{Scratch, OutPath});
  return C.Wait();
}

// Text for a one-line fault: line breaks shown as " | ", cut after 400 bytes.
std::string OneLine(const std::string& Text) {
  std::string L = Text.size() > 400 ? Text.substr(0, 400) + "..." : Text;
  while (!L.empty() && L.back() == '\n') L.pop_back();
  for (size_t At; (At = L.find('\n')) != std::string::npos;) L.replace(At, 1, " | ");
  return L;
}

std::string Described(const RunResult& R) {
  return "exit " + std::to_string(R.ExitCode) + ", stderr: " + OneLine(R.Err);
}

// Runs logreport, adding a failure when a sanitizer complained or the exit is not Expected.
RunResult Logreport(const std::vector<std::string>& Args, const std::string& Scratch, int Expected = 0) {
  std::vector<std::string> Argv{LOGREPORT_BIN};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  const RunResult R = RunProgram(Argv, Scratch);
  EXPECT_EQ("", e2e::SanitizerReport(R.Err));
  EXPECT_EQ(Expected, R.ExitCode) << Described(R);
  return R;
}

bool GenerateLog(const std::string& Path, const std::vector<std::string>& Args, const std::string& Scratch) {
  std::vector<std::string> Argv{LOGGEN_BIN};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return RunProgram(Argv, Scratch, Path).ExitCode == 0;
}

// Temporaries a save of the state file Base leaves in Dir while it runs: ".BASE.tmp-...".
std::vector<std::string> Temporaries(const std::string& Dir, const std::string& Base = kStateName) {
  std::vector<std::string> Found;
  const std::string Prefix = "." + Base + ".tmp-";
  DIR* D = opendir(Dir.c_str());
  if (D == nullptr) return Found;
  while (const dirent* E = readdir(D)) {
    if (std::strncmp(E->d_name, Prefix.c_str(), Prefix.size()) == 0) Found.push_back(E->d_name);
  }
  closedir(D);
  return Found;
}

// An exclusive flock on a state's lock file, as a run holds it.  The descriptor is close-on-exec:
// a child that inherited it would keep the lock after Release.
class HeldLock {
 public:
  explicit HeldLock(const std::string& StatePath) {
    Fd = open((StatePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) != 0) Release();
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool IsHeld() const { return Fd >= 0; }
  void Release() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }

 private:
  int Fd = -1;
};

// True once the lock on StatePath is held by someone else, false if C ended first or a minute
// passed.  Probing takes the lock for a moment when it is free; a run waiting for it just waits
// a little longer.
bool WaitUntilLockedBy(Child& C, const std::string& StatePath) {
  const auto Deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < Deadline && C.IsRunning()) {
    {
      HeldLock Probe(StatePath);
      if (!Probe.IsHeld()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// True once C's standard error holds Text, false if C ended first or a minute passed.
bool WaitForText(Child& C, const std::string& Text) {
  const auto Deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (C.ErrSoFar().find(Text) != std::string::npos) return true;
    if (!C.IsRunning() || Clock::now() >= Deadline) return C.ErrSoFar().find(Text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The report's rows, (code, URL) -> hits; a failure when they do not parse.
e2e::RowCounts RowsOf(const std::string& ReportPath) { return e2e::CountsOf(e2e::ReportRows(ReadFile(ReportPath))); }

// Up to ten differences between the rows wanted and got; empty when they are equal.
std::string RowDifference(const e2e::RowCounts& Want, const e2e::RowCounts& Got) {
  return e2e::DescribeDifferences(Want, Got, 10);
}

// The cores this process may run on (a CI runner may get only a few of the machine's).
unsigned Cores() {
  cpu_set_t Set;
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&Set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned WorkerCount(unsigned Most) { return std::max(1u, std::min(Most, Cores())); }

// Calls Case(Dir, I) for every I below Count on Workers threads; Dir is the calling worker's
// own directory under Base.  Returns what each call returned, in index order.
std::vector<std::string> RunInParallel(const TempDir& Base, unsigned Workers, size_t Count,
                                       const std::function<std::string(const std::string&, size_t)>& Case) {
  std::vector<std::string> Results(Count);
  std::atomic<size_t> Next{0};
  std::vector<std::thread> Threads;
  for (unsigned W = 0; W < Workers; ++W) {
    const std::string Dir = Base.MakeDir("worker" + std::to_string(W));
    Threads.emplace_back([&, Dir] {
      for (size_t I; (I = Next++) < Count;) Results[I] = Case(Dir, I);
    });
  }
  for (std::thread& T : Threads) T.join();
  return Results;
}

void Figure(const std::string& Name, long long Value) { ::testing::Test::RecordProperty(Name, std::to_string(Value)); }

// A damaged or foreign state file is refused and left as it was.

struct DamageCase {
  std::string Label;
  std::string Bytes;
  std::vector<std::string> Reasons;  // the message names the file, then one of these
};

const std::vector<std::string> kAnyRefusal = {"truncated (", "damaged (", "not a logreport state file",
                                              "unsupported format version"};

class DamagedStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Base.IsValid());
    First = Base / "first.log";
    Other = Base / "other.log";
    ASSERT_TRUE(GenerateLog(First, {"--lines", "300", "--seed", "1"}, Base.GetPath()));
    ASSERT_TRUE(GenerateLog(Other, {"--lines", "300", "--seed", "2"}, Base.GetPath()));
    const std::string Made = Base / kStateName;
    Logreport({"--state", Made, First, "-o", Base / "first.html"}, Base.GetPath());
    Good = ReadFile(Made);
    ASSERT_GT(Good.size(), kStateHeaderSize + kStateEndSize);
    std::cout << "state file made by logreport: " << Good.size() << " bytes\n";
  }

  // Empty when logreport refused C.Bytes as its state cleanly: exit 2, a message naming the file
  // with one of C.Reasons, the file untouched (bytes, inode, mtime), no report, no temporary.
  std::string Refuses(const std::string& Dir, const DamageCase& C) const {
    const std::string Path = Dir + "/" + kStateName;
    const std::string Report = Dir + "/report.html";
    unlink(Report.c_str());
    if (!WriteFile(Path, C.Bytes)) return C.Label + ": cannot write the damaged file";
    // A time long past, so that a rewrite shows even on a file system with coarse timestamps.
    const timespec Past[2] = {{1600000000, 0}, {1600000000, 0}};
    utimensat(AT_FDCWD, Path.c_str(), Past, 0);
    const FileStamp Before = FileStamp::Of(Path);
    const RunResult R = RunProgram({LOGREPORT_BIN, "--state", Path, Other, "-o", Report}, Dir);
    std::string Fault;
    const std::string Complaint = e2e::SanitizerReport(R.Err);
    if (!Complaint.empty()) Fault += "; sanitizer: " + Complaint;
    if (R.ExitCode != 2) Fault += "; exit " + std::to_string(R.ExitCode) + " instead of 2";
    bool Named = false;
    for (const std::string& Reason : C.Reasons) {
      Named = Named || R.Err.find("logreport: " + Path + ": " + Reason) != std::string::npos;
    }
    if (!Named) Fault += "; message does not name the file with a known reason: " + OneLine(R.Err);
    if (ReadFile(Path) != C.Bytes) Fault += "; the file's bytes changed";
    if (FileStamp::Of(Path) != Before) Fault += "; the file was replaced or touched";
    if (Exists(Report)) Fault += "; a report was written";
    if (!Temporaries(Dir).empty()) Fault += "; a temporary file was left";
    return Fault.empty() ? Fault : C.Label + Fault;
  }

  // Runs every case, prints how many were refused cleanly and fails with the first faults.
  void ExpectAllRefused(const std::string& What, const std::vector<DamageCase>& Cases) {
    const auto Began = Clock::now();
    const std::vector<std::string> Faults =
        RunInParallel(Base, WorkerCount(8), Cases.size(),
                      [&](const std::string& Dir, size_t I) { return Refuses(Dir, Cases[I]); });
    const double Seconds = std::chrono::duration<double>(Clock::now() - Began).count();
    long long Clean = 0;
    std::string Shown;
    int ShownCount = 0;
    for (const std::string& F : Faults) {
      if (F.empty()) {
        ++Clean;
      } else if (ShownCount++ < 10) {
        Shown += F + "\n";
      }
    }
    std::cout << What << ": " << Cases.size() << " cases tried, " << Clean << " refused cleanly (" << Seconds
              << " s)\n";
    Figure(What + "_tried", static_cast<long long>(Cases.size()));
    Figure(What + "_refused", Clean);
    EXPECT_EQ(static_cast<long long>(Cases.size()), Clean) << Shown;
  }

  TempDir Base;
  std::string First, Other;
  std::string Good;  // a state file as logreport wrote it
};

// One field of the state file's layout: where it starts, how many bytes it takes, and a name.
struct LayoutField {
  std::string Name;
  size_t At = 0;
  size_t Size = 0;
};

// Every field of a decoded file, header to end marker, in file order (docs/StateFormat.md).
std::vector<LayoutField> FieldsOf(const StateImage& Image) {
  std::vector<LayoutField> Fields = {{"magic", 0, 8},
                                     {"format version", 8, 4},
                                     {"section count", 12, 4},
                                     {"file length", 16, 8},
                                     {"header checksum", 24, 4}};
  size_t At = kStateHeaderSize;
  for (size_t I = 0; I < Image.Layout.size(); ++I) {
    const StateSectionInfo& S = Image.Layout[I];
    const std::string Which = "section " + std::to_string(I + 1) + " ";
    Fields.push_back({Which + "kind", At, 4});
    Fields.push_back({Which + "key length", At + 4, 4});
    Fields.push_back({Which + "body length", At + 8, 8});
    Fields.push_back({Which + "checksum", At + 16, 4});
    Fields.push_back({Which + "key", At + kStateSectionHeaderSize, S.Key.size()});
    Fields.push_back({Which + "body", At + kStateSectionHeaderSize + S.Key.size(), static_cast<size_t>(S.Size)});
    At += kStateSectionHeaderSize + S.Key.size() + static_cast<size_t>(S.Size);
  }
  Fields.push_back({"end tag", At, 4});
  Fields.push_back({"file checksum", At + 4, 4});
  return Fields;
}

std::string Flipped(const std::string& Good, size_t At, unsigned Mask) {
  std::string Bytes = Good;
  Bytes[At] = static_cast<char>(static_cast<unsigned char>(Bytes[At]) ^ Mask);
  return Bytes;
}

bool StartsWithOneOf(const std::string& Text, const std::vector<std::string>& Prefixes) {
  for (const std::string& P : Prefixes) {
    if (Text.compare(0, P.size(), P) == 0) return true;
  }
  return false;
}

// Empty when the decoder refuses Bytes with a reason that starts with one of Reasons and leaves
// its output as it was; else what went wrong.
std::string DecoderRefuses(const std::string& Bytes, const std::vector<std::string>& Reasons) {
  StateImage Image;
  Image.Version = 12345;  // a refusal must not touch it
  std::string Why;
  if (DecodeState(Bytes, &Image, &Why)) return "accepted";
  if (Image.Version != 12345 || !Image.Sections.empty() || !Image.Layout.empty()) return "output changed: " + Why;
  if (!StartsWithOneOf(Why, Reasons)) return "unknown reason: " + Why;
  return "";
}

// The decoder's reason for refusing Bytes ("" when it accepts them).
std::string DecoderReason(const std::string& Bytes) {
  StateImage Image;
  std::string Why;
  return DecodeState(Bytes, &Image, &Why) ? std::string() : Why;
}

// Every cut and every flip of every byte, through the decoder in this process (a few thousand
// decodes a second); then the program once per field of the layout, which must refuse the file
// with the decoder's own reason, exit 2 and leave the file as it was.

TEST_F(DamagedStateTest, TruncationAtEveryLengthIsRefusedByTheDecoder) {
  long long Refused = 0;
  std::string Shown;
  for (size_t Length = 0; Length < Good.size(); ++Length) {
    const std::string Fault = DecoderRefuses(Good.substr(0, Length), {"truncated ("});
    if (Fault.empty()) {
      ++Refused;
    } else if (Shown.size() < 2000) {
      Shown += "cut to " + std::to_string(Length) + " bytes: " + Fault + "\n";
    }
  }
  std::cout << "truncation: " << Good.size() << " lengths decoded, " << Refused << " refused as truncated\n";
  EXPECT_EQ(static_cast<long long>(Good.size()), Refused) << Shown;
}

TEST_F(DamagedStateTest, ByteFlipAtEveryOffsetIsRefusedByTheDecoder) {
  const unsigned kMasks[] = {0x01u, 0x80u, 0xFFu};
  long long Tried = 0, Refused = 0;
  std::string Shown;
  for (size_t At = 0; At < Good.size(); ++At) {
    for (const unsigned Mask : kMasks) {
      ++Tried;
      const std::string Fault = DecoderRefuses(Flipped(Good, At, Mask), kAnyRefusal);
      if (Fault.empty()) {
        ++Refused;
      } else if (Shown.size() < 2000) {
        char Label[64];
        std::snprintf(Label, sizeof Label, "byte %zu xor 0x%02x: ", At, Mask);
        Shown += Label + Fault + "\n";
      }
    }
  }
  std::cout << "byte flip: " << Tried << " cases decoded, " << Refused << " refused\n";
  EXPECT_EQ(Tried, Refused) << Shown;
}

TEST_F(DamagedStateTest, ProgramRefusesACutAndAFlipInEveryField) {
  StateImage Image;
  std::string Why;
  ASSERT_TRUE(DecodeState(Good, &Image, &Why)) << Why;
  const std::vector<LayoutField> Fields = FieldsOf(Image);
  // The fields tile the file: a field missed or misplaced would leave bytes untried.
  ASSERT_EQ(Good.size(), Fields.back().At + Fields.back().Size);
  for (size_t I = 1; I < Fields.size(); ++I)
    ASSERT_EQ(Fields[I - 1].At + Fields[I - 1].Size, Fields[I].At) << Fields[I].Name;
  std::vector<DamageCase> Cases;
  for (const LayoutField& F : Fields) {
    if (F.Size == 0) continue;
    // Cut in the middle of the field, flip its middle byte.
    const size_t Middle = F.At + F.Size / 2;
    const std::string Cut = Good.substr(0, Middle);
    const std::string Flip = Flipped(Good, Middle, 0x80u);
    for (const std::string* Bytes : {&Cut, &Flip}) {
      const std::string Reason = DecoderReason(*Bytes);
      ASSERT_FALSE(Reason.empty()) << F.Name;
      Cases.push_back({(Bytes == &Cut ? "cut in the " : "flip in the ") + F.Name, *Bytes, {Reason}});
    }
  }
  ExpectAllRefused("field", Cases);
}

// Puts a valid header CRC on Bytes after a change to the header's first 24 bytes.
void Reseal(std::string* Bytes) {
  const uint32_t Crc = StateCrc32(0, Bytes->data(), 24);
  for (int I = 0; I < 4; ++I) (*Bytes)[static_cast<size_t>(24 + I)] = static_cast<char>((Crc >> (8 * I)) & 0xFF);
}

TEST_F(DamagedStateTest, ForeignFileIsRefused) {
  std::string Newer = Good;
  Newer[8] = static_cast<char>(kStateFormatVersion + 1);  // a newer format version, under an intact header checksum
  Reseal(&Newer);
  std::string Gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  Gzip += Good.substr(kStateHeaderSize);
  StateImage Image;
  std::string Why;
  ASSERT_TRUE(DecodeState(Good, &Image, &Why)) << Why;
  ASSERT_FALSE(Image.Sections.empty());
  const std::string Key = Image.Sections[0].Key;
  std::string Foreign;
  ASSERT_TRUE(EncodeState({{Key, "abc"}}, {}, &Foreign, &Why)) << Why;
  std::vector<DamageCase> Cases = {
      {"an access log", ReadFile(First), {"not a logreport state file (bad magic)"}},
      {"gzip data", Gzip, {"not a logreport state file (bad magic)"}},
      {"a newer format version", Newer, {"unsupported format version " + std::to_string(kStateFormatVersion + 1)}},
      // Intact framing around a record that PageErrors cannot read.
      {"a damaged plug-in record", Foreign, {"the record of " + Key + " is damaged"}},
  };
  // Each section's record damaged among the others intact, whichever thread loads it.
  for (const StateSection& S : Image.Sections) {
    StateContent Damaged = Image;
    for (StateSection& D : Damaged.Sections) {
      if (D.Key == S.Key) D.Bytes = "abc";
    }
    std::string Bytes;
    ASSERT_TRUE(EncodeState(Damaged, &Bytes, &Why)) << Why;
    Cases.push_back({"the record of " + S.Key + " damaged, the others not",
                     Bytes,
                     {"the record of " + S.Key + " is damaged"}});
  }
  ASSERT_EQ(3u, Image.Sections.size()) << "a state of the three sections of a default run";
  ExpectAllRefused("foreign", Cases);
}

// A state whose records are large enough to be loaded side by side with the decoding of the
// file (about 200 KB): read again with one thread and with the default, nothing new, the same
// report and the state left as it was; each record damaged among intact ones (its framing and
// checksums whole) is refused whichever thread loads it.
TEST_F(DamagedStateTest, LargeRecordsLoadTheSameOnEveryThreadAndAreRefusedWhenDamaged) {
  const std::string Large = Base / "large.log";
  ASSERT_TRUE(GenerateLog(Large, {"--unique-errors", "5000", "--lines", "6000", "--seed", "5"}, Base.GetPath()));
  const std::string Made = Base / "large.state";
  Logreport({"--state", Made, Large, "-o", Base / "large.html"}, Base.GetPath());
  const std::string Bytes = ReadFile(Made);
  StateImage Image;
  std::string Why;
  ASSERT_TRUE(DecodeState(Bytes, &Image, &Why)) << Why;
  int Large64k = 0;
  for (const StateSection& S : Image.Sections) Large64k += S.Bytes.size() >= (64u << 10) ? 1 : 0;
  ASSERT_EQ(2, Large64k) << "BrokenLinks' and PageErrors' records of 64 KiB or more";
  std::string Page[2];
  for (int Threads = 0; Threads < 2; Threads++) {
    std::vector<std::string> Args = {"--state", Made, Large, "-o", Base / "again.html"};
    if (Threads == 1) Args.insert(Args.begin(), {"--threads", "1"});
    Logreport(Args, Base.GetPath());
    EXPECT_EQ(Bytes, ReadFile(Made)) << "with --threads " << (Threads == 1 ? "1" : "as by default");
    Page[Threads] = e2e::MaskClock(ReadFile(Base / "again.html"));
  }
  EXPECT_EQ(Page[0], Page[1]);
  std::vector<DamageCase> Cases;
  for (const StateSection& S : Image.Sections) {
    StateContent Damaged = Image;
    for (StateSection& D : Damaged.Sections) {
      if (D.Key == S.Key) D.Bytes.pop_back();
    }
    std::string Cut;
    ASSERT_TRUE(EncodeState(Damaged, &Cut, &Why)) << Why;
    Cases.push_back({"the record of " + S.Key + " a byte short, the others whole",
                     Cut,
                     {"the record of " + S.Key + " is damaged"}});
  }
  ExpectAllRefused("large", Cases);
  // A record whose own checksum fails is not read before the file is refused: its plug-in says
  // nothing of it (a changed version word would have BrokenLinks set the record aside, aloud).
  std::string Changed = Bytes;
  const std::string Key = "0BrokenLinks";
  const std::size_t At = Changed.find(Key);
  ASSERT_NE(std::string::npos, At);
  Changed[At + Key.size()] ^= 0x07;  // the record's version word
  const std::string Path = Base / "changed.state";
  ASSERT_TRUE(WriteFile(Path, Changed));
  const RunResult R = RunProgram({LOGREPORT_BIN, "--state", Path, Large, "-o", Base / "changed.html"}, Base.GetPath());
  EXPECT_EQ(2, R.ExitCode);
  EXPECT_NE(std::string::npos, R.Err.find("checksum mismatch")) << R.Err;
  EXPECT_EQ("", R.Out);
}

// SIGKILL at chosen moments of a run and of its save leaves the old state or the new one,
// always loadable.

// Equal but for the times the ledger saw its inputs, which follow the clock.
bool SameCounts(const StateImage& A, const StateImage& B, std::string* Why) {
  if (A.Sections.size() != B.Sections.size()) {
    *Why = "another number of plug-in records";
    return false;
  }
  for (size_t I = 0; I < A.Sections.size(); ++I) {
    if (A.Sections[I].Key != B.Sections[I].Key || A.Sections[I].Bytes != B.Sections[I].Bytes) {
      *Why = "plug-in record " + std::to_string(I + 1) + " differs";
      return false;
    }
  }
  if (A.Ledger.size() != B.Ledger.size()) {
    *Why = "another number of ledger entries";
    return false;
  }
  for (size_t I = 0; I < A.Ledger.size(); ++I) {
    const LedgerEntry& X = A.Ledger[I];
    const LedgerEntry& Y = B.Ledger[I];
    if (X.Bytes != Y.Bytes || X.Sha256 != Y.Sha256 || X.HeadLength != Y.HeadLength || X.HeadSha256 != Y.HeadSha256 ||
        X.LastName != Y.LastName) {
      *Why = "ledger entry " + std::to_string(I + 1) + " differs";
      return false;
    }
  }
  return true;
}

struct KillSetup {
  std::string OldBytes;  // the state before the run, as logreport wrote it
  std::string NewLog;    // the log every run adds
};

// When a trial kills its run: a fraction of the measured run's length after the start, or (At
// save) a fraction of how long its temporary file lived after the temporary appears.
struct KillPoint {
  bool AtSave;
  double Fraction;
};

// Half the kills over the whole run, from loading to past its end; half from the moment the
// save's temporary file appears to past its rename, most of them early in it, where a kill
// leaves the temporary and the old state.
const KillPoint kKillPoints[] = {
    {false, 0.05}, {false, 0.2}, {false, 0.35}, {false, 0.5}, {false, 0.65}, {false, 0.8}, {false, 0.95}, {false, 1.05},
    {true, 0.0},   {true, 0.0},  {true, 0.1},   {true, 0.25}, {true, 0.5},   {true, 0.75}, {true, 1.0},   {true, 1.25},
};

// What the trials of one worker saw.
struct KillTally {
  long long Trials = 0;
  long long Finished = 0;     // the run ended before the kill
  long long BeforeSave = 0;   // killed, old state, no temporary: before the save began
  long long InSave = 0;       // killed while its temporary existed: between create and rename
  long long AfterRename = 0;  // killed, new state in place: after the rename
  long long Loadable = 0;     // state-info read the state after the trial
  std::vector<std::string> Faults;
  double RunSeconds = 0;   // the measured unkilled run
  double SaveSeconds = 0;  // how long its temporary existed, as seen by polling

  void Add(const KillTally& O) {
    Trials += O.Trials;
    Finished += O.Finished;
    BeforeSave += O.BeforeSave;
    InSave += O.InSave;
    AfterRename += O.AfterRename;
    Loadable += O.Loadable;
    Faults.insert(Faults.end(), O.Faults.begin(), O.Faults.end());
  }
};

// One worker's trials, in its own directory.  Not thread-safe: one thread per object.
class KillWorker {
 public:
  KillWorker(const KillSetup& S, const std::string& D, KillTally* T)
      : Setup(S), Dir(D), Path(D + "/" + kStateName), Tally(T), Argv{LOGREPORT_BIN, "--state",          Path, S.NewLog,
                                                                     "-o",          D + "/report.html", "-q"} {}

  // Runs the trials of kKillPoints this worker takes from Next, then one unkilled run that must
  // clean up what the killed ones left.
  void RunAll(std::atomic<size_t>* Next) {
    if (!Measure()) return;
    for (size_t I; (I = (*Next)++) < std::size(kKillPoints);) {
      if (!Trial(kKillPoints[I], "trial " + std::to_string(I + 1))) return;
    }
    if (!WriteFile(Path, Setup.OldBytes)) return Fault("cannot restore the old state");
    const RunResult Last = RunProgram(Argv, Dir);
    if (Last.ExitCode != 0) Fault("the run after the trials: " + Described(Last));
    StateImage Got;
    std::string Why;
    if (!DecodeState(ReadFile(Path), &Got, &Why) || !SameCounts(New, Got, &Why)) {
      Fault("the run after the trials saved another state: " + Why);
    }
    if (!Temporaries(Dir).empty()) Fault("the run after the trials left " + Temporaries(Dir)[0]);
  }

 private:
  void Fault(const std::string& What) { Tally->Faults.push_back(Dir + ": " + What); }
  bool Failed(const std::string& What) {
    Fault(What);
    return false;
  }

  static Clock::duration Span(double Seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Seconds));
  }

  // One unkilled run from the old state: the new state, the run's length, and how long its
  // temporary file lived, seen by polling the directory.
  bool Measure() {
    if (!WriteFile(Path, Setup.OldBytes)) return Failed("cannot restore the old state");
    const auto Began = Clock::now();
    Child Run(Argv, Child::Options{Dir, ""});
    if (!Run.Started()) return Failed("cannot start logreport");
    Clock::time_point Appeared{}, Gone{};
    while (Run.IsRunning()) {
      if (Clock::now() > Began + std::chrono::minutes(5)) {
        Run.Kill();
        Run.Wait();
        return Failed("the unkilled run did not end within five minutes");
      }
      const bool Seen = !Temporaries(Dir).empty();
      if (Seen && Appeared == Clock::time_point{}) Appeared = Clock::now();
      if (!Seen && Appeared != Clock::time_point{} && Gone == Clock::time_point{}) Gone = Clock::now();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto Ended = Clock::now();
    if (Gone == Clock::time_point{}) Gone = Ended;
    if (const int Exit = Run.Wait().ExitCode; Exit != 0)
      return Failed("the unkilled run exited " + std::to_string(Exit));
    std::string Why;
    if (!DecodeState(ReadFile(Path), &New, &Why)) return Failed("the unkilled run saved a bad state: " + Why);
    Total = std::chrono::duration<double>(Ended - Began).count();
    Window = Appeared == Clock::time_point{} ? Total / 10 : std::chrono::duration<double>(Gone - Appeared).count();
    Tally->RunSeconds = Total;
    Tally->SaveSeconds = Window;
    return true;
  }

  // Restores the old state, starts a run and kills it at Point.  Then checks what the kill left.
  bool Trial(const KillPoint& Point, const std::string& Name) {
    if (!WriteFile(Path, Setup.OldBytes)) return Failed("cannot restore the old state");
    const bool AtSave = Point.AtSave;
    const double Delay = Point.Fraction * (AtSave ? Window : Total);
    const int64_t StartSecond = static_cast<int64_t>(std::time(nullptr));
    const auto Started = Clock::now();
    Child Victim(Argv, Child::Options{Dir, ""});
    if (!Victim.Started()) return Failed("cannot start logreport");
    auto From = Started;
    if (AtSave) {
      // A run that never saves (stuck on the lock, say) is killed all the same, a while later.
      const auto Patience = Started + std::chrono::seconds(10) + Span(Total * 3);
      while (Temporaries(Dir).empty() && Victim.IsRunning() && Clock::now() < Patience) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      From = Clock::now();
    }
    std::this_thread::sleep_until(From + Span(Delay));
    Victim.Kill();
    const RunResult Killed = Victim.Wait();
    const int Exit = Killed.ExitCode;
    ++Tally->Trials;

    const std::vector<std::string> Temps = Temporaries(Dir);
    const std::string Bytes = ReadFile(Path);
    const bool IsOld = Bytes == Setup.OldBytes;
    const bool IsNew = !IsOld && IsNewState(Bytes, StartSecond, Name);
    if (Temps.size() > 1) Fault(Name + ": " + std::to_string(Temps.size()) + " temporary files in the directory");
    if (Exit == 0) {
      ++Tally->Finished;
      if (!IsNew) Fault(Name + ": the run finished but the new state is not in place");
      if (!Temps.empty()) Fault(Name + ": the run finished but left " + Temps[0]);
    } else if (Exit == 128 + SIGKILL) {
      if (!Temps.empty()) {
        ++Tally->InSave;
        if (!IsOld) Fault(Name + ": killed before its rename, yet the old state is gone");
      } else if (IsNew) {
        ++Tally->AfterRename;
      } else if (IsOld) {
        ++Tally->BeforeSave;
      }
    } else {
      Fault(Name + ": exit " + std::to_string(Exit) + ": " + OneLine(Killed.Err));
    }
    const RunResult Info = RunProgram({LOGREPORT_BIN, "--state-info", Path}, Dir);
    if (Info.ExitCode == 0) {
      ++Tally->Loadable;
    } else {
      Fault(Name + ": --state-info: " + Described(Info));
    }
    return true;
  }

  // True when Bytes hold the measured run's new state; a ledger time may differ only by falling
  // within this trial.  Adds a fault otherwise.
  bool IsNewState(const std::string& Bytes, int64_t StartSecond, const std::string& Name) {
    StateImage Got;
    std::string Why;
    if (!DecodeState(Bytes, &Got, &Why) || !SameCounts(New, Got, &Why)) {
      Fault(Name + ": the state is neither old nor new: " + Why);
      return false;
    }
    const int64_t Now = static_cast<int64_t>(std::time(nullptr));
    for (size_t I = 0; I < Got.Ledger.size(); ++I) {
      const int64_t Seen = Got.Ledger[I].LastSeen;
      if (Seen != New.Ledger[I].LastSeen && (Seen < StartSecond || Seen > Now)) {
        Fault(Name + ": ledger entry " + std::to_string(I + 1) + " has a time outside the run");
      }
    }
    return true;
  }

  const KillSetup& Setup;
  const std::string Dir;
  const std::string Path;
  KillTally* Tally;
  const std::vector<std::string> Argv;
  StateImage New;     // what the measured run saved
  double Total = 0;   // seconds the measured run took
  double Window = 0;  // seconds its temporary file lived
};

TEST(StateKillTest, KilledRunLeavesTheOldOrTheNewState) {
  TempDir Base;
  ASSERT_TRUE(Base.IsValid());
  KillSetup S;
  S.NewLog = Base / "new.log";
  const std::string Big = Base / "big.log";
  // 80,000 distinct error URLs make a state of several MB, so that a save takes a while.
  ASSERT_TRUE(GenerateLog(Big, {"--unique-errors", "80000", "--lines", "80000", "--seed", "11"}, Base.GetPath()));
  ASSERT_TRUE(GenerateLog(S.NewLog, {"--unique-errors", "2000", "--lines", "4000", "--seed", "12"}, Base.GetPath()));
  Logreport({"--state", Base / "old.state", Big, "-o", Base / "old.html", "-q"}, Base.GetPath());
  S.OldBytes = ReadFile(Base / "old.state");
  ASSERT_GT(S.OldBytes.size(), 4u << 20);

  std::atomic<size_t> Next{0};
  // Each run keeps a core busy, and the polling of the workers needs some too.
  const unsigned UsedWorkers = std::min(4u, std::max(1u, Cores() / 2));
  std::vector<KillTally> Tallies(UsedWorkers);
  std::vector<std::thread> Threads;
  const auto Began = Clock::now();
  for (unsigned W = 0; W < UsedWorkers; ++W) {
    const std::string Dir = Base.MakeDir("worker" + std::to_string(W));
    Threads.emplace_back([&, Dir, W] { KillWorker(S, Dir, &Tallies[W]).RunAll(&Next); });
  }
  for (std::thread& T : Threads) T.join();
  const double Seconds = std::chrono::duration<double>(Clock::now() - Began).count();

  KillTally All;
  for (const KillTally& T : Tallies) All.Add(T);
  std::cout << "old state " << S.OldBytes.size() << " bytes; unkilled run " << Tallies[0].RunSeconds
            << " s, its temporary file lived " << Tallies[0].SaveSeconds << " s\n"
            << "SIGKILL trials: " << All.Trials << " on " << UsedWorkers << " workers in " << Seconds << " s; "
            << All.Finished << " finished first, " << All.BeforeSave << " killed before the save, " << All.InSave
            << " killed during the save (temporary present), " << All.AfterRename
            << " killed after the rename; loadable after: " << All.Loadable << " of " << All.Trials << "\n";
  Figure("kill_trials", All.Trials);
  Figure("kill_loadable", All.Loadable);
  Figure("kill_in_save", All.InSave);
  Figure("kill_after_rename", All.AfterRename);
  Figure("kill_before_save", All.BeforeSave);
  std::string Shown;
  for (size_t I = 0; I < All.Faults.size() && I < 10; ++I) Shown += All.Faults[I] + "\n";
  EXPECT_TRUE(All.Faults.empty()) << All.Faults.size() << " faults:\n" << Shown;
  EXPECT_EQ(All.Trials, All.Loadable);
  EXPECT_EQ(static_cast<long long>(std::size(kKillPoints)), All.Trials);
  // Without a kill inside the save the trials proved nothing about it.
  EXPECT_GT(All.InSave, 0) << "no kill landed while the temporary file existed";
}

// Two runs on one state file never interleave.

class StateLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Base.IsValid());
    for (const char* Name : {"a", "b", "c"}) {
      const std::string Seed = std::to_string(20 + (Name[0] - 'a'));
      ASSERT_TRUE(GenerateLog(Base / (std::string(Name) + ".log"), {"--lines", "20000", "--seed", Seed},
                              Base.GetPath()));
    }
    State = Base / kStateName;
    Logreport({"--state", State, Log("c"), "-o", Base / "c.html"}, Base.GetPath());
  }

  std::string Log(const char* Name) const { return Base / (std::string(Name) + ".log"); }

  // The rows of one run over Logs without a state.
  e2e::RowCounts Reference(const std::vector<std::string>& Logs, const std::string& Name) {
    std::vector<std::string> Args = Logs;
    Args.insert(Args.end(), {"-o", Base / Name, "--set", "MaxListLength=0"});
    Logreport(Args, Base.GetPath());
    return RowsOf(Base / Name);
  }

  TempDir Base;
  std::string State;
};

TEST_F(StateLockTest, TwoRunsAtOnceAddUpWithoutInterleaving) {
  // Holding the lock first makes both runs wait, and then race for it the moment it is freed.
  HeldLock Held(State);
  ASSERT_TRUE(Held.IsHeld());
  const std::string Waiting = "waiting for the lock on " + State + " held by another run";
  std::vector<std::unique_ptr<Child>> Runs;
  for (const char* Name : {"a", "b"}) {
    const std::string N(Name);
    Runs.push_back(std::make_unique<Child>(std::vector<std::string>{LOGREPORT_BIN, "--state", State, Log(Name), "-o",
                                                                    Base / (N + "-run.html"), "--wait", "60", "--set",
                                                                    "MaxListLength=0"}));
    ASSERT_TRUE(Runs.back()->Started());
  }
  EXPECT_TRUE(WaitForText(*Runs[0], Waiting)) << Runs[0]->ErrSoFar();
  EXPECT_TRUE(WaitForText(*Runs[1], Waiting)) << Runs[1]->ErrSoFar();
  Held.Release();
  for (const std::unique_ptr<Child>& Run : Runs) {
    const RunResult R = Run->Wait();
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_EQ("", e2e::SanitizerReport(R.Err));
  }

  const e2e::RowCounts All = Reference({Log("c"), Log("a"), Log("b")}, "cab.html");
  const e2e::RowCounts A = RowsOf(Base / "a-run.html");
  const e2e::RowCounts B = RowsOf(Base / "b-run.html");
  // One run saw the other's counts, the other saw none of them.
  const bool AFirst = A != All;
  const e2e::RowCounts FirstRows = AFirst ? A : B;
  const e2e::RowCounts FirstWant = Reference({Log("c"), Log(AFirst ? "a" : "b")}, "c-first.html");
  const std::string FirstDiff = RowDifference(FirstWant, FirstRows);
  EXPECT_TRUE(FirstDiff.empty()) << "the run that got the lock first:\n" << FirstDiff;
  const std::string SecondDiff = RowDifference(All, AFirst ? B : A);
  EXPECT_TRUE(SecondDiff.empty()) << "the run that got the lock second:\n" << SecondDiff;

  Logreport({"--state", State, "-o", Base / "final.html", "--set", "MaxListLength=0"}, Base.GetPath());
  const e2e::RowCounts Final = RowsOf(Base / "final.html");
  const std::string FinalDiff = RowDifference(All, Final);
  EXPECT_TRUE(FinalDiff.empty()) << "the state after both runs:\n" << FinalDiff;
  EXPECT_EQ(0, RunProgram({LOGREPORT_BIN, "--state-info", State}, Base.GetPath(), Base / "info.txt").ExitCode);
  // The ledger holds all three logs, each once.
  const std::size_t Counted = ReadFile(Log("a")).size() + ReadFile(Log("b")).size() + ReadFile(Log("c")).size();
  EXPECT_NE(std::string::npos, ReadFile(Base / "info.txt").find(std::to_string(Counted) + " bytes counted in all"))
      << ReadFile(Base / "info.txt");
  std::cout << "two runs at once: both waited and exited 0, " << (AFirst ? "a" : "b") << " first; final state has "
            << Final.size() << " rows, " << (Final == All ? "equal" : "NOT equal")
            << " to one run over all three logs (" << All.size() << " rows)\n";
  Figure("concurrent_final_rows", static_cast<long long>(Final.size()));
}

TEST_F(StateLockTest, RunRefusesWhileAnotherRunHoldsTheLock) {
  // A run reading standard input holds the lock until its input ends.
  Child Holder({LOGREPORT_BIN, "--state", State, "-", "-o", Base / "holder.html", "--wait", "60", "--set",
                "MaxListLength=0"});
  ASSERT_TRUE(Holder.Started());
  ASSERT_TRUE(WaitUntilLockedBy(Holder, State)) << Holder.ErrSoFar();
  const FileStamp Before = FileStamp::Of(State);
  const std::string Bytes = ReadFile(State);

  struct Refusal {
    std::vector<std::string> Wait;
    std::string Message;
  };
  const Refusal Cases[] = {
      {{"--no-wait"}, State + " is locked by another run (not waiting for it)"},
      {{"--wait", "1"}, State + " is still locked by another run after waiting 1 second; giving up"},
  };
  for (const Refusal& C : Cases) {
    std::vector<std::string> Args{"--state", State, Log("b"), "-o", Base / "refused.html"};
    Args.insert(Args.end(), C.Wait.begin(), C.Wait.end());
    const RunResult R = Logreport(Args, Base.GetPath(), 2);
    EXPECT_NE(std::string::npos, R.Err.find("logreport: " + C.Message)) << C.Wait[0] << ": " << R.Err;
    EXPECT_FALSE(Exists(Base / "refused.html")) << C.Wait[0];
    EXPECT_TRUE(FileStamp::Of(State) == Before) << C.Wait[0];
    EXPECT_EQ(Bytes, ReadFile(State)) << C.Wait[0];
    std::cout << "while another run holds the lock, " << C.Wait[0] << ": exit " << R.ExitCode << ", " << R.Err;
  }

  // Its input, once it ends, is counted whole: the rows below are those of the log.
  Holder.Feed(ReadFile(Log("a")));
  const RunResult Held = Holder.Wait();
  EXPECT_EQ(0, Held.ExitCode) << Held.Err;
  EXPECT_EQ("", e2e::SanitizerReport(Held.Err));
  const std::string Diff = RowDifference(Reference({Log("c"), Log("a")}, "ca.html"), RowsOf(Base / "holder.html"));
  EXPECT_TRUE(Diff.empty()) << "the holder's counts must leave out the refused runs' log:\n" << Diff;
}

// A full file system and a directory that cannot be written leave the old state in place.

class StateMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Base.IsValid());
    // Other users must reach the logs and the report directory for the run as nobody.
    chmod(Base.GetPath().c_str(), 0755);
    Out = Base.MakeDir("out", 0777);
    chmod(Out.c_str(), 0777);
    Small = Base / "small.log";
    Large = Base / "large.log";
    ASSERT_TRUE(GenerateLog(Small, {"--lines", "300", "--seed", "31"}, Base.GetPath()));
    // 5,000 distinct error URLs: a state of about 200 KB.
    ASSERT_TRUE(GenerateLog(Large, {"--unique-errors", "5000", "--lines", "5000", "--seed", "32"}, Base.GetPath()));
  }

  void TearDown() override {
    for (auto M = Mounts.rbegin(); M != Mounts.rend(); ++M) umount2(M->c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs with Options on a new directory Name; false with the reason when not permitted.
  bool MountTmpfs(const std::string& Name, const std::string& Options, std::string* Dir, std::string* Why) {
    *Dir = Base.MakeDir(Name);
    if (mount("tmpfs", Dir->c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Options.c_str()) != 0) {
      *Why = "cannot mount a tmpfs (" + std::string(std::strerror(errno)) + "); this test needs root";
      return false;
    }
    Mounts.push_back(*Dir);
    return true;
  }

  // Makes a state from the small log in Dir, then runs Prefix + logreport adding the large log:
  // the save must fail with Reason, and leave the old state as it was and no temporary behind.
  void ExpectSaveRefused(const std::string& Dir, const std::vector<std::string>& Prefix, const std::string& Reason,
                         const std::function<bool()>& AfterFirstSave = nullptr) {
    const std::string Path = Dir + "/" + kStateName;
    Logreport({"--state", Path, Small, "-o", Out + "/first.html"}, Base.GetPath());
    if (AfterFirstSave) {
      ASSERT_TRUE(AfterFirstSave());
    }
    const std::string Bytes = ReadFile(Path);
    ASSERT_FALSE(Bytes.empty());
    const FileStamp Before = FileStamp::Of(Path);
    std::vector<std::string> Argv = Prefix;
    Argv.insert(Argv.end(), {LOGREPORT_BIN, "--state", Path, Large, "-o", Out + "/second.html"});
    const RunResult R = RunProgram(Argv, Base.GetPath());
    EXPECT_EQ("", e2e::SanitizerReport(R.Err));
    EXPECT_EQ(2, R.ExitCode) << Described(R);
    EXPECT_NE(std::string::npos, R.Err.find("logreport: cannot save " + Path + ": ")) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find(Reason)) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("(the old state file is unchanged)")) << R.Err;
    EXPECT_EQ(Bytes, ReadFile(Path));
    EXPECT_TRUE(FileStamp::Of(Path) == Before);
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(Dir));
    std::cout << "old state " << Bytes.size() << " bytes kept; exit " << R.ExitCode << ", " << R.Err;
  }

  TempDir Base;
  std::string Out, Small, Large;
  std::vector<std::string> Mounts;
};

TEST_F(StateMountTest, SaveThatDoesNotFitLeavesTheOldState) {
  std::string Dir, Why;
  if (!MountTmpfs("full", "size=64k,mode=0755", &Dir, &Why)) GTEST_SKIP() << Why;
  ExpectSaveRefused(Dir, {}, std::strerror(ENOSPC));

  // With no state yet, nothing at all is left.
  const std::string Fresh = Dir + "/fresh.state";
  const RunResult R = Logreport({"--state", Fresh, Large, "-o", Out + "/fresh.html"}, Base.GetPath(), 2);
  EXPECT_NE(std::string::npos, R.Err.find("logreport: cannot save " + Fresh + ": ")) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find(std::strerror(ENOSPC))) << R.Err;
  EXPECT_FALSE(Exists(Fresh));
  EXPECT_EQ(std::vector<std::string>{}, Temporaries(Dir, "fresh.state"));
}

TEST_F(StateMountTest, ReadOnlyMountLeavesTheOldState) {
  std::string Dir, Why;
  if (!MountTmpfs("ro", "size=1m,mode=0755", &Dir, &Why)) GTEST_SKIP() << Why;
  ExpectSaveRefused(Dir, {}, std::strerror(EROFS), [&] {
    const bool Ok = mount("tmpfs", Dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=1m") == 0;
    EXPECT_TRUE(Ok) << "remounting read-only: " << std::strerror(errno);
    return Ok;
  });
}

TEST_F(StateMountTest, UnwritableDirectoryLeavesTheOldState) {
  // Root writes anywhere, so as root the run that must fail runs as user nobody.
  std::vector<std::string> Prefix;
  if (geteuid() == 0) {
    Prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> Probe = Prefix;
    Probe.insert(Probe.end(), {LOGREPORT_BIN, "--version"});
    const RunResult R = RunProgram(Probe, Base.GetPath());
    if (R.ExitCode != 0) GTEST_SKIP() << "cannot run logreport as user nobody with setpriv: " << Described(R);
  }
  const std::string Dir = Base.MakeDir("locked");
  // The state and its lock are made readable by the owner only; nobody is let read them here.
  const std::string Path = Dir + "/" + kStateName;
  ExpectSaveRefused(Dir, Prefix, std::strerror(EACCES), [&] {
    return chmod(Path.c_str(), 0644) == 0 && chmod((Path + ".lock").c_str(), 0644) == 0 &&
           chmod(Dir.c_str(), 0555) == 0;
  });
}

}  // namespace

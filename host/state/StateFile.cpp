#include "StateFile.h"

#include <dirent.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "TempFiles.h"

namespace {

const char kTempInfix[] = ".tmp-";
// Room beyond a state file's bytes that a save reserves: what the encoder reserves beyond an
// unchanged file's bytes, and some growth.
const size_t kSaveSlack = 4096;

void SplitPath(const std::string& Path, std::string* Dir, std::string* Base) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) {
    *Dir = ".";
    *Base = Path;
  } else {
    *Dir = Slash == 0 ? "/" : Path.substr(0, Slash);
    *Base = Path.substr(Slash + 1);
  }
}

std::string JoinPath(const std::string& Dir, const std::string& Name) {
  return Dir == "/" ? "/" + Name : Dir + "/" + Name;
}

// Temporaries are ".BASE.tmp-PID-XXXXXXXX": hidden, beside the target, and recognisable exactly,
// so cleaning them up never touches the temporaries of a state file whose name merely starts
// like ours.
bool IsOurTemporary(const std::string& Name, const std::string& Base) {
  const std::string Prefix = "." + Base + kTempInfix;
  if (Name.compare(0, Prefix.size(), Prefix) != 0) return false;
  size_t I = Prefix.size();
  const size_t PidStart = I;
  while (I < Name.size() && Name[I] >= '0' && Name[I] <= '9') ++I;
  if (I == PidStart || I >= Name.size() || Name[I] != '-') return false;
  ++I;
  if (Name.size() - I != 8) return false;
  for (; I < Name.size(); ++I) {
    const char C = Name[I];
    if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'))) return false;
  }
  return true;
}

std::string TemporaryName(const std::string& Base) {
  static std::random_device Device;
  char Suffix[9];
  std::snprintf(Suffix, sizeof Suffix, "%08x", static_cast<unsigned>(Device()));
  return "." + Base + kTempInfix + std::to_string(getpid()) + "-" + Suffix;
}

// Opens Path for reading.  *Present is false, and the result -1 with no error, when there is no
// such file; *Size and *Mode are the file's.
int OpenToRead(const std::string& Path, bool* Present, size_t* Size, mode_t* Mode, std::string* Error) {
  *Present = false;
  // O_NONBLOCK: a FIFO put in the state's place must not hang the run (it is refused below).
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (Fd < 0) {
    if (errno == ENOENT) return -1;
    if (errno == ELOOP) {
      *Error = Path + ": is a symbolic link; give the path of the state file itself";
    } else {
      *Error = "cannot read " + Path + ": " + std::strerror(errno);
    }
    return -1;
  }
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    *Error = Path + ": not a regular file (a state file must be one)";
    close(Fd);
    return -1;
  }
  *Present = true;
  *Size = static_cast<size_t>(St.st_size);
  *Mode = St.st_mode & 07777;
  return Fd;
}

// Reads and decodes Path into *Image, its bytes into *Bytes (records copied into Image only with
// CopyRecords).
bool ReadAndDecode(const std::string& Path, StateImage* Image, bool* Present, mode_t* Mode, std::string* Error,
                   StateFileBytes* Bytes, bool CopyRecords, const StateOpenOptions* Early = nullptr) {
  size_t Size = 0;
  std::string Why;
  const int Fd = OpenToRead(Path, Present, &Size, Mode, &Why);
  if (Fd < 0) {
    if (Why.empty()) return true;  // no such file
    *Error = Why;
    return false;
  }
  const bool Loaded = Bytes->Load(Fd, Size);
  const int Errno = errno;
  close(Fd);
  if (!Loaded) {
    *Error = "cannot read " + Path + ": " + std::strerror(Errno);
    return false;
  }
  std::string Reason;
  const std::string_view View = Bytes->View();
  struct AfterDecoding {
    std::function<void()> Call;
    ~AfterDecoding() {
      if (Call) Call();
    }
  } After;
  if (Early != nullptr && Early->Framed) {
    std::vector<StateRecordView> Records;
    FrameRecords(View.data(), View.size(), &Records);
    After.Call = Early->Decoded;
    Early->Framed(Records);
  }
  if (!DecodeState(View.data(), View.size(), Image, &Reason, CopyRecords)) {
    *Error = Path + ": " + Reason;
    return false;
  }
  return true;
}

}  // namespace

bool StateFileBytes::Load(int Fd, size_t Size) {
  Release();
  if (Size == 0) return true;
  // The page cache's own pages, mapped at once: none to allocate, zero or copy into.
  void* P = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, Fd, 0);
  if (P != MAP_FAILED) {
    Mapped = static_cast<const char*>(P);
    Length = Size;
    return true;
  }
  // Read in place, into room for the size the file has (and more if it grows meanwhile).
  Owned.assign(Size, '\0');
  size_t Have = 0;
  for (;;) {
    if (Have == Owned.size()) Owned.resize(Owned.size() * 2);
    const ssize_t N = read(Fd, &Owned[Have], Owned.size() - Have);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    if (N == 0) break;
    Have += static_cast<size_t>(N);
  }
  Owned.resize(Have);
  return true;
}

void StateFileBytes::Release() {
  if (Mapped != nullptr) munmap(const_cast<char*>(Mapped), Length);
  Mapped = nullptr;
  Length = 0;
  Owned = std::string();
}

StateFileIo StateFileIo::System() {
  StateFileIo Io;
  Io.Write = [](int Fd, const void* Data, size_t Size) { return ::write(Fd, Data, Size); };
  Io.Fsync = [](int Fd) { return ::fsync(Fd); };
  Io.Rename = [](const char* From, const char* To) { return ::rename(From, To); };
  return Io;
}

std::unique_ptr<StateFile> StateFile::Open(const std::string& Path, int TimeoutSeconds, std::string* Error) {
  StateOpenOptions Options;
  Options.TimeoutSeconds = TimeoutSeconds;
  return Open(Path, Options, Error);
}

std::unique_ptr<StateFile> StateFile::Open(const std::string& Path, const StateOpenOptions& Options,
                                           std::string* Error) {
  std::unique_ptr<StateFile> F(new StateFile());
  F->Path = Path;
  F->Io = Options.Io;
  std::function<void(const std::string&)> Notice = Options.Notice;
  if (!Notice) Notice = [](const std::string& Line) { std::fprintf(stderr, "logreport: %s\n", Line.c_str()); };
  // Refused before the lock is made beside it: /dev/null.lock has no business existing.
  struct stat St;
  const bool Found = lstat(Path.c_str(), &St) == 0;
  const int Why = Found ? 0 : errno;
  if (Found && !S_ISREG(St.st_mode)) {
    *Error = S_ISLNK(St.st_mode) ? Path + ": is a symbolic link; give the path of the state file itself"
                                 : Path + ": not a regular file (a state file must be one)";
    return nullptr;
  }
  if (Why == ENOENT || Why == ENOTDIR) {
    // Said as it is, rather than as the lock file that could not be made in it.
    const std::size_t Slash = Path.find_last_of('/');
    const std::string Dir = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
    struct stat D;
    const bool Exists = stat(Dir.c_str(), &D) == 0;
    if (!Exists || !S_ISDIR(D.st_mode)) {
      *Error = Path + ": its directory " + Dir + (Exists ? " is not a directory" : " does not exist") +
               " (make it first, such as with install -d -m 0750 " + Dir + ")";
      return nullptr;
    }
  }
  F->Lock = FileLock::Acquire(LockPathFor(Path), Path, Options.TimeoutSeconds, Notice, Error);
  if (!F->Lock) return nullptr;
  // The records stay in the bytes read until they are asked for (or lent).
  if (ReadAndDecode(Path, &F->Image, &F->Present, &F->Mode, Error, &F->FileRead, false, &Options)) {
    F->KeptUnfilled.assign(F->Image.Sections.size(), true);
  } else {
    if (!Options.Reset || !F->Present) return nullptr;
    // Starting afresh on purpose: the damaged file is kept for a post-mortem, not overwritten.
    char Stamp[32];
    const std::time_t Now = std::time(nullptr);
    std::tm Utc;
    gmtime_r(&Now, &Utc);
    std::strftime(Stamp, sizeof Stamp, "%Y%m%dT%H%M%SZ", &Utc);
    const std::string Aside = Path + ".damaged-" + Stamp;
    if (link(Path.c_str(), Aside.c_str()) != 0 || unlink(Path.c_str()) != 0) {
      *Error += "; and it cannot be moved aside to " + Aside + ": " + std::strerror(errno);
      return nullptr;
    }
    Notice(*Error + "; moved it aside to " + Aside + " and starting afresh (--reset)");
    Error->clear();
    F->Image = StateImage();
    F->Present = false;
    F->Mode = 0;
    F->FileRead.Release();
  }
  F->RemoveStaleTemporaries();
  return F;
}

void StateFile::RemoveStaleTemporaries() const {
  // Only the lock holder writes temporaries, and we hold the lock: any left is from a run that
  // died between creating and renaming one.
  std::string Dir, Base;
  SplitPath(Path, &Dir, &Base);
  DIR* D = opendir(Dir.c_str());
  if (D == nullptr) return;
  while (const dirent* E = readdir(D)) {
    if (IsOurTemporary(E->d_name, Base)) unlink(JoinPath(Dir, E->d_name).c_str());
  }
  closedir(D);
}

const StateSection* StateFile::FindSection(const std::string& Key) const {
  FillKept();
  for (const StateSection& S : Image.Sections) {
    if (S.Key == Key) return &S;
  }
  return nullptr;
}

bool StateFile::Save(const std::vector<StateSection>& Sections, const std::vector<LedgerEntry>& Ledger,
                     std::string* Error) {
  StateContent C;
  C.Sections = Sections;
  C.Ledger = Ledger;
  for (const StateSection& S : Sections) C.LedgerOwners.push_back(S.Key);
  return Save(C, Error);
}

bool StateFile::Save(const StateContent& Content, std::string* Error) {
  StateContent Copy = Content;
  return Save(std::move(Copy), Error);
}

bool StateFile::KeptBody(const std::string& Key, std::string* Bytes) const {
  std::string_view Body;
  if (!LendRecord(Key, &Body)) return false;
  Bytes->assign(Body.data(), Body.size());
  return true;
}

bool StateFile::LendRecord(const std::string& Key, std::string_view* Bytes) const {
  if (!Present) return false;
  const std::string_view File = FileRead.View();
  for (const StateSectionInfo& S : Image.Layout) {
    if (S.Kind != StateSectionKind::PluginRecord || S.Key != Key) continue;
    if (S.Offset > File.size() || S.Size > File.size() - S.Offset) return false;
    *Bytes = File.substr(static_cast<size_t>(S.Offset), static_cast<size_t>(S.Size));
    return true;
  }
  return false;
}

void StateFile::FillKept() const {
  if (KeptUnfilled.empty()) return;
  for (size_t I = 0; I < KeptUnfilled.size() && I < Image.Sections.size(); ++I) {
    if (KeptUnfilled[I]) KeptBody(Image.Sections[I].Key, &Image.Sections[I].Bytes);
  }
  KeptUnfilled.clear();
}

StateContent StateFile::TakeContent(const std::vector<std::string>& Lent) {
  for (size_t I = 0; I < KeptUnfilled.size() && I < Image.Sections.size(); ++I) {
    if (std::find(Lent.begin(), Lent.end(), Image.Sections[I].Key) != Lent.end()) KeptUnfilled[I] = false;
  }
  FillKept();
  return std::move(static_cast<StateContent&>(Image));
}

bool StateFile::SaveKeeping(StateContent&& Content, const std::vector<bool>& Kept, std::string* Error) {
  FillKept();
  const bool AnyKept = std::find(Kept.begin(), Kept.end(), true) != Kept.end();
  if (AnyKept && Kept.size() == Content.Sections.size() && Present && !Saved &&
      EncodesAs(Content, Kept, FileRead.View(), Image)) {
    // The file already holds these very bytes: nothing to write, and the records kept are read
    // from the bytes read only if they are asked for.
    static_cast<StateContent&>(Image) = std::move(Content);
    KeptUnfilled = Kept;
    return true;
  }
  for (size_t I = 0; I < Kept.size() && I < Content.Sections.size(); ++I) {
    if (Kept[I] && !KeptBody(Content.Sections[I].Key, &Content.Sections[I].Bytes)) {
      *Error = "cannot save " + Path + ": the record of " + Content.Sections[I].Key + " was not read from it" +
               (Present ? " (the old state file is unchanged)" : "");
      return false;
    }
  }
  return Save(std::move(Content), Error);
}

bool StateFile::Save(StateContent&& Content, std::string* Error) {
  FillKept();
  const std::string Unchanged = Present ? " (the old state file is unchanged)" : "";
  std::string Data, Why;
  Data.reserve(OnDisk().size() + kSaveSlack);
  if (!EncodeState(Content, &Data, &Why)) {
    *Error = "cannot save " + Path + ": " + Why + Unchanged;
    return false;
  }
  // The file already holds these very bytes (a run that found nothing new): nothing to write.
  if (Present && std::string_view(Data) == OnDisk()) {
    static_cast<StateContent&>(Image) = std::move(Content);
    return true;
  }
  std::string Dir, Base;
  SplitPath(Path, &Dir, &Base);

  std::string TempPath;
  int Fd = -1;
  // Registered before it exists, so that a signal at any moment leaves no temporary.
  struct Registration {
    int Slot = -1;
    ~Registration() { tempfiles::Unregister(Slot); }
  } Registered;
  for (int Try = 0; Try < 16 && Fd < 0; ++Try) {
    TempPath = JoinPath(Dir, TemporaryName(Base));
    tempfiles::Unregister(Registered.Slot);
    Registered.Slot = tempfiles::Register(TempPath);
    // Owner only: the state holds URLs with their query strings (tokens, addresses).
    Fd = open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0 && errno != EEXIST) break;
  }
  if (Fd < 0) {
    *Error = "cannot save " + Path + ": cannot create a temporary file in " + Dir + ": " + std::strerror(errno) +
             Unchanged;
    return false;
  }
  auto Fail = [&](const std::string& What) {
    const std::string Reason = std::strerror(errno);
    if (Fd >= 0) close(Fd);
    unlink(TempPath.c_str());
    *Error = "cannot save " + Path + ": " + What + ": " + Reason + Unchanged;
    return false;
  };
  const char* P = Data.data();
  size_t Left = Data.size();
  while (Left > 0) {
    const ssize_t N = Io.Write(Fd, P, Left);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      if (N == 0) errno = ENOSPC;
      return Fail("writing " + TempPath);
    }
    P += N;
    Left -= static_cast<size_t>(N);
  }
  // An existing state keeps the mode its owner gave it, once the temporary is complete.
  if (Present) fchmod(Fd, Mode);
  if (Io.Fsync(Fd) != 0) return Fail("syncing " + TempPath);
  const int Closed = close(Fd);
  Fd = -1;
  if (Closed != 0) return Fail("closing " + TempPath);
  if (Io.Rename(TempPath.c_str(), Path.c_str()) != 0) return Fail("renaming " + TempPath + " to " + Path);

  static_cast<StateContent&>(Image) = std::move(Content);
  Image.FileSize = Data.size();
  Present = true;
  Saved = true;
  Written = std::move(Data);
  if (Mode == 0) {
    struct stat St;
    if (stat(Path.c_str(), &St) == 0) Mode = St.st_mode & 07777;
  }

  // Without this the rename itself may be lost in a crash, leaving the old file after all.
  const int DirFd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd < 0) {
    *Error = "saved " + Path + ", but cannot open its directory to sync it: " + std::strerror(errno);
    return false;
  }
  // Some file systems cannot sync a directory and say EINVAL; there is nothing more to do there.
  if (Io.Fsync(DirFd) != 0 && errno != EINVAL) {
    *Error = "saved " + Path + ", but syncing its directory failed: " + std::strerror(errno) +
             " (the new state is in place but may not survive a crash)";
    close(DirFd);
    return false;
  }
  close(DirFd);
  return true;
}

bool StateFile::Read(const std::string& Path, StateImage* Image, std::string* Error) {
  bool Present = false;
  mode_t Mode = 0;
  StateFileBytes Bytes;
  if (!ReadAndDecode(Path, Image, &Present, &Mode, Error, &Bytes, true)) return false;
  if (!Present) {
    *Error = "cannot read " + Path + ": " + std::strerror(ENOENT);
    return false;
  }
  return true;
}

bool StateFile::Inspect(const std::string& Path, std::string* Report, std::string* Error) {
  StateImage Image;
  if (!Read(Path, &Image, Error)) return false;
  *Report = Path + ": " + DescribeState(Image);
  return true;
}

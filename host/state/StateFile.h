#ifndef LOGREPORT_HOST_STATE_STATEFILE_H
#define LOGREPORT_HOST_STATE_STATEFILE_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileLock.h"
#include "Ledger.h"
#include "StateFormat.h"

// The system calls a save goes through.  Each behaves as the call it stands for, setting errno on
// failure; tests replace them to fail as a full disk or a refused rename would.
struct StateFileIo {
  std::function<ssize_t(int Fd, const void* Data, size_t Size)> Write;
  std::function<int(int Fd)> Fsync;  // for the new file, then for its directory
  std::function<int(const char* From, const char* To)> Rename;

  static StateFileIo System();
};

struct StateOpenOptions {
  int TimeoutSeconds = 0;  // for the lock: > 0 waits that long, 0 refuses at once, < 0 waits on
  // Receives one-line notices such as the one given before waiting for the lock; empty means a
  // line on standard error.
  std::function<void(const std::string&)> Notice;
  StateFileIo Io = StateFileIo::System();
  // Starting afresh: a file that fails its checks is renamed to PATH.damaged-YYYYMMDDTHHMMSSZ,
  // said through Notice, and the state opens empty instead of being refused.
  bool Reset = false;
  // Called once the file is in memory, before it is checked and decoded, with the plug-in records
  // its framing holds (not checked yet: see FrameRecords), whose bytes stay as long as the
  // StateFile; Decoded is then called before Open returns, whether the file passed its checks or
  // not.  So that records can be read side by side with the decoding of the rest (and what was
  // read from them dropped when Open fails).
  std::function<void(const std::vector<StateRecordView>&)> Framed;
  std::function<void()> Decoded;
};

// The bytes of a state file read: mapped from the page cache, read-only, so that no fresh memory
// is filled with them (read into memory where the file cannot be mapped).
class StateFileBytes {
 public:
  StateFileBytes() = default;
  StateFileBytes(const StateFileBytes&) = delete;
  StateFileBytes& operator=(const StateFileBytes&) = delete;
  ~StateFileBytes() { Release(); }
  // The Size bytes of the regular file Fd, from its start; false with errno set.
  bool Load(int Fd, size_t Size);
  std::string_view View() const { return Mapped != nullptr ? std::string_view(Mapped, Length) : Owned; }
  void Release();

 private:
  const char* Mapped = nullptr;
  size_t Length = 0;
  std::string Owned;
};

// A state file opened for one run: holds the advisory lock on PATH.lock from Open until it is
// destroyed, so two runs on one file never interleave, and keeps the decoded content.  Save
// replaces the file atomically; the file on disk is never changed otherwise, and a file that
// fails any check is refused whole.  Not thread-safe.
class StateFile {
 public:
  // Refuses a Path that is a symbolic link or not a regular file, before making the lock; then
  // takes the lock (see StateOpenOptions::TimeoutSeconds) and reads Path if it exists; a
  // missing file is an empty state.  A new state file, its lock and its temporaries are
  // created readable by the owner only.  Returns nullptr, with a message that names the file and
  // what failed in *Error, if the lock is not had or the file cannot be read or fails a check.
  static std::unique_ptr<StateFile> Open(const std::string& Path, int TimeoutSeconds, std::string* Error);
  static std::unique_ptr<StateFile> Open(const std::string& Path, const StateOpenOptions& Options, std::string* Error);

  const std::string& GetPath() const { return Path; }
  // False when Open found no file (and nothing has been saved since).
  bool Exists() const { return Present; }
  // The plug-in records, in file order.
  const std::vector<StateSection>& GetSections() const {
    FillKept();
    return Image.Sections;
  }
  // The record saved under Key, or nullptr.
  const StateSection* FindSection(const std::string& Key) const;
  std::vector<LedgerEntry>& GetLedger() { return Image.Ledger; }
  // Everything read (or last saved), ledgers of every section included.
  const StateContent& GetContent() const {
    FillKept();
    return Image;
  }

  // Writes Sections and Ledger to a new file beside the target, syncs it, renames it over the
  // target and syncs the directory.  On failure *Error says what failed, the temporary file is
  // removed and the old file is left as it was; only a failure to sync the directory comes after
  // the rename, and its message says that the new file is in place.  On success GetSections and
  // GetLedger return what was saved.
  bool Save(const std::vector<StateSection>& Sections, const std::vector<LedgerEntry>& Ledger, std::string* Error);
  bool Save(const StateContent& Content, std::string* Error);
  // The same, taking Content over (GetContent then returns it) instead of copying it.
  bool Save(StateContent&& Content, std::string* Error);
  // The same, where each record of Content whose Kept flag is set (one flag per record) is the
  // record the file read holds under its key, byte for byte, and its Bytes are empty: a plug-in
  // that counted nothing need not write its record again.  When the file would be the same bytes
  // nothing is encoded or written; otherwise the records kept are taken from the bytes read.
  // Fails, changing nothing, when the file read holds no record of a key given as kept.
  bool SaveKeeping(StateContent&& Content, const std::vector<bool>& Kept, std::string* Error);
  // Hands the content read over to the caller, leaving the ledgers here empty.  The records of the
  // keys in Lent are handed over without their bytes, which LendRecord gives.
  StateContent TakeContent(const std::vector<std::string>& Lent = {});
  // The body of the record saved under Key in the file read, without a copy: the bytes stay where
  // they are, unchanged, for as long as this object lives (a save does not move them).  False
  // when the file read holds no record of Key.
  bool LendRecord(const std::string& Key, std::string_view* Bytes) const;

  // Reads and checks Path without locking or changing it (a save replaces the file whole, so a
  // reader sees an old or a new state, never half of one), as a merge reads the states copied
  // from other servers.  Fails as Open does, or on a missing file.
  static bool Read(const std::string& Path, StateImage* Image, std::string* Error);

  // Reads Path without locking or changing it and describes it for people: version, size,
  // sections with their sizes, the ledger.  Fails as Open does, or on a missing file.
  static bool Inspect(const std::string& Path, std::string* Report, std::string* Error);

  // The lock file that guards Path.  The lock is on this file, not on Path, because Save's rename
  // gives Path a new inode each time.
  static std::string LockPathFor(const std::string& Path) { return Path + ".lock"; }

 private:
  StateFile() = default;
  void RemoveStaleTemporaries() const;
  // Gives the records whose bytes are still only in the file read (Open copies none; a save keeps
  // those it found unchanged) their bytes.
  void FillKept() const;
  // The body of the record under Key in the file read, or false.
  bool KeptBody(const std::string& Key, std::string* Bytes) const;
  // The bytes the file now holds (those read, or the last ones saved), when known.
  std::string_view OnDisk() const { return Saved ? std::string_view(Written) : FileRead.View(); }

  std::string Path;
  StateFileIo Io;
  std::unique_ptr<FileLock> Lock;
  bool Present = false;
  mode_t Mode = 0;  // permission bits of the file read, kept by Save; 0 when there was none
  mutable StateImage Image;
  // Records of Image.Sections whose bytes are still only in FileRead.
  mutable std::vector<bool> KeptUnfilled;
  // The bytes of the file read; records are lent from them, so they stay until this object goes.
  StateFileBytes FileRead;
  bool Saved = false;   // a save has written the file since it was read
  std::string Written;  // what the last save wrote
};

#endif  // LOGREPORT_HOST_STATE_STATEFILE_H

#include "TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>

namespace tempfiles {

namespace {

constexpr int kSlots = 16;
constexpr std::size_t kPathMax = 4096;

// A slot is claimed by a compare-and-swap on State (0 free, 1 being written, 2 registered), so
// the handler reads a path only once it is whole.
struct Slot {
  std::atomic<int> State{0};
  char Path[kPathMax];
};

Slot Slots[kSlots];

const char kInfix[] = ".tmp-";

extern "C" void OnSignal(int Signal) {
  const int Saved = errno;
  for (Slot& S : Slots) {
    if (S.State.load(std::memory_order_acquire) == 2) ::unlink(S.Path);
  }
  errno = Saved;
  // Die of the same signal, so that the parent sees what ended us.
  struct sigaction Default;
  std::memset(&Default, 0, sizeof Default);
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  ::sigaction(Signal, &Default, nullptr);
  ::raise(Signal);
}

bool IsAlnum(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

}  // namespace

void InstallSignalCleanup() {
  struct sigaction A;
  std::memset(&A, 0, sizeof A);
  A.sa_handler = OnSignal;
  sigemptyset(&A.sa_mask);
  for (const int S : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&A.sa_mask, S);
  for (const int S : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction Old;
    // A signal the caller chose to ignore (nohup, say) stays ignored.
    if (::sigaction(S, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN) continue;
    ::sigaction(S, &A, nullptr);
  }
}

int Register(const std::string& Path) {
  if (Path.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; i++) {
    int Free = 0;
    if (!Slots[i].State.compare_exchange_strong(Free, 1, std::memory_order_acq_rel)) continue;
    std::memcpy(Slots[i].Path, Path.c_str(), Path.size() + 1);
    Slots[i].State.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void Unregister(int Slot) {
  if (Slot < 0 || Slot >= kSlots) return;
  Slots[Slot].State.store(0, std::memory_order_release);
}

bool IsOurName(const std::string& Name, const std::string& Base, long* Pid) {
  const std::string Prefix = "." + Base + kInfix;
  if (Name.size() <= Prefix.size() || Name.compare(0, Prefix.size(), Prefix) != 0) return false;
  std::size_t I = Prefix.size();
  const std::size_t Digits = I;
  long P = 0;
  while (I < Name.size() && Name[I] >= '0' && Name[I] <= '9' && I - Digits < 10) P = P * 10 + (Name[I++] - '0');
  if (I == Digits || I >= Name.size() || Name[I] != '-') return false;
  I++;
  if (Name.size() - I != 6) return false;
  for (; I < Name.size(); I++) {
    if (!IsAlnum(Name[I])) return false;
  }
  *Pid = P;
  return true;
}

int Create(const std::string& Dir, const std::string& Base, mode_t Mode, std::string* Path, int* Slot) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device Device;
  const std::string Stem = (Dir == "/" ? std::string() : Dir) + "/." + Base + kInfix + std::to_string(::getpid()) + "-";
  for (int Try = 0; Try < 64; Try++) {
    std::string Name = Stem;
    std::uint32_t R = Device();
    for (int i = 0; i < 6; i++, R /= 62) Name += kLetters[R % 62];
    *Slot = Register(Name);
    int Fd;
    do {
      Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
    } while (Fd < 0 && errno == EINTR);
    if (Fd >= 0) {
      *Path = Name;
      return Fd;
    }
    const int Why = errno;
    Unregister(*Slot);
    *Slot = -1;
    errno = Why;
    if (Why != EEXIST) return -1;
  }
  return -1;
}

void RemoveLeftovers(const std::string& Dir, const std::string& Base) {
  const int DirFd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd < 0) return;
  DIR* D = ::fdopendir(DirFd);
  if (D == nullptr) {
    ::close(DirFd);
    return;
  }
  const uid_t Me = ::geteuid();
  while (const dirent* E = ::readdir(D)) {
    long Pid = 0;
    if (!IsOurName(E->d_name, Base, &Pid)) continue;
    // A process that still runs (or one we may not signal) may be writing it now.
    if (Pid == ::getpid() || Pid <= 0 || ::kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM) continue;
    struct stat St;
    if (::fstatat(DirFd, E->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(St.st_mode)) continue;
    // Only what this user could have made: root may clean up anyone's, others only their own.
    if (Me != 0 && St.st_uid != Me) continue;
    ::unlinkat(DirFd, E->d_name, 0);
  }
  ::closedir(D);
}

}  // namespace tempfiles

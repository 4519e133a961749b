/*
 * Loads plug-in modules and reports what became of each. LoadDirectory checks the directory's
 * permissions, collects and sorts the "*.so" names, checks each file in turn and passes those that
 * qualify to LoadModule. LoadModule learns what a module did by comparing the registry's counts
 * before and after dlopen, and unloads a module that added nothing.
 */
#include "ModuleLoader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PluginRegistry.h"

ModuleLoadResult ModuleLoader::LoadModule(const std::string& Path, std::ostream& Messages) {
  ModuleLoadResult R;
  R.Path = Path;
  // Taken before dlopen, which runs the module's static initialisers: with 5 descriptors before
  // and 7 after, the module registered 2.
  const int Before = PluginRegistry::Instance().GetCount();
  const int RefusedBefore = PluginRegistry::Instance().GetRefusedCount();
  // A path without a slash would make dlopen search the library path instead of the file.
  const std::string Target = Path.find('/') == std::string::npos ? "./" + Path : Path;
  // A module loaded before would not run its initialisers again, so say so rather than that
  // it registered nothing.
  if (void* Already = dlopen(Target.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    // The successful probe took a reference of its own, so it is given back here; the module stays
    // loaded through the earlier one.
    dlclose(Already);
    R.Loaded = true;
    R.Error = "already loaded";
    Messages << "logreport: plug-in module " << Path << " is already loaded; its plug-ins are registered once\n";
    return R;
  }
  // RTLD_NOW makes an unresolved function fail here rather than at its first call in the middle of
  // a run; RTLD_LOCAL keeps the module's symbols from serving modules loaded later.
  void* Handle = dlopen(Target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char* Why = dlerror();
    R.Error = Why != nullptr ? Why : "unknown error";
    Messages << "logreport: cannot load plug-in module " << Path << ": " << R.Error
             << "\n  (is it a plug-in module built for this logreport? `ldd " << Path << "` shows what it needs)\n";
    return R;
  }
  R.Loaded = true;
  R.Registered = PluginRegistry::Instance().GetCount() - Before;
  const int Refused = PluginRegistry::Instance().GetRefusedCount() - RefusedBefore;
  // A module with some descriptors refused and at least one registered counts as a success and
  // leaves Error empty.
  if (R.Registered == 0 && Refused > 0) {
    // The registry has said why, naming the versions.
    R.Error = "built against another plug-in interface version";
    dlclose(Handle);
  } else if (R.Registered == 0) {
    R.Error = "registered no plug-in";
    Messages << "logreport: plug-in module " << Path
             << " registered no plug-in (not a plug-in module, or its plug-ins are already loaded)\n";
    dlclose(Handle);
  }
  // With something registered the handle is let go without dlclose, which keeps the module mapped
  // for its descriptors.
  return R;
}

namespace {

// A user private group: named after its owner, the owner's primary group, no other member.
// Writable by that group is writable by the owner alone (the usual umask 002 setup).
bool IsPrivateGroupOf(uid_t Owner, gid_t Group) {
  const passwd* User = getpwuid(Owner);
  if (User == nullptr || User->pw_gid != Group) return false;
  // Copied because getpwuid returns static storage that a later lookup may overwrite.
  const std::string Name = User->pw_name;
  const group* G = getgrgid(Group);
  return G != nullptr && Name == G->gr_name && (G->gr_mem == nullptr || G->gr_mem[0] == nullptr);
}

// Writable by someone who is neither the owner nor root.
bool WritableByOthers(const struct stat& St) {
  if ((St.st_mode & S_IWOTH) != 0) return true;
  return (St.st_mode & S_IWGRP) != 0 && St.st_gid != 0 && !IsPrivateGroupOf(St.st_uid, St.st_gid);
}

std::string ModeText(mode_t M) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "%04o", static_cast<unsigned>(M & 07777));
  return Text;
}

}  // namespace

std::vector<ModuleLoadResult> ModuleLoader::LoadDirectory(const std::string& Dir, std::ostream& Messages) {
  std::vector<ModuleLoadResult> Results;
  // Callers read the reason back through Results.back() for their message, so nothing may be added
  // to Results in between.
  auto Refuse = [&](const std::string& Path, const std::string& Why) {
    ModuleLoadResult R;
    R.Path = Path;
    R.Error = Why;
    Results.push_back(R);
  };
  const int DirFd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* D = DirFd >= 0 ? fdopendir(DirFd) : nullptr;
  if (D == nullptr) {
    Refuse(Dir, std::strerror(errno));
    // Reached with an open descriptor only when fdopendir failed; after it succeeds, closedir
    // closes DirFd as well. The reason is saved first, since close may change errno.
    if (DirFd >= 0) close(DirFd);
    Messages << "logreport: cannot read the plug-in directory " << Dir << ": " << Results.back().Error << "\n";
    return Results;
  }
  struct stat DirSt;
  if (fstat(DirFd, &DirSt) == 0 && WritableByOthers(DirSt)) {
    closedir(D);
    Refuse(Dir, "writable by others than its owner and root (mode " + ModeText(DirSt.st_mode) + ")");
    Messages << "logreport: refusing the plug-in directory " << Dir << ": it is " << Results.back().Error
             << ", so anyone could put code there that logreport would run (chmod go-w " << Dir << ")\n";
    return Results;
  }
  std::vector<std::string> Names;
  while (const dirent* E = readdir(D)) {
    const std::string Name = E->d_name;
    // A file called just ".so" is passed over; "a.so" is the shortest name taken.
    if (Name.size() > 3 && Name.compare(Name.size() - 3, 3, ".so") == 0) Names.push_back(Name);
  }
  // readdir promises no order, so sorting makes modules load and register in the same order each
  // time.
  std::sort(Names.begin(), Names.end());
  for (const std::string& Name : Names) {
    const std::string Path = Dir + "/" + Name;
    struct stat St;
    // With flags 0 a symbolic link is followed, so the type and mode checked are those of its
    // target.
    if (fstatat(DirFd, Name.c_str(), &St, 0) != 0) {
      Refuse(Path, std::strerror(errno));
      Messages << "logreport: cannot examine plug-in module " << Path << ": " << Results.back().Error << "\n";
      continue;
    }
    if (!S_ISREG(St.st_mode)) {
      // Built by hand rather than through Refuse because Skipped must be set, which keeps Failed()
      // from counting the entry.
      ModuleLoadResult R;
      R.Path = Path;
      R.Error = "not a regular file";
      R.Skipped = true;
      Results.push_back(R);
      Messages << "logreport: warning: " << Path << " is not a regular file; skipped\n";
      continue;
    }
    if (WritableByOthers(St)) {
      Refuse(Path, "writable by others than its owner and root (mode " + ModeText(St.st_mode) + ")");
      Messages << "logreport: refusing plug-in module " << Path << ": it is " << Results.back().Error
               << ", so anyone could change the code logreport would run (chmod go-w " << Path << ")\n";
      continue;
    }
    Results.push_back(LoadModule(Path, Messages));
  }
  closedir(D);
  return Results;
}

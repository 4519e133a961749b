#include "ModuleLoader.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "PluginRegistry.h"

ModuleLoadResult ModuleLoader::LoadModule(const std::string& Path, std::ostream& Messages) {
  ModuleLoadResult R;
  R.Path = Path;
  const int Before = PluginRegistry::Instance().GetCount();
  const int RefusedBefore = PluginRegistry::Instance().GetRefusedCount();
  // A path without a slash would make dlopen search the library path instead of the file.
  const std::string Target = Path.find('/') == std::string::npos ? "./" + Path : Path;
  // A module loaded before would not run its initialisers again, so say so rather than that
  // it registered nothing.
  if (void* Already = dlopen(Target.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(Already);
    R.Loaded = true;
    R.Error = "already loaded";
    Messages << "logreport: plug-in module " << Path << " is already loaded; its plug-ins are registered once\n";
    return R;
  }
  void* Handle = dlopen(Target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char* Why = dlerror();
    R.Error = Why != nullptr ? Why : "unknown error";
    Messages << "logreport: cannot load plug-in module " << Path << ": " << R.Error
             << "\n  (is it a plug-in module built for this logreport? `ldd " << Path
             << "` shows what it needs)\n";
    return R;
  }
  R.Loaded = true;
  R.Registered = PluginRegistry::Instance().GetCount() - Before;
  const int Refused = PluginRegistry::Instance().GetRefusedCount() - RefusedBefore;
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
  return R;
}

std::vector<ModuleLoadResult> ModuleLoader::LoadDirectory(const std::string& Dir, std::ostream& Messages) {
  std::vector<ModuleLoadResult> Results;
  DIR* D = opendir(Dir.c_str());
  if (D == nullptr) {
    ModuleLoadResult R;
    R.Path = Dir;
    R.Error = std::strerror(errno);
    Messages << "logreport: cannot read the plug-in directory " << Dir << ": " << R.Error << "\n";
    Results.push_back(R);
    return Results;
  }
  std::vector<std::string> Names;
  while (const dirent* E = readdir(D)) {
    const std::string Name = E->d_name;
    if (Name.size() > 3 && Name.compare(Name.size() - 3, 3, ".so") == 0) Names.push_back(Name);
  }
  closedir(D);
  std::sort(Names.begin(), Names.end());
  for (const std::string& Name : Names) Results.push_back(LoadModule(Dir + "/" + Name, Messages));
  return Results;
}

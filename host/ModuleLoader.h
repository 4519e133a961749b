#ifndef LOGREPORT_HOST_MODULELOADER_H
#define LOGREPORT_HOST_MODULELOADER_H

#include <ostream>
#include <string>
#include <vector>

// What became of one plug-in module.
struct ModuleLoadResult {
  std::string Path;
  bool Loaded = false;  // the dynamic loader took it
  int Registered = 0;   // descriptors it added to the registry
  std::string Error;    // why it was not loaded, or why it added nothing
};

// Loads plug-in modules with dlopen.  A module registers its plug-ins from its static
// initialisers while it loads; the registry fills each descriptor's source from the module.
// Modules stay loaded for the life of the program, except one that registered nothing.
class ModuleLoader {
 public:
  // Loads one module.  On failure writes a message that names the file and the loader's
  // reason to Messages.
  static ModuleLoadResult LoadModule(const std::string& Path, std::ostream& Messages);

  // Loads every "*.so" file of Dir, in name order; one that fails does not stop the others.
  // A directory that cannot be read is reported as one failed result.
  static std::vector<ModuleLoadResult> LoadDirectory(const std::string& Dir, std::ostream& Messages);
};

#endif  // LOGREPORT_HOST_MODULELOADER_H

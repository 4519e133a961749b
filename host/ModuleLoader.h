#ifndef LOGREPORT_HOST_MODULELOADER_H
#define LOGREPORT_HOST_MODULELOADER_H

#include <ostream>
#include <string>
#include <vector>

// What became of one plug-in module.
struct ModuleLoadResult {
  std::string Path;
  bool Loaded = false;   // the dynamic loader took it
  int Registered = 0;    // descriptors it added to the registry
  std::string Error;     // why it was not loaded, or why it added nothing
  bool Skipped = false;  // not a regular file: passed over with a warning, not a failure

  // The module should have given plug-ins and did not: refused, not loadable, or empty.
  bool Failed() const {
    return !Skipped && !Error.empty() && !(Loaded && Registered == 0 && Error == "already loaded");
  }
};

// Loads plug-in modules with dlopen.  A module registers its plug-ins from its static
// initialisers while it loads; the registry fills each descriptor's source from the module.
// Modules stay loaded for the life of the program, except one that registered nothing.
class ModuleLoader {
 public:
  // Loads one module.  On failure writes a message that names the file and the loader's
  // reason to Messages.
  static ModuleLoadResult LoadModule(const std::string& Path, std::ostream& Messages);

  // Loads every regular file named "*.so" in Dir, in name order; one that fails does not stop
  // the others.  Code is loaded only from places no one but their owner and root can change:
  // a directory or module writable by everyone, or by a group other than root's and the
  // owner's private one, is refused with a message.  Other entries named "*.so" (FIFOs, directories, devices) are
  // skipped with a warning, never opened.  A directory that cannot be read or is refused is
  // reported as one failed result.
  static std::vector<ModuleLoadResult> LoadDirectory(const std::string& Dir, std::ostream& Messages);
};

#endif  // LOGREPORT_HOST_MODULELOADER_H

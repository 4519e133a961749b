#ifndef LOGREPORT_HOST_PLUGINREGISTRY_H
#define LOGREPORT_HOST_PLUGINREGISTRY_H

#include <memory>
#include <vector>

#include "Plugin.h"

// The registry of plug-in descriptors, one per name (letter case ignored).  It holds its own
// copy of every descriptor registered, so the one a module passed may die right after.
// Registration happens while modules load, on the loading thread; look-ups after that.
// Not thread-safe.  Descriptors stay valid for the life of the program.
class PluginRegistry {
 public:
  static PluginRegistry& Instance();

  // Copies D in, from a module built against plug-in interface InterfaceVersion.  Returns 1,
  // or 0 with a warning on standard error when InterfaceVersion is not kPluginInterfaceVersion
  // (the warning names the module, both versions and the fix), when D has no name or when a
  // descriptor of that name is already registered (the first one stays).
  int Register(const PluginDesc& D, int InterfaceVersion = kPluginInterfaceVersion);

  // Null when no plug-in of that name is registered.
  const PluginDesc* Find(const char* Name) const;
  // Every descriptor of type T, in order of priority (highest first), then of registration.
  std::vector<const PluginDesc*> FindByType(Plugin::PluginType T) const;
  std::vector<const PluginDesc*> GetAll() const;
  int GetCount() const { return static_cast<int>(Descriptors.size()); }
  // Descriptors refused so far for their interface version.
  int GetRefusedCount() const { return Refused; }

 private:
  PluginRegistry() {}
  std::vector<std::unique_ptr<PluginDesc> > Descriptors;
  int Refused = 0;
};

#endif  // LOGREPORT_HOST_PLUGINREGISTRY_H

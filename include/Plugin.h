#ifndef LOGREPORT_PLUGIN_H
#define LOGREPORT_PLUGIN_H

#include <ostream>

#include "Object.h"
#include "QDFilename.h"
#include "QDString.h"
#include "Table.h"

class PluginDesc;
class Serialize;
class VTExp;

// The version of the plug-in interface these headers describe: the classes a plug-in derives
// from (their virtual functions and data members), PluginDesc and the host interfaces found
// through PagePlugin::GetExtension.  It goes up with every change to them that would make a
// module built against the old headers misbehave; the host registers no plug-in of a module
// built against another version.  A module passes the version it was compiled with through
// PluginInit.
constexpr int kPluginInterfaceVersion = 3;

// The root of every plug-in instance.  The host owns instances and calls them on its one
// thread only; an instance takes no locks.
class Plugin {
 public:
  enum PluginType {
    NONE = -1,
    PAGE_PLUGIN = 0,
    ACCESS_FORMAT_PLUGIN = 1,
    ACCESS_FILTER_PLUGIN = 2,
    BROWSER_TYPE_PLUGIN = 3,
    FILE_STREAM_PLUGIN = 4,
    ENGINE_PLUGIN = 5,
    NUMPLUGINTYPES = 6
  };

  // Name names the instance; Descriptor becomes the registered descriptor of that name, or
  // the host's descriptor for unregistered instances (no factories, version 0).
  explicit Plugin(const String& Name);
  virtual ~Plugin();

  // Reads the settings every plug-in shares: "UpdateFreq", an int (0 when absent or not a
  // number).  A null table changes nothing.
  virtual void LoadSettings(Table<CSString, VTExp*>* Params);
  // A plug-in without state of its own writes and reads nothing.
  virtual void LoadState(Serialize& I);
  virtual void SaveState(Serialize& O);
  virtual void ResetState();
  // The instance's Name.
  virtual String GetName() const;
  // The name under which the instance is known: Name here; page plug-ins refine it.
  virtual String GetPluginFullName() const;
  // NONE here; PluginTemplate answers for each plug-in class.
  virtual PluginType GetType() const;

  const PluginDesc& GetDescriptor() const { return Descriptor; }

  int UpdateFreq;  // the update frequency that the full name starts with; 0 by default

 protected:
  String Name;
  PluginDesc& Descriptor;

 private:
  Plugin(const Plugin&);
  Plugin& operator=(const Plugin&);
};

// The description of a plug-in class that a module hands to the registry when it loads.
// The registry keeps a copy of its own, so the one passed may be destroyed right after.
class PluginDesc : public Object {
 public:
  typedef Plugin* (*CreateFunction)();
  typedef Plugin* (*CreateDataFunction)(void*);

  // Fills PluginSourcePath with the absolute path of the module that holds Create (found
  // through the dynamic loader) and PluginSourceURL with that path as a file: URL; both stay
  // empty when the loader knows no module for it.  Name must outlive the descriptor and
  // every copy of it: modules give a static text.
  PluginDesc(CreateFunction Create, char* Name, Plugin::PluginType Type, int Version, CreateDataFunction CreateData,
             int Priority);
  PluginDesc(const PluginDesc& D);
  ~PluginDesc() override;

  // Hands a copy to the host's registry on behalf of a module built against the plug-in
  // interface InterfaceVersion (kPluginInterfaceVersion as the module was compiled).  Returns
  // 1 when it was registered; 0, with a warning on standard error, when InterfaceVersion is
  // not the host's, when a plug-in of that name (letter case ignored) is already registered or
  // when the name is empty.
  int RegisterPlugin(int InterfaceVersion) const;
  // The registration of modules built before the interface carried a version (version 0):
  // always refused, with a warning that says to rebuild the module.
  int RegisterPlugin() const;

  // By name, letter case ignored, then by type.
  int Compare(const Object& O) const override;
  // "Name (type T, version V, priority P) from PATH".
  std::ostream& print(std::ostream& o) const override;

  CreateFunction CreateInstance;
  CreateDataFunction CreateInstanceData;
  int Priority;
  char* Name;
  QDFilename PluginSourcePath;
  String PluginSourceURL;
  Plugin::PluginType Type;
  int Version;

 private:
  PluginDesc& operator=(const PluginDesc&);
};

// Supplies what registration needs from the plug-in class P: a static GetPluginName()
// returning char*, a static GetCurrentVersion() returning unsigned int, and a constructor
// P(int& ErrorCode) that sets the code to 0 on success.
template <class Base, class P>
class PluginTemplate : public Base {
 public:
  PluginTemplate() : Base(String(P::GetPluginName())) {}
  ~PluginTemplate() override {}

  static Plugin::PluginType GetPluginType() { return Base::GetPluginType(); }
  Plugin::PluginType GetType() const override { return GetPluginType(); }
  static int GetPriority() { return -1; }

  // A new instance, or null when its constructor reported an error.
  static Plugin* CreateInstance() {
    int CreateError = 0;
    P* Instance = new P(CreateError);
    if (CreateError != 0) {
      delete Instance;
      return nullptr;
    }
    return Instance;
  }
  // Plug-ins made this way cannot be built from instance data.
  static Plugin* CreateInstanceData(void*) { return nullptr; }
};

// Registers P when constructed; a module holds one static object of it.
template <class P>
class PluginInit {
 public:
  PluginInit() {
    const int Priority = P::GetPriority();
    const int Version = static_cast<int>(P::GetCurrentVersion());
    const Plugin::PluginType Type = P::GetPluginType();
    char* Name = P::GetPluginName();
    PluginDesc D(&P::CreateInstance, Name, Type, Version, &P::CreateInstanceData, Priority);
    D.RegisterPlugin(kPluginInterfaceVersion);
  }
};

#endif  // LOGREPORT_PLUGIN_H

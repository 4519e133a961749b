// A plug-in module as one built against headers of another plug-in interface version would
// register itself, for the loader's tests: one plug-in passes a later version, one registers
// the way modules did before the interface carried a version.  The host must refuse both and
// never call into them.
#include <cstdlib>

#include "PagePlugin.h"
#include "Plugin.h"

namespace {

class Unusable : public PagePlugin {
 public:
  Unusable() : PagePlugin(String("Unusable")) {}
  static Plugin* Create() { std::abort(); }
};

struct Register {
  Register() {
    static char Later[] = "FromLaterHeaders";
    static char Earlier[] = "FromUnversionedHeaders";
    PluginDesc A(&Unusable::Create, Later, Plugin::PAGE_PLUGIN, 1, nullptr, 0);
    A.RegisterPlugin(kPluginInterfaceVersion + 1);
    PluginDesc B(&Unusable::Create, Earlier, Plugin::PAGE_PLUGIN, 1, nullptr, 0);
    B.RegisterPlugin();
  }
} RegisterOnLoad;

}  // namespace

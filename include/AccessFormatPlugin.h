#ifndef LOGREPORT_ACCESSFORMATPLUGIN_H
#define LOGREPORT_ACCESSFORMATPLUGIN_H

#include "Plugin.h"
#include "QDString.h"

// One access-log record as the host hands it to page plug-ins.  The record is only valid
// for the duration of the call it is passed to.
class AccessFormatPlugin : public Plugin {
 public:
  explicit AccessFormatPlugin(const String& N) : Plugin(N) {}
  ~AccessFormatPlugin() override {}

  static PluginType GetPluginType() { return ACCESS_FORMAT_PLUGIN; }
  PluginType GetType() const override { return GetPluginType(); }

  // The HTTP status code; 0 when the log gave none.
  virtual int GetStatusCode() = 0;
  // The requested URL as logged.  The reference is valid until the next record.
  virtual String& GetURL() = 0;
};

#endif  // LOGREPORT_ACCESSFORMATPLUGIN_H

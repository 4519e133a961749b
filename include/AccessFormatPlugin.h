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

  // The fields beyond status and URL, as far as the log gives them.  Each returns true and sets
  // its argument when the record has the field; false, leaving it alone, when it has not: the
  // format has no such column, or the log wrote '-' (or, for the referrer and the user agent,
  // nothing).  Texts are as logged, escapes kept.  The host fills them only for a plug-in that
  // asks for them (RecordFields.h); this base has none.
  // The request method ("GET"); absent when the request is not METHOD TARGET [VERSION].
  virtual bool GetMethod(String& M) {
    (void)M;
    return false;
  }
  // When the request was logged, in seconds since 1970-01-01 UTC (the log's zone applied).
  virtual bool GetTime(long long& T) {
    (void)T;
    return false;
  }
  virtual bool GetReferrer(String& R) {
    (void)R;
    return false;
  }
  virtual bool GetUserAgent(String& U) {
    (void)U;
    return false;
  }
  // The virtual host that answered, without a ":port".
  virtual bool GetVirtualHost(String& H) {
    (void)H;
    return false;
  }
  // The client's address as logged.
  virtual bool GetClientAddress(String& A) {
    (void)A;
    return false;
  }
  // The size of the response in bytes.
  virtual bool GetResponseSize(long long& N) {
    (void)N;
    return false;
  }
};

#endif  // LOGREPORT_ACCESSFORMATPLUGIN_H

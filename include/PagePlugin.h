#ifndef LOGREPORT_PAGEPLUGIN_H
#define LOGREPORT_PAGEPLUGIN_H

#include <ostream>

#include "FilterHandle.h"
#include "Plugin.h"
#include "QDString.h"
#include "Table.h"

class AccessFormatPlugin;
class VTExp;

// A plug-in that receives every access record and writes a section of the report.
class PagePlugin : public Plugin {
 public:
  enum FlagBits { FClear = 0, FAutoFilter = 1, FIgnoreErrors = 2, FNoAccesses = 4 };

  explicit PagePlugin(const String& Name);
  ~PagePlugin() override;

  static PluginType GetPluginType() { return PAGE_PLUGIN; }

  // FullName once the host has computed it with GetFullName, else Name.
  String GetPluginFullName() const override;

  // Counts the record in NumAccesses; plug-ins that count for themselves override it.
  virtual void ProcessAccess(AccessFormatPlugin& A);
  // Writes the plug-in's section of the report to O.
  virtual void OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) = 0;
  // 1 when N names this plug-in (its Name, letter case ignored), else 0.
  virtual int ValidateName(String& N);
  // Sets fullName to the name under which this instance's state is kept.
  virtual void GetFullName(Table<CSString, VTExp*>& Params, String& fullName, int updateFreq) = 0;
  // The host's optional interfaces beside these slots (a batched feed, typed export rows,
  // adding a saved state, ...): the object that implements the interface named Id, or null
  // when the plug-in does not offer it.  Each interface lives in a header of its own that
  // names its Id; the object stays owned by the instance and lives as long as it does.
  // This base offers none.
  virtual void* GetExtension(const char* Id);

  int GetFlags() const { return Flags; }
  int GetNumAccesses() const { return NumAccesses; }
  FilterHandle& GetDefaultFilter() { return DefFilter; }
  const FilterHandle& GetDefaultFilter() const { return DefFilter; }
  void SetFullName(const String& N) { FullName = N; }

 protected:
  int Flags;        // FlagBits; FAutoFilter asks the host to apply DefFilter first
  int NumAccesses;  // records seen by the base ProcessAccess
  FilterHandle DefFilter;
  String FullName;  // empty until the host sets it
};

#endif  // LOGREPORT_PAGEPLUGIN_H

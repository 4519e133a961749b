#ifndef LOGREPORT_HOST_SETTINGS_H
#define LOGREPORT_HOST_SETTINGS_H

#include <string>
#include <vector>

#include "VarTable.h"

// The host's settings: a VarTable with a null default, and the expressions it points to,
// which this object owns.  Later values of a name replace earlier ones.  Plug-ins may add
// null entries to the table through operator[]; a null value counts as absent here too.
class Settings {
 public:
  Settings();
  ~Settings();

  // Sets Name to Value, replacing an earlier value.
  void Set(const std::string& Name, const std::string& Value);
  // The value of Name, or null when absent.
  const VTExp* Get(const char* Name) const;
  // The text of Name, or Fallback when absent.
  std::string GetText(const char* Name, const std::string& Fallback) const;

  // Reads "NAME = VALUE" lines: blanks around both are dropped, a value in double quotes
  // keeps its blanks, a line whose first non-blank is '#' and a blank line are skipped.  On
  // the first bad line returns false with "FILE:LINE: reason" in *Error; nothing of the file
  // is applied then.
  bool LoadFile(const std::string& Path, std::string* Error);
  // The same for the text of a settings file; Name stands for the file in *Error.
  bool LoadText(const std::string& Text, const std::string& Name, std::string* Error);
  // "NAME=VALUE" as given on the command line.
  bool SetFromArgument(const std::string& Assignment, std::string* Error);

  VarTable& GetTable() { return Table; }

 private:
  Settings(const Settings&);
  Settings& operator=(const Settings&);

  VarTable Table;
  std::vector<VTExp*> Owned;  // every expression ever stored, deleted with the settings
};

#endif  // LOGREPORT_HOST_SETTINGS_H

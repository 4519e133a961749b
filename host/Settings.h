#ifndef LOGREPORT_HOST_SETTINGS_H
#define LOGREPORT_HOST_SETTINGS_H

#include <cstddef>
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

  // Reads a settings file of at most kMaxFileSize bytes (a byte-order mark at its start is
  // skipped) as LoadText does; a larger one, or one that cannot be read, is refused.
  static const std::size_t kMaxFileSize = 1 << 20;
  // Reads "NAME = VALUE" lines: blanks around both are dropped, a value in double quotes
  // keeps its blanks, a line whose first non-blank is '#' and a blank line are skipped.  On
  // the first bad line returns false with "FILE:LINE: reason" in *Error; nothing of the file
  // is applied then.
  bool LoadFile(const std::string& Path, std::string* Error);
  // The text of a settings file; Name stands for the file in *Error.
  bool LoadText(const std::string& Text, const std::string& Name, std::string* Error);
  // "NAME=VALUE" as given on the command line.
  bool SetFromArgument(const std::string& Text, std::string* Error);

  // Checks every assignment made through LoadText and SetFromArgument, in order, against the
  // settings the host knows: returns false with "FILE:LINE: ..." or "--set NAME=VALUE: ..." in
  // *Error at the first value a known setting cannot take; adds one line to *Warnings per
  // unknown name, with the nearest known name when one is close.
  bool Check(std::string* Error, std::vector<std::string>* Warnings) const;

  // The names of the settings the host and its page plug-ins read.
  static std::vector<std::string> KnownNames();

  VarTable& GetTable() { return Table; }

 private:
  Settings(const Settings&);
  Settings& operator=(const Settings&);

  struct Assignment {
    std::string Name, Value;
    std::string Origin;  // "FILE:LINE" or "--set NAME=VALUE"
  };

  VarTable Table;
  std::vector<Assignment> Assigned;
  std::vector<VTExp*> Owned;  // every expression ever stored, deleted with the settings
};

#endif  // LOGREPORT_HOST_SETTINGS_H

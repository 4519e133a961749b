#ifndef LOGREPORT_EXPORTROWS_H
#define LOGREPORT_EXPORTROWS_H

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "QDString.h"
#include "Table.h"

class VTExp;

// The name under which PagePlugin::GetExtension offers an ExportRows.
constexpr char kExportRowsId[] = "logreport.ExportRows/1";

// The kind of value a field holds: a whole number, a text (times as ISO-8601 text, see
// ExportRowSink::Time), or a list of objects whose own fields are numbers and texts.
enum class ExportFieldType { Int, Text, List };

struct ExportField {
  const char* Name;  // a plain ASCII word, unique within the row
  ExportFieldType Type;
};

// The host's end of an export: it takes the rows of one section one at a time and writes
// them out at once (JSON, CSV, ...), so it keeps no copy of them.  A row is
//   BeginRow(); then each declared field once, in declared order; EndRow();
// a List field is
//   BeginList(Name); per element: BeginObject(); Int/Text calls; EndObject(); EndList();
// Texts are bytes as counted; the host writes bytes that are not UTF-8 as U+FFFD.  Names are
// copied at once; a name or text pointer need only live for the call.  Not thread-safe.
class ExportRowSink {
 public:
  virtual void BeginRow() = 0;
  virtual void EndRow() = 0;
  virtual void Int(const char* Name, long long V) = 0;
  virtual void Text(const char* Name, const char* P, std::size_t N) = 0;
  virtual void BeginList(const char* Name) = 0;
  virtual void BeginObject() = 0;
  virtual void EndObject() = 0;
  virtual void EndList() = 0;
  // False once the destination has failed (a full disk, say): the plug-in may stop early.
  // Calls made after that are harmless and write nothing.
  virtual bool Good() const = 0;

  void Text(const char* Name, const String& S) { Text(Name, S.GetChars(), static_cast<std::size_t>(S.Length())); }
  // UnixSeconds as the text YYYY-MM-DDTHH:MM:SSZ (UTC).
  void Time(const char* Name, long long UnixSeconds) {
    const std::time_t T = static_cast<std::time_t>(UnixSeconds);
    std::tm U{};
    char Buffer[32];
    std::size_t N = 0;
    if (::gmtime_r(&T, &U) != nullptr) N = std::strftime(Buffer, sizeof Buffer, "%Y-%m-%dT%H:%M:%SZ", &U);
    Text(Name, Buffer, N);
  }

 protected:
  virtual ~ExportRowSink() {}
};

// A page plug-in's section as typed rows, for --export and --metrics: what the section's table
// shows, every row (no MaxListLength cap), in the order the report shows them, each row an
// object of named, typed fields taken from the plug-in's own counts rather than from the page's
// cells.  Offered through GetExtension(kExportRowsId) and owned by the plug-in instance.  A
// plug-in without it is exported from its table's cells, as text.  Called on the host's thread,
// between counting and saving; it must leave the counts as they are.
class ExportRows {
 public:
  // The fields of every row, in order; *Count of them.  The array lives as long as the
  // instance.  The host takes CSV headers from it.
  virtual const ExportField* GetExportFields(int* Count) = 0;
  // Hands every row to Out, in the report's order.  Params is the settings table that
  // OutputHTML gets.
  virtual void WriteExportRows(ExportRowSink& Out, Table<CSString, VTExp*>& Params) = 0;

 protected:
  virtual ~ExportRows() {}
};

#endif  // LOGREPORT_EXPORTROWS_H

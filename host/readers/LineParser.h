#ifndef LOGREPORT_READERS_LINEPARSER_H
#define LOGREPORT_READERS_LINEPARSER_H

#include <cstddef>

#include "LogFormat.h"
#include "ParsedRecord.h"
#include "W3CLine.h"

// Turns access-log lines of one input stream into records. It allocates nothing and holds no
// pointer into the lines. Not thread-safe: a W3C parser keeps the columns of the latest
// #Fields: line between calls, so give each stream (or each worker, seeded with SetColumns) its
// own parser; copying one is cheap.
class LineParser {
 public:
  // F is a detected or forced format; anything but W3C (Auto and Unknown included) parses the
  // Common family. StripQuery cuts a request target at its first '?' and drops a W3C query.
  LineParser(LogFormat F, bool StripQuery);

  // Line excludes the '\n'. Fills *Out for a Record; on Malformed sets *Reason to a static text
  // such as "no [time] field", "bad status" or "unterminated request" (Reason may be null).
  // Out's spans point into Line.
  LineKind Parse(const char* Line, size_t Length, ParsedRecord* Out, const char** Reason);

  LogFormat GetFormat() const { return Format; }
  bool GetStripQuery() const { return StripQuery; }
  // The W3C columns in force for the next line (meaningless for the Common family).
  const W3CColumns& GetColumns() const { return Columns; }
  void SetColumns(const W3CColumns& C) { Columns = C; }

 private:
  LogFormat Format;
  bool StripQuery;
  W3CColumns Columns;
};

#endif  // LOGREPORT_READERS_LINEPARSER_H

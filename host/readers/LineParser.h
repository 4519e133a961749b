#ifndef LOGREPORT_READERS_LINEPARSER_H
#define LOGREPORT_READERS_LINEPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "LogFormat.h"
#include "LogTime.h"
#include "ParsedRecord.h"
#include "W3CLine.h"

// Turns access-log lines of one input stream into records with the reader of its format's
// family. It allocates nothing and holds no pointer into the lines. Not thread-safe: a parser of
// the Columns family (W3C, CloudFront, Zeek) keeps the columns of the latest header line between
// calls, and one of the Common family the last time it read, so give each stream (or each
// worker, seeded with a copy of a parser that has followed the lines before its own) its own
// parser; copying one is cheap.
class LineParser {
 public:
  // F is a detected or forced format; Auto and Unknown parse the Common family. StripQuery cuts a
  // request target at its first '?' and drops a query logged apart.
  LineParser(LogFormat F, bool StripQuery);

  // Line excludes the '\n'. Fills *Out for a Record; on Malformed sets *Reason to a static text
  // such as "no [time] field", "bad status" or "unterminated request" (Reason may be null).
  // Out's spans point into Line.
  // With Details, a Record's other fields are read into it too (Out->Details points to it): those
  // SetDetailFields named (every one unless told otherwise); the Common reader leaves the others
  // absent, the other readers may read them all the same.
  LineKind Parse(const char* Line, size_t Length, ParsedRecord* Out, const char** Reason,
                 RecordDetails* Details = nullptr);

  // True when how a line reads depends on the lines before it (W3C's #Fields: directives): its
  // lines must then reach the parser in order, or be followed with Follow when another parser
  // (or none) parses them. False for the Common family, whose lines stand alone.
  bool NeedsLinesInOrder() const { return Family == FormatFamily::Columns; }
  // Takes in what one line (without its '\n') sets for the lines after it, as Parse would, but
  // without reading a record from it. Does nothing when NeedsLinesInOrder is false.
  void Follow(const char* Line, size_t Length) {
    if (Family == FormatFamily::Columns) FollowW3CLine(Line, Length, &Columns);
  }

  // DetailField bits: the fields of the details that Parse must read.
  void SetDetailFields(unsigned Fields) { DetailFields = Fields; }

  const LogFormat& GetFormat() const { return Format; }
  bool GetStripQuery() const { return StripQuery; }
  // The columns in force for the next line (meaningless outside the Columns family).
  const W3CColumns& GetColumns() const { return Columns; }
  void SetColumns(const W3CColumns& C) { Columns = C; }

 private:
  LogFormat Format;
  FormatFamily Family;
  const FormatDefinition* Definition;  // Format's, null for the families that have none
  bool StripQuery;
  bool VirtualHostFirst;
  unsigned DetailFields = kAllDetails;
  W3CColumns Columns;
  LogTimeCache Times;  // the Common reader's last time
};

// Follows content that a parser does not parse itself (a part counted before, or chunks that
// copies of it parse on other threads), handed over in pieces cut anywhere, so that the parser
// goes on after it with the state its lines leave. Counts the line ends it sees.
class LineFollower {
 public:
  explicit LineFollower(const LineParser& P) : Parser(P) {}

  // The next piece of content. A line that a piece leaves unended is followed once a later
  // piece ends it (or at EndLine).
  void Add(const char* Data, size_t Length);
  // Follows the line left unended by the last piece as a whole line, as a parser would read
  // the last line of an input.
  void EndLine();

  // Line ends seen so far.
  std::uint64_t GetLines() const { return Lines; }
  // The parser as it stands after the lines followed so far.
  const LineParser& GetParser() const { return Parser; }

 private:
  LineParser Parser;
  std::uint64_t Lines = 0;
  // The start of the unended line, while it may still be a line that sets something.
  std::string Partial;
  bool PartialMatters = true;
};

#endif  // LOGREPORT_READERS_LINEPARSER_H

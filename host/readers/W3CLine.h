#ifndef LOGREPORT_READERS_W3CLINE_H
#define LOGREPORT_READERS_W3CLINE_H

#include <cstddef>

#include "ParsedRecord.h"

// Where the columns the readers need stand in a W3C extended data line, as the latest #Fields:
// directive named them. A small value type: a worker that starts in the middle of a file takes
// a copy of the columns in force at its first line.
struct W3CColumns {
  // Field indexes (0-based), -1 when the #Fields: line does not name the column.
  int Stem = -1;
  int Query = -1;
  int Status = -1;
  int Date = -1;
  int Time = -1;
  // Fields a data line must hold to reach every column above; 0 when none is named.
  int Needed = 0;
  // Columns read only for a record's details: cs-method, cs(Referer), cs(User-Agent), cs-host
  // (else s-sitename) for the virtual host, c-ip, sc-bytes, and date and time wherever they stand.
  int Method = -1;
  int Referrer = -1;
  int UserAgent = -1;
  int Host = -1;
  int Client = -1;
  int Bytes = -1;
  int AnyDate = -1;
  int AnyTime = -1;
  // A time of its own in one column (Zeek's ts, seconds since 1970), read when it stands before
  // the columns a record needs.
  int Stamp = -1;
  // Fields a data line holds to reach every column, details included.
  int DetailNeeded = 0;
  // What separates the fields of a data line: a blank (W3C), a tab (CloudFront, Zeek).
  char Separator = ' ';
  // False until a #Fields: directive has been seen.
  bool Defined = false;

  // True when Line (without the line end) is a "#Fields:" directive (or Zeek's "#fields" and a
  // tab). Besides W3C's names (cs-uri-stem, cs-uri-query, sc-status, ...), CloudFront's
  // x-host-header and cs(Host) and Zeek's uri, status_code, method, host, referrer, user_agent,
  // id.orig_h, response_body_len and ts are known.
  static bool IsFieldsDirective(const char* Line, size_t Length);
  // The columns a "#Fields:" line names. REQUIRES: IsFieldsDirective(Line, Length).
  static W3CColumns FromFieldsDirective(const char* Line, size_t Length);
};

// Parses one W3C extended line (CloudFront's and Zeek's too, whose fields are separated by tabs). Line excludes the '\n'; a trailing '\r' is ignored. A line that
// starts with '#' is a Directive, and a #Fields: directive replaces *Columns. A data line gives
// cs-uri-stem as URL and cs-uri-query (unless '-' or StripQuery) as Query. Writes *Out only for
// Record and *Reason (static text; Reason may be null) only for Malformed. Allocation-free.
// When Details is not null it is filled for a Record too (a column the line is too short for is
// absent), and Out->Details points to it.
LineKind ParseW3CLine(const char* Line, size_t Length, bool StripQuery, W3CColumns* Columns, ParsedRecord* Out,
                      const char** Reason, RecordDetails* Details = nullptr);

// Follows one W3C line without reading its data, as ParseW3CLine does for the lines before a
// data line: a #Fields: directive replaces *Columns. Returns Blank, Directive, or Record for a
// data line (which is not checked). Allocation-free.
LineKind FollowW3CLine(const char* Line, size_t Length, W3CColumns* Columns);

#endif  // LOGREPORT_READERS_W3CLINE_H

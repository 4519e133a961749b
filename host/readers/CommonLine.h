#ifndef LOGREPORT_READERS_COMMONLINE_H
#define LOGREPORT_READERS_COMMONLINE_H

#include <cstddef>

#include "LogTime.h"
#include "ParsedRecord.h"

// How a Common-family line is laid out around its core, for format detection.
struct CommonShape {
  // Blank-separated fields before the '[' of the time: 3 for host ident user.
  int PrefixFields;
  // The size is followed by two quoted fields (referrer, user agent), maybe more after them.
  bool QuotedPair;
};

// Parses one line of the Common family (Common, Combined, either with a virtual host, and the
// drift around them) by its core: [time] "request" status size. Line excludes the '\n'; a
// trailing '\r' is ignored. Writes *Out only for Record and *Reason (a static text; Reason may
// be null) only for Malformed. When Shape is not null it is filled for a Record.
// Thread-safe and allocation-free.
// When Details is not null it is filled for a Record too, and Out->Details points to it; with
// VirtualHostFirst (the Vhost* formats) the field before the client is the virtual host. Times,
// when given, reads the time of the details (the caller's, used by one thread).  Fields: the
// DetailField bits of the details to read; the others are left absent.
LineKind ParseCommonLine(const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out, const char** Reason,
                         CommonShape* Shape = nullptr, RecordDetails* Details = nullptr, bool VirtualHostFirst = false,
                         LogTimeCache* Times = nullptr, unsigned Fields = kAllDetails);

#endif  // LOGREPORT_READERS_COMMONLINE_H

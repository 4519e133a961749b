#ifndef LOGREPORT_READERS_HAPROXYLINE_H
#define LOGREPORT_READERS_HAPROXYLINE_H

#include <cstddef>

#include "ParsedRecord.h"

// Reads one line of HAProxy's HTTP log ("option httplog") behind its syslog prefix:
//   ... haproxy[PID]: CLIENT:PORT [ACCEPT_DATE] FRONTEND BACKEND/SERVER TQ/TW/TC/TR/TT STATUS BYTES
//   ... "METHOD URI PROTOCOL"
// The status and size are the two fields after the five timers (whatever fields a
// configuration adds before them); the request is the first quoted field after them. A line of
// the process that is not an HTTP log entry (a TCP log entry, a message such as "Proxy started")
// is NotRequest. Allocation-free and thread-safe.
LineKind ParseHAProxyLine(const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out, const char** Reason,
                          RecordDetails* Details);

// True when Line looks like a line of the HAProxy process in a syslog file.
bool LooksLikeHAProxyLine(const char* Line, size_t Length);

#endif  // LOGREPORT_READERS_HAPROXYLINE_H

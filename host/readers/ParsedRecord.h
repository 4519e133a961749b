#ifndef LOGREPORT_READERS_PARSEDRECORD_H
#define LOGREPORT_READERS_PARSEDRECORD_H

#include <cstdint>

// A run of bytes of a parsed line; P is null when the line does not have the field.
struct TextSpan {
  const char* P = nullptr;
  int N = 0;
};

// The fields of a line beyond status and URL, read only when a plug-in asks for them.  Spans
// point into the line, like ParsedRecord's.
struct RecordDetails {
  TextSpan Method;       // absent when the request is not METHOD TARGET [VERSION]
  TextSpan Referrer;     // absent for '-' and for an empty field
  TextSpan UserAgent;    // likewise
  TextSpan VirtualHost;  // without a ":port"; absent for '-' and for an empty field
  TextSpan Client;
  bool HasTime = false;
  std::int64_t Time = 0;  // seconds since 1970 UTC
  bool HasSize = false;
  std::int64_t Size = 0;
};

// Which fields of RecordDetails a parse is asked to read, as bits (the same bits as the plug-in
// interface's RecordField); a field not asked for may be left absent, so that a run reads only
// what its sections use.
enum DetailField : unsigned {
  kDetailMethod = 1u << 0,
  kDetailTime = 1u << 1,
  kDetailReferrer = 1u << 2,
  kDetailUserAgent = 1u << 3,
  kDetailVirtualHost = 1u << 4,
  kDetailClient = 1u << 5,
  kDetailSize = 1u << 6,
  kAllDetails = (1u << 7) - 1,
};

// What one access-log line holds for the counting plug-ins. URL and Query point into the line
// that was parsed and are valid only as long as that buffer is.
struct ParsedRecord {
  // 0-999; 0 when the server logged '-'.
  int Status;
  // The request target as logged (escapes kept), or the whole request text when the request is
  // not METHOD TARGET [HTTP/n.n]; for W3C lines the cs-uri-stem. The formats beyond the Common
  // family and W3C give an absolute-form target's path and query (its host is the virtual host).
  const char* URL;
  int URLLength;
  // A query logged apart from the URL (W3C's cs-uri-query, Apache's %q, nginx's $args), without
  // the '?'. nullptr when there is none, it is '-' or empty, or it was stripped.
  const char* Query;
  int QueryLength;
  // The time as logged: the text inside [...] for the Common family ("10/Oct/2000:13:55:36
  // -0700"), "date time" for W3C when those columns stand side by side, else the format's own
  // time text (ISO 8601, seconds since 1970, ...) as ParseLogTime reads it; nullptr when none.
  const char* Time;
  int TimeLength;
  // The other fields, when the parse was asked for them; null otherwise.
  const RecordDetails* Details = nullptr;
};

// NotRequest is a line of the format that records no request: a load balancer's TCP or TLS
// connection entry, a server's own message among its access lines, a JSON object of another
// shape. It is skipped like a directive and counted apart from malformed lines.
enum class LineKind { Record, Blank, Directive, Malformed, NotRequest };

#endif  // LOGREPORT_READERS_PARSEDRECORD_H

#ifndef LOGREPORT_READERS_LAYOUT_H
#define LOGREPORT_READERS_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ParsedRecord.h"

// What a field of a layout or a key of a key map gives the record.
enum class FieldRole : std::uint8_t {
  Skip,         // read past by its syntax, not used
  Status,       // 1-3 digits, '-' for none
  SlashStatus,  // "CODE/STATUS" (Squid's result code): the status after the last '/'
  Request,      // "METHOD TARGET PROTOCOL"
  Target,       // the request target, path and query (or an absolute URL)
  Path,         // the path alone (Apache %U, nginx $uri)
  Query,        // the query alone, '?' in front or not (Apache %q, nginx $args)
  IsArgs,       // nginx's $is_args: '?' or nothing, between a path and a query
  Method,
  Host,  // the virtual host, a ":port" dropped
  Client,
  ClientPort,  // "address:port", the port dropped
  Referrer,
  UserAgent,
  Size,
  Time,
  HttpType,  // a load balancer's entry type: a line whose type is no HTTP one is no request
  Count
};

// How a layout's field is told apart from what surrounds it.
enum class FieldSyntax : std::uint8_t {
  Plain,      // up to the literal text after it
  Quoted,     // "..." with backslash escapes (or "" doubled, for CSV); a bare '-' for none
  Bracketed,  // [...]; a bare '-' for none
  Braced,     // {...}; a bare '-' for none
};

// The dialect a layout is written in: Apache's LogFormat directives, nginx's log_format
// variables, or the nginx dialect with our own "$_name" fields, which the format table uses for
// the formats it names (a "$_name" is skipped unless it is one of the roles nginx has no
// variable for: $_slash_status, $_target, $_client_port, $_http_type).
enum class LayoutDialect { Apache, Nginx, Table };

// A line layout compiled from a server's own format string: literal text and fields, read
// left to right; each field ends where its syntax says (quote, bracket, brace) or where the
// literal text after it starts. Text after the last item is allowed.
class LineLayout {
 public:
  // Compiles Text (the format string as it stands in the server's configuration: a whole
  // "LogFormat ..." or "log_format ..." directive, the quoted string alone, or its inside).
  // Returns false with *Error naming what is wrong: an unknown directive or variable, two
  // fields with nothing between them, no status or no URL.
  bool Compile(LayoutDialect Dialect, const std::string& Text, std::string* Error);

  // The fields from this one on (0-based, counted in the compiled layout) may be missing at the
  // end of a line: later versions of a format added them.
  void SetOptionalFrom(int Field);
  // Quoted fields double a quote inside ("") instead of escaping it (CSV).
  void SetCsvQuotes() { CsvQuotes = true; }
  // Lines that start with Prefix are the format's header lines (Directive).
  void SetHeaderPrefix(const char* Prefix) { HeaderPrefix = Prefix; }
  // The server writes its own messages among the requests: a line that does not start with the
  // layout's first literal text is NotRequest, not Malformed.
  void SetMessagesAround() { MessagesAround = true; }

  // Reads one line (without its '\n'; a trailing '\r' is ignored) as ParseCommonLine does.
  // Allocation-free and thread-safe.
  LineKind Parse(const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out, const char** Reason,
                 RecordDetails* Details) const;

  struct Item {
    bool IsField = false;
    std::string Text;  // literal text, or the field as written (for messages)
    FieldRole Role = FieldRole::Skip;
    FieldSyntax Syntax = FieldSyntax::Plain;
    bool Blanks = false;  // a literal of blanks only, which takes a run of one or more
    int Rank = 0;         // of two fields of one role, the lower rank is used
  };
  const std::vector<Item>& GetItems() const { return Items; }

 private:
  bool Finish(LayoutDialect Dialect, std::string* Error);

  std::vector<Item> Items;
  size_t OptionalItem = static_cast<size_t>(-1);
  // Items up to this one decide the kind of a line and give the record; those after it give
  // only details, read when asked for and as far as they match.
  size_t CoreEnd = 0;
  bool CsvQuotes = false;
  bool MessagesAround = false;
  std::string HeaderPrefix;
};

// Fills a record from the spans of its fields (by role; null where the line has none), as every
// reader of fields does: status, URL (an absolute-form target split into host and path), query,
// time, and with Details the rest. DashRequest says the request was logged as a bare '-'.
// Returns Record, NotRequest (a request of dashes with no status, or a bare '-' request) or
// Malformed with *Reason.
// The spans are left unset (and unread) for roles not in Given, so that a line costs no clearing.
struct RoleSpans {
  const char* P[static_cast<int>(FieldRole::Count)];
  const char* E[static_cast<int>(FieldRole::Count)];
  std::uint32_t Given = 0;  // bit r: role r has its span
  bool DashRequest = false;
  bool Has(FieldRole R) const { return (Given >> static_cast<int>(R) & 1) != 0; }
  const char* Start(FieldRole R) const { return Has(R) ? P[static_cast<int>(R)] : nullptr; }
  const char* End(FieldRole R) const { return Has(R) ? E[static_cast<int>(R)] : nullptr; }
  void Set(FieldRole R, const char* S, const char* X) {
    P[static_cast<int>(R)] = S;
    E[static_cast<int>(R)] = X;
    Given |= 1u << static_cast<int>(R);
  }
};
LineKind RecordFromSpans(const RoleSpans& S, bool StripQuery, ParsedRecord* Out, const char** Reason,
                         RecordDetails* Details);

// The roles a record is made of whether or not details are asked for: status, URL, query, time
// and the entry type that tells a request from another line.
inline bool IsCoreRole(FieldRole R) {
  return R == FieldRole::Status || R == FieldRole::SlashStatus || R == FieldRole::Request || R == FieldRole::Target ||
         R == FieldRole::Path || R == FieldRole::Query || R == FieldRole::Time || R == FieldRole::HttpType;
}

#endif  // LOGREPORT_READERS_LAYOUT_H

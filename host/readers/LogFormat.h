#ifndef LOGREPORT_READERS_LOGFORMAT_H
#define LOGREPORT_READERS_LOGFORMAT_H

#include <cstddef>
#include <memory>
#include <string>

// How the lines of a format are read: the reader family of its entry in the format table.
enum class FormatFamily {
  None,     // Auto and Unknown: no reader of their own (the Common family reads for them)
  Common,   // [time] "request" status size, found by its core (Common, Combined, vhost)
  Columns,  // columns named by a header line (W3C #Fields:, CloudFront, Zeek #fields)
  Layout,   // literal text and fields as a server's format string lays them out
  HAProxy,  // HAProxy's HTTP log behind its syslog prefix
  Json,     // one JSON object per line, fields found by their keys
  Ltsv,     // label:value fields separated by tabs
};

struct FormatDefinition;

// A log format: an entry of the format table (host/readers/LogFormat.cpp), or a layout given by
// the user (an Apache LogFormat, an nginx log_format, a JSON key map) under the entry of its
// dialect. A small value type; copies share a custom layout.
class LogFormat {
 public:
  // Auto asks for detection per input; Unknown is what detection answers when no line of its
  // sample is read by any format. The others are the named formats that code outside the
  // readers' tests needs no name for.
  static const LogFormat Auto, Unknown, Common, Combined, VhostCommon, VhostCombined, W3C;

  constexpr LogFormat() : Index(-1) {}

  // The table entry (or -1 for Unknown).
  int GetIndex() const { return Index; }
  FormatFamily GetFamily() const;
  // True when how a line reads depends on the lines before it (a header line names the columns).
  bool NeedsLinesInOrder() const { return GetFamily() == FormatFamily::Columns; }
  // True for Auto.
  bool IsAuto() const;
  // Common family: the field before the client is the virtual host (the vhost formats).
  bool UsesVirtualHostFirst() const;
  // The layout or key map the lines are read with; null for the Common and Columns families and
  // for HAProxy.
  const FormatDefinition* GetDefinition() const;

  bool operator==(const LogFormat& O) const { return Index == O.Index && Custom == O.Custom; }
  bool operator!=(const LogFormat& O) const { return !(*this == O); }

 private:
  constexpr explicit LogFormat(int I) : Index(I) {}
  friend struct FormatTableAccess;

  int Index;
  std::shared_ptr<const FormatDefinition> Custom;
};

// The format's name as --format takes it ("combined", "alb", ...; "apache layout" for a custom
// Apache layout, "auto", "unknown"); a static text, never null.
const char* FormatName(const LogFormat& F);

// A list of names for help and messages, in the table's order: with Every, every name --format
// takes ("auto, common, combined, ..., apache:LAYOUT, nginx:LAYOUT or json:NAME=KEY,..." with
// Separator ", " and LastSeparator " or "); without, the formats detection tries ("common,
// combined, ... and nginx-json").
std::string FormatChoices(bool Every, const char* Separator, const char* LastSeparator);

// One entry of the table as help and the documents list it.
struct FormatListing {
  const char* Name;         // as --format takes it ("apache:LAYOUT" for a dialect)
  const char* Description;  // what writes it
  bool Detected;            // auto-detection can name it
};
// The entries users are offered, in the table's order (not "auto"), ending with a null Name.
const FormatListing* FormatListings();

// Reads a --format value: a name of the table (any ASCII letter case, aliases such as "clf" and
// "vhost" included) or "DIALECT:TEXT" (apache:, nginx:, json:) compiled into a custom format.
// Returns false with *Error saying why (an unknown name, an unknown directive named) and leaves
// *F alone otherwise.
bool ParseFormat(const std::string& Text, LogFormat* F, std::string* Error);
// The Common family's formats as the layout engine reads them, by their entry's layout (the core
// reader takes the same lines and the drift around them); any other format as it is.
LogFormat LayoutOf(const LogFormat& F);

// What is wrong with the table's own layouts and key maps, one line each; empty when nothing is.
std::string FormatTableErrors();
// The same as ParseFormat without the reason; also false for a null Text.
bool ParseFormatName(const char* Text, LogFormat* F);

// Names the format of a file from its start (already decompressed; may end in the middle of a
// line). Each of up to the first 64 non-blank lines counts for the first entry of the table whose
// probe takes it; the entry with the most lines wins (on a tie, the earlier one). Returns Unknown
// when no probe takes a line of the sample. Thread-safe; allocates nothing.
LogFormat DetectFormat(const char* Data, size_t Length);
// Whether Data holds every line DetectFormat looks at, each ended by a line feed: then no byte
// after Length can change what it tells of Data.
bool HoldsDetectionSample(const char* Data, size_t Length);

#endif  // LOGREPORT_READERS_LOGFORMAT_H

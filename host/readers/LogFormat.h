#ifndef LOGREPORT_READERS_LOGFORMAT_H
#define LOGREPORT_READERS_LOGFORMAT_H

#include <cstddef>
#include <string>

// The access-log formats the readers know. Auto asks the reader to detect the format of each
// input; Unknown is what detection answers when no line of its sample parses.
// Common, Combined, VhostCommon and VhostCombined name shapes of one family: a single parser
// reads them all, so the name matters for messages and for choosing W3C, not for parsing.
enum class LogFormat { Auto, Common, Combined, VhostCommon, VhostCombined, W3C, Unknown };

// "common", "combined", "vhost-common", "vhost-combined", "w3c", "auto" or "unknown";
// a static text, never null.
const char* FormatName(LogFormat F);

// The names a user is offered, as a list for help and messages: "auto, common, combined,
// vhost or w3c" with Separator ", " and LastSeparator " or "; without "auto" unless WithAuto.
std::string FormatChoices(bool WithAuto, const char* Separator, const char* LastSeparator);

// Accepts the names FormatName gives (except "unknown") plus "clf" (= common) and "vhost"
// (= vhost-combined), in any ASCII letter case. Leaves *F alone and returns false otherwise,
// also when Text is null.
bool ParseFormatName(const char* Text, LogFormat* F);

// Names the format of a file from its start (already decompressed; may end in the middle of a
// line). Looks at up to the first 64 non-blank lines: W3C when the first of them starts with
// '#'; otherwise the Common-family shape most of the parsing lines have (more than three fields
// before the '[' gives a Vhost* name; two quoted fields after the size give a *Combined name).
// Returns Unknown when no line of the sample parses. Thread-safe; allocates nothing.
LogFormat DetectFormat(const char* Data, size_t Length);

#endif  // LOGREPORT_READERS_LOGFORMAT_H

#include "LogFormat.h"

#include <cstring>
#include <vector>

#include "AsciiText.h"
#include "CommonLine.h"

namespace {

// Every name of a format, in the order lists of choices give them. Canonical names are what
// FormatName gives; listed ones are those offered to the user.
struct NamedFormat {
  const char* Name;
  LogFormat Format;
  bool Canonical;
  bool Listed;
};

constexpr NamedFormat Names[] = {
    {"auto", LogFormat::Auto, true, true},
    {"common", LogFormat::Common, true, true},
    {"combined", LogFormat::Combined, true, true},
    {"vhost-common", LogFormat::VhostCommon, true, false},
    {"vhost-combined", LogFormat::VhostCombined, true, false},
    {"vhost", LogFormat::VhostCombined, false, true},
    {"w3c", LogFormat::W3C, true, true},
    {"clf", LogFormat::Common, false, false},
};

constexpr int SampleLines = 64;

}  // namespace

const char* FormatName(LogFormat F) {
  for (const NamedFormat& Named : Names)
    if (Named.Canonical && Named.Format == F) return Named.Name;
  return "unknown";
}

std::string FormatChoices(bool WithAuto, const char* Separator, const char* LastSeparator) {
  std::vector<const char*> Listed;
  for (const NamedFormat& Named : Names)
    if (Named.Listed && (WithAuto || Named.Format != LogFormat::Auto)) Listed.push_back(Named.Name);
  std::string Text;
  for (size_t I = 0; I < Listed.size(); ++I) {
    if (I > 0) Text += I + 1 == Listed.size() ? LastSeparator : Separator;
    Text += Listed[I];
  }
  return Text;
}

bool ParseFormatName(const char* Text, LogFormat* F) {
  if (!Text) return false;
  size_t N = std::strlen(Text);
  for (const NamedFormat& Named : Names) {
    if (AsciiText::EqualsNoCase(Text, N, Named.Name)) {
      *F = Named.Format;
      return true;
    }
  }
  return false;
}

LogFormat DetectFormat(const char* Data, size_t Length) {
  // Votes in the order of the LogFormat enumerators, so that a tie goes to the earlier one.
  constexpr LogFormat Shapes[] = {LogFormat::Common, LogFormat::Combined, LogFormat::VhostCommon,
                                  LogFormat::VhostCombined};
  int Votes[4] = {0, 0, 0, 0};
  const char* P = Data;
  const char* End = Data + Length;
  if (Length >= 3 && std::memcmp(Data, "\xEF\xBB\xBF", 3) == 0) P += 3;

  // A first line of '#' is a W3C directive, or a comment atop another log: the lines that parse
  // decide.
  bool HashFirst = false;
  for (int Seen = 0; P < End && Seen < SampleLines;) {
    const char* NewLine = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
    const char* LineEnd = NewLine ? NewLine : End;
    const char* Line = P;
    size_t N = static_cast<size_t>(LineEnd - P);
    P = NewLine ? NewLine + 1 : End;
    // The parser drops the line's '\r' itself: handing it a trimmed length would drop a second one.
    size_t Trimmed = N;
    if (AsciiText::TrimLine(Line, &Trimmed)) continue;
    if (Seen++ == 0 && Line[0] == '#') HashFirst = true;

    ParsedRecord Record;
    CommonShape Shape;
    if (ParseCommonLine(Line, N, false, &Record, nullptr, &Shape) != LineKind::Record) continue;
    Votes[(Shape.PrefixFields > 3 ? 2 : 0) + (Shape.QuotedPair ? 1 : 0)]++;
  }

  int Best = 0;
  for (int I = 1; I < 4; ++I)
    if (Votes[I] > Votes[Best]) Best = I;
  if (Votes[Best] > 0) return Shapes[Best];
  return HashFirst ? LogFormat::W3C : LogFormat::Unknown;
}

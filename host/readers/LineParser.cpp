#include "LineParser.h"

#include <cstring>
#include <utility>

#include "CommonLine.h"
#include "FormatDefinition.h"
#include "HAProxyLine.h"
#include "KeyedLine.h"

namespace {

// Only a line that starts with '#', maybe behind a byte-order mark, sets anything for the lines
// after it; Prefix is the start of a line, of any length.
bool MayBeDirective(const char* Prefix, size_t Length) {
  static const char Mark[] = "\xEF\xBB\xBF#";
  if (Length > 0 && Prefix[0] == '#') return true;
  return std::memcmp(Prefix, Mark, Length < 4 ? Length : 4) == 0;
}

}  // namespace

LineParser::LineParser(LogFormat F, bool Strip)
    : Format(std::move(F)),
      Family(Format.GetFamily()),
      Definition(Format.GetDefinition()),
      StripQuery(Strip),
      VirtualHostFirst(Format.UsesVirtualHostFirst()) {
  // A family without its definition has nothing to read with: the Common reader reads instead.
  if ((Family == FormatFamily::Layout || Family == FormatFamily::Json || Family == FormatFamily::Ltsv) &&
      Definition == nullptr) {
    Family = FormatFamily::Common;
  }
}

LineKind LineParser::Parse(const char* Line, size_t Length, ParsedRecord* Out, const char** Reason,
                           RecordDetails* Details) {
  switch (Family) {
    case FormatFamily::Columns: return ParseW3CLine(Line, Length, StripQuery, &Columns, Out, Reason, Details);
    case FormatFamily::Layout: return Definition->Layout.Parse(Line, Length, StripQuery, Out, Reason, Details);
    case FormatFamily::HAProxy: return ParseHAProxyLine(Line, Length, StripQuery, Out, Reason, Details);
    case FormatFamily::Json: return ParseJsonLine(Definition->Keys, Line, Length, StripQuery, Out, Reason, Details);
    case FormatFamily::Ltsv: return ParseLtsvLine(Definition->Keys, Line, Length, StripQuery, Out, Reason, Details);
    case FormatFamily::None:
    case FormatFamily::Common: break;
  }
  return ParseCommonLine(Line, Length, StripQuery, Out, Reason, nullptr, Details, VirtualHostFirst, &Times,
                         DetailFields);
}

void LineFollower::Add(const char* Data, size_t Length) {
  const bool Follows = Parser.NeedsLinesInOrder();
  const char* P = Data;
  const char* End = Data + Length;
  while (P < End) {
    const char* NL = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
    const char* LineEnd = NL != nullptr ? NL : End;
    const size_t N = static_cast<size_t>(LineEnd - P);
    if (Follows) {
      if (!Partial.empty() || !PartialMatters) {
        if (PartialMatters) {
          Partial.append(P, N);
          PartialMatters = MayBeDirective(Partial.data(), Partial.size());
        }
        if (NL != nullptr) EndLine();
      } else if (NL != nullptr) {
        if (MayBeDirective(P, N)) Parser.Follow(P, N);
      } else if (MayBeDirective(P, N)) {
        Partial.assign(P, N);
      } else {
        PartialMatters = false;
      }
    }
    if (NL == nullptr) break;
    Lines++;
    P = NL + 1;
  }
}

void LineFollower::EndLine() {
  if (PartialMatters && !Partial.empty()) Parser.Follow(Partial.data(), Partial.size());
  Partial.clear();
  PartialMatters = true;
}

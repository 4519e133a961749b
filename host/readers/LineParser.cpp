#include "LineParser.h"

#include "CommonLine.h"

LineParser::LineParser(LogFormat F, bool Strip) : Format(F), StripQuery(Strip) {}

LineKind LineParser::Parse(const char* Line, size_t Length, ParsedRecord* Out, const char** Reason) {
  if (Format == LogFormat::W3C) return ParseW3CLine(Line, Length, StripQuery, &Columns, Out, Reason);
  return ParseCommonLine(Line, Length, StripQuery, Out, Reason);
}

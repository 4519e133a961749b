// The W3C extended reader over a whole buffer split into lines, with and without query
// stripping: the two parsers follow the same #Fields: lines, so they must agree on every
// line, and every span they give must be one blank-free field of the line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "LineParser.h"
#include "W3CLine.h"

namespace {

using FuzzSupport::SpanInside;

// A single field of the data line: no separator in it (a blank, or a tab for CloudFront and Zeek).
bool IsField(const char* Span, int Length, char Separator) {
  return std::memchr(Span, Separator, static_cast<std::size_t>(Length)) == nullptr;
}

void CheckColumns(const W3CColumns& C) {
  FUZZ_CHECK(C.Defined);
  FUZZ_CHECK(C.Stem < C.Needed && C.Query < C.Needed && C.Status < C.Needed);
  FUZZ_CHECK((C.Date < 0) == (C.Time < 0));
  if (C.Date >= 0) FUZZ_CHECK(C.Time == C.Date + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const char* Text = reinterpret_cast<const char*>(Data);
  LineParser Keep(LogFormat::W3C, false);
  LineParser Strip(LogFormat::W3C, true);
  FuzzSupport::ForEachLine(Text, Size, [&](const char* Line, std::size_t N) {
    ParsedRecord R;
    ParsedRecord S;
    const char* Reason = nullptr;
    const char* StripReason = nullptr;
    const LineKind K = Keep.Parse(Line, N, &R, &Reason);
    const LineKind KS = Strip.Parse(Line, N, &S, &StripReason);
    FUZZ_CHECK(K == KS);
    const bool Bom = N >= 3 && std::memcmp(Line, "\xEF\xBB\xBF", 3) == 0;
    const char* Start = Bom ? Line + 3 : Line;
    const std::size_t Rest = Bom ? N - 3 : N;
    if (K == LineKind::Directive) {
      FUZZ_CHECK(Rest > 0 && Start[0] == '#');
      if (W3CColumns::IsFieldsDirective(Start, Rest)) CheckColumns(Keep.GetColumns());
    } else if (K != LineKind::Blank) {
      FUZZ_CHECK(Rest == 0 || Start[0] != '#');
    }
    if (K == LineKind::Malformed) {
      FUZZ_CHECK(Reason != nullptr && Reason[0] != '\0');
      FUZZ_CHECK(StripReason != nullptr && std::strcmp(Reason, StripReason) == 0);
    }
    if (K == LineKind::Record) {
      CheckColumns(Keep.GetColumns());
      for (const ParsedRecord* P : {&R, &S}) {
        FUZZ_CHECK(P->Status >= 0 && P->Status <= 999);
        FUZZ_CHECK(P->URL != nullptr && SpanInside(Line, N, P->URL, P->URLLength) &&
                   IsField(P->URL, P->URLLength, Keep.GetColumns().Separator));
        if (P->Query != nullptr) {
          FUZZ_CHECK(SpanInside(Line, N, P->Query, P->QueryLength) &&
                     IsField(P->Query, P->QueryLength, Keep.GetColumns().Separator));
          FUZZ_CHECK(!(P->QueryLength == 1 && P->Query[0] == '-'));
        } else {
          FUZZ_CHECK(P->QueryLength == 0);
        }
        if (P->Time != nullptr) {
          FUZZ_CHECK(SpanInside(Line, N, P->Time, P->TimeLength) && P->TimeLength < 64);
        } else {
          FUZZ_CHECK(P->TimeLength == 0);
        }
      }
      FUZZ_CHECK(S.Query == nullptr);
      // Without a query column the stem holds the query (Zeek's uri): stripping cuts it at '?'.
      const void* Question = std::memchr(R.URL, '?', static_cast<std::size_t>(R.URLLength));
      const int Cut = Keep.GetColumns().Query < 0 && Question != nullptr
                          ? static_cast<int>(static_cast<const char*>(Question) - R.URL)
                          : R.URLLength;
      FUZZ_CHECK(S.Status == R.Status && S.URL == R.URL && S.URLLength == Cut);
      FUZZ_CHECK(S.Time == R.Time && S.TimeLength == R.TimeLength);
    }
  });
  return 0;
}

// The Common-family reader and format detection over a whole buffer split into lines: every
// line is parsed with and without query stripping, and the answers must agree with each
// other, stay inside the line and match what detection said about the same lines.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "LineParser.h"
#include "LogFormat.h"

namespace {

using FuzzSupport::SpanInside;

bool IsBlankLine(const char* Line, std::size_t N) {
  if (N > 0 && Line[N - 1] == '\r') --N;
  for (std::size_t I = 0; I < N; ++I)
    if (Line[I] != ' ' && Line[I] != '\t' && Line[I] != '\r') return false;
  return true;
}

void CheckRecord(const char* Line, std::size_t N, const ParsedRecord& R) {
  FUZZ_CHECK(R.Status >= 0 && R.Status <= 999);
  FUZZ_CHECK(SpanInside(Line, N, R.URL, R.URLLength));
  FUZZ_CHECK(R.URL != nullptr);
  FUZZ_CHECK(R.Query == nullptr && R.QueryLength == 0);
  FUZZ_CHECK(R.Time != nullptr && SpanInside(Line, N, R.Time, R.TimeLength));
  FUZZ_CHECK(R.Time > Line && R.Time[-1] == '[');
  FUZZ_CHECK(R.Time + R.TimeLength < Line + N && R.Time[R.TimeLength] == ']');
  // The request sits in quotes after the time; the URL is taken from inside it.
  FUZZ_CHECK(R.URL > R.Time + R.TimeLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const char* Text = reinterpret_cast<const char*>(Data);
  const LogFormat Detected = DetectFormat(Text, Size);
  FUZZ_CHECK(Detected != LogFormat::Auto);

  LineParser Keep(LogFormat::Common, false);
  LineParser Strip(LogFormat::VhostCombined, true);
  // Detection looks at the first 64 non-blank lines after a byte-order mark.
  const char* Sampled = Text;
  std::size_t SampledSize = Size;
  if (Size >= 3 && std::memcmp(Text, "\xEF\xBB\xBF", 3) == 0) {
    Sampled += 3;
    SampledSize -= 3;
  }
  int NonBlank = 0;
  bool SampleParses = false;
  FuzzSupport::ForEachLine(Sampled, SampledSize, [&](const char* Line, std::size_t N) {
    ParsedRecord R;
    ParsedRecord S;
    const char* Reason = nullptr;
    const char* StripReason = nullptr;
    const LineKind K = Keep.Parse(Line, N, &R, &Reason);
    const LineKind KS = Strip.Parse(Line, N, &S, &StripReason);
    FUZZ_CHECK(K == KS);
    FUZZ_CHECK(K != LineKind::Directive);
    FUZZ_CHECK((K == LineKind::Blank) == IsBlankLine(Line, N));
    if (K == LineKind::Malformed) {
      FUZZ_CHECK(Reason != nullptr && Reason[0] != '\0');
      FUZZ_CHECK(StripReason != nullptr && std::strcmp(Reason, StripReason) == 0);
    }
    if (K == LineKind::Record) {
      CheckRecord(Line, N, R);
      CheckRecord(Line, N, S);
      FUZZ_CHECK(S.Status == R.Status && S.Time == R.Time && S.TimeLength == R.TimeLength);
      // Stripping only ever cuts the target at its first '?'.
      FUZZ_CHECK(S.URL == R.URL && S.URLLength <= R.URLLength);
      FUZZ_CHECK(std::memchr(S.URL, '?', static_cast<std::size_t>(S.URLLength)) == nullptr ||
                 S.URLLength == R.URLLength);
      if (S.URLLength < R.URLLength) FUZZ_CHECK(R.URL[S.URLLength] == '?');
    }
    if (K != LineKind::Blank && NonBlank < 64) {
      if (K == LineKind::Record) SampleParses = true;
      ++NonBlank;
    }
  });

  // The lines that parse decide: a format of the Common family only when one of them parses
  // as such.  Without one, or with more lines of another family's, it is W3C, another family's
  // or none: their own targets check those.
  const bool CommonFamily = Detected == LogFormat::Common || Detected == LogFormat::Combined ||
                            Detected == LogFormat::VhostCommon || Detected == LogFormat::VhostCombined;
  if (CommonFamily) FUZZ_CHECK(SampleParses);
  return 0;
}

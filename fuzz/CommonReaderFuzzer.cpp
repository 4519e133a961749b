// The Common-family reader and format detection over a whole buffer split into lines: every
// line is parsed with and without query stripping, and the answers must agree with each
// other, stay inside the line and match what detection said about the same lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CommonLine.h"
#include "FuzzSupport.h"
#include "LineParser.h"
#include "LogFormat.h"
#include "LogTime.h"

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

// The client and virtual host of a line as the fields before its '[' give them, read forwards:
// the client is the third field from the end (the first when there are fewer), the virtual host
// the fourth from the end.
void CheckPrefix(const char* Line, const char* Open, bool VirtualHostFirst, const RecordDetails& D) {
  std::vector<std::pair<const char*, const char*>> Fields;
  for (const char* P = Line; P < Open;) {
    while (P < Open && *P == ' ') ++P;
    if (P == Open) break;
    const char* S = P;
    while (P < Open && *P != ' ') ++P;
    Fields.emplace_back(S, P);
  }
  const std::size_t N = Fields.size();
  if (N == 0) {
    FUZZ_CHECK(D.Client.P == nullptr && D.VirtualHost.P == nullptr);
    return;
  }
  const auto& Client = Fields[N >= 3 ? N - 3 : 0];
  const bool Dash = Client.second - Client.first == 1 && *Client.first == '-';
  if (Dash) {
    FUZZ_CHECK(D.Client.P == nullptr);
  } else {
    FUZZ_CHECK(D.Client.P == Client.first && D.Client.P + D.Client.N == Client.second);
  }
  if (!VirtualHostFirst || N < 4) {
    FUZZ_CHECK(D.VirtualHost.P == nullptr);
  } else if (D.VirtualHost.P != nullptr) {
    // The host without its port: a start of the field.
    FUZZ_CHECK(D.VirtualHost.P == Fields[N - 4].first && D.VirtualHost.P + D.VirtualHost.N <= Fields[N - 4].second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const char* Text = reinterpret_cast<const char*>(Data);
  const LogFormat Detected = DetectFormat(Text, Size);
  FUZZ_CHECK(Detected != LogFormat::Auto);

  LineParser Keep(LogFormat::Common, false);
  LineParser Strip(LogFormat::VhostCombined, true);
  // One parser for every line with details: each line's time is what ParseLogTime reads of its
  // text, whatever the lines before it were (the parser remembers the last time it read).
  LineParser Detailed(LogFormat::VhostCombined, false);
  // Detection looks at the first 64 non-blank lines after a byte-order mark.
  const char* Sampled = Text;
  std::size_t SampledSize = Size;
  if (Size >= 3 && std::memcmp(Text, "\xEF\xBB\xBF", 3) == 0) {
    Sampled += 3;
    SampledSize -= 3;
  }
  // Detection counts each sampled line for the first entry of the table whose probe takes it,
  // and the Common family's four entries come first: a line the Common reader takes counts for
  // the one of its shape, no other line does; one that starts with '[' may be Envoy's instead
  // (its [time] first), which the Envoy target checks. Counted here by shape: Common, Combined,
  // VhostCommon, VhostCombined.
  const LogFormat Shapes[] = {LogFormat::Common, LogFormat::Combined, LogFormat::VhostCommon, LogFormat::VhostCombined};
  int ShapeLines[4] = {};
  int OtherLines = 0;
  int BracketLines[4] = {};  // Common lines that start with '[', by shape
  int Bracketed = 0;
  std::vector<std::string> Sample;
  int NonBlank = 0;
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
      ParsedRecord T;
      RecordDetails D;
      FUZZ_CHECK(Detailed.Parse(Line, N, &T, nullptr, &D) == LineKind::Record);
      FUZZ_CHECK(T.Status == R.Status && T.URL == R.URL && T.Time == R.Time && T.TimeLength == R.TimeLength);
      std::int64_t Seconds = 0;
      FUZZ_CHECK(D.HasTime == ParseLogTime(R.Time, R.TimeLength, &Seconds));
      FUZZ_CHECK(!D.HasTime || D.Time == Seconds);
      CheckPrefix(Line, R.Time - 1, true, D);
    }
    if (K != LineKind::Blank && NonBlank < 64) {
      CommonShape Shape{};
      ParsedRecord Shaped;
      if (K == LineKind::Record) {
        FUZZ_CHECK(ParseCommonLine(Line, N, false, &Shaped, nullptr, &Shape) == LineKind::Record);
        const int Of = (Shape.PrefixFields > 3 ? 2 : 0) + (Shape.QuotedPair ? 1 : 0);
        if (Line[0] == '[') {
          ++BracketLines[Of];
          ++Bracketed;
        } else {
          ++ShapeLines[Of];
        }
      } else {
        ++OtherLines;
      }
      Sample.emplace_back(Line, N);
      ++NonBlank;
    }
  });

  // Of the Common shapes, the one of most lines (the earlier on a tie) is named, unless another
  // entry took more lines than it; a sample of no Common line never names one. Where lines
  // starting with '[' parse, a shape named has at least one line and as many as any other.
  int Best = 0;
  for (int I = 1; I < 4; ++I)
    if (ShapeLines[I] > ShapeLines[Best]) Best = I;
  bool DetectedCommon = false;
  for (const LogFormat& F : Shapes) DetectedCommon = DetectedCommon || Detected == F;
  if (NonBlank == 0) FUZZ_CHECK(Detected == LogFormat::Unknown);
  if (Bracketed > 0) {
    for (int I = 0; I < 4; ++I) {
      const int Most = ShapeLines[I] + BracketLines[I];
      if (Detected == Shapes[I]) FUZZ_CHECK(Most > 0 && Most >= ShapeLines[Best]);
    }
    if (ShapeLines[Best] > 0) FUZZ_CHECK(Detected != LogFormat::Unknown);
  } else if (ShapeLines[Best] == 0) {
    FUZZ_CHECK(!DetectedCommon);
  } else if (DetectedCommon) {
    FUZZ_CHECK(Detected == Shapes[Best]);
  } else {
    FUZZ_CHECK(Detected != LogFormat::Unknown && OtherLines > ShapeLines[Best]);
  }

  // Only the sampled lines count, each by itself: the same lines alone, in the opposite order,
  // without the byte-order mark and the blank lines, are named alike. (The empty first line
  // keeps a mark that starts a later line from being taken for the file's own.)
  std::string Reversed = "\n";
  for (auto L = Sample.rbegin(); L != Sample.rend(); ++L) Reversed += *L + "\n";
  FUZZ_CHECK(DetectFormat(Reversed.data(), Reversed.size()) == Detected);
  return 0;
}

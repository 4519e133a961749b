#ifndef LOGREPORT_FUZZ_READERCHECKS_H
#define LOGREPORT_FUZZ_READERCHECKS_H

#include <cstddef>
#include <cstring>

#include "FuzzSupport.h"
#include "LineParser.h"

// What every reader must give for any line, whatever its family: a parse with query stripping
// and one without agree on the kind of the line, records stay inside their line, the stripped
// URL is the other's cut at its first '?', and the details point into the line too.
namespace ReaderChecks {

using FuzzSupport::SpanInside;

inline void CheckSpan(const char* Line, std::size_t N, const TextSpan& S) {
  FUZZ_CHECK(S.P == nullptr || SpanInside(Line, N, S.P, S.N));
}

inline void CheckRecord(const char* Line, std::size_t N, const ParsedRecord& R, const RecordDetails& D) {
  FUZZ_CHECK(R.Status >= 0 && R.Status <= 999);
  FUZZ_CHECK(R.URL != nullptr && SpanInside(Line, N, R.URL, R.URLLength));
  FUZZ_CHECK(R.Query == nullptr || SpanInside(Line, N, R.Query, R.QueryLength));
  FUZZ_CHECK(R.Time == nullptr || SpanInside(Line, N, R.Time, R.TimeLength));
  FUZZ_CHECK(R.Details == &D);
  CheckSpan(Line, N, D.Method);
  CheckSpan(Line, N, D.Referrer);
  CheckSpan(Line, N, D.UserAgent);
  CheckSpan(Line, N, D.VirtualHost);
  CheckSpan(Line, N, D.Client);
  FUZZ_CHECK(!D.HasSize || D.Size >= 0);
}

// Parses Line with Keep (no stripping, details) and Strip (stripping, no details) and checks
// them against each other. Returns the kind.
inline LineKind ParseBoth(LineParser& Keep, LineParser& Strip, const char* Line, std::size_t N) {
  ParsedRecord K{}, S{};
  RecordDetails D;
  const char* KeepReason = nullptr;
  const char* StripReason = nullptr;
  const LineKind Kind = Keep.Parse(Line, N, &K, &KeepReason, &D);
  const LineKind StripKind = Strip.Parse(Line, N, &S, &StripReason);
  FUZZ_CHECK(Kind == StripKind);
  if (Kind == LineKind::Malformed) FUZZ_CHECK(KeepReason != nullptr && StripReason != nullptr);
  if (Kind != LineKind::Record) return Kind;
  CheckRecord(Line, N, K, D);
  FUZZ_CHECK(S.Status == K.Status);
  FUZZ_CHECK(S.Query == nullptr && S.Details == nullptr);
  FUZZ_CHECK(S.URL == K.URL && S.URLLength <= K.URLLength);
  const void* Question = std::memchr(K.URL, '?', static_cast<std::size_t>(K.URLLength));
  FUZZ_CHECK(S.URLLength == (Question ? static_cast<const char*>(Question) - K.URL : K.URLLength));
  return Kind;
}

}  // namespace ReaderChecks

#endif  // LOGREPORT_FUZZ_READERCHECKS_H

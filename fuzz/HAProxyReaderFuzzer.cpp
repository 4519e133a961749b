// HAProxy's HTTP log reader on every line, with and without query stripping (ReaderChecks.h):
// a line without "haproxy[PID]: " is malformed, a record's request is a quoted field after the
// five timers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "LineParser.h"
#include "LogFormat.h"
#include "ReaderChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const char* Text = reinterpret_cast<const char*>(Data);
  LogFormat F;
  std::string Error;
  FUZZ_CHECK(ParseFormat("haproxy", &F, &Error));
  LineParser Keep(F, false);
  LineParser Strip(F, true);
  FuzzSupport::ForEachLine(Text, Size, [&](const char* Line, std::size_t N) {
    std::string Copy(Line, N);
    const LineKind K = ReaderChecks::ParseBoth(Keep, Strip, Copy.data(), Copy.size());
    if (K == LineKind::Record || K == LineKind::NotRequest) {
      const std::string L(Line, N);
      const std::size_t P = L.find("haproxy[");
      FUZZ_CHECK(P != std::string::npos && L.find("]: ", P) != std::string::npos);
      if (K == LineKind::Record) {
        ParsedRecord R{};
        FUZZ_CHECK(Strip.Parse(Copy.data(), Copy.size(), &R, nullptr) == LineKind::Record);
        FUZZ_CHECK(R.URL > Copy.data() + L.find("]: ", P));
      }
    }
  });
  return 0;
}

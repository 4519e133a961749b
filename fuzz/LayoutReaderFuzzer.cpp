// The layout engine: a custom Apache or nginx layout compiled from the input's first line (or one
// of the table's layouts: alb, elb, s3, envoy, squid, uwsgi, gcs), then every other line read
// with it, with and without query stripping. A layout that does not compile says why; records
// stay inside their line and the two parses agree (ReaderChecks.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "LineParser.h"
#include "LogFormat.h"
#include "ReaderChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  static const char* const Named[] = {"alb", "elb", "s3", "envoy", "squid", "uwsgi", "gcs"};
  const std::uint8_t Mode = Data[0];
  const char* Text = reinterpret_cast<const char*>(Data + 1);
  std::size_t Rest = Size - 1;
  LogFormat F;
  std::string Error;
  if (Mode < 128) {
    const char* NL = static_cast<const char*>(std::memchr(Text, '\n', Rest));
    const std::size_t N = NL ? static_cast<std::size_t>(NL - Text) : Rest;
    const std::string Layout = std::string(Mode % 2 == 0 ? "apache:" : "nginx:") + std::string(Text, N);
    if (!ParseFormat(Layout, &F, &Error)) {
      FUZZ_CHECK(!Error.empty());
      return 0;
    }
    FUZZ_CHECK(F.GetFamily() == FormatFamily::Layout && F.GetDefinition() != nullptr);
    Text += NL ? N + 1 : N;
    Rest -= NL ? N + 1 : N;
  } else {
    FUZZ_CHECK(ParseFormat(Named[Mode % (sizeof Named / sizeof Named[0])], &F, &Error));
  }
  LineParser Keep(F, false);
  LineParser Strip(F, true);
  FuzzSupport::ForEachLine(Text, Rest, [&](const char* Line, std::size_t N) {
    // An exact copy, so that reading past the line is caught by the sanitizer.
    std::string Copy(Line, N);
    ReaderChecks::ParseBoth(Keep, Strip, Copy.data(), Copy.size());
  });
  return 0;
}

// The keyed readers: JSON lines by the table's key maps (caddy, traefik, google-lb, cloudflare,
// azure-frontdoor, zeek-json, nginx-json) or a json:NAME=KEY map taken from the input's first
// line, and LTSV; every line read with and without query stripping (ReaderChecks.h). A line
// that is not a JSON object is malformed; detection names a known format or none.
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
  static const char* const Named[] = {"caddy",           "traefik",   "google-lb",  "cloudflare",
                                      "azure-frontdoor", "zeek-json", "nginx-json", "ltsv"};
  const std::uint8_t Mode = Data[0];
  const char* Text = reinterpret_cast<const char*>(Data + 1);
  std::size_t Rest = Size - 1;
  FUZZ_CHECK(!DetectFormat(Text, Rest).IsAuto());
  LogFormat F;
  std::string Error;
  if (Mode < 64) {
    const char* NL = static_cast<const char*>(std::memchr(Text, '\n', Rest));
    const std::size_t N = NL ? static_cast<std::size_t>(NL - Text) : Rest;
    if (!ParseFormat("json:" + std::string(Text, N), &F, &Error)) {
      FUZZ_CHECK(!Error.empty());
      return 0;
    }
    Text += NL ? N + 1 : N;
    Rest -= NL ? N + 1 : N;
  } else {
    FUZZ_CHECK(ParseFormat(Named[Mode % (sizeof Named / sizeof Named[0])], &F, &Error));
  }
  const bool Json = F.GetFamily() == FormatFamily::Json;
  LineParser Keep(F, false);
  LineParser Strip(F, true);
  FuzzSupport::ForEachLine(Text, Rest, [&](const char* Line, std::size_t N) {
    std::string Copy(Line, N);
    const LineKind K = ReaderChecks::ParseBoth(Keep, Strip, Copy.data(), Copy.size());
    if (Json && K != LineKind::Blank) {
      std::size_t I = 0;
      // JSON's blanks: space, tab, carriage return.
      while (I < N && (Line[I] == ' ' || Line[I] == '\t' || Line[I] == '\r')) ++I;
      if (I == N || Line[I] != '{') FUZZ_CHECK(K == LineKind::Malformed);
    }
  });
  return 0;
}

// Deterministic inputs shared by the host benchmarks: error keys shaped as the PageErrors
// plug-in builds them ("404\t/path"), URLs of access-log lengths, and report-like hit counts.
#ifndef LOGREPORT_BENCH_BENCHDATA_H
#define LOGREPORT_BENCH_BENCHDATA_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QDString.h"

namespace benchdata {

// splitmix64, so that every run and every machine sees the same data.
struct Rng {
  std::uint64_t S;
  explicit Rng(std::uint64_t Seed) : S(Seed) {}
  std::uint64_t Next() {
    std::uint64_t Z = (S += 0x9E3779B97F4A7C15ULL);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    return Z ^ (Z >> 31);
  }
  std::uint64_t Below(std::uint64_t N) { return Next() % N; }
};

inline const int kErrorStatuses[] = {404, 404, 404, 404, 301, 302, 304, 206, 403, 500, 502, 503};

// A request target of 15 to 70 bytes, unique for each I.
inline std::string Url(Rng& R, std::size_t I) {
  static const char* const Sections[] = {"", "blog/", "docs/", "shop/", "api/v1/", "static/", "images/", "wp-content/"};
  static const char* const Ext[] = {".html", ".php", ".css", ".js", ".png", "", "/", ".json"};
  char B[128];
  int N = std::snprintf(B, sizeof B, "/%spage%zu%s", Sections[R.Below(8)], I, Ext[R.Below(8)]);
  std::string U(B, static_cast<std::size_t>(N));
  if (R.Below(4) == 0) U += "?id=" + std::to_string(R.Below(100000)) + "&ref=home";
  return U;
}

inline String ToString(const std::string& S) { return String(S.data(), static_cast<int>(S.size())); }

// N distinct keys "status\tURL", as the plug-in makes them.
inline std::vector<String> ErrorKeys(std::size_t N, std::uint64_t Seed = 7) {
  Rng R(Seed);
  std::vector<String> Keys;
  Keys.reserve(N);
  for (std::size_t I = 0; I < N; I++) {
    const int Status = kErrorStatuses[R.Below(sizeof kErrorStatuses / sizeof kErrorStatuses[0])];
    Keys.push_back(ToString(std::to_string(Status) + "\t" + Url(R, I)));
  }
  return Keys;
}

// Hit counts as a report has them: a heavy tail over mostly ones and twos, so that the sort
// meets long runs of equal counts.
inline std::vector<int> ReportCounts(std::size_t N, std::uint64_t Seed = 11) {
  Rng R(Seed);
  std::vector<int> C(N);
  for (std::size_t I = 0; I < N; I++) {
    const std::uint64_t U = R.Below(1u << 20) + 1;
    C[I] = static_cast<int>((1u << 20) / U);
  }
  return C;
}

}  // namespace benchdata

#endif  // LOGREPORT_BENCH_BENCHDATA_H

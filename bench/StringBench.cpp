// String services on the counting path: the status as text, the key built as the plug-in
// builds it (status + tab + URL), and the bucket hash of such keys.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "BenchData.h"
#include "QDString.h"

namespace {

// A pool larger than the L1 cache but small enough that the URLs stay in L2, as the hot URLs
// of a log do.
constexpr std::size_t kPool = 4096;

std::vector<String> UrlPool() {
  benchdata::Rng R(3);
  std::vector<String> U;
  for (std::size_t I = 0; I < kPool; I++) U.push_back(benchdata::ToString(benchdata::Url(R, I)));
  return U;
}

void IntToStr(benchmark::State& State) {
  std::size_t I = 0;
  for (auto _ : State) {
    String S = String::IntToStr(benchdata::kErrorStatuses[I++ % 12]);
    benchmark::DoNotOptimize(S.GetChars());
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}
BENCHMARK(IntToStr);

// The plug-in's key: IntToStr(status) + Tab + URL, two concatenations of fresh Strings.
void BuildKey(benchmark::State& State) {
  const std::vector<String> Urls = UrlPool();
  const String Tab("\t");
  std::size_t I = 0;
  int64_t Bytes = 0;
  for (auto _ : State) {
    const String& U = Urls[I % kPool];
    const String Key = String::IntToStr(benchdata::kErrorStatuses[I % 12]) + Tab + U;
    benchmark::DoNotOptimize(Key.GetChars());
    Bytes += Key.Length();
    I++;
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
  State.SetBytesProcessed(Bytes);
}
BENCHMARK(BuildKey);

// The same key built into one String with cat, to show what the temporaries of operator+ cost.
void BuildKeyWithCat(benchmark::State& State) {
  const std::vector<String> Urls = UrlPool();
  std::size_t I = 0;
  for (auto _ : State) {
    String Key = String::IntToStr(benchdata::kErrorStatuses[I % 12]);
    Key.cat("\t", 1);
    Key.cat(Urls[I % kPool], -1);
    benchmark::DoNotOptimize(Key.GetChars());
    I++;
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}
BENCHMARK(BuildKeyWithCat);

// Hash of keys of the given length, reduced below a bucket count of a 1M-key table.
void Hash(benchmark::State& State) {
  const std::size_t Length = static_cast<std::size_t>(State.range(0));
  benchdata::Rng R(5);
  std::vector<String> Keys;
  for (int I = 0; I < 1024; I++) {
    std::string K(Length, 'a');
    for (char& C : K) C = static_cast<char>('a' + R.Below(26));
    Keys.push_back(benchdata::ToString(K));
  }
  std::size_t I = 0;
  unsigned int Sum = 0;
  for (auto _ : State) Sum += String::Hash(Keys[I++ & 1023], 1572869);
  benchmark::DoNotOptimize(Sum);
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Length));
}
BENCHMARK(Hash)->Arg(8)->Arg(32)->Arg(64)->Arg(256);

}  // namespace

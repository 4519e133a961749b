// The count table and the report's sort: Table<String, int> filled and hit as the plug-in
// counts (operator[] then ++), and LinkedList::Sort by hits of a table's worth of pairs.
// Keys are made before the timed loop, so these figures leave out building the key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "BenchData.h"
#include "DataPair.h"
#include "LinkedList.h"
#include "QDString.h"
#include "Table.h"

namespace {

// Made once per size and kept, since 1M keys take a while to make.
const std::vector<String>& Keys(std::size_t N) {
  static std::map<std::size_t, std::vector<String> > Made;
  auto It = Made.find(N);
  if (It == Made.end()) It = Made.emplace(N, benchdata::ErrorKeys(N)).first;
  return It->second;
}

// From the plug-in's first size (17 buckets) up to N keys, growing on the way.
void TableInsert(benchmark::State& State) {
  const std::vector<String>& K = Keys(static_cast<std::size_t>(State.range(0)));
  for (auto _ : State) {
    std::unique_ptr<Table<String, int> > T(new Table<String, int>(nullptr, 17));
    T->SetDefault(0);
    for (const String& Key : K) (*T)[Key]++;
    benchmark::DoNotOptimize(T->GetNumElements());
    State.PauseTiming();  // freeing the table is not part of counting
    T.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * K.size()));
}
BENCHMARK(TableInsert)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Every key present; each is hit once per iteration in a shuffled order, so that a large table
// is walked as a log walks it, not bucket by bucket.
void TableLookup(benchmark::State& State) {
  const std::vector<String>& K = Keys(static_cast<std::size_t>(State.range(0)));
  Table<String, int> T(nullptr, 17);
  T.SetDefault(0);
  for (const String& Key : K) T[Key] = 0;
  std::vector<const String*> Order;
  for (const String& Key : K) Order.push_back(&Key);
  benchdata::Rng R(13);
  for (std::size_t I = Order.size(); I > 1; I--) std::swap(Order[I - 1], Order[R.Below(I)]);
  for (auto _ : State) {
    for (const String* Key : Order) T[*Key]++;
  }
  benchmark::DoNotOptimize(T.GetNumElements());
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * K.size()));
}
BENCHMARK(TableLookup)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The report's sort of 1M pairs with report-like counts.  Between iterations the nodes are
// relinked in their first order, untimed, so every iteration sorts the same list.
void SortBySecondary(benchmark::State& State) {
  const std::size_t N = static_cast<std::size_t>(State.range(0));
  const std::vector<String>& K = Keys(N);
  const std::vector<int> Counts = benchdata::ReportCounts(N);
  LinkedList<DataPair<String, int> > List;
  for (std::size_t I = 0; I < N; I++) List.AddToTail(DataPair<String, int>(K[I], Counts[I]));
  std::vector<LLLink<DataPair<String, int> >*> First;
  for (LLLink<DataPair<String, int> >* L = List.GetHead(); L != nullptr; L = L->next) First.push_back(L);
  for (auto _ : State) {
    List.Sort(DataPair<String, int>::SortBySecondary);
    benchmark::DoNotOptimize(List.GetHead());
    State.PauseTiming();
    for (LLLink<DataPair<String, int> >* L : First) List.UnlinkNode(L);
    for (LLLink<DataPair<String, int> >* L : First) List.AddToTail(L);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * N));
}
BENCHMARK(SortBySecondary)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

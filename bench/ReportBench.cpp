// The plug-in's two ends: ProcessAccess on records handed to it one at a time or in blocks (the
// batched feed), and the report:
// the host's table writer alone (DataGraph::WriteHTML) and the plug-in's whole OutputHTML
// (list, sort, escaping, writer).  Output goes to a stream that only counts its bytes, so
// that neither a file nor a growing buffer is measured.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <streambuf>
#include <ostream>
#include <string>
#include <vector>

#include "AccessBatch.h"
#include "AccessFormatPlugin.h"
#include "BenchData.h"
#include "DataGraph.h"
#include "LinkedList.h"
#include "PPErrors.h"
#include "PagePlugin.h"
#include "QDString.h"
#include "VarTable.h"

namespace {

class CountingBuf : public std::streambuf {
 public:
  std::size_t Bytes = 0;

 protected:
  int_type overflow(int_type C) override {
    if (!traits_type::eq_int_type(C, traits_type::eof())) Bytes++;
    return traits_type::not_eof(C);
  }
  std::streamsize xsputn(const char*, std::streamsize N) override {
    Bytes += static_cast<std::size_t>(N);
    return N;
  }
};

// The settings a report is written with: MaxListLength 0, so that every row is drawn.
class Settings {
 public:
  Settings() : Params(nullptr, 17), MaxListLength(String("0")) {
    Params.SetDefault(nullptr);
    Params.SetElementTo(CSString("MaxListLength"), &MaxListLength);
  }
  VarTable Params;

 private:
  VTExp MaxListLength;
};

// A record whose status and URL are set from outside, as the host's record would hold them
// once the plug-in asks for its URL.
class BenchRecord : public AccessFormatPlugin {
 public:
  BenchRecord() : AccessFormatPlugin(String("BenchRecord")) {}
  int GetStatusCode() override { return Status; }
  String& GetURL() override { return URL; }

  int Status = 0;
  String URL;
};

// Rows as PPErrors::OutputHTML hands them to the writer: "404 -  <a href='u'>u</a>" and a count.
void WriteHTML(benchmark::State& State) {
  const std::size_t N = static_cast<std::size_t>(State.range(0));
  benchdata::Rng R(17);
  const std::vector<int> Counts = benchdata::ReportCounts(N);
  LinkedList<String> RowLabels, Pages, Hits;
  RowLabels.AddToTail(String("#"));
  Pages.AddToTail(String("Error Code - Web Page URL:"));
  Hits.AddToTail(String("Hits:"));
  for (std::size_t I = 0; I < N; I++) {
    const std::string U = benchdata::Url(R, I);
    Pages.AddToTail(benchdata::ToString("404 -  <a href='" + U + "'>" + U + "</a>"));
    Hits.AddToTail(String::IntToStr(Counts[I]));
  }
  Settings S;
  DataGraph Graph(S.Params);
  Graph.SetRowLabelFormat(1);
  Graph.SetRowLabels(RowLabels);
  Graph.AddColumn(Pages);
  Graph.AddColumn(Hits);
  CountingBuf Buf;
  std::ostream O(&Buf);
  int Rows = 0;
  for (auto _ : State) {
    Rows = Graph.WriteHTML(O);
    benchmark::DoNotOptimize(Rows);
  }
  if (static_cast<std::size_t>(Rows) != N) State.SkipWithError("the writer left rows out");
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * N));
  State.SetBytesProcessed(static_cast<int64_t>(Buf.Bytes));
}
BENCHMARK(WriteHTML)->Arg(100000)->Unit(benchmark::kMillisecond);

// A plug-in that has counted N distinct keys, each seen Counts[i] times.
std::unique_ptr<PPErrors> Counted(std::size_t N) {
  int CE = -1;
  std::unique_ptr<PPErrors> P(new PPErrors(CE));
  const std::vector<String> Keys = benchdata::ErrorKeys(N);
  const std::vector<int> Counts = benchdata::ReportCounts(N);
  BenchRecord Rec;
  for (std::size_t I = 0; I < N; I++) {
    const String& K = Keys[I];
    const int Tab = K.strchr('\t', 0);
    Rec.Status = std::atoi(K.GetChars());
    Rec.URL = String(K.GetChars() + Tab + 1, K.Length() - Tab - 1);
    for (int C = 0; C < Counts[I] % 8 + 1; C++) P->ProcessAccess(Rec);
  }
  return P;
}

void OutputHTML(benchmark::State& State) {
  const std::size_t N = static_cast<std::size_t>(State.range(0));
  std::unique_ptr<PPErrors> P = Counted(N);
  Settings S;
  CountingBuf Buf;
  std::ostream O(&Buf);
  for (auto _ : State) P->OutputHTML(O, S.Params);
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * N));
  State.SetBytesProcessed(static_cast<int64_t>(Buf.Bytes));
}
BENCHMARK(OutputHTML)->Arg(100000)->Unit(benchmark::kMillisecond);

// Records cycle through a pool of Distinct URLs; with Distinct 0 every record is a 200, the
// path that must not allocate.  The plug-in has seen the pool once before timing starts, so
// the figure is for counting into a table of that size, not for growing it.
void ProcessAccess(benchmark::State& State) {
  const std::size_t Distinct = static_cast<std::size_t>(State.range(0));
  const std::size_t Pool = Distinct > 0 ? Distinct : 1;
  benchdata::Rng R(19);
  std::vector<BenchRecord> Records(Pool);
  for (std::size_t I = 0; I < Pool; I++) {
    Records[I].Status = Distinct > 0 ? 404 : 200;
    Records[I].URL = benchdata::ToString(benchdata::Url(R, I));
  }
  std::vector<std::size_t> Order(Pool);
  for (std::size_t I = 0; I < Pool; I++) Order[I] = I;
  for (std::size_t I = Pool; I > 1; I--) std::swap(Order[I - 1], Order[R.Below(I)]);
  int CE = -1;
  PPErrors Plugin(CE);
  PagePlugin& P = Plugin;
  for (BenchRecord& Rec : Records) P.ProcessAccess(Rec);
  std::size_t I = 0;
  for (auto _ : State) {
    P.ProcessAccess(Records[Order[I]]);
    if (++I == Pool) I = 0;
  }
  if (Plugin.GetCounts().GetNumElements() != static_cast<int>(Distinct)) State.SkipWithError("miscounted");
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}
BENCHMARK(ProcessAccess)->Arg(0)->Arg(1000)->Arg(100000)->Arg(1000000);

// The same records through the batched feed, in blocks of 256 as the host hands them: a block
// of 256 records per iteration, so the time per record is the figure over 256.
void ProcessAccesses(benchmark::State& State) {
  const std::size_t Distinct = static_cast<std::size_t>(State.range(0));
  const std::size_t Pool = Distinct > 0 ? Distinct : 1;
  benchdata::Rng R(19);
  std::vector<std::string> URLs(Pool);
  for (std::size_t I = 0; I < Pool; I++) {
    const String U = benchdata::ToString(benchdata::Url(R, I));
    URLs[I].assign(U.GetChars(), static_cast<std::size_t>(U.Length()));
  }
  std::vector<AccessView> Views(Pool);
  for (std::size_t I = 0; I < Pool; I++) {
    Views[I] = AccessView{nullptr, Distinct > 0 ? 404 : 200, URLs[I].data(), static_cast<int>(URLs[I].size()), nullptr,
                          0};
  }
  for (std::size_t I = Pool; I > 1; I--) std::swap(Views[I - 1], Views[R.Below(I)]);
  constexpr std::size_t kBlock = 256;
  while (Views.size() % kBlock != 0) Views.push_back(Views[Views.size() % Pool]);
  int CE = -1;
  PPErrors Plugin(CE);
  AccessBatchFeed* Feed = FindAccessBatchFeed(Plugin);
  for (std::size_t I = 0; I < Views.size(); I += kBlock) Feed->ProcessAccesses(Views.data() + I, kBlock);
  std::size_t I = 0;
  for (auto _ : State) {
    Feed->ProcessAccesses(Views.data() + I, kBlock);
    I += kBlock;
    if (I == Views.size()) I = 0;
  }
  if (Plugin.GetCounts().GetNumElements() != static_cast<int>(Distinct)) State.SkipWithError("miscounted");
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * kBlock));
}
BENCHMARK(ProcessAccesses)->Arg(0)->Arg(1000)->Arg(100000)->Arg(1000000);

}  // namespace

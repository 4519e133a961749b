// Throughput of line splitting plus parsing, per log format, on a synthetic in-memory buffer.
// bytes_per_second in the output is the figure to compare.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "LineParser.h"
#include "LogFormat.h"

namespace {

constexpr size_t BufferBytes = 16u << 20;

const char* const Methods[] = {"GET", "GET", "GET", "POST", "HEAD"};
const int Statuses[] = {200, 200, 200, 200, 304, 206, 301, 404, 404, 500};
const char* const Agents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "curl/8.4.0",
};

std::string Target(std::mt19937& R) {
  std::string T = "/section" + std::to_string(R() % 40) + "/page" + std::to_string(R() % 5000) + ".html";
  if (R() % 4 == 0) T += "?id=" + std::to_string(R() % 100000) + "&ref=home";
  return T;
}

std::string CommonLine(std::mt19937& R, bool Vhost, bool Combined) {
  std::string L;
  if (Vhost) L += "www.example.com:443 ";
  L += std::to_string(R() % 256) + "." + std::to_string(R() % 256) + ".7.9 - - [06/Aug/2024:00:01:35 +0000] \"";
  L += Methods[R() % 5];
  L += " " + Target(R) + " HTTP/1.1\" " + std::to_string(Statuses[R() % 10]) + " " + std::to_string(R() % 90000);
  if (Combined) {
    L += " \"https://www.example.com/\" \"";
    L += Agents[R() % 3];
    L += "\"";
  }
  return L;
}

std::string W3CLine(std::mt19937& R) {
  std::string Query = R() % 3 == 0 ? "id=" + std::to_string(R() % 1000) : "-";
  std::string Agent = Agents[R() % 3];
  for (char& C : Agent)
    if (C == ' ') C = '+';
  return "2009-11-07 01:15:45 W3SVC20 67.222.136.138 " + std::string(Methods[R() % 5]) + " /page" +
         std::to_string(R() % 5000) + ".aspx " + Query + " 80 - 67.195.112.32 " + Agent + " " +
         std::to_string(Statuses[R() % 10]) + " 0 0 1424 193 84";
}

std::string MakeBuffer(LogFormat F) {
  std::mt19937 R(42);
  std::string B;
  B.reserve(BufferBytes + 4096);
  const char* Header =
      "#Software: Microsoft Internet Information Services 7.0\n#Version: 1.0\n"
      "#Fields: date time s-sitename s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
      "cs(User-Agent) sc-status sc-substatus sc-win32-status sc-bytes cs-bytes time-taken\n";
  for (int N = 0; B.size() < BufferBytes; ++N) {
    if (F == LogFormat::W3C) {
      if (N % 5000 == 0) B += Header;
      B += W3CLine(R);
    } else {
      bool Vhost = F == LogFormat::VhostCommon || F == LogFormat::VhostCombined;
      bool Combined = F == LogFormat::Combined || F == LogFormat::VhostCombined;
      B += CommonLine(R, Vhost, Combined);
    }
    B += '\n';
  }
  return B;
}

void SplitAndParse(benchmark::State& State, LogFormat F, bool StripQuery) {
  const std::string Buffer = MakeBuffer(F);
  if (DetectFormat(Buffer.data(), Buffer.size()) != F) {
    State.SkipWithError("synthetic buffer detected as another format");
    return;
  }
  for (auto _ : State) {
    LineParser Parser(F, StripQuery);
    const char* P = Buffer.data();
    const char* End = P + Buffer.size();
    long Sum = 0;
    while (P < End) {
      const char* NewLine = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
      const char* LineEnd = NewLine ? NewLine : End;
      ParsedRecord Record;
      const char* Reason;
      if (Parser.Parse(P, static_cast<size_t>(LineEnd - P), &Record, &Reason) == LineKind::Record)
        Sum += Record.Status + Record.URLLength;
      P = LineEnd + 1;
    }
    benchmark::DoNotOptimize(Sum);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Buffer.size()));
}

// The floor under every parser: finding the line ends alone.
void SplitOnly(benchmark::State& State) {
  const std::string Buffer = MakeBuffer(LogFormat::Combined);
  for (auto _ : State) {
    const char* P = Buffer.data();
    const char* End = P + Buffer.size();
    long Lines = 0;
    while (P < End) {
      const char* NewLine = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
      ++Lines;
      P = NewLine ? NewLine + 1 : End;
    }
    benchmark::DoNotOptimize(Lines);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Buffer.size()));
}

void DetectOnly(benchmark::State& State) {
  const std::string Buffer = MakeBuffer(LogFormat::VhostCombined);
  for (auto _ : State) benchmark::DoNotOptimize(DetectFormat(Buffer.data(), Buffer.size()));
}

}  // namespace

BENCHMARK(SplitOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, Common, LogFormat::Common, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, Combined, LogFormat::Combined, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, VhostCombined, LogFormat::VhostCombined, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, CombinedStripQuery, LogFormat::Combined, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, W3C, LogFormat::W3C, false)->Unit(benchmark::kMillisecond);
BENCHMARK(DetectOnly);

// Input-layer benchmarks: zlib against ISA-L inflate on access-log text, read(2) against a
// mapping for plain files, and InputSource with and without its inflate thread while the
// consumer does parser-like work on every byte.
//
// The text is generated (INFLATE_BENCH_MB, default 256 MiB) and compressed with zlib at level 6,
// as gzip -6 does, once as one member and once as eight concatenated members. INFLATE_BENCH_GZ
// names a .gz file to use instead (its content then stands for the text). Files for the read and InputSource cases go to a
// temporary directory that is removed at exit.
//
// Links loginput, zlib, isal and benchmark::benchmark.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "InputSource.h"

namespace {

// Writes whole Combined lines until the text reaches Bytes, then cuts it to exactly that size, so
// the last line may be broken off. With the fixed seed, one build gives the same text for the same
// size in each run.
std::string MakeLogText(size_t Bytes) {
  static const char* const Paths[] = {"/",
                                      "/index.html",
                                      "/favicon.ico",
                                      "/robots.txt",
                                      "/feed.xml",
                                      "/wp-login.php",
                                      "/static/app.js",
                                      "/static/style.css",
                                      "/images/logo.png",
                                      "/episodes/",
                                      "/blog/2021/"};
  static const char* const Agents[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/118.0.0.0 Safari/537.36",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
      "Gecko) Version/16.6 Mobile/15E148 Safari/604.1",
      "curl/7.88.1", "-"};
  static const int Statuses[] = {200, 200, 200, 200, 200, 200, 304, 404, 206, 301, 500};
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string Text;
  Text.reserve(Bytes + 512);
  // The state of an xorshift generator. It must not start at zero, as shifts and XORs of zero stay
  // zero. The repeats in Statuses weight the draws: 200 has six of eleven.
  uint64_t X = 42;
  auto Next = [&X] {
    X ^= X << 13;
    X ^= X >> 7;
    X ^= X << 17;
    return static_cast<uint32_t>(X);
  };
  uint64_t Time = 0;
  char Line[512];
  while (Text.size() < Bytes) {
    Time += Next() % 4;
    // The product wraps at 32 bits and the multiplier is odd, so the 5000 possible values stay
    // distinct and scatter over the address range. The OR with 1 below keeps the first octet from
    // being 0.
    uint32_t Ip = Next() % 5000 * 2654435761u;
    // The calendar has twelve months of 28 days, 28 * 86400 = 2419200 seconds each, so a day is
    // valid in every month: Time 2419200 prints as 01/Feb.
    int N = std::snprintf(Line, sizeof Line,
                          "%u.%u.%u.%u - - [%02u/%s/2023:%02u:%02u:%02u +0000] \"GET %s%u?id=%u HTTP/1.1\" %d %u "
                          "\"-\" \"%s\"\n",
                          Ip >> 24 | 1, Ip >> 16 & 255, Ip >> 8 & 255, Ip & 255,
                          static_cast<unsigned>(Time / 86400 % 28 + 1), Months[Time / 2419200 % 12],
                          static_cast<unsigned>(Time / 3600 % 24), static_cast<unsigned>(Time / 60 % 60),
                          static_cast<unsigned>(Time % 60), Paths[Next() % 11], Next() % 300, Next() % 100000,
                          Statuses[Next() % 11], 150 + Next() % 40000, Agents[Next() % 5]);
    Text.append(Line, static_cast<size_t>(N));
  }
  Text.resize(Bytes);
  return Text;
}

// Compresses Data in a single deflate call, which can finish because deflateBound sizes the output
// for the worst case. avail_in is a 32-bit count, so Size must be below 4 GiB.
std::string GzipMember(const char* Data, size_t Size) {
  z_stream Z{};
  // 31 is the largest window, 15, plus 16, which asks zlib for a gzip header and trailer instead
  // of its own.
  deflateInit2(&Z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string Out(deflateBound(&Z, Size), '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data));
  Z.avail_in = static_cast<uInt>(Size);
  Z.next_out = reinterpret_cast<Bytef*>(&Out[0]);
  Z.avail_out = static_cast<uInt>(Out.size());
  deflate(&Z, Z_FINISH);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// Decodes a whole file of one or more gzip members. A result other than Z_OK or the end of a
// member stops it, so damaged or truncated input yields the text decoded up to there, and empty
// input yields an empty text.
std::string Gunzip(const std::string& In) {
  std::string Out;
  z_stream Z{};
  inflateInit2(&Z, 31);
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = static_cast<uInt>(In.size());
  char Buffer[1 << 16];
  for (;;) {
    Z.next_out = reinterpret_cast<Bytef*>(Buffer);
    Z.avail_out = sizeof Buffer;
    int R = inflate(&Z, Z_NO_FLUSH);
    Out.append(Buffer, sizeof Buffer - Z.avail_out);
    // inflateReset keeps the input position, so decoding goes on at the next member's header. The
    // end of the last member leaves no input and falls to the branch below, since Z_STREAM_END is
    // not Z_OK.
    if (R == Z_STREAM_END && Z.avail_in > 0) {
      inflateReset(&Z);
    } else if (R != Z_OK) {
      break;
    }
  }
  inflateEnd(&Z);
  return Out;
}

// The inputs for the benchmarks, held in memory and, for the plain text and the single-member
// form, also as files in a directory that this object owns and removes.
struct Corpus {
  std::string Text;
  std::string Single;
  std::string Multi;
  std::filesystem::path Dir;
  std::string PlainPath, SinglePath;

  Corpus() {
    if (const char* Gz = std::getenv("INFLATE_BENCH_GZ")) {
      std::ifstream In(Gz, std::ios::binary);
      std::stringstream S;
      S << In.rdbuf();
      // Both forms are the file as given, so with INFLATE_BENCH_GZ the two arguments of BM_Inflate
      // measure the same bytes.
      Single = Multi = S.str();
      Text = Gunzip(Single);
    } else {
      const char* Mb = std::getenv("INFLATE_BENCH_MB");
      Text = MakeLogText(static_cast<size_t>(Mb ? std::atoi(Mb) : 256) << 20);
      Single = GzipMember(Text.data(), Text.size());
      // The added 1 rounds up, so there are never more than eight parts: 100 bytes give parts of
      // 13, seven full ones and a last of 9.
      size_t Part = Text.size() / 8 + 1;
      for (size_t At = 0; At < Text.size(); At += Part)
        Multi += GzipMember(Text.data() + At, std::min(Part, Text.size() - At));
    }
    std::string Pattern = (std::filesystem::temp_directory_path() / "InflateBench.XXXXXX").string();
    if (!mkdtemp(&Pattern[0])) {
      std::perror("InflateBench: cannot make a temporary directory");
      std::exit(1);
    }
    Dir = Pattern;
    PlainPath = (Dir / "plain.log").string();
    SinglePath = (Dir / "single.log.gz").string();
    std::ofstream(PlainPath, std::ios::binary) << Text;
    std::ofstream(SinglePath, std::ios::binary) << Single;
  }
  ~Corpus() {
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }
};

// Built on the first call and destroyed at normal exit. The benchmarks call it before their timed
// loops, so that generating and compressing the text is not measured.
Corpus& Data() {
  static Corpus C;
  return C;
}

// Out must have room for this many bytes in both inflate functions, which overwrite it round after
// round and only count what they decode.
constexpr size_t kOutSize = size_t(1) << 20;

uint64_t InflateZlib(const std::string& In, char* Out) {
  z_stream Z{};
  inflateInit2(&Z, 31);
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = static_cast<uInt>(In.size());
  uint64_t Total = 0;
  for (;;) {
    Z.next_out = reinterpret_cast<Bytef*>(Out);
    Z.avail_out = kOutSize;
    int R = inflate(&Z, Z_NO_FLUSH);
    Total += kOutSize - Z.avail_out;
    if (R == Z_STREAM_END) {
      if (Z.avail_in == 0) break;
      inflateReset(&Z);
    } else if (R != Z_OK) {
      std::abort();
    }
  }
  inflateEnd(&Z);
  return Total;
}

uint64_t InflateIsal(const std::string& In, char* Out) {
  // Static because the state holds ISA-L's tables and buffers and is large for a stack; calls must
  // therefore not overlap.
  static inflate_state S;
  isal_inflate_init(&S);
  S.crc_flag = ISAL_GZIP;
  S.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(In.data()));
  S.avail_in = static_cast<uint32_t>(In.size());
  uint64_t Total = 0;
  for (;;) {
    S.next_out = reinterpret_cast<uint8_t*>(Out);
    S.avail_out = kOutSize;
    if (isal_inflate(&S) != ISAL_DECOMP_OK) std::abort();
    Total += kOutSize - S.avail_out;
    if (S.block_state == ISAL_BLOCK_FINISH) {
      if (S.avail_in == 0) break;
      // The input position is saved before the reset and put back after it, so the next member
      // starts where this one ended, whatever the reset leaves in these fields.
      uint8_t* Next = S.next_in;
      uint32_t Left = S.avail_in;
      isal_inflate_reset(&S);
      S.crc_flag = ISAL_GZIP;
      S.next_in = Next;
      S.avail_in = Left;
    }
  }
  return Total;
}

template <uint64_t (*Inflate)(const std::string&, char*)>
void BM_Inflate(benchmark::State& State) {
  const std::string& In = State.range(0) ? Data().Multi : Data().Single;
  std::vector<char> Out(kOutSize);
  uint64_t Total = 0;
  for (auto _ : State) {
    Total = Inflate(In, Out.data());
    benchmark::DoNotOptimize(Total);
  }
  // Total is the decoded size of one pass, so the speed is in bytes of text, not of compressed
  // input.
  State.SetBytesProcessed(static_cast<int64_t>(Total) * State.iterations());
  State.SetLabel(State.range(0) ? "8 members" : "1 member");
}
BENCHMARK_TEMPLATE(BM_Inflate, InflateZlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Inflate, InflateIsal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A sequential pass over a plain file in the page cache, into a caller's buffer of the same
// size as each read.
void BM_PlainRead(benchmark::State& State) {
  size_t Chunk = static_cast<size_t>(State.range(0));
  std::vector<char> Buffer(Chunk);
  const std::string& Path = Data().PlainPath;
  uint64_t Total = 0;
  for (auto _ : State) {
    int Fd = open(Path.c_str(), O_RDONLY);
    Total = 0;
    ssize_t N;
    while ((N = read(Fd, Buffer.data(), Chunk)) > 0) {
      Total += static_cast<uint64_t>(N);
      benchmark::DoNotOptimize(Buffer.data());
    }
    close(Fd);
  }
  State.SetBytesProcessed(static_cast<int64_t>(Total) * State.iterations());
}
BENCHMARK(BM_PlainRead)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// The same pass through a mapping made anew each time, so its page faults are part of the cost.
// The copy into Buffer leaves the bytes where BM_PlainRead leaves them, which makes the two
// comparable.
void BM_PlainMmap(benchmark::State& State) {
  size_t Chunk = static_cast<size_t>(State.range(0));
  std::vector<char> Buffer(Chunk);
  const std::string& Path = Data().PlainPath;
  uint64_t Total = 0;
  for (auto _ : State) {
    int Fd = open(Path.c_str(), O_RDONLY);
    struct stat St;
    fstat(Fd, &St);
    size_t Size = static_cast<size_t>(St.st_size);
    void* Map = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, Fd, 0);
    madvise(Map, Size, MADV_SEQUENTIAL);
    const char* P = static_cast<const char*>(Map);
    Total = 0;
    for (size_t At = 0; At < Size; At += Chunk) {
      size_t N = std::min(Chunk, Size - At);
      std::memcpy(Buffer.data(), P + At, N);
      Total += N;
      benchmark::DoNotOptimize(Buffer.data());
    }
    munmap(Map, Size);
    close(Fd);
  }
  State.SetBytesProcessed(static_cast<int64_t>(Total) * State.iterations());
}
BENCHMARK(BM_PlainMmap)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// About as much work per byte as a log parser does: a hash chained through every byte.
uint64_t ConsumerWork(const char* P, size_t N) {
  uint64_t H = 1469598103934665603ull;
  for (size_t I = 0; I < N; ++I) H = (H ^ static_cast<unsigned char>(P[I])) * 1099511628211ull;
  return H;
}

// Arguments: inflate thread (0/1), consumer work (0/1), and optionally the ring's block size
// in KiB and block count.
void BM_InputSourceGzip(benchmark::State& State) {
  InputOptions Options;
  Options.InflateThread = State.range(0) != 0;
  bool Work = State.range(1) != 0;
  // A 0 for either ring argument keeps the default of InputOptions.
  if (State.range(2) > 0) Options.BlockSize = static_cast<size_t>(State.range(2)) << 10;
  if (State.range(3) > 0) Options.BlockCount = static_cast<size_t>(State.range(3));
  std::vector<char> Buffer(size_t(1) << 20);
  const std::string& Path = Data().SinglePath;
  uint64_t Total = 0;
  for (auto _ : State) {
    std::string Error;
    // The source is opened and destroyed within each pass, so its set-up and shutdown count.
    std::unique_ptr<InputSource> Source = InputSource::Open(Path, Options, &Error);
    if (!Source) {
      State.SkipWithError(Error.c_str());
      return;
    }
    Total = 0;
    uint64_t Hash = 0;
    size_t N;
    while ((N = Source->Read(Buffer.data(), Buffer.size())) > 0) {
      Total += N;
      if (Work) Hash ^= ConsumerWork(Buffer.data(), N);
    }
    benchmark::DoNotOptimize(Hash);
  }
  State.SetBytesProcessed(static_cast<int64_t>(Total) * State.iterations());
  State.SetLabel((Options.InflateThread ? "thread, " + std::to_string(Options.BlockCount) + " x " +
                                              std::to_string(Options.BlockSize >> 10) + " KiB"
                                        : std::string("no thread")) +
                 (Work ? ", consumer works" : ", idle consumer"));
}
// The product runs the default ring with and without the thread and the work. The other lines try
// a small ring, 4 blocks of 256 KiB, and a large one, 3 blocks of 4 MiB. Wall time is used because
// the CPU time of the calling thread leaves out the inflate thread's.
BENCHMARK(BM_InputSourceGzip)
    ->ArgsProduct({{0, 1}, {0, 1}, {0}, {0}})
    ->Args({1, 1, 256, 4})
    ->Args({1, 1, 4096, 3})
    ->Args({1, 0, 256, 4})
    ->Args({1, 0, 4096, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The consumer's share alone, to set beside the runs labelled "consumer works".
void BM_ConsumerWorkAlone(benchmark::State& State) {
  const std::string& Text = Data().Text;
  for (auto _ : State) benchmark::DoNotOptimize(ConsumerWork(Text.data(), Text.size()));
  State.SetBytesProcessed(static_cast<int64_t>(Text.size()) * State.iterations());
}
BENCHMARK(BM_ConsumerWorkAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

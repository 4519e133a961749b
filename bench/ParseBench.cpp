// Throughput of line splitting plus parsing, per log format, on a synthetic in-memory buffer.
// bytes_per_second in the output is the figure to compare.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "LineParser.h"
#include "LogFormat.h"

namespace {

// Buffers are filled with whole lines until they reach this size, so each ends with a newline and
// may run a little over.
constexpr size_t BufferBytes = 16u << 20;

// Repeated entries weight the draws: GET has three of five, status 200 four of ten. The code below
// draws with the table sizes written out (% 5, % 10, % 3), so a changed table needs its divisors
// changed as well.
const char* const Methods[] = {"GET", "GET", "GET", "POST", "HEAD"};
const int Statuses[] = {200, 200, 200, 200, 304, 206, 301, 404, 404, 500};
const char* const Agents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "curl/8.4.0",
};

// One target in four, on average, has a query string; these are the ones that StripQuery bears on.
std::string Target(std::mt19937& R) {
  std::string T = "/section" + std::to_string(R() % 40) + "/page" + std::to_string(R() % 5000) + ".html";
  if (R() % 4 == 0) T += "?id=" + std::to_string(R() % 100000) + "&ref=home";
  return T;
}

// One line without its newline. Vhost puts a host and port before the client address and Combined
// adds the referrer and user agent, so the four settings give the four formats that MakeBuffer
// asks for.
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

// Its 17 values must stay in the order of the #Fields header in MakeBuffer, since a W3C line
// carries no names of its own.
std::string W3CLine(std::mt19937& R) {
  std::string Query = R() % 3 == 0 ? "id=" + std::to_string(R() % 1000) : "-";
  std::string Agent = Agents[R() % 3];
  // A space separates fields in this format, so those within the user agent become '+'; otherwise
  // one agent would count as several fields.
  for (char& C : Agent)
    if (C == ' ') C = '+';
  return "2009-11-07 01:15:45 W3SVC20 67.222.136.138 " + std::string(Methods[R() % 5]) + " /page" +
         std::to_string(R() % 5000) + ".aspx " + Query + " 80 - 67.195.112.32 " + Agent + " " +
         std::to_string(Statuses[R() % 10]) + " 0 0 1424 193 84";
}

// Makes the text for one of the formats built in code, not from Templates. The seed is the same in
// each call, so a format gets the same lines whatever other benchmarks run before it.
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
      // N starts at 0, so the header comes before the first line that needs it; the later ones
      // make the parser read a header again in mid-text.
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

// Times the parse of every line of Buffer, which must be detected as F; with WithDetails the
// parser also reads the details that Fields names (DetailField bits).
template <bool WithDetails>
void TimeParse(benchmark::State& State, const std::string& Buffer, LogFormat F, bool StripQuery,
               unsigned Fields = kAllDetails) {
  // Checked before the timed loop: text taken for another format would make the figure one for the
  // wrong kind of line.
  if (DetectFormat(Buffer.data(), Buffer.size()) != F) {
    State.SkipWithError("synthetic buffer detected as another format");
    return;
  }
  for (auto _ : State) {
    // A new parser for each pass, so that no pass starts with state left by the one before.
    LineParser Parser(F, StripQuery);
    Parser.SetDetailFields(Fields);
    const char* P = Buffer.data();
    const char* End = P + Buffer.size();
    // Sum takes in a part of each record, and DoNotOptimize keeps it, so the compiler cannot drop
    // the parsing as unused.
    long Sum = 0;
    while (P < End) {
      const char* NewLine = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
      // A last line without a newline ends at End.
      const char* LineEnd = NewLine ? NewLine : End;
      ParsedRecord Record;
      RecordDetails Details;
      const char* Reason;
      // A null pointer asks for no details; WithDetails is a template argument, so that choice is
      // settled at compile time. Lines that are not records, such as headers, are parsed and timed
      // but add nothing to Sum.
      if (Parser.Parse(P, static_cast<size_t>(LineEnd - P), &Record, &Reason, WithDetails ? &Details : nullptr) ==
          LineKind::Record) {
        Sum += Record.Status + Record.URLLength;
        if (WithDetails) Sum += Details.Time + Details.Referrer.N + Details.Client.N;
      }
      P = LineEnd + 1;
    }
    benchmark::DoNotOptimize(Sum);
  }
  // Counts newlines and headers too, as they are read in each pass.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Buffer.size()));
}

// MakeBuffer runs as the argument is evaluated, before TimeParse starts its loop, so it is not
// timed.
void SplitAndParse(benchmark::State& State, LogFormat F, bool StripQuery) {
  TimeParse<false>(State, MakeBuffer(F), F, StripQuery);
}

// A Combined line whose time is the Line-th second after 06/Aug/2024:00:00:00, the referrer and
// the user agent varying: one second per line, as bench/targets.sh's generated logs have it.
std::string TimedCombinedLine(std::mt19937& R, int Line) {
  const int Seconds = Line % 86400;
  char Time[32];
  std::snprintf(Time, sizeof Time, "[%02d/Aug/2024:%02d:%02d:%02d +0000]", 6 + Line / 86400, Seconds / 3600,
                Seconds / 60 % 60, Seconds % 60);
  std::string L = std::to_string(R() % 256) + "." + std::to_string(R() % 256) + ".7.9 - - " + Time + " \"";
  L += Methods[R() % 5];
  L += " " + Target(R) + " HTTP/1.1\" " + std::to_string(Statuses[R() % 10]) + " " + std::to_string(R() % 90000);
  // About a third of the lines have no referrer, written as "-".
  L += R() % 3 == 0 ? " \"-\" \"" : " \"https://www.example.com/section" + std::to_string(R() % 40) + "/\" \"";
  L += Agents[R() % 3];
  return L + "\"";
}

// The parse of Combined lines with details, each line a second after the one before: the
// fields of the default run, whose sections ask for the time, the referrer and the virtual host,
// or every field.
void SplitAndParseDetails(benchmark::State& State, unsigned Fields) {
  std::mt19937 R(42);
  std::string Buffer;
  Buffer.reserve(BufferBytes + 4096);
  // N serves as the time in seconds, so the lines are in time order. With the fixed seed, each
  // choice of Fields is measured on the same text.
  for (int N = 0; Buffer.size() < BufferBytes; ++N) Buffer += TimedCombinedLine(R, N) + "\n";
  TimeParse<true>(State, Buffer, LogFormat::Combined, false, Fields);
}

// The floor under every parser: finding the line ends alone.
void SplitOnly(benchmark::State& State) {
  const std::string Buffer = MakeBuffer(LogFormat::Combined);
  for (auto _ : State) {
    const char* P = Buffer.data();
    const char* End = P + Buffer.size();
    // The count is there to be kept by DoNotOptimize; without a result, the memchr loop could be
    // removed.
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

// One line of a format with {S} for the status, {T} for the target, {A} for a user agent.
struct FormatTemplate {
  // Passed to ParseFormatName; a name with a colon carries the layout's text after it, as the last
  // entry does.
  const char* Name;
  const char* Header;  // written before the lines (and again every 5000 lines for the header-named formats)
  // Without the newline, which ParseTableFormat adds. A mark may occur more than once, and each
  // occurrence gets a draw of its own: the statuses within one alb line can differ.
  const char* Line;
};

// The benchmarks at the end of the file pick an entry by its position, so one added or moved in
// the middle shifts the numbers of those after it.
const FormatTemplate Templates[] = {
    {"alb", "",
     "https 2024-08-06T00:01:35.186641Z app/my-lb/50dc6c495c0c9188 192.168.131.39:2817 10.0.0.1:80 0.086 0.048 0.037 "
     "{S} {S} 0 57 \"GET https://www.example.com:443{T} HTTP/1.1\" \"{A}\" ECDHE-RSA-AES128-GCM-SHA256 TLSv1.2 "
     "arn:aws:elasticloadbalancing:us-east-2:123456789012:targetgroup/my-targets/73e2d6bc24d8a067 "
     "\"Root=1-58337281-1d84f3d73c47ec4e58577259\" \"www.example.com\" \"-\" 1 2024-08-06T00:01:35.000000Z "
     "\"forward\" \"-\" \"-\" \"10.0.0.1:80\" \"{S}\" \"-\" \"-\""},
    {"elb", "",
     "2024-08-06T00:01:35.945958Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.000073 0.001048 0.000057 {S} {S} "
     "0 29 \"GET http://www.example.com:80{T} HTTP/1.1\" \"{A}\" - -"},
    {"s3", "",
     "79a59df900b949e55d96a1e698fbacedfd6e09d98eacf8f8d5218e7cd47ef2be awsexamplebucket1 [06/Aug/2024:00:01:35 +0000] "
     "192.0.2.3 79a59df900b949e55d96a1e698fbacedfd6e09d98eacf8f8d5218e7cd47ef2be 3E57427F3EXAMPLE REST.GET.OBJECT "
     "key \"GET {T} HTTP/1.1\" {S} - 113 - 7 - \"-\" \"{A}\" - s9lzHYrFp76ZVxRcpX9+5cjAnEH2ROuNkd2BHfIa6Uk= SigV4 "
     "ECDHE-RSA-AES128-GCM-SHA256 AuthHeader awsexamplebucket1.s3.us-west-1.amazonaws.com TLSV1.2"},
    {"cloudfront",
     "#Version: 1.0\n#Fields: date time x-edge-location sc-bytes c-ip cs-method cs(Host) cs-uri-stem sc-status "
     "cs(Referer) cs(User-Agent) cs-uri-query cs(Cookie) x-edge-result-type x-edge-request-id x-host-header "
     "cs-protocol cs-bytes time-taken\n",
     "2024-08-06\t00:01:35\tLAX1\t392\t192.0.2.100\tGET\td111111abcdef8.cloudfront.net\t{T}\t{S}\t-\t"
     "Mozilla/5.0%20(Windows%20NT%2010.0)\t-\t-\tHit\tSOX4xwn4XV6Q4rgb7XiVGOHms_BGlTAC4KyHmureZmBNrjGdRLiNIQ==\t"
     "www.example.com\thttps\t23\t0.001"},
    {"haproxy", "",
     "Aug  6 00:01:35 localhost haproxy[14389]: 10.0.1.2:33317 [06/Aug/2024:00:01:35.655] http-in static/srv1 "
     "10/0/30/69/109 {S} 2750 - - ---- 1/1/1/1/0 0/0 {www.example.com|{A}} \"GET {T} HTTP/1.1\""},
    {"envoy", "",
     "[2024-08-06T00:01:35.310Z] \"GET {T} HTTP/1.1\" {S} - 154 0 226 100 \"10.0.35.28\" \"{A}\" "
     "\"cc21d9b0-cf5c-432b-8c7e-98aeb7988cd2\" \"www.example.com\" \"10.0.2.1:80\""},
    {"squid", "",
     "1722902495.779    180 192.168.0.224 TCP_MISS/{S} 411 GET http://www.example.com{T} - DIRECT/192.0.32.10 "
     "text/html"},
    {"zeek",
     "#separator \\x09\n#path\thttp\n#fields\tts\tuid\tid.orig_h\tid.orig_p\tid.resp_h\tid.resp_p\ttrans_depth\t"
     "method\thost\turi\treferrer\tversion\tuser_agent\trequest_body_len\tresponse_body_len\tstatus_code\t"
     "status_msg\n",
     "1722902495.452687\tCwFs4f4Ag8Qd5aDBkb\t192.168.2.76\t52026\t132.235.215.119\t80\t1\tGET\twww.example.com"
     "\t{T}\t-\t1.1\t{A}\t0\t109978\t{S}\tOK"},
    {"uwsgi", "",
     "[pid: 1234|app: 0|req: 1/1] 127.0.0.1 () {38 vars in 681 bytes} [Tue Aug  6 00:01:35 2024] GET {T} => "
     "generated 12 bytes in 3 msecs (HTTP/1.1 {S}) 2 headers in 79 bytes (1 switches on core 0)"},
    {"ltsv", "",
     "time:[06/Aug/2024:00:01:35 +0000]\thost:192.168.0.1\tvhost:www.example.com\tmethod:GET\turi:{T}\t"
     "status:{S}\tsize:5316\treferer:-\tua:{A}\ttaken:9789"},
    {"gcs",
     "\"time_micros\",\"c_ip\",\"c_ip_type\",\"c_ip_region\",\"cs_method\",\"cs_uri\",\"sc_status\",\"cs_bytes\","
     "\"sc_bytes\",\"time_taken_micros\",\"cs_host\",\"cs_referer\",\"cs_user_agent\",\"s_request_id\","
     "\"cs_operation\",\"cs_bucket\",\"cs_object\"\n",
     "\"1722902495339368\",\"172.71.142.38\",\"1\",\"\",\"GET\",\"{T}\",\"{S}\",\"0\",\"277\",\"488000\","
     "\"www.example.com\",\"http://127.0.0.1:59961/\",\"{A}\",\"ADPycduvHuLfdAtc-f-Uyl-AONU9elsqMfPUaul2F0vpty\","
     "\"GET_Object\",\"kanjiapi.dev\",\"v1/kanji/x\""},
    {"caddy", "",
     "{\"level\":\"info\",\"ts\":1722902495.6014807,\"logger\":\"http.log.access.log17\",\"msg\":\"handled "
     "request\",\"request\":{\"remote_ip\":\"10.5.1.1\",\"remote_port\":\"38574\",\"client_ip\":\"10.10.10.117\","
     "\"proto\":\"HTTP/2.0\",\"method\":\"GET\",\"host\":\"www.example.com\",\"uri\":\"{T}\",\"headers\":{"
     "\"Accept\":[\"*/*\"],\"User-Agent\":[\"{A}\"],\"Accept-Encoding\":[\"gzip\"]}},\"bytes_read\":0,"
     "\"user_id\":\"\",\"duration\":0.017557019,\"size\":3768,\"status\":{S},\"resp_headers\":{\"Server\":"
     "[\"Caddy\"],\"Content-Type\":[\"text/html\"]}}"},
    {"traefik", "",
     "{\"ClientAddr\":\"10.0.0.1:54321\",\"ClientHost\":\"10.0.0.1\",\"DownstreamContentSize\":19,"
     "\"DownstreamStatus\":{S},\"Duration\":105000,\"OriginStatus\":{S},\"RequestHost\":\"www.example.com\","
     "\"RequestMethod\":\"GET\",\"RequestPath\":\"{T}\",\"RequestProtocol\":\"HTTP/1.1\",\"RouterName\":"
     "\"web@docker\",\"StartUTC\":\"2024-08-06T00:01:35.000000006Z\",\"request_User-Agent\":\"{A}\","
     "\"level\":\"info\",\"time\":\"2024-08-06T00:01:35Z\"}"},
    {"nginx-json", "",
     "{\"time_iso8601\":\"2024-08-06T00:01:35+00:00\",\"remote_addr\":\"192.0.2.1\",\"request\":\"GET {T} "
     "HTTP/1.1\",\"status\":\"{S}\",\"body_bytes_sent\":\"153\",\"http_referer\":\"https://www.example.com/\","
     "\"http_user_agent\":\"{A}\",\"host\":\"www.example.com\"}"},
    {"nginx:$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
     "\"$http_user_agent\"",
     "",
     "10.7.9.1 - - [06/Aug/2024:00:01:35 +0000] \"GET {T} HTTP/1.1\" {S} 5316 \"https://www.example.com/\" \"{A}\""},
};

std::string Filled(const char* Template, std::mt19937& R) {
  std::string Out;
  const std::string T = Template;
  for (size_t I = 0; I < T.size(); ++I) {
    // Looks for a brace, one character and a closing brace; the length check keeps T[I + 2] within
    // the string.
    if (T[I] == '{' && I + 2 < T.size() && T[I + 2] == '}') {
      const char K = T[I + 1];
      if (K == 'S' || K == 'T' || K == 'A') {
        Out += K == 'S' ? std::to_string(Statuses[R() % 10]) : K == 'T' ? Target(R) : std::string(Agents[R() % 3]);
        I += 2;
        continue;
      }
    }
    Out += T[I];
  }
  return Out;
}

// Each format of the table against the Combined reader, per byte.
void ParseTableFormat(benchmark::State& State, size_t Index) {
  const FormatTemplate& F = Templates[Index];
  LogFormat Format;
  if (!ParseFormatName(F.Name, &Format)) {
    State.SkipWithError("no such format");
    return;
  }
  std::mt19937 R(42);
  std::string Buffer;
  Buffer.reserve(BufferBytes + 4096);
  for (int N = 0; Buffer.size() < BufferBytes; ++N) {
    if (N % 5000 == 0) Buffer += F.Header;
    Buffer += Filled(F.Line, R) + "\n";
  }
  // Detection must name the format that was asked for. The check is skipped only for a
  // Layout-family format whose name has a colon, that is, whose layout is spelled out in the name.
  if (!Format.GetDefinition() || Format.GetFamily() != FormatFamily::Layout || std::strchr(F.Name, ':') == nullptr) {
    if (DetectFormat(Buffer.data(), Buffer.size()) != Format) {
      State.SkipWithError("synthetic buffer detected as another format");
      return;
    }
  }
  long Records = 0;
  for (auto _ : State) {
    LineParser Parser(Format, false);
    const char* P = Buffer.data();
    const char* End = P + Buffer.size();
    long Sum = 0;
    // Reset in each pass, so after the loop it holds the count of one pass. The check below uses
    // it to fail a run in which no line was a record, whose speed would mean nothing.
    Records = 0;
    while (P < End) {
      const char* NewLine = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
      const char* LineEnd = NewLine ? NewLine : End;
      ParsedRecord Record;
      const char* Reason;
      if (Parser.Parse(P, static_cast<size_t>(LineEnd - P), &Record, &Reason) == LineKind::Record) {
        Sum += Record.Status + Record.URLLength;
        ++Records;
      }
      P = LineEnd + 1;
    }
    benchmark::DoNotOptimize(Sum);
  }
  if (Records == 0) State.SkipWithError("no line read as a record");
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Buffer.size()));
}

// Sets no byte count, so its result is a time per call and not a bytes_per_second.
void DetectOnly(benchmark::State& State) {
  const std::string Buffer = MakeBuffer(LogFormat::VhostCombined);
  for (auto _ : State) benchmark::DoNotOptimize(DetectFormat(Buffer.data(), Buffer.size()));
}

}  // namespace

BENCHMARK(SplitOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, Common, LogFormat::Common, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, Combined, LogFormat::Combined, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, VhostCombined, LogFormat::VhostCombined, false)->Unit(benchmark::kMillisecond);
// The same text as the Combined run, as both start from the same seed, so the difference between
// the two is the cost of StripQuery.
BENCHMARK_CAPTURE(SplitAndParse, CombinedStripQuery, LogFormat::Combined, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParse, W3C, LogFormat::W3C, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParseDetails, DefaultRun, kDetailTime | kDetailReferrer | kDetailVirtualHost)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SplitAndParseDetails, Every, kAllDetails)->Unit(benchmark::kMillisecond);
BENCHMARK(DetectOnly);

// The number is the entry's index in Templates and the name before it only a label, so the two
// must be kept in step by hand. An index must be below 15, the number of entries.
BENCHMARK_CAPTURE(ParseTableFormat, alb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, elb, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, s3, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, cloudfront, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, haproxy, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, envoy, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, squid, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, zeek, 7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, uwsgi, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, ltsv, 9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, gcs, 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, caddy, 11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, traefik, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseTableFormat, nginx_json, 13)->Unit(benchmark::kMillisecond);
// The lines have the Combined shape but are read through a layout given as text, to set beside the
// built-in Combined run.
BENCHMARK_CAPTURE(ParseTableFormat, nginx_layout_combined, 14)->Unit(benchmark::kMillisecond);

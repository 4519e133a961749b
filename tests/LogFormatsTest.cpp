// The formats of the format table, each read from lines written after its server's public
// documentation: status, URL and virtual host per line, what is no request, detection, the
// custom layouts of Apache and nginx, and the real samples beside the project.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LineParser.h"
#include "LogFormat.h"

namespace {

// Turns log lines of many server formats into short text descriptions and compares these with
// hand-written ones. A format name or pasted layout goes through ParseFormat to a LogFormat, Read
// feeds the lines to one LineParser of that format, and Describe flattens each result into a
// string. The table in Cases() drives the reading, detection and query-stripping tests, so a
// format added there gets checked in those three ways. Lines must be read in order by one parser,
// since header lines can name the columns of later ones. Further tests compare two readers with
// each other, the documentation with the format table, and detection on a growing prefix of a log.
LogFormat Named(const std::string& Name) {
  LogFormat F = LogFormat::Unknown;
  std::string Error;
  // A function that returns a value cannot use gtest's ASSERT macros, so a bad name is recorded as
  // a failure here and the caller still gets a LogFormat to go on with.
  EXPECT_TRUE(ParseFormat(Name, &F, &Error)) << Name << ": " << Error;
  return F;
}

// A null pointer marks a field the line did not give, and prints as "-". A field that was logged
// as a literal "-" prints the same, so expectations built on this cannot tell the two apart. An
// empty field with a pointer prints as nothing.
std::string Text(const TextSpan& S) { return S.P ? std::string(S.P, static_cast<size_t>(S.N)) : "-"; }

// "404 /a?b vhost=www.example.com" (vhost "-" when the line has none), "not a request",
// "directive", "blank" or "malformed: REASON".
std::string Describe(LineKind Kind, const ParsedRecord& R, const char* Reason, const RecordDetails& D) {
  // Only a Record goes on past the switch. The other kinds return at once, so the fields of R and
  // D are not looked at when the line gave no record, and Reason is used for Malformed alone.
  switch (Kind) {
    case LineKind::Blank: return "blank";
    case LineKind::Directive: return "directive";
    case LineKind::NotRequest: return "not a request";
    case LineKind::Malformed: return std::string("malformed: ") + Reason;
    case LineKind::Record: break;
  }
  // URL comes as a pointer with a length, so the string must be built from both; nothing here
  // relies on a terminating zero.
  std::string S = std::to_string(R.Status) + " " + std::string(R.URL, static_cast<size_t>(R.URLLength));
  // A query handed over apart from the URL comes without its '?', which is put back here. The
  // layout with %U and %q apart thus gives /p and k=v, printed as "/p?k=v", the same text as for a
  // URL that still holds its query. Tests therefore need not know which way a format delivers it.
  if (R.Query) S += "?" + std::string(R.Query, static_cast<size_t>(R.QueryLength));
  return S + " vhost=" + Text(D.VirtualHost);
}

// Reads the lines in order with one parser of the format; describes each.
std::vector<std::string> Read(const LogFormat& F, const std::vector<std::string>& Lines, bool StripQuery = false) {
  // The parser is made once, outside the loop, because it carries state from line to line: the
  // "#Fields:" line of cloudfront and the "#fields" line of zeek say which column holds what in
  // the rows below them. A new parser per line would lose that.
  LineParser P(F, StripQuery);
  std::vector<std::string> Out;
  for (const std::string& L : Lines) {
    // Record and details start afresh for each line, so a field missing from this line cannot show
    // the value of the one before.
    ParsedRecord R{};
    RecordDetails D;
    // Starts as an empty string rather than null, since Describe appends it to a std::string for a
    // malformed line.
    const char* Reason = "";
    // The result is turned into an owned string by Describe before the next line is parsed, so no
    // pointer in R or D has to outlive its own line.
    const LineKind K = P.Parse(L.data(), L.size(), &R, &Reason, &D);
    Out.push_back(Describe(K, R, Reason, D));
  }
  return Out;
}

// Puts a newline after the last line too, so detection sees every line of a case as complete.
std::string Joined(const std::vector<std::string>& Lines) {
  std::string S;
  for (const std::string& L : Lines) S += L + "\n";
  return S;
}

// One format with its sample lines. Format serves twice: as the name given to ParseFormat and as
// the name that detection must tell from the same lines. A new entry therefore needs lines typical
// enough to be told apart from the other formats, not just lines that parse.
struct FormatCase {
  const char* Format;
  // Order matters where a format has header lines: they must stand before the rows whose columns
  // they name. Lines that are no request are mixed in on purpose, and each still takes a place in
  // Expected.
  std::vector<std::string> Lines;
  // Has to be as long as Lines, because the query-stripping test indexes it by the position of
  // each description.
  std::vector<std::string> Expected;  // one per line
};

// Lines of every named format, after the public documentation of the server that writes it.
const std::vector<FormatCase>& Cases() {
  // Built on the first call and then kept, so the tests that walk it share one table and the
  // returned reference stays valid.
  static const std::vector<FormatCase> C = {
      {"alb",
       {"http 2018-07-02T22:23:00.186641Z app/my-loadbalancer/50dc6c495c0c9188 192.168.131.39:2817 10.0.0.1:80 0.000 "
        "0.001 0.000 200 200 34 366 \"GET http://www.example.com:80/ HTTP/1.1\" \"curl/7.46.0\" - - "
        "arn:aws:elasticloadbalancing:us-east-2:123456789012:targetgroup/my-targets/73e2d6bc24d8a067 "
        "\"Root=1-58337262-36d228ad5d99923122bbe354\" \"-\" \"-\" 0 2018-07-02T22:22:48.364000Z \"forward\" \"-\" "
        "\"-\" \"10.0.0.1:80\" \"200\" \"-\" \"-\"",
        "https 2018-07-02T22:23:00.186641Z app/my-loadbalancer/50dc6c495c0c9188 192.168.131.39:2817 10.0.0.1:80 "
        "0.086 0.048 0.037 502 200 0 57 \"GET https://www.example.com:443/api/items?id=7 HTTP/1.1\" \"curl/7.46.0\" "
        "ECDHE-RSA-AES128-GCM-SHA256 TLSv1.2 arn:aws:elasticloadbalancing:us-east-2:123456789012:targetgroup/"
        "my-targets/73e2d6bc24d8a067 \"Root=1-58337281-1d84f3d73c47ec4e58577259\" \"www.example.com\" "
        "\"arn:aws:acm:us-east-2:123456789012:certificate/12345678-1234-1234-1234-123456789012\" 1 "
        "2018-07-02T22:22:48.364000Z \"authenticate,forward\" \"-\" \"-\" \"10.0.0.1:80\" \"200\" \"-\" \"-\"",
        "h2 2018-07-02T22:23:00.186641Z app/my-loadbalancer/50dc6c495c0c9188 10.0.1.252:48160 - -1 -1 -1 400 - 0 0 "
        "\"- - - \" \"-\" - - - \"-\" \"-\" \"-\" - 2018-07-02T22:22:48.364000Z \"-\" \"-\" \"-\" \"-\" \"-\"",
        "ws 2018-07-02T22:23:00.186641Z app/my-loadbalancer/50dc6c495c0c9188 10.0.0.140:40914 10.0.1.192:8010 0.001 "
        "0.003 0.000 101 101 218 587 \"GET http://10.0.0.30:80/ HTTP/1.1\" \"-\" - - arn:tg \"-\" \"-\" \"-\" 1"},
       {"200 / vhost=www.example.com", "502 /api/items?id=7 vhost=www.example.com", "400 - vhost=-",
        "101 / vhost=10.0.0.30"}},
      {"elb",
       {"2015-05-13T23:39:43.945958Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.000073 0.001048 0.000057 200 "
        "200 0 29 \"GET http://www.example.com:80/ HTTP/1.1\" \"curl/7.38.0\" - -",
        "2015-05-13T23:39:43.945958Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.000086 0.001048 0.001337 504 "
        "- 0 57 \"GET https://www.example.com:443/slow?x=1 HTTP/1.1\" \"curl/7.38.0\" DHE-RSA-AES128-SHA TLSv1.2",
        "2015-05-13T23:39:43.945958Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.001065 0.000015 0.000023 - - "
        "57 502 \"- - - \" \"-\" - -"},
       {"200 / vhost=www.example.com", "504 /slow?x=1 vhost=www.example.com", "not a request"}},
      {"s3",
       {"79a59df900b949e55d96a1e698fbacedfd6e09d98eacf8f8d5218e7cd47ef2be awsexamplebucket1 [06/Feb/2019:00:00:38 "
        "+0000] 192.0.2.3 79a59df900b949e55d96a1e698fbacedfd6e09d98eacf8f8d5218e7cd47ef2be 3E57427F3EXAMPLE "
        "REST.GET.VERSIONING - \"GET /awsexamplebucket1?versioning HTTP/1.1\" 200 - 113 - 7 - \"-\" \"S3Console/0.4\" - "
        "s9lzHYrFp76ZVxRcpX9+5cjAnEH2ROuNkd2BHfIa6UkFVdtjf5mKR3/eTPFvsiP/XV/VLi31234= SigV4 "
        "ECDHE-RSA-AES128-GCM-SHA256 AuthHeader awsexamplebucket1.s3.us-west-1.amazonaws.com TLSV1.2 "
        "arn:aws:s3:us-west-1:123456789012:accesspoint/example-AP Yes",
        "79a59df900b949e55d96a1e698fbacedfd6e09d98eacf8f8d5218e7cd47ef2be awsexamplebucket1 [06/Feb/2019:00:00:39 "
        "+0000] 192.0.2.3 - 891CE47D2EXAMPLE REST.GET.OBJECT photos/missing.jpg \"GET /awsexamplebucket1/photos/"
        "missing.jpg HTTP/1.1\" 404 NoSuchKey 243 - 20 - \"https://www.example.com/gallery\" \"curl/7.68.0\" -",
        "79a59df900b949e55d96a1e698fbacedfd6e09d98eacf8f8d5218e7cd47ef2be awsexamplebucket1 [06/Feb/2019:00:00:40 "
        "+0000] 192.0.2.3 79a59df900b949e55d96a1e698fbacedfd6e09d98eacf8f8d5218e7cd47ef2be A1206F460EXAMPLE "
        "BATCH.DELETE.OBJECT photos/old.jpg - 204 - - 1024 - - - - -"},
       {"200 /awsexamplebucket1?versioning vhost=awsexamplebucket1.s3.us-west-1.amazonaws.com",
        "404 /awsexamplebucket1/photos/missing.jpg vhost=-", "not a request"}},
      {"cloudfront",
       {"#Version: 1.0",
        "#Fields: date time x-edge-location sc-bytes c-ip cs-method cs(Host) cs-uri-stem sc-status cs(Referer) "
        "cs(User-Agent) cs-uri-query cs(Cookie) x-edge-result-type x-edge-request-id x-host-header cs-protocol "
        "cs-bytes time-taken",
        "2019-12-04\t21:02:31\tLAX1\t392\t192.0.2.100\tGET\td111111abcdef8.cloudfront.net\t/index.html\t200\t-\t"
        "Mozilla/5.0%20(Windows%20NT%2010.0)\t-\t-\tHit\tSOX4xwn4XV6Q4rgb7XiVGOHms_BGlTAC4KyHmureZmBNrjGdRLiNIQ==\t"
        "www.example.com\thttps\t23\t0.001",
        "2019-12-04\t21:02:31\tLAX1\t0\t192.0.2.200\tGET\td111111abcdef8.cloudfront.net\t/pics/a b.png\t404\t"
        "https://www.example.com/\tcurl/7.0\tsize=2\t-\tError\tk6WGMNkEzR5BEM_SaF47gjtX9zBDO2m349OY2an0QPEaUum1ZOLrow==\t"
        "www.example.com\thttps\t12\t0.002",
        "2019-12-04\t21:02:32\tLAX1\t0\t192.0.2.200\tGET\td111111abcdef8.cloudfront.net\t/gone\t000\t-\t-\t-\t-\t"
        "Error\tx\t-\thttps\t12\t0.002"},
       {"directive", "directive", "200 /index.html vhost=www.example.com",
        "404 /pics/a b.png?size=2 vhost=www.example.com", "0 /gone vhost=-"}},
      {"haproxy",
       {"Feb  6 12:14:14 localhost haproxy[14389]: 10.0.1.2:33317 [06/Feb/2009:12:14:14.655] http-in static/srv1 "
        "10/0/30/69/109 200 2750 - - ---- 1/1/1/1/0 0/0 {1wt.eu} {} \"GET /index.html HTTP/1.1\"",
        "Feb  6 12:14:15 localhost haproxy[14389]: 10.0.1.2:33318 [06/Feb/2009:12:14:15.001] http-in~ "
        "dynamic/srv2 0/0/-1/-1/3001 503 212 - - SC-- 2/2/0/0/3 0/0 {a \"quoted\" {brace} value} \"POST /api?x=1 "
        "HTTP/1.1\"",
        "Feb  6 12:12:56 localhost haproxy[14387]: 10.0.1.2:33313 [06/Feb/2009:12:12:51.443] fnt bck/srv1 0/0/5007 "
        "212 -- 0/0/0/0/3 0/0",
        "Feb  6 12:12:09 localhost haproxy[14385]: Proxy http-in started.",
        "Feb  6 12:12:09 localhost kernel: something else"},
       {"200 /index.html vhost=-", "503 /api?x=1 vhost=-", "not a request", "not a request",
        "malformed: no haproxy[PID]: in front"}},
      {"envoy",
       {"[2016-04-15T20:17:00.310Z] \"POST /api/v1/locations HTTP/2\" 204 - 154 0 226 100 \"10.0.35.28\" "
        "\"nsq2http\" \"cc21d9b0-cf5c-432b-8c7e-98aeb7988cd2\" \"locations\" \"tcp://10.0.2.1:80\"",
        "[2016-04-15T20:17:01.310Z] \"GET /missing?q=2 HTTP/1.1\" 404 NR 0 0 0 - \"-\" \"curl/7.0\" "
        "\"5c0a1e3a-0000-0000-0000-000000000000\" \"www.example.com:8080\" \"-\"",
        "[2016-04-15T20:17:02.310Z] \"- - -\" 0 UF 0 0 1 - \"-\" \"-\" \"-\" \"-\" \"10.0.2.1:9000\""},
       {"204 /api/v1/locations vhost=locations", "404 /missing?q=2 vhost=www.example.com", "not a request"}},
      {"squid",
       {"1286536308.779    180 192.168.0.224 TCP_MISS/200 411 GET http://www.example.com/index.html - "
        "DIRECT/192.0.32.10 text/html",
        "1286536309.214    555 192.168.0.224 TCP_TUNNEL/200 4528 CONNECT www.example.com:443 - HIER_DIRECT/192.0.32.10 -",
        "1286536310.002      0 192.168.0.224 TCP_DENIED/403 3726 GET http://blocked.example:8080/a?b=c - HIER_NONE/- "
        "text/html"},
       {"200 /index.html vhost=www.example.com", "200 www.example.com:443 vhost=-",
        "403 /a?b=c vhost=blocked.example"}},
      {"zeek",
       {"#separator \\x09", "#set_separator\t,", "#empty_field\t(empty)", "#unset_field\t-", "#path\thttp",
        "#fields\tts\tuid\tid.orig_h\tid.orig_p\tid.resp_h\tid.resp_p\ttrans_depth\tmethod\thost\turi\treferrer\t"
        "version\tuser_agent\trequest_body_len\tresponse_body_len\tstatus_code\tstatus_msg",
        "#types\ttime\tstring\taddr\tport\taddr\tport\tcount\tstring\tstring\tstring\tstring\tstring\tstring\tcount\t"
        "count\tcount\tstring",
        "1320279566.452687\tCwFs4f4Ag8Qd5aDBkb\t192.168.2.76\t52026\t132.235.215.119\t80\t1\tGET\twww.reddit.com\t"
        "/r/zeek?x=1\t-\t1.1\tMozilla/5.0 (Macintosh; Intel Mac OS X)\t0\t109978\t200\tOK",
        "1320279567.000000\tCjhGID4nQcgTWjvg4c\t192.168.2.76\t52027\t132.235.215.119\t80\t1\tGET\twww.reddit.com\t"
        "/missing\thttp://www.reddit.com/\t1.1\tcurl\t0\t0\t404\tNot Found"},
       {"directive", "directive", "directive", "directive", "directive", "directive", "directive",
        "200 /r/zeek?x=1 vhost=www.reddit.com", "404 /missing vhost=www.reddit.com"}},
      {"uwsgi",
       {"[pid: 1234|app: 0|req: 1/1] 127.0.0.1 () {38 vars in 681 bytes} [Thu Jan  1 00:00:00 2015] GET /index?x=1 "
        "=> generated 12 bytes in 3 msecs (HTTP/1.1 404) 2 headers in 79 bytes (1 switches on core 0)",
        "[pid: 1234|app: 0|req: 2/2] 10.0.0.5 (bob) {40 vars in 700 bytes} [Thu Jan  1 00:00:01 2015] POST /api => "
        "generated 0 bytes in 1200 msecs (HTTP/2.0 502) 3 headers in 120 bytes (1 switches on core 1)",
        "*** Starting uWSGI 2.0.18 (64bit) on [Thu Jan  1 00:00:00 2015] ***"},
       {"404 /index?x=1 vhost=-", "502 /api vhost=-", "not a request"}},
      {"ltsv",
       {"time:[28/Feb/2013:12:00:00 +0900]\thost:192.168.0.1\tforwardedfor:-\treq:GET /list HTTP/1.1\tstatus:200\t"
        "size:5316\treferer:-\tua:Mozilla/5.0\ttaken:9789",
        "time:2013-02-28T12:00:01+09:00\thost:192.168.0.2\tvhost:example.com\tmethod:GET\turi:/a?b=1\tstatus:404\t"
        "size:12\treferer:-\tua:curl",
        "time:2013-02-28T12:00:02+09:00\tlevel:info\tmsg:worker started"},
       {"200 /list vhost=-", "404 /a?b=1 vhost=example.com", "not a request"}},
      {"gcs",
       {"\"time_micros\",\"c_ip\",\"c_ip_type\",\"c_ip_region\",\"cs_method\",\"cs_uri\",\"sc_status\",\"cs_bytes\","
        "\"sc_bytes\",\"time_taken_micros\",\"cs_host\",\"cs_referer\",\"cs_user_agent\",\"s_request_id\","
        "\"cs_operation\",\"cs_bucket\",\"cs_object\"",
        "\"1693206098543049\",\"172.70.210.203\",\"1\",\"\",\"GET\",\"/v1/kanji/x?y=1\",\"404\",\"0\",\"0\","
        "\"164000\",\"kanjiapi.dev\",\"\",\"Mozilla \"\"5.0\"\", x\",\"AD\",\"GET_Object\",\"kanjiapi.dev\",\"v1\""},
       {"directive", "404 /v1/kanji/x?y=1 vhost=kanjiapi.dev"}},
      {"caddy",
       {"{\"level\":\"info\",\"ts\":1646861401.5241024,\"logger\":\"http.log.access.log0\",\"msg\":\"handled "
        "request\",\"request\":{\"remote_ip\":\"127.0.0.1\",\"remote_port\":\"41342\",\"proto\":\"HTTP/2.0\","
        "\"method\":\"GET\",\"host\":\"localhost:8443\",\"uri\":\"/missing?q=1\",\"headers\":{\"User-Agent\":["
        "\"curl/7.82.0\"],\"Accept\":[\"*/*\"]},\"tls\":{\"resumed\":false,\"version\":772}},\"user_id\":\"\","
        "\"duration\":0.000929675,\"size\":10900,\"status\":404,\"resp_headers\":{\"Server\":[\"Caddy\"]}}",
        "{\"level\":\"info\",\"ts\":1646861401.5,\"logger\":\"tls.cache.maintenance\",\"msg\":\"started background "
        "certificate maintenance\",\"cache\":\"0xc0001\"}",
        "{\"level\":\"info\",\"ts\":1646861402.5,\"logger\":\"http.log.access.log0\",\"request\":{\"method\":"
        "\"GET\",\"uri\":\"/a\\\"b\"},\"status\":\"500\"",
        "{\"level\":\"info\",\"ts\":1646861403.5,\"logger\":\"http.log.access.log0\",\"request\":{\"uri\":\"/x\"",
        "not json at all"},
       // A line cut after the keys of its record is read as far as those.
       {"404 /missing?q=1 vhost=localhost", "not a request", "500 /a\\\"b vhost=-",
        "malformed: not a whole JSON object", "malformed: not a JSON object"}},
      {"traefik",
       {"{\"ClientAddr\":\"10.0.0.1:54321\",\"ClientHost\":\"10.0.0.1\",\"DownstreamContentSize\":19,"
        "\"DownstreamStatus\":404,\"Duration\":105000,\"OriginStatus\":404,\"RequestAddr\":\"example.com\","
        "\"RequestHost\":\"example.com\",\"RequestMethod\":\"GET\",\"RequestPath\":\"/nope?x=1\",\"RequestProtocol\":"
        "\"HTTP/1.1\",\"RouterName\":\"web@docker\",\"StartUTC\":\"2023-01-02T03:04:05.000000006Z\",\"level\":"
        "\"info\",\"msg\":\"\",\"time\":\"2023-01-02T03:04:05Z\"}"},
       {"404 /nope?x=1 vhost=example.com"}},
      {"google-lb",
       {"{\"insertId\":\"abc\",\"jsonPayload\":{\"@type\":\"type.googleapis.com/google.cloud.loadbalancing.type."
        "LoadBalancerLogEntry\",\"statusDetails\":\"response_sent_by_backend\"},\"httpRequest\":{\"requestMethod\":"
        "\"GET\",\"requestUrl\":\"https://www.example.com/missing.png?v=2\",\"requestSize\":\"123\",\"status\":404,"
        "\"responseSize\":\"456\",\"userAgent\":\"curl/8.0\",\"remoteIp\":\"203.0.113.9\",\"latency\":\"0.01s\"},"
        "\"resource\":{\"type\":\"http_load_balancer\"},\"timestamp\":\"2023-05-06T07:08:09.123456Z\"}"},
       {"404 /missing.png?v=2 vhost=www.example.com"}},
      {"cloudflare",
       {"{\"ClientIP\":\"198.51.100.4\",\"ClientRequestHost\":\"example.com\",\"ClientRequestMethod\":\"GET\","
        "\"ClientRequestURI\":\"/a/b?c=d\",\"ClientRequestUserAgent\":\"curl/7.0\",\"EdgeEndTimestamp\":"
        "1672531201000000000,\"EdgeResponseBytes\":512,\"EdgeResponseStatus\":503,\"EdgeStartTimestamp\":"
        "1672531200000000000,\"RayID\":\"7abc\"}"},
       {"503 /a/b?c=d vhost=example.com"}},
      {"azure-frontdoor",
       {"{\"time\":\"2023-02-03T04:05:06.789Z\",\"category\":\"FrontDoorAccessLog\",\"operationName\":"
        "\"Microsoft.Cdn/Profiles/AccessLog/Write\",\"properties\":{\"trackingReference\":\"0abc\",\"httpMethod\":"
        "\"GET\",\"httpVersion\":\"2.0.0.0\",\"requestUri\":\"https://www.contoso.com:443/images/a.png?x=1\","
        "\"requestBytes\":\"100\",\"responseBytes\":\"2048\",\"userAgent\":\"Mozilla/5.0\",\"clientIp\":"
        "\"203.0.113.7\",\"rulesEngineMatchNames\":[],\"httpStatusCode\":\"404\",\"pop\":\"AMS\",\"hostName\":"
        "\"www.contoso.com\"}}"},
       {"404 /images/a.png?x=1 vhost=www.contoso.com"}},
      {"zeek-json",
       {"{\"ts\":1320279566.452687,\"uid\":\"CwFs4f4Ag8Qd5aDBkb\",\"id.orig_h\":\"192.168.2.76\",\"id.orig_p\":52026,"
        "\"method\":\"GET\",\"host\":\"www.reddit.com\",\"uri\":\"/missing\",\"version\":\"1.1\",\"user_agent\":"
        "\"Mozilla/5.0\",\"response_body_len\":1234,\"status_code\":404,\"status_msg\":\"Not Found\"}",
        "{\"ts\":1320279567.0,\"uid\":\"Cx\",\"method\":\"CONNECT\",\"host\":\"x\",\"uri\":\"x:443\"}"},
       {"404 /missing vhost=www.reddit.com", "not a request"}},
      {"nginx-json",
       {"{\"time_iso8601\":\"2023-03-04T05:06:07+00:00\",\"remote_addr\":\"192.0.2.1\",\"request\":\"GET /x?y=1 "
        "HTTP/1.1\",\"status\":\"404\",\"body_bytes_sent\":\"153\",\"http_referer\":\"\",\"http_user_agent\":"
        "\"curl/8.0\",\"host\":\"example.org\"}",
        "{ \"status\" : 500 , \"request_uri\" : \"/api?k=v\" , \"http_host\" : \"api.example.org:8443\" }"},
       {"404 /x?y=1 vhost=example.org", "500 /api?k=v vhost=api.example.org"}},
  };
  return C;
}

// Comparing with the empty string instead of testing a flag makes a failure print the text of the
// errors found in the table.
TEST(FormatTableTest, EveryLayoutAndKeyMapOfTheTableCompiles) { EXPECT_EQ("", FormatTableErrors()); }

// Guards the round trip from a listed name to a format and back. A table entry whose name led to
// another entry would parse without complaint, and only the comparison of the names shows it.
TEST(FormatTableTest, EveryListedNameParsesBackToItsEntry) {
  int Listed = 0;
  // The list ends at an entry with a null Name. Listed is counted in the loop header, so entries
  // left out by the continue below are counted too.
  for (const FormatListing* L = FormatListings(); L->Name != nullptr; ++L, ++Listed) {
    const std::string Name = L->Name;
    // A name with a colon is a dialect such as "apache:", which needs a layout from the user after
    // the colon; there is no fixed format that it could parse back to.
    if (Name.find(':') != std::string::npos) continue;
    LogFormat F = LogFormat::Unknown;
    std::string Error;
    ASSERT_TRUE(ParseFormat(Name, &F, &Error)) << Error;
    EXPECT_EQ(Name, FormatName(F));
  }
  // Without a lower bound the test would pass on an empty list, since the loop would then check
  // nothing.
  EXPECT_GT(Listed, 20);
}

TEST(FormatLinesTest, EachFormatGivesStatusURLAndVirtualHost) {
  for (const FormatCase& C : Cases()) {
    SCOPED_TRACE(C.Format);
    // Comparing whole vectors checks the number of descriptions as well as their text, and a
    // failure shows the lines beside each other.
    EXPECT_EQ(C.Expected, Read(Named(C.Format), C.Lines));
  }
}

TEST(FormatLinesTest, EachFormatIsDetectedFromItsLines) {
  for (const FormatCase& C : Cases()) {
    // Detection is given the case as a log would hold it, with headers, notices and broken lines
    // among the records, so it has to find the format despite the lines that are no request.
    const std::string Data = Joined(C.Lines);
    // Compares the text of the names, not their addresses. C.Format is repeated in the message
    // because no trace is set in this loop.
    EXPECT_STREQ(C.Format, FormatName(DetectFormat(Data.data(), Data.size()))) << C.Format;
  }
}

// Query stripping cuts every format's URL at its '?', and drops a query logged apart.
TEST(FormatLinesTest, StripQueryCutsEveryFormatsURL) {
  for (const FormatCase& C : Cases()) {
    SCOPED_TRACE(C.Format);
    // The third argument turns query stripping on; otherwise the lines are read just as in the
    // plain reading test.
    const std::vector<std::string> Got = Read(Named(C.Format), C.Lines, true);
    for (size_t I = 0; I < Got.size(); ++I) {
      std::string Expected = C.Expected[I];
      const size_t Question = Expected.find('?');
      if (Question != std::string::npos) Expected.erase(Question, Expected.find(' ', Question) - Question);
      EXPECT_EQ(Expected, Got[I]);
    }
  }
}

// The fields beyond status and URL, where the format has them.
TEST(FormatLinesTest, DetailsOfTheNewFormats) {
  // Like FormatCase, but for the fields that Describe does not print. Only the last line is judged
  // here; the lines before it are there to set up the parser, as the "#fields" line of zeek does.
  struct Case {
    const char* Format;
    std::vector<std::string> Lines;  // the last is the record
    // Time is in whole seconds since 1970 with the fraction dropped: squid's 1286536308.779 gives
    // 1286536308, and the microseconds 1693206098543049 of gcs give 1693206098. The haproxy and
    // uwsgi times carry no zone and are read as UTC. The client comes without its port. For caddy,
    // client_ip is taken over remote_ip, and the first of two User-Agent values is used.
    std::string Expected;            // method|time|referrer|agent|client|size
  } Cases[] = {
      {"alb",
       {"https 2018-07-02T22:23:00.186641Z app/lb/50dc 192.168.131.39:2817 10.0.0.1:80 0.086 0.048 0.037 404 404 0 "
        "57 \"GET https://www.example.com:443/a HTTP/1.1\" \"curl/7.46.0\" - - arn \"Root\" \"-\" \"-\""},
       "GET|1530570180|-|curl/7.46.0|192.168.131.39|57"},
      {"squid",
       {"1286536308.779    180 192.168.0.224 TCP_MISS/404 411 GET http://www.example.com/a - DIRECT/x text/html"},
       "GET|1286536308|-|-|192.168.0.224|411"},
      {"haproxy",
       {"Feb  6 12:14:14 localhost haproxy[14389]: 10.0.1.2:33317 [06/Feb/2009:12:14:14.655] http-in static/srv1 "
        "10/0/30/69/109 404 2750 - - ---- 1/1/1/1/0 0/0 \"HEAD /a HTTP/1.1\""},
       "HEAD|1233922454|-|-|10.0.1.2|2750"},
      {"uwsgi",
       {"[pid: 1|app: 0|req: 1/1] 127.0.0.1 () {38 vars in 681 bytes} [Thu Jan  1 00:00:00 2015] GET /a => "
        "generated 12 bytes in 3 msecs (HTTP/1.1 404) 2 headers in 79 bytes (1 switches on core 0)"},
       "GET|1420070400|-|-|127.0.0.1|12"},
      {"caddy",
       {"{\"ts\":1646861401.52,\"logger\":\"http.log.access\",\"request\":{\"remote_ip\":\"10.0.0.1\",\"client_ip\":"
        "\"203.0.113.1\",\"method\":\"POST\",\"host\":\"h\",\"uri\":\"/a\",\"headers\":{\"Referer\":[\"https://r/\"],"
        "\"User-Agent\":[\"UA 1\",\"UA 2\"]}},\"size\":77,\"status\":404}"},
       "POST|1646861401|https://r/|UA 1|203.0.113.1|77"},
      {"zeek",
       {"#fields\tts\tid.orig_h\tmethod\thost\turi\treferrer\tuser_agent\tresponse_body_len\tstatus_code",
        "1320279566.452687\t192.168.2.76\tGET\th\t/a\thttp://r/\tcurl 7\t99\t404"},
       "GET|1320279566|http://r/|curl 7|192.168.2.76|99"},
      {"gcs",
       {"\"1693206098543049\",\"172.70.210.203\",\"1\",\"\",\"GET\",\"/a\",\"404\",\"0\",\"10\",\"164000\",\"h\","
        "\"http://r/\",\"UA\",\"AD\",\"GET_Object\",\"b\",\"o\""},
       "GET|1693206098|http://r/|UA|172.70.210.203|10"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Format);
    // A parser of its own for each case, so that columns named by one case cannot affect the next.
    LineParser P(Named(C.Format), false);
    ParsedRecord R{};
    RecordDetails D;
    const char* Reason = "";
    // Any start value other than Record will do: a case without lines then fails the assertion
    // below instead of passing unread.
    LineKind Kind = LineKind::Blank;
    // Each pass overwrites Kind, and the same R and D are handed in again, so what remains after
    // the loop belongs to the last line.
    for (const std::string& L : C.Lines) Kind = P.Parse(L.data(), L.size(), &R, &Reason, &D);
    // Stops before the fields are printed, since they mean nothing unless the last line gave a
    // record. Reason then says why it did not.
    ASSERT_EQ(LineKind::Record, Kind) << Reason;
    // HasTime and HasSize keep a missing value apart from a real zero: a missing size prints "-",
    // a logged size of 0 would print "0". The fields are joined into one string so that a single
    // comparison shows all six when one is wrong.
    EXPECT_EQ(C.Expected, Text(D.Method) + "|" + (D.HasTime ? std::to_string(D.Time) : "-") + "|" + Text(D.Referrer) +
                              "|" + Text(D.UserAgent) + "|" + Text(D.Client) + "|" +
                              (D.HasSize ? std::to_string(D.Size) : "-"));
  }
}

// Apache's LogFormat and nginx's log_format, pasted as they stand in the configuration, with
// the fields in any order.
TEST(CustomLayoutTest, ApacheAndNginxLayoutsReadTheLinesTheyDescribe) {
  // Each case is a dialect prefix with a layout, one line written in that layout, and the
  // description it must give. Most are raw strings, so that quotes and backslashes stand as they
  // would in a configuration or a log.
  const struct Case {
    const char* What;
    std::string Format;
    std::string Line;
    // Escapes are kept as logged: a request with q\"uote in it gives a URL that still has the
    // backslash, and so does a URL from nginx with escape=json. A port after the host is dropped,
    // so shop.example:443 gives vhost=shop.example. With both %s and %>s in the layout, the status
    // of %>s counts: "302 404" gives 404.
    std::string Expected;
  } Cases[] = {
      {"apache combined, as the directive stands",
       R"(apache:LogFormat "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-agent}i\"" combined)",
       R"(192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] "GET /a?b=1 HTTP/1.1" 404 12 "-" "curl")", "404 /a?b=1 vhost=-"},
      {"apache, fields reordered, vhost and %U%q", R"(apache:%>s %v "%U%q" %t %h "%{User-Agent}i" %D)",
       R"(503 www.example.com "/x?y=2" [10/Oct/2000:13:55:36 -0700] 192.0.2.1 "Mozilla 5" 1234)",
       "503 /x?y=2 vhost=www.example.com"},
      {"apache, %U and %q apart", R"(apache:%h "%m %U %H" %s %q)", R"(192.0.2.1 "GET /p HTTP/1.1" 404 ?k=v)",
       "404 /p?k=v vhost=-"},
      {"apache, %s and %>s: the final status", R"(apache:%s %>s "%r")", R"(302 404 "GET /r HTTP/1.1")",
       "404 /r vhost=-"},
      {"apache, a field right after a quoted one", R"(apache:"%r"%>s "%{Referer}i"%b)", R"("GET /a HTTP/1.1"404 "-"12)",
       "404 /a vhost=-"},
      {"apache, escaped quote in the request", R"(apache:%h %t "%r" %>s %b)",
       R"(192.0.2.1 [10/Oct/2000:13:55:36 -0700] "GET /q\"uote HTTP/1.1" 404 -)", R"(404 /q\"uote vhost=-)"},
      {"nginx main, as the directive stands",
       "nginx:log_format main '$remote_addr - $remote_user [$time_local] \"$request\" '\n"
       "  '$status $body_bytes_sent \"$http_referer\" '\n  '\"$http_user_agent\" \"$http_x_forwarded_for\"';",
       R"(192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] "GET /a HTTP/1.1" 404 12 "-" "curl" "-")", "404 /a vhost=-"},
      {"nginx, reordered with $host and $request_time",
       R"(nginx:$host $status [$time_iso8601] $request_time "$request_method $request_uri $server_protocol" $remote_addr)",
       R"(shop.example:443 500 [2000-10-10T20:55:36+00:00] 0.004 "POST /cart?id=3 HTTP/2.0" 192.0.2.7)",
       "500 /cart?id=3 vhost=shop.example"},
      {"nginx, $uri$is_args$args", R"(nginx:$status $uri$is_args$args ${host})", "404 /a?b=c www.example.com",
       "404 /a?b=c vhost=www.example.com"},
      {"nginx escape=json",
       R"(nginx:log_format j escape=json '{"time":"$time_iso8601","status":$status,"uri":"$request_uri","ua":"$http_user_agent","host":"$host"}';)",
       R"({"time":"2000-10-10T20:55:36+00:00","status":404,"uri":"/j?x=\"1\"","ua":"a \"b\" c","host":"j.example"})",
       R"(404 /j?x=\"1\" vhost=j.example)"},
      {"nginx, a quoted field logged as '-' when empty", R"(nginx:"$request" $status "$http_referer")",
       R"("GET /a HTTP/1.1" 404 -)", "404 /a vhost=-"},
      {"nginx, a line that does not match", R"(nginx:$remote_addr [$time_local] "$request" $status)",
       "192.0.2.1 10/Oct/2000 GET / 404", "malformed: does not match the layout"},
      {"nginx, text after the layout is allowed", R"(nginx:"$request" $status)", R"("GET /a HTTP/1.1" 404 extra)",
       "404 /a vhost=-"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    LogFormat F = LogFormat::Unknown;
    std::string Error;
    // Asserted rather than expected, because reading a line with a format that did not parse would
    // only add a second, misleading failure.
    ASSERT_TRUE(ParseFormat(C.Format, &F, &Error)) << Error;
    // Read makes a new parser on each call, so the cases are independent. The braces build a
    // vector with one element on either side.
    EXPECT_EQ(std::vector<std::string>{C.Expected}, Read(F, {C.Line}));
  }
}

// An error in a pasted layout has to name the part that is wrong, because the user sees only this
// message. The cases cover unknown directives, fields with nothing between them, missing required
// fields and brackets left open.
TEST(CustomLayoutTest, WhatCannotBeALayoutIsAnErrorThatNamesIt) {
  // The first of each pair is the text given to ParseFormat, the second is how the error message
  // must begin.
  const std::pair<std::string, std::string> Cases[] = {
      {"apache:%h %Z \"%r\" %>s", "apache: unknown directive %Z in the layout"},
      {"apache:%h %{Referer}Q \"%r\" %>s", "apache: unknown directive %{Referer}Q in the layout"},
      {"apache:%h%l \"%r\" %>s", "apache: %h and %l stand side by side in the layout"},
      {"apache:%h \"%r\" %b", "apache: the layout has no status (%>s or %s)"},
      {"apache:%h %>s %b", "apache: the layout has no request or URL (%r, %U)"},
      {"apache:%h \"%r\" %>s %{Referer", "apache: unterminated %{...} in the layout"},
      {"nginx:$remote_addr \"$request\" $stauts", "nginx: unknown variable $stauts in the layout"},
      {"nginx:$remote_addr \"$request\" $_status", "nginx: unknown variable $_status in the layout"},
      {"nginx:$remote_addr \"$request\"", "nginx: the layout has no status ($status)"},
      {"nginx:$remote_addr \"$request\" ${status", "nginx: unterminated ${...} in the layout"},
      {"json:status=code", "json: no url=KEY (or request=KEY, path=KEY)"},
      {"json:url=u", "json: no status=KEY"},
      {"json:status=code,url=u,colour=c", "json: unknown field name 'colour'"},
      {"json:status", "json: 'status' is not NAME=KEY"},
      {"combined-ish", "unknown format 'combined-ish' (use auto, common, combined,"},
  };
  for (const auto& C : Cases) {
    // Starts with a real format instead of Unknown, so that a parse which fails but still writes
    // to F is noticed by the last check of the loop.
    LogFormat F = LogFormat::Combined;
    std::string Error;
    EXPECT_FALSE(ParseFormat(C.first, &F, &Error)) << C.first;
    // A position of 0 means that the message begins with the expected text; what follows is free.
    // The last case needs this, as its message goes on with further format names after
    // "combined,".
    EXPECT_EQ(0u, Error.find(C.second)) << C.first << " said: " << Error;
    EXPECT_EQ(LogFormat::Combined, F) << "a failed parse changed the format";
  }
}

// The key map names a field by a path of keys joined with dots, and may offer alternatives
// separated by '|'.
TEST(CustomLayoutTest, JsonKeyMapFindsNestedAndDottedKeys) {
  LogFormat F = LogFormat::Unknown;
  std::string Error;
  // For the status, either code inside http or a code at the top level will do. The host key
  // id.site has a dot in its own name, while http.code and req.path lead into nested objects, so
  // both meanings of the dot are tested with one map.
  ASSERT_TRUE(ParseFormat("json:status=http.code|code,url=req.path,host=id.site", &F, &Error)) << Error;
  // The first line finds 404 in http.code, past an array that holds a "}" inside a string, which
  // must not count as a closing brace. The second falls back on the top-level code, and its null
  // host counts as no host. The third has none of the keys and is no request. The fourth lacks its
  // last brace and is malformed, although a status and a path stand in it.
  EXPECT_EQ((std::vector<std::string>{"404 /n vhost=a.example", "500 /m vhost=-", "not a request",
                                      "malformed: not a whole JSON object"}),
            Read(F, {R"({"http":{"x":[1,{"y":"}"}],"code":"404"},"req":{"path":"/n"},"id.site":"a.example:80"})",
                     R"({"code":500,"req":{"path":"/m"},"id.site":null})", R"({"msg":"hello"})",
                     R"({"code":500,"req":{"path":"/m"})"}));
}

// The same requests in a Combined log and in two custom layouts of the same fields reordered.
TEST(CustomLayoutTest, ReorderedLayoutsReadTheSameRecordsAsCombined) {
  // The third line has "-" in place of a request, with status 408, as servers log a connection
  // that timed out before a request came. The layouts have to treat it as the Combined reader
  // does, whatever kind that is.
  const std::vector<std::string> Combined = {
      R"(192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] "GET /a?b=1 HTTP/1.1" 404 12 "http://r.example/" "curl 7")",
      R"(192.0.2.2 - bob [10/Oct/2000:13:55:37 -0700] "POST /form HTTP/1.0" 500 - "-" "Mozilla \"5\"")",
      R"(192.0.2.3 - - [10/Oct/2000:13:55:38 -0700] "-" 408 - "-" "-")",
  };
  // The same three requests with the fields in the order of the Apache layout parsed below. The
  // quotes around the agent stay escaped, so a reader that stopped at the first quote would lose
  // its place in the second line.
  const std::vector<std::string> Apache = {
      R"(404 [10/Oct/2000:13:55:36 -0700] "curl 7" 192.0.2.1 12 "GET /a?b=1 HTTP/1.1" "http://r.example/")",
      R"(500 [10/Oct/2000:13:55:37 -0700] "Mozilla \"5\"" 192.0.2.2 - "POST /form HTTP/1.0" "-")",
      R"(408 [10/Oct/2000:13:55:38 -0700] "-" 192.0.2.3 - "-" "-")",
  };
  // Here the fields have neither quotes nor brackets around them, so each one ends only where the
  // next '|' begins. Two lines log 0 bytes where the other logs have "-"; this does not disturb
  // the comparison, as Describe prints no size.
  const std::vector<std::string> Nginx = {
      R"(http://r.example/|GET /a?b=1 HTTP/1.1|404|12|192.0.2.1|10/Oct/2000:13:55:36 -0700|curl 7)",
      R"(-|POST /form HTTP/1.0|500|0|192.0.2.2|10/Oct/2000:13:55:37 -0700|Mozilla \"5\")",
      R"(-|-|408|0|192.0.2.3|10/Oct/2000:13:55:38 -0700|-)",
  };
  // Both are left unset until ParseFormat fills them. The assertions that follow make sure that
  // neither is read if its layout was refused.
  LogFormat A, N;
  std::string Error;
  ASSERT_TRUE(ParseFormat(R"(apache:%>s %t "%{User-Agent}i" %h %b "%r" "%{Referer}i")", &A, &Error)) << Error;
  ASSERT_TRUE(
      ParseFormat("nginx:$http_referer|$request|$status|$body_bytes_sent|$remote_addr|$time_local|"
                  "$http_user_agent",
                  &N, &Error))
      << Error;
  // The expectation comes from the built-in Combined reader, not from strings written by hand. The
  // test thus states that the three readings agree; what a Combined line should give is not stated
  // here.
  const std::vector<std::string> Expected = Read(LogFormat::Combined, Combined);
  EXPECT_EQ(Expected, Read(A, Apache));
  EXPECT_EQ(Expected, Read(N, Nginx));
}

// Without details a layout reads no further than its record's fields; the last of them still
// ends where the text after it starts, so that the record and the kind of line are the same as
// when the details are read.
TEST(CustomLayoutTest, ARecordReadsTheSameWithoutItsDetails) {
  // The fields that matter to a record stand first in these layouts, with a detail such as the
  // agent or the size behind them, so that a reader without details has something it may leave
  // unread.
  const struct Case {
    const char* Format;
    std::string Line;
    // Has to hold for both readings. It ends in "vhost=-" for each record because the host is a
    // detail and is left out of the comparison.
    std::string Expected;
  } Cases[] = {
      {"nginx:$remote_addr|$status|$request_uri|$http_user_agent", "192.0.2.1|404|/a|curl 7", "404 /a vhost=-"},
      {"nginx:$request_uri $status|$http_user_agent", "/a 404|curl 7", "404 /a vhost=-"},
      {R"(apache:%h "%r" %>s;%b)", R"(192.0.2.1 "GET /a?b HTTP/1.1" 404;12)", "404 /a?b vhost=-"},
      {"nginx:$request_uri $status|$http_user_agent", "/a 404", "malformed: does not match the layout"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Format);
    // One parser does both readings, so the second also shows that parsing with details leaves
    // nothing behind that changes a later parse without them.
    LineParser P(Named(C.Format), false);
    ParsedRecord WithDetails{}, Alone{};
    // None is not given to the parser and stays empty. Describe gets it for both readings, so a
    // host found by the first one cannot make the two descriptions differ.
    RecordDetails D, None;
    const char* Reason = "";
    // A separate variable, so that a reason left by the first reading cannot pass for that of the
    // second.
    const char* AloneReason = "";
    const LineKind K = P.Parse(C.Line.data(), C.Line.size(), &WithDetails, &Reason, &D);
    EXPECT_EQ(C.Expected, Describe(K, WithDetails, Reason, None));
    // Leaving out the last argument asks for the record alone. The reader must still check the
    // text that follows the last field it needs: with the layout "$request_uri
    // $status|$http_user_agent" the line "/a 404" is malformed even so, because the '|' after the
    // status is missing.
    const LineKind KA = P.Parse(C.Line.data(), C.Line.size(), &Alone, &AloneReason);
    EXPECT_EQ(C.Expected, Describe(KA, Alone, AloneReason, None));
  }
}

// Returns an empty string when the file cannot be opened, which callers use as the sign that it is
// missing; an empty file looks the same to them. Binary mode keeps carriage returns and other
// bytes as they are on disk.
std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// The real samples beside the project, detected and read: every line a record.
TEST(FormatSamplesTest, RealSamplesAreDetectedAndRead) {
  // The samples are found relative to the directory of the shared logs, as its sibling "formats".
  const std::string Dir = std::string(LOGREPORT_SHARED_LOGS) + "/../formats/";
  const struct Sample {
    const char* File;
    const char* Format;
    // A header such as the first line of the gcs sample has its place here as "directive". Hosts
    // are left out, so these strings are shorter than those Describe gives.
    std::vector<std::string> Expected;  // "status url", line by line
  } Samples[] = {
      {"haproxy-httplog.log",
       "haproxy",
       {"304 /component---src-pages-index-js-4b15624544f97cf0bb8f.js", "200 /api/v2/app/", "302 /", "200 /app/login/",
        "200 /23rfsa/", "403 /app/event/", "200 /static/files/3rsdfas3.js", "404 /favicon.ico", "200 /qfe32/",
        "404 /dsffdssdf", "304 /image.png"}},
      {"caddy-json.log",
       "caddy",
       {"200 /gentoo/gentoo-distfiles/distfiles/9b/tl-hrlatex.source-2021.tar.xz",
        "200 /gentoo/gentoo-portage/app-emulation/metadata.xml",
        "200 /gentoo/gentoo-distfiles/distfiles/b6/libvirt-python-9.9.0.tar.gz", "200 /res/browse.css"}},
      {"gcs-usage.csv", "gcs", {"directive", "200 /v1/kanji/%E9%9B%86", "404 /v1/kanji/%E5%85%88"}},
  };
  for (const Sample& S : Samples) {
    SCOPED_TRACE(S.File);
    const std::string Data = ReadFile(Dir + S.File);
    // The skip returns from the test function, so the first sample that is missing ends the whole
    // test and not just its own turn of the loop.
    if (Data.empty()) GTEST_SKIP() << Dir << " is not there";
    // The format found here is also the one used for reading below, so a wrong guess shows up in
    // the descriptions as well as in the name.
    const LogFormat F = DetectFormat(Data.data(), Data.size());
    EXPECT_STREQ(S.Format, FormatName(F));
    std::vector<std::string> Lines;
    std::istringstream In(Data);
    for (std::string L; std::getline(In, L);) Lines.push_back(L);
    std::vector<std::string> Got = Read(F, Lines);
    // Drops the host from a description: "404 /favicon.ico vhost=-" becomes "404 /favicon.ico".
    // For "directive" the search finds nothing, and substr with npos as its length keeps the whole
    // string.
    for (std::string& G : Got) G = G.substr(0, G.find(" vhost="));
    ASSERT_EQ(S.Expected.size(), Got.size());
    EXPECT_EQ(S.Expected, Got);
  }
}

}  // namespace

namespace {

// Reads a file of the source tree, by its path from the top of the tree. As with ReadFile, an
// empty result means that it could not be read.
std::string SourceFile(const std::string& Name) { return ReadFile(std::string(LOGREPORT_SOURCE_DIR) + "/" + Name); }

// The names the table offers; dialects as "apache:" and so on.
std::vector<std::string> TableNames() {
  // Keeps the order of the table, which the check of the completion list relies on.
  std::vector<std::string> Names;
  for (const FormatListing* L = FormatListings(); L->Name != nullptr; ++L) {
    std::string N = L->Name;
    // Cuts a dialect just behind its colon, dropping whatever the listing shows after it. The
    // colon stays, and the man page check uses it to recognise a dialect.
    if (N.find(':') != std::string::npos) N = N.substr(0, N.find(':') + 1);
    Names.push_back(N);
  }
  return Names;
}

// The README, the man page and the completion list exactly the formats of the table (--help
// lists them from the table itself).
TEST(FormatListsTest, ReadmeManPageAndCompletionListTheTable) {
  const std::string Readme = SourceFile("README.md");
  const std::string Man = SourceFile("docs/logreport.1");
  const std::string Completion = SourceFile("packaging/logreport.bash-completion");
  // One unreadable file is enough to stop here. Searching an empty text would instead report every
  // format as undocumented.
  ASSERT_FALSE(Readme.empty() || Man.empty() || Completion.empty());

  // The completion's words after --format.
  const size_t Case = Completion.find("--format)");
  ASSERT_NE(std::string::npos, Case);
  // Skips the four characters of -W ' so that Open is the first character of the quoted word list.
  // The search starts at the --format) branch, so the word list of an earlier option is not taken
  // by mistake.
  const size_t Open = Completion.find("-W '", Case) + 4;
  const std::string Words = Completion.substr(Open, Completion.find('\'', Open) - Open);
  std::istringstream In(Words);
  std::vector<std::string> Offered;
  // Reading with >> splits at any white space, so the list may be broken over several lines.
  for (std::string W; In >> W;) Offered.push_back(W);
  // "auto" asks for detection and is not a format of the table, so it is added by hand. The
  // vectors are compared in order: the completion must offer it first and then follow the table.
  std::vector<std::string> Expected = {"auto"};
  for (const std::string& N : TableNames()) Expected.push_back(N);
  EXPECT_EQ(Expected, Offered) << "packaging/logreport.bash-completion";

  // The README's table of formats: one row per entry, in the table's order.
  size_t At = Readme.find("### Log formats");
  ASSERT_NE(std::string::npos, At);
  for (const FormatListing* L = FormatListings(); L->Name != nullptr; ++L) {
    // The line break and bar in front pin the name to the start of a table row, and the closing
    // backtick keeps "zeek" from matching the row of "zeek-json". The search begins at the row
    // found last, so a row standing too early in the README is not found.
    const size_t Row = Readme.find("\n| `" + std::string(L->Name) + "`", At);
    EXPECT_NE(std::string::npos, Row) << L->Name << " is not in the README's table (or out of order)";
    // At moves only when a row was found. After a missing one the search goes on from the last
    // good row, so one gap does not make the rows behind it fail too.
    if (Row != std::string::npos) At = Row;
  }

  // The man page's FORMATS section.
  const size_t Section = Man.find(".SH FORMATS");
  ASSERT_NE(std::string::npos, Section);
  for (const std::string& N : TableNames()) {
    std::string Roff;
    // In the man page's source a hyphen is written as \-, so "google-lb" has to be looked for as
    // "google\-lb".
    for (char C : N) Roff += C == '-' ? std::string("\\-") : std::string(1, C);
    // Decides which macro to look for: a dialect is set with .BI, as its name is followed by an
    // argument in italics, a plain name with .B alone.
    const bool Dialect = N.back() == ':';
    // The line break after a plain name makes it match whole, so ".B zeek" is not satisfied by the
    // entry for zeek-json. A dialect has its argument on the same line, so no line break is asked
    // for. Each search starts again at the section heading, which means that the order of the
    // entries is not checked, unlike in the README.
    EXPECT_NE(std::string::npos, Man.find(Dialect ? ".BI " + Roff : ".B " + Roff + "\n", Section))
        << N << " is not in the man page's FORMATS";
  }
}

}  // namespace

namespace {

// The formats of the Common family are layouts of the table too: the layout engine, given an
// entry's layout, reads every line of the real logs as the core reader does (which also takes
// the drift around the layout), but for an absolute-form target, which the engine splits into
// host and path and the Common family keeps as logged.
TEST(FormatSamplesTest, CommonFamilyLayoutsReadTheRealLogsAsTheCoreReaderDoes) {
  // Each log with the format it is in. The format is given here rather than detected, so this test
  // does not depend on detection.
  const struct {
    const char* File;
    LogFormat Format;
    int Absolute;  // lines with an absolute-form target
  } Logs[] = {
      {"apache-combined-honeynet-2004.log", LogFormat::Combined, 49},
      {"apache-common-appserv-windows.log", LogFormat::Common, 0},
      {"apache-vhost-combined-dmjacas.log", LogFormat::VhostCombined, 0},
      {"nginx-combined-podcast.log", LogFormat::Combined, 0},
  };
  for (const auto& L : Logs) {
    SCOPED_TRACE(L.File);
    const std::string Data = ReadFile(std::string(LOGREPORT_SHARED_LOGS) + "/" + L.File);
    if (Data.empty()) GTEST_SKIP() << LOGREPORT_SHARED_LOGS << " is not there";
    const LogFormat Layout = LayoutOf(L.Format);
    // Makes sure that the second parser really runs the layout engine. If LayoutOf returned the
    // format unchanged, the core reader would be compared with itself and the test would prove
    // nothing.
    ASSERT_EQ(FormatFamily::Layout, Layout.GetFamily());
    // Both parsers see the same lines in the same order, with queries kept.
    LineParser Core(L.Format, false), Engine(Layout, false);
    int Lines = 0, Absolute = 0;
    std::istringstream In(Data);
    // Lines goes up in the loop header, so the lines that leave the body early through continue
    // are counted as well.
    for (std::string Line; std::getline(In, Line); ++Lines) {
      ParsedRecord A{}, B{};
      RecordDetails DA, DB;
      const char* Reason = "";
      ASSERT_EQ(LineKind::Record, Core.Parse(Line.data(), Line.size(), &A, &Reason, &DA)) << Line;
      // Every line has to be a record for both readers. Asserting this protects the comparisons
      // below, which build strings from the URL pointers.
      ASSERT_EQ(LineKind::Record, Engine.Parse(Line.data(), Line.size(), &B, &Reason, &DB)) << Reason << ": " << Line;
      EXPECT_EQ(A.Status, B.Status) << Line;
      const std::string UA(A.URL, static_cast<size_t>(A.URLLength)), UB(B.URL, static_cast<size_t>(B.URLLength));
      // The URLs may differ only by the scheme and host that the engine took off. The lines that
      // differ are counted, and the total is compared with the known number at the end.
      if (UA != UB) {
        ++Absolute;
        EXPECT_EQ(0u, UA.find("http://")) << Line;
        EXPECT_EQ(UA.size() - UB.size(), UA.find(UB, 7)) << Line;
        // The hosts cannot agree on such a line, since the engine takes one from the URL, so the
        // comparison of the details is passed over.
        continue;
      }
      EXPECT_EQ(Text(DA.VirtualHost), Text(DB.VirtualHost)) << Line;
      EXPECT_EQ(Text(DA.Referrer), Text(DB.Referrer)) << Line;
      EXPECT_EQ(Text(DA.UserAgent), Text(DB.UserAgent)) << Line;
      EXPECT_EQ(DA.Time, DB.Time) << Line;
    }
    // An exact count, so that a new difference between the readers is noticed even if it has the
    // form of an absolute target, and so is one that disappears.
    EXPECT_EQ(L.Absolute, Absolute);
    // Guards against a log that is present but cut short, on which the comparison would say
    // little.
    EXPECT_GT(Lines, 1000);
  }
}

}  // namespace

namespace {

// HoldsDetectionSample says when a log's start holds every line DetectFormat looks at: from then
// on, more bytes cannot change the format told (a run with a state reads only that much of the
// start).  A log whose first 50 lines tell another format than its first 64 shows it.
TEST(FormatDetectionTest, TheSampleHeldTellsWhatTheWholeStartTells) {
  // The two line types belong to different formats, so the answer of DetectFormat depends on how
  // many lines of each are in the part it sees.
  const std::string Common = "127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326\n";
  const std::string Ltsv =
      "time:[28/Feb/2013:12:00:00 +0900]\thost:192.168.0.1\treq:GET /list HTTP/1.1\tstatus:200\tsize:5316\n";
  // Variations of the log that must not change which line completes the sample: something in front
  // of the first line, and blank lines among the others.
  struct Case {
    const char* Name;
    std::string Head;   // before the lines
    std::string Blank;  // after each of the first ten lines
  };
  // The blank text adds two lines each time, one of spaces with a carriage return and one quite
  // empty. Over ten lines that makes 20. If they counted, the sample would be full after the 44th
  // real line, and the exact comparison below would fail.
  const Case Cases[] = {{"plain", "", ""}, {"byte-order mark", "\xEF\xBB\xBF", ""}, {"blank lines", "", "  \r\n\n"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Log = C.Head;
    // Byte offsets just behind the line break of those lines, counting only lines with content.
    std::size_t Fiftieth = 0, SixtyFourth = 0;  // where the 50th and the 64th line end
    for (int i = 0; i < 100; i++) {
      // Thirty Common lines, then seventy of LTSV. The first 50 lines hold 30 and 20 of them, the
      // first 64 hold 30 and 34, so the larger share changes between the two marks.
      Log += i < 30 ? Common : Ltsv;
      if (i == 49) Fiftieth = Log.size();
      if (i == 63) SixtyFourth = Log.size();
      if (i < 10) Log += C.Blank;
    }
    // The answer for the complete log, against which every sufficient prefix is measured.
    const LogFormat Whole = DetectFormat(Log.data(), Log.size());
    // Checks the log itself before it is used: the first 50 lines must tell another format than
    // the whole. Otherwise a sample declared full too early would give the right answer by chance.
    ASSERT_STRNE(FormatName(Whole), FormatName(DetectFormat(Log.data(), Fiftieth)))
        << "the log no longer tells another format from a shorter start";
    // Tries every length in bytes, from none to the whole log, so cuts in the middle of a line,
    // within the byte-order mark and between a carriage return and its line feed are covered.
    for (std::size_t Length = 0; Length <= Log.size(); Length++) {
      const bool Holds = HoldsDetectionSample(Log.data(), Length);
      // The answer must change exactly once, at the end of the 64th line. One byte earlier that
      // line still lacks its line break and does not count as held. An assertion is used because
      // one wrong rule would otherwise fail at a great many lengths.
      ASSERT_EQ(Length >= SixtyFourth, Holds) << Length;
      if (Holds) {
        // The promise a caller relies on: once the sample is held, the prefix tells the same
        // format as the full log, so reading more of the start cannot change it.
        ASSERT_STREQ(FormatName(Whole), FormatName(DetectFormat(Log.data(), Length))) << Length;
      }
    }
  }
}

}  // namespace

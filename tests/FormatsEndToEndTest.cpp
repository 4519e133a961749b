// Every format of the table through the whole program: the same requests written in each
// format give the same sections (StatusOverview, BrokenLinks, PageErrors), the inputs table
// names the format, a state counts a log once, and a merged state adds the format's counts to
// another's.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace {

const char kHost[] = "www.example.com";

// One request as a format writes it: status, target (path and query), virtual host.
typedef std::string (*LineMaker)(int Status, const std::string& Target);

// One row of the table. LogOf turns it into a log file, Expected into the rows that must come out,
// and the test into command line arguments. Line is a plain function pointer, so the lambdas in
// Cases can capture nothing and take host and times from the constants of this file.
struct FormatCase {
  const char* Name;    // as the inputs table shows it
  const char* Option;  // --format, or "" for detection
  std::string Header;  // lines before the requests
  LineMaker Line;
  bool HasHost;            // the format logs a virtual host
  std::string NotRequest;  // a line of the format that records no request, or ""
};

std::string S(int Status) { return std::to_string(Status); }
// Without a "?" find gives npos, and substr then returns the whole target.
std::string PathOf(const std::string& T) { return T.substr(0, T.find('?')); }
// Splits off what PathOf leaves: "/b?x=1" gives "x=1", while "/a" gives "-", the mark that the
// formats with a query column of their own use for an empty field.
std::string QueryOf(const std::string& T) {
  const size_t Q = T.find('?');
  return Q == std::string::npos ? "-" : T.substr(Q + 1);
}

// 13:55:36 at seven hours behind UTC is 20:55:36 UTC. The time constants and those typed into the
// lines below must stay the same instant, since Expected has one first_seen for all formats.
const char kClf[] = "[10/Oct/2000:13:55:36 -0700]";
const char kIso[] = "2000-10-10T20:55:36Z";
const char kEpoch[] = "971211336.000";
// The same instant as the bench of times above: 2000-10-10 20:55:36 UTC.
const char kFirstSeen[] = "2000-10-10T20:55:36Z";

// The base of the first four cases, which put a host and port before it or a referrer and agent
// after it.
std::string Common(int St, const std::string& T) {
  return std::string("192.0.2.1 - - ") + kClf + " \"GET " + T + " HTTP/1.1\" " + S(St) + " 512";
}

// The order matters in one place: the test takes index 1 as the Combined log to merge with, so a
// new case must not go before it. Names must also differ once CaseName has replaced their
// punctuation.
const std::vector<FormatCase>& Cases() {
  // Built at the first call and kept until the program ends, so references to its elements stay
  // valid.
  static const std::vector<FormatCase> C = {
      {"common", "", "", Common, false, ""},
      {"combined", "", "", [](int St, const std::string& T) { return Common(St, T) + " \"-\" \"curl\""; }, false, ""},
      {"vhost-common", "", "",
       [](int St, const std::string& T) { return std::string(kHost) + ":443 " + Common(St, T); }, true, ""},
      {"vhost-combined", "", "",
       [](int St, const std::string& T) { return std::string(kHost) + ":443 " + Common(St, T) + " \"-\" \"curl\""; },
       true, ""},
      {"w3c", "", "#Software: IIS\n#Fields: date time cs-host cs-method cs-uri-stem cs-uri-query sc-status\n",
       [](int St, const std::string& T) {
         // Path and query are separate columns: "/b?x=1" is written as "/b x=1" and "/a" as "/a
         // -". The program has to join them again, and must not turn the "-" into a query.
         return "2000-10-10 20:55:36 " + std::string(kHost) + " GET " + PathOf(T) + " " + QueryOf(T) + " " + S(St);
       },
       true, ""},
      {"cloudfront", "",
       "#Version: 1.0\n#Fields: date time x-edge-location sc-bytes c-ip cs-method cs(Host) cs-uri-stem sc-status "
       "cs(Referer) cs(User-Agent) cs-uri-query cs(Cookie) x-edge-result-type x-edge-request-id x-host-header\n",
       [](int St, const std::string& T) {
         // Two columns hold a host: cs(Host) has d1.cloudfront.net and x-host-header has kHost.
         // The sections must show the second.
         return "2000-10-10\t20:55:36\tLAX1\t2\t192.0.2.1\tGET\td1.cloudfront.net\t" + PathOf(T) + "\t" + S(St) +
                "\t-\tcurl\t" + QueryOf(T) + "\t-\tMiss\tid\t" + kHost;
       },
       true, ""},
      {"zeek", "", "#separator \\x09\n#path\thttp\n#fields\tts\tuid\tid.orig_h\tmethod\thost\turi\tstatus_code\n",
       [](int St, const std::string& T) {
         return std::string(kEpoch) + "\tC1\t192.0.2.1\tGET\t" + kHost + "\t" + T + "\t" + S(St);
       },
       true, ""},
      {"alb", "", "",
       [](int St, const std::string& T) {
         // The target is inside an absolute URL with a port, so scheme, host and ":80" have to
         // come off before "/a" and the virtual host are right. The 64-bit style of header is
         // absent here: the format is told from the line alone.
         return std::string("http ") + "2000-10-10T20:55:36.000000Z app/lb/1 192.0.2.1:1 10.0.0.1:80 0.0 0.0 0.0 " +
                S(St) + " " + S(St) + " 1 2 \"GET http://" + kHost + ":80" + T +
                " HTTP/1.1\" \"curl\" - - arn \"Root\" \"-\" \"-\"";
       },
       true, ""},
      {"elb", "", "",
       [](int St, const std::string& T) {
         return std::string("2000-10-10T20:55:36.000000Z lb 192.0.2.1:1 10.0.0.1:80 0.0 0.0 0.0 ") + S(St) + " " +
                S(St) + " 1 2 \"GET http://" + kHost + ":80" + T + " HTTP/1.1\" \"curl\" - -";
       },
       true, "2000-10-10T20:55:36.000000Z lb 192.0.2.1:1 10.0.0.1:80 0.0 0.0 0.0 - - 57 502 \"- - - \" \"-\" - -"},
      {"s3", "", "",
       [](int St, const std::string& T) {
         // The host comes near the end of the line, far from the request. The extra line of this
         // case has the status 204, which Expected does not list, so counting it as a request
         // would add an overview row.
         return std::string(64, 'a') + " bucket " + kClf + " 192.0.2.1 - REQ1 REST.GET.OBJECT key \"GET " + T +
                " HTTP/1.1\" " + S(St) + " - 2 - 1 - \"-\" \"curl\" - hostid SigV4 cipher AuthHeader " + kHost +
                " TLSv1.2";
       },
       true,
       std::string(64, 'a') + " bucket " + kClf + " 192.0.2.1 - REQ2 BATCH.DELETE.OBJECT key - 204 - - 1 - - - - -"},
      {"envoy", "", "",
       [](int St, const std::string& T) {
         return std::string("[2000-10-10T20:55:36.000Z] \"GET ") + T + " HTTP/1.1\" " + S(St) +
                " - 0 2 1 - \"-\" \"curl\" \"id\" \"" + kHost + "\" \"-\"";
       },
       true, "[2000-10-10T20:55:36.000Z] \"- - -\" 0 UF 0 0 1 - \"-\" \"-\" \"-\" \"-\" \"10.0.2.1:9000\""},
      {"haproxy", "", "",
       [](int St, const std::string& T) {
         // The syslog prefix has no year, so the date has to come from the brackets. Neither time
         // names a zone, yet first_seen must come out as 20:55:36Z.
         return "Oct 10 20:55:36 lb haproxy[1]: 192.0.2.1:1 [10/Oct/2000:20:55:36.000] fe be/s 0/0/0/1/1 " + S(St) +
                " 2 - - ---- 1/1/0/0/0 0/0 \"GET " + T + " HTTP/1.1\"";
       },
       false, "Oct 10 20:55:36 lb haproxy[1]: Proxy fe started."},
      {"squid", "", "",
       [](int St, const std::string& T) {
         // The status is the part after the slash in "TCP_MISS/404", and the host is found only in
         // the absolute URL.
         return std::string(kEpoch) + "      1 192.0.2.1 TCP_MISS/" + S(St) + " 2 GET http://" + kHost + T +
                " - DIRECT/192.0.2.9 text/html";
       },
       true, ""},
      {"uwsgi", "", "",
       [](int St, const std::string& T) {
         return "[pid: 1|app: 0|req: 1/1] 192.0.2.1 () {30 vars in 300 bytes} [Tue Oct 10 20:55:36 2000] GET " + T +
                " => generated 2 bytes in 1 msecs (HTTP/1.1 " + S(St) +
                ") 2 headers in 70 bytes (1 switches on core 0)";
       },
       false, "*** uWSGI is running in multiple interpreter mode ***"},
      {"ltsv", "", "",
       [](int St, const std::string& T) {
         // The label "host" holds the client's address here; the virtual host is under "vhost".
         return std::string("time:") + kClf + "\thost:192.0.2.1\tvhost:" + kHost + "\tmethod:GET\turi:" + T +
                "\tstatus:" + S(St);
       },
       true, ""},
      {"gcs", "",
       "\"time_micros\",\"c_ip\",\"c_ip_type\",\"c_ip_region\",\"cs_method\",\"cs_uri\",\"sc_status\",\"cs_bytes\","
       "\"sc_bytes\",\"time_taken_micros\",\"cs_host\",\"cs_referer\",\"cs_user_agent\",\"s_request_id\","
       "\"cs_operation\",\"cs_bucket\",\"cs_object\"\n",
       [](int St, const std::string& T) {
         // The time is in microseconds: 971211336000000 divided by a million is the second that
         // kEpoch names.
         return "\"971211336000000\",\"192.0.2.1\",\"1\",\"\",\"GET\",\"" + T + "\",\"" + S(St) +
                "\",\"0\",\"2\",\"1\",\"" + kHost + "\",\"\",\"curl\",\"id\",\"GET_Object\",\"b\",\"o\"";
       },
       true, ""},
      {"caddy", "", "",
       [](int St, const std::string& T) {
         // Method, host and uri lie inside the nested "request" object, while the status stands
         // outside it. The extra line has a time and a logger but no such object.
         return std::string("{\"ts\":") + kEpoch +
                ",\"logger\":\"http.log.access.log0\",\"request\":{\"method\":\"GET\","
                "\"host\":\"" +
                kHost + "\",\"uri\":\"" + T + "\"},\"status\":" + S(St) + "}";
       },
       true, "{\"ts\":971211336.0,\"logger\":\"tls.cache\",\"msg\":\"maintenance\"}"},
      {"traefik", "", "",
       [](int St, const std::string& T) {
         return "{\"DownstreamStatus\":" + S(St) + ",\"RequestHost\":\"" + kHost +
                "\",\"RequestMethod\":\"GET\",\"RequestPath\":\"" + T + "\",\"StartUTC\":\"" + kIso + "\"}";
       },
       true, ""},
      {"google-lb", "", "",
       [](int St, const std::string& T) {
         // No key of its own for the host: it has to be cut out of requestUrl, along with the
         // path.
         return std::string("{\"httpRequest\":{\"requestMethod\":\"GET\",\"requestUrl\":\"https://") + kHost + T +
                "\",\"status\":" + S(St) + "},\"timestamp\":\"" + kIso + "\"}";
       },
       true, ""},
      {"cloudflare", "", "",
       [](int St, const std::string& T) {
         return std::string("{\"ClientRequestHost\":\"") + kHost +
                "\",\"ClientRequestMethod\":\"GET\",\"ClientRequestURI\":\"" + T +
                "\",\"EdgeResponseStatus\":" + S(St) + ",\"EdgeStartTimestamp\":\"" + kIso + "\"}";
       },
       true, ""},
      {"azure-frontdoor", "", "",
       [](int St, const std::string& T) {
         // The status is a quoted string and the URL carries ":443", which must not end up in the
         // virtual host.
         return std::string("{\"time\":\"") + kIso +
                "\",\"properties\":{\"httpMethod\":\"GET\",\"requestUri\":\"https://" + kHost + ":443" + T +
                "\",\"httpStatusCode\":\"" + S(St) + "\"}}";
       },
       true, ""},
      {"zeek-json", "", "",
       [](int St, const std::string& T) {
         return std::string("{\"ts\":") + kEpoch + ",\"uid\":\"C\",\"method\":\"GET\",\"host\":\"" + kHost +
                "\",\"uri\":\"" + T + "\",\"status_code\":" + S(St) + "}";
       },
       true, ""},
      {"nginx-json", "", "",
       [](int St, const std::string& T) {
         // Method and target share the one "request" string, and the status is quoted.
         return std::string("{\"time_iso8601\":\"2000-10-10T20:55:36+00:00\",\"host\":\"") + kHost +
                "\",\"request\":\"GET " + T + " HTTP/1.1\",\"status\":\"" + S(St) + "\"}";
       },
       true, ""},
      {"apache layout", "apache:%v %>s \"%r\" %t", "",
       [](int St, const std::string& T) {
         // The fields follow the order of the layout in the option: host, status, request line,
         // time. The inputs table must show the short name "apache layout", not the option's text.
         return std::string(kHost) + " " + S(St) + " \"GET " + T + " HTTP/1.1\" " + kClf;
       },
       true, ""},
      {"nginx layout", "nginx:$status|$host|$request_uri|$time_iso8601", "",
       [](int St, const std::string& T) { return S(St) + "|" + kHost + "|" + T + "|2000-10-10T20:55:36+00:00"; }, true,
       ""},
      {"json keys", "json:status=s,url=u,host=h,time=t", "",
       [](int St, const std::string& T) {
         // The keys s, u, h and t mean something only through the mapping in the option. The extra
         // line has none of them and must count as no request, not as malformed.
         return "{\"s\":" + S(St) + ",\"u\":\"" + T + "\",\"h\":\"" + kHost + "\",\"t\":\"" + kIso + "\"}";
       },
       true, "{\"level\":\"warn\",\"msg\":\"slow disk\"}"},
  };
  return C;
}

// The requests every case writes: two 404s of /a, a 500 with a query, a 200.
std::string LogOf(const FormatCase& C) {
  std::string Log = C.Header;
  Log += C.Line(404, "/a") + "\n";
  // Placed after the first request, so that the first line below any header is a request.
  if (!C.NotRequest.empty()) Log += C.NotRequest + "\n";
  Log += C.Line(500, "/b?x=1") + "\n";
  // The same target again but not next to the first, so the two must be added up into one row with
  // 2 hits.
  Log += C.Line(404, "/a") + "\n";
  Log += C.Line(200, "/ok") + "\n";
  return Log;
}

// The rows of a TSV export file (its first line names the fields), as field name to value.
std::vector<std::map<std::string, std::string>> TsvRows(const std::string& Text) {
  std::vector<std::map<std::string, std::string>> Rows;
  std::istringstream In(Text);
  std::vector<std::string> Names;
  for (std::string Line; std::getline(In, Line);) {
    std::vector<std::string> Fields;
    std::istringstream L(Line);
    // An empty field between two tabs is kept as "", which the vhost column needs for formats
    // without a host. An empty field at the very end of a line is not seen by getline and is left
    // out of the row.
    for (std::string F; std::getline(L, F, '\t');) Fields.push_back(F);
    if (Names.empty()) {
      Names = Fields;
      continue;
    }
    std::map<std::string, std::string> Row;
    // Stops at the shorter of the two lists, so a short line gives a row without its last names
    // instead of reading past the end.
    for (size_t I = 0; I < Names.size() && I < Fields.size(); ++I) Row[Names[I]] = Fields[I];
    Rows.push_back(Row);
  }
  return Rows;
}

// "status url hits" per PageErrors row, "status requests" per StatusOverview row, "status url
// vhost hits first_seen" per BrokenLinks row.
std::vector<std::string> Sections(const e2e::TempDir& Dir, const std::string& Export) {
  std::vector<std::string> Out;
  // An export to "run.tsv" leaves one file per section, such as run.StatusOverview.tsv. A column
  // missing from a row makes at() throw, which fails the test. Rows keep the order of the file, so
  // comparing with Expected checks the order too.
  for (const auto& R : TsvRows(e2e::ReadFile(Dir.PathOf(Export + ".StatusOverview.tsv"))))
    Out.push_back("overview " + R.at("status") + " " + R.at("requests"));
  for (const auto& R : TsvRows(e2e::ReadFile(Dir.PathOf(Export + ".BrokenLinks.tsv"))))
    Out.push_back("broken " + R.at("status") + " " + R.at("url") + " [" + R.at("vhost") + "] " + R.at("hits") + " " +
                  R.at("first_seen"));
  for (const auto& R : TsvRows(e2e::ReadFile(Dir.PathOf(Export + ".PageErrors.tsv"))))
    Out.push_back("errors " + R.at("status") + " " + R.at("url") + " " + R.at("hits"));
  return Out;
}

// Times is how often the requests of LogOf were counted. "/a" is asked for twice, so its numbers
// are 2 * Times: 2 for one log and 4 for two. The 200 appears in the overview alone, and
// first_seen stays the same however often the log is counted. The order must be the one in which
// Sections collects its rows.
std::vector<std::string> Expected(const FormatCase& C, int Times) {
  const std::string N1 = std::to_string(Times), N2 = std::to_string(2 * Times);
  const std::string Host = C.HasHost ? kHost : "";
  return {"overview 200 " + N1,
          "overview 404 " + N2,
          "overview 500 " + N1,
          "broken 404 /a [" + Host + "] " + N2 + " " + kFirstSeen,
          "broken 500 /b?x=1 [" + Host + "] " + N1 + " " + kFirstSeen,
          "errors 404 /a " + N2,
          "errors 500 /b?x=1 " + N1};
}

// The parameter is an index into Cases(). Each case gets a fixture, and so a directory, of its
// own, which keeps the fixed file names and states from meeting those of another case.
class FormatsEndToEnd : public ::testing::TestWithParam<size_t> {
 protected:
  e2e::RunResult Run(const std::vector<std::string>& Args) { return e2e::Run(LOGREPORT_BIN, Args, "", Dir.GetPath()); }
  e2e::TempDir Dir;
};

TEST_P(FormatsEndToEnd, StateExportMergeAndEverySection) {
  const FormatCase& C = Cases()[GetParam()];
  SCOPED_TRACE(C.Name);
  Dir.Write("format.log", LogOf(C));
  // Kept in a variable because the second run must repeat the very same command, with the same
  // state.
  std::vector<std::string> Args = {"format.log", "--state", "format.state", "--export", "run.tsv", "-o", "report.html"};
  // An empty Option adds no argument, which leaves the format to detection. A layout with spaces
  // goes in as one argument.
  if (*C.Option != '\0') Args.insert(Args.end(), {"--format", C.Option});

  e2e::RunResult R = Run(Args);
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::string Html = e2e::ReadFile(Dir.PathOf("report.html"));
  const std::vector<std::string> Input = e2e::InputRow(Html, "format.log");
  ASSERT_FALSE(Input.empty());
  EXPECT_EQ(C.Name, Input[0]) << "the inputs table names the format";
  EXPECT_EQ("0", e2e::SummaryValue(Html, "Malformed lines skipped"));
  // Where the case has no such line an empty value is expected, not "0".
  EXPECT_EQ(C.NotRequest.empty() ? "" : "1", e2e::SummaryValue(Html, "Lines that are not requests, skipped"));
  EXPECT_EQ(Expected(C, 1), Sections(Dir, "run"));

  // The same log again: counted once.
  R = Run(Args);
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  // Had the state taken the log a second time, the 404 row would say 4 instead of 2.
  EXPECT_EQ(Expected(C, 1), Sections(Dir, "run"));

  // Merged with the state of the same requests in the Combined format: the counts add up.
  const FormatCase& Combined = Cases()[1];
  // For the "combined" case itself this file has the same bytes as format.log. It goes into a
  // state of its own, so it is still counted there.
  Dir.Write("combined.log", LogOf(Combined));
  R = Run({"combined.log", "--state", "combined.state", "-q", "--export", "combined.tsv"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  R = Run({"merge", "merged.state", "format.state", "combined.state"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  // No input is named: the export comes from the merged state alone.
  R = Run({"--state", "merged.state", "-q", "--export", "merged.tsv"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  // Without a host both states have the same keys, empty vhost included, so each count doubles:
  // the 404s go from 2 to 4 and the others from 1 to 2.
  std::vector<std::string> Merged = Expected(C, 2);
  if (C.HasHost) {
    // Combined has no virtual host: its broken links are rows of their own.
    Merged = Expected(C, 1);
    // StatusOverview has no virtual host, so here the two states do add up: 1 + 1, 2 + 2 and 1 +
    // 1.
    Merged[0] = "overview 200 2";
    Merged[1] = "overview 404 4";
    Merged[2] = "overview 500 2";
    // For the same URL the row with the empty host comes before the one with kHost, hence position
    // 3, right after the three overview rows.
    Merged.insert(Merged.begin() + 3, {"broken 404 /a [] 2 " + std::string(kFirstSeen)});
    // The first insertion has moved the 500 row from 4 to 5, so this one lands just before it.
    Merged.insert(Merged.begin() + 5, {"broken 500 /b?x=1 [] 1 " + std::string(kFirstSeen)});
    // The two new rows push the errors rows from 5 and 6 to 7 and 8. They carry no host, so their
    // counts add up as well.
    Merged[7] = "errors 404 /a 4";
    Merged[8] = "errors 500 /b?x=1 2";
  }
  EXPECT_EQ(Merged, Sections(Dir, "merged"));
}

// GoogleTest takes only letters, digits and underscores in these names, and they must be unique:
// "apache layout" becomes apache_layout and "zeek-json" becomes zeek_json.
std::string CaseName(const ::testing::TestParamInfo<size_t>& Info) {
  std::string Name = Cases()[Info.param].Name;
  for (char& Ch : Name)
    if (!std::isalnum(static_cast<unsigned char>(Ch))) Ch = '_';
  return Name;
}

// Range leaves out its end, so the indexes run from 0 to size - 1, and a case added to the table
// is tested without a change here.
INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatsEndToEnd, ::testing::Range<size_t>(0, Cases().size()), CaseName);

}  // namespace

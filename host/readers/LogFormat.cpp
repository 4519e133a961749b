#include "LogFormat.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "AsciiText.h"
#include "CommonLine.h"
#include "FieldText.h"
#include "FormatDefinition.h"
#include "HAProxyLine.h"
#include "W3CLine.h"

namespace {

using AsciiText::IsDigit;
using FieldText::Find;
using FieldText::FindText;

// ---- Probes: does a line (without its line end, a '\r' maybe left) look like one of the format?

bool ProbeEnvoy(const char* L, size_t N);

bool ProbeCommonShape(const char* Line, size_t N, bool Vhost, bool Combined) {
  // Envoy's lines start with their [ISO time] and would pass for Common ones.
  if (N > 2 && Line[0] == '[' && ProbeEnvoy(Line, N)) return false;
  ParsedRecord Record;
  CommonShape Shape;
  if (ParseCommonLine(Line, N, false, &Record, nullptr, &Shape) != LineKind::Record) return false;
  return (Shape.PrefixFields > 3) == Vhost && Shape.QuotedPair == Combined;
}
bool ProbeCommon(const char* L, size_t N) { return ProbeCommonShape(L, N, false, false); }
bool ProbeCombined(const char* L, size_t N) { return ProbeCommonShape(L, N, false, true); }
bool ProbeVhostCommon(const char* L, size_t N) { return ProbeCommonShape(L, N, true, false); }
bool ProbeVhostCombined(const char* L, size_t N) { return ProbeCommonShape(L, N, true, true); }

bool StartsWith(const char* L, size_t N, const char* Prefix) {
  const size_t P = std::strlen(Prefix);
  return N >= P && std::memcmp(L, Prefix, P) == 0;
}
bool Holds(const char* L, size_t N, const char* Text) { return FindText(L, L + N, Text, std::strlen(Text)) != nullptr; }

bool ProbeCloudFront(const char* L, size_t N) {
  return W3CColumns::IsFieldsDirective(L, N) && L[7] == ':' && Holds(L, N, "x-edge-location");
}
bool ProbeW3C(const char* L, size_t N) {
  static const char* const Directives[] = {
      "#software:", "#version:", "#date:", "#fields:", "#start-date:", "#end-date:", "#remark:"};
  for (const char* D : Directives) {
    const size_t DN = std::strlen(D);
    if (N >= DN && AsciiText::EqualsNoCase(L, DN, D)) return true;
  }
  return false;
}
bool ProbeZeek(const char* L, size_t N) {
  static const char* const Directives[] = {"#separator ",    "#set_separator\t", "#empty_field\t",
                                           "#unset_field\t", "#path\t",          "#open\t",
                                           "#fields\t",      "#types\t",         "#close\t"};
  for (const char* D : Directives)
    if (StartsWith(L, N, D)) return true;
  return false;
}

// The blank-separated field I (0-based) of the line.
bool FieldAt(const char* L, size_t N, int I, const char** S, const char** E) {
  const char* P = L;
  const char* End = L + N;
  for (int K = 0;; ++K) {
    const char* B = Find(P, End, ' ');
    if (K == I) {
      *S = P;
      *E = B ? B : End;
      return true;
    }
    if (!B) return false;
    P = B + 1;
  }
}
bool IsIsoTime(const char* S, const char* E) {
  return E - S >= 19 && IsDigit(S[0]) && IsDigit(S[3]) && S[4] == '-' && S[7] == '-' && S[10] == 'T' && S[13] == ':';
}

bool ProbeAlb(const char* L, size_t N) {
  const char *S, *E;
  if (!FieldAt(L, N, 0, &S, &E)) return false;
  static const char* const Types[] = {"http", "https", "h2", "grpcs", "ws", "wss"};
  bool Type = false;
  for (const char* T : Types)
    Type = Type || (static_cast<size_t>(E - S) == std::strlen(T) && std::memcmp(S, T, std::strlen(T)) == 0);
  if (!Type || !FieldAt(L, N, 1, &S, &E) || !IsIsoTime(S, E)) return false;
  return FieldAt(L, N, 2, &S, &E) && E - S > 4 && std::memcmp(S, "app/", 4) == 0;
}
bool ProbeElb(const char* L, size_t N) {
  const char *S, *E;
  if (!FieldAt(L, N, 0, &S, &E) || !IsIsoTime(S, E)) return false;
  if (!FieldAt(L, N, 1, &S, &E) || Find(S, E, '/') != nullptr || S == E) return false;
  return FieldAt(L, N, 2, &S, &E) && Find(S, E, ':') != nullptr;
}
bool ProbeS3(const char* L, size_t N) {
  if (N < 70) return false;
  for (int I = 0; I < 64; ++I) {
    const char C = L[I];
    if (!IsDigit(C) && !(C >= 'a' && C <= 'f')) return false;
  }
  if (L[64] != ' ') return false;
  const char* B = Find(L + 65, L + N, ' ');
  return B != nullptr && B + 1 < L + N && B[1] == '[';
}
bool ProbeEnvoy(const char* L, size_t N) {
  const char* Close = Find(L, L + N, ']');
  return N > 2 && L[0] == '[' && Close != nullptr && IsIsoTime(L + 1, Close) && L + N - Close > 2 && Close[1] == ' ' &&
         Close[2] == '"';
}
bool ProbeHAProxy(const char* L, size_t N) { return LooksLikeHAProxyLine(L, N); }
bool ProbeSquid(const char* L, size_t N) {
  const char* P = L;
  const char* End = L + N;
  const char* D = P;
  while (P < End && IsDigit(*P)) ++P;
  if (P - D < 9 || End - P < 4 || *P != '.' || !IsDigit(P[1]) || !IsDigit(P[2]) || !IsDigit(P[3])) return false;
  P += 4;
  while (P < End && *P == ' ') ++P;
  D = P;
  while (P < End && IsDigit(*P)) ++P;
  if (P == D || P == End || *P != ' ') return false;
  const char* Client = Find(P + 1, End, ' ');
  if (Client == nullptr) return false;
  P = Client + 1;
  D = P;
  while (P < End && ((*P >= 'A' && *P <= 'Z') || *P == '_')) ++P;
  return P > D && P < End && *P == '/';
}
bool ProbeUwsgi(const char* L, size_t N) { return StartsWith(L, N, "[pid: "); }
bool ProbeGcs(const char* L, size_t N) {
  if (StartsWith(L, N, "\"time_micros\",\"c_ip\"")) return true;
  size_t I = 1;
  while (I < N && IsDigit(L[I])) ++I;
  return N > 0 && L[0] == '"' && I >= 16 && N - I > 3 && std::memcmp(L + I, "\",\"", 3) == 0;
}
bool ProbeLtsv(const char* L, size_t N) {
  if (Find(L, L + N, '\t') == nullptr) return false;
  if (!StartsWith(L, N, "status:") && !Holds(L, N, "\tstatus:")) return false;
  // Every field is label:value.
  for (const char* P = L; P < L + N;) {
    const char* Tab = Find(P, L + N, '\t');
    const char* E = Tab ? Tab : L + N;
    const char* Colon = Find(P, E, ':');
    if (Colon == nullptr || Colon == P) return false;
    P = Tab ? Tab + 1 : E;
  }
  return true;
}

bool IsJsonObject(const char* L, size_t N) {
  size_t I = 0;
  while (I < N && AsciiText::IsBlank(L[I])) ++I;
  return I < N && L[I] == '{';
}
bool ProbeCaddy(const char* L, size_t N) { return IsJsonObject(L, N) && Holds(L, N, "\"logger\":\"http.log.access"); }
bool ProbeTraefik(const char* L, size_t N) { return IsJsonObject(L, N) && Holds(L, N, "\"DownstreamStatus\""); }
bool ProbeGoogleLb(const char* L, size_t N) { return IsJsonObject(L, N) && Holds(L, N, "\"httpRequest\""); }
bool ProbeCloudflare(const char* L, size_t N) { return IsJsonObject(L, N) && Holds(L, N, "\"EdgeResponseStatus\""); }
bool ProbeAzure(const char* L, size_t N) { return IsJsonObject(L, N) && Holds(L, N, "\"httpStatusCode\""); }
bool ProbeZeekJson(const char* L, size_t N) {
  return IsJsonObject(L, N) && Holds(L, N, "\"status_code\"") && Holds(L, N, "\"uid\"");
}
bool ProbeNginxJson(const char* L, size_t N) {
  return IsJsonObject(L, N) && Holds(L, N, "\"status\"") &&
         (Holds(L, N, "\"request\"") || Holds(L, N, "\"request_uri\"") || Holds(L, N, "\"uri\""));
}

// ---- The table: every format, in the order of detection (a line counts for the first entry
// whose probe takes it) and of the lists users see.

enum class Dialect { None, Apache, Nginx, Json };

struct FormatEntry {
  const char* Name;
  const char* Alias;  // another name --format takes, or null
  FormatFamily Family;
  const char* Description;
  // Layout: the layout in the table's dialect; Json and Ltsv: the key map; Common: the layout
  // of the lines the core reader reads (with the drift around them that a layout would refuse).
  const char* Definition;
  int OptionalFrom;  // Layout: the fields from this one on may be missing at a line's end
  bool (*Probe)(const char* Line, size_t Length);
  Dialect CustomDialect;   // a dialect of custom formats: the entry's name and ':' start them
  const char* CustomName;  // the name of a custom format of this dialect
  bool VirtualHostFirst;   // Common family: the field before the client is the virtual host
  bool Csv;                // Layout: CSV quoting, with a header line
  const char* Header;      // Layout: the start of the format's header lines
  bool Messages = false;   // Layout: the server's own messages stand among the requests
};

constexpr FormatEntry Table[] = {
    {"auto", nullptr, FormatFamily::None, "detected per input (the default)", nullptr, -1, nullptr, Dialect::None,
     nullptr, false, false, nullptr},
    {"common", "clf", FormatFamily::Common, "Common Log Format",
     "$remote_addr $_ident $remote_user [$time_local] \"$request\" $status $body_bytes_sent", -1, ProbeCommon,
     Dialect::None, nullptr, false, false, nullptr},
    {"combined", nullptr, FormatFamily::Common, "Combined (Apache's and nginx's default)",
     "$remote_addr $_ident $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
     "\"$http_user_agent\"",
     -1, ProbeCombined, Dialect::None, nullptr, false, false, nullptr},
    {"vhost-common", nullptr, FormatFamily::Common, "Common with a leading virtual host",
     "$host $remote_addr $_ident $remote_user [$time_local] \"$request\" $status $body_bytes_sent", -1,
     ProbeVhostCommon, Dialect::None, nullptr, true, false, nullptr},
    {"vhost-combined", "vhost", FormatFamily::Common, "Combined with a leading virtual host (vhost_combined)",
     "$host $remote_addr $_ident $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
     "\"$http_referer\" \"$http_user_agent\"",
     -1, ProbeVhostCombined, Dialect::None, nullptr, true, false, nullptr},
    {"cloudfront", nullptr, FormatFamily::Columns, "AWS CloudFront standard log", nullptr, -1, ProbeCloudFront,
     Dialect::None, nullptr, false, false, nullptr},
    {"w3c", nullptr, FormatFamily::Columns, "W3C extended (IIS), columns from #Fields:", nullptr, -1, ProbeW3C,
     Dialect::None, nullptr, false, false, nullptr},
    {"zeek", nullptr, FormatFamily::Columns, "Zeek (Bro) http.log, columns from #fields", nullptr, -1, ProbeZeek,
     Dialect::None, nullptr, false, false, nullptr},
    {"alb", nullptr, FormatFamily::Layout, "AWS Application Load Balancer",
     "$_http_type $time_iso8601 $_elb $_client_port $_target $_request_time $_target_time $_response_time $status "
     "$_target_status $_received $body_bytes_sent \"$request\" \"$http_user_agent\" $_ssl_cipher $_ssl_protocol "
     "$_target_group \"$_trace_id\" \"$_domain\"",
     13, ProbeAlb, Dialect::None, nullptr, false, false, nullptr},
    {"elb", nullptr, FormatFamily::Layout, "AWS Classic Load Balancer",
     "$time_iso8601 $_elb $_client_port $_backend $_request_time $_backend_time $_response_time $status "
     "$_backend_status $_received $body_bytes_sent \"$request\" \"$http_user_agent\" $_ssl_cipher $_ssl_protocol",
     12, ProbeElb, Dialect::None, nullptr, false, false, nullptr},
    {"s3", nullptr, FormatFamily::Layout, "AWS S3 server access log",
     "$_owner $_bucket [$time_local] $remote_addr $_requester $_request_id $_operation $_key \"$request\" $status "
     "$_error_code $body_bytes_sent $_object_size $_total_time $_turn_around \"$http_referer\" \"$http_user_agent\" "
     "$_version_id $_host_id $_signature $_cipher $_authentication $host",
     15, ProbeS3, Dialect::None, nullptr, false, false, nullptr},
    {"envoy", nullptr, FormatFamily::Layout, "Envoy's default access log",
     "[$time_iso8601] \"$request\" $status $_flags $_received $body_bytes_sent $_duration $_upstream_time "
     "\"$_forwarded_for\" \"$http_user_agent\" \"$_request_id\" \"$host\" \"$_upstream_host\"",
     6, ProbeEnvoy, Dialect::None, nullptr, false, false, nullptr},
    {"haproxy", nullptr, FormatFamily::HAProxy, "HAProxy HTTP log (option httplog) in syslog", nullptr, -1,
     ProbeHAProxy, Dialect::None, nullptr, false, false, nullptr},
    {"squid", nullptr, FormatFamily::Layout, "Squid native access.log",
     "$msec $_elapsed $remote_addr $_slash_status $body_bytes_sent $request_method $_target $_user $_hierarchy "
     "$_type",
     7, ProbeSquid, Dialect::None, nullptr, false, false, nullptr},
    {"uwsgi", nullptr, FormatFamily::Layout, "uWSGI request log",
     "[pid: $_pid|app: $_app|req: $_req] $remote_addr ($_user) {$_vars} [$time_local] $request_method $_target "
     "=> generated $body_bytes_sent bytes in $_msecs msecs ($_protocol $status)",
     -1, ProbeUwsgi, Dialect::None, nullptr, false, false, nullptr, true},
    {"gcs", nullptr, FormatFamily::Layout, "Google Cloud Storage usage log (CSV)",
     "\"$msec\",\"$remote_addr\",\"$_ip_type\",\"$_ip_region\",\"$request_method\",\"$_target\",\"$status\","
     "\"$_cs_bytes\",\"$body_bytes_sent\",\"$_time_taken\",\"$host\",\"$http_referer\",\"$http_user_agent\","
     "\"$_request_id\",\"$_operation\",\"$_bucket\",\"$_object\"",
     -1, ProbeGcs, Dialect::None, nullptr, false, true, "\"time_micros\""},
    {"ltsv", nullptr, FormatFamily::Ltsv, "LTSV (label:value fields separated by tabs)",
     "status=status,url=uri,request=req,method=method,host=vhost,client=host|remote_addr,agent=ua,referrer=referer,"
     "size=size,time=time",
     -1, ProbeLtsv, Dialect::None, nullptr, false, false, nullptr},
    {"caddy", nullptr, FormatFamily::Json, "Caddy JSON access log",
     "status=status,url=request.uri,method=request.method,host=request.host,client=request.client_ip|request.remote_"
     "ip,agent=request.headers.User-Agent,referrer=request.headers.Referer,size=size,time=ts",
     -1, ProbeCaddy, Dialect::None, nullptr, false, false, nullptr},
    {"traefik", nullptr, FormatFamily::Json, "Traefik JSON access log",
     "status=DownstreamStatus,url=RequestPath,method=RequestMethod,host=RequestHost,client=ClientHost,agent=request_"
     "User-Agent,referrer=request_Referer,size=DownstreamContentSize,time=StartUTC",
     -1, ProbeTraefik, Dialect::None, nullptr, false, false, nullptr},
    {"google-lb", nullptr, FormatFamily::Json, "Google Cloud load balancer (httpRequest JSON)",
     "status=httpRequest.status,url=httpRequest.requestUrl,method=httpRequest.requestMethod,client=httpRequest."
     "remoteIp,agent=httpRequest.userAgent,referrer=httpRequest.referer,size=httpRequest.responseSize,time=timestamp",
     -1, ProbeGoogleLb, Dialect::None, nullptr, false, false, nullptr},
    {"cloudflare", nullptr, FormatFamily::Json, "Cloudflare HTTP request log (JSON)",
     "status=EdgeResponseStatus,url=ClientRequestURI|ClientRequestPath,method=ClientRequestMethod,host="
     "ClientRequestHost,client=ClientIP,agent=ClientRequestUserAgent,referrer=ClientRequestReferer,size="
     "EdgeResponseBytes,time=EdgeStartTimestamp",
     -1, ProbeCloudflare, Dialect::None, nullptr, false, false, nullptr},
    {"azure-frontdoor", nullptr, FormatFamily::Json, "Azure Front Door access log (JSON)",
     "status=properties.httpStatusCode,url=properties.requestUri,method=properties.httpMethod,host=properties."
     "hostName,client=properties.clientIp,agent=properties.userAgent,referrer=properties.referer|properties.referrer,"
     "size=properties.responseBytes,time=time",
     -1, ProbeAzure, Dialect::None, nullptr, false, false, nullptr},
    {"zeek-json", nullptr, FormatFamily::Json, "Zeek (Bro) http.log as JSON",
     "status=status_code,url=uri,method=method,host=host,client=id.orig_h,agent=user_agent,referrer=referrer,size="
     "response_body_len,time=ts",
     -1, ProbeZeekJson, Dialect::None, nullptr, false, false, nullptr},
    {"nginx-json", nullptr, FormatFamily::Json, "nginx log_format escape=json, keys named as the variables",
     "status=status,request=request,url=request_uri|uri,method=request_method,host=host|http_host|server_name,"
     "client=remote_addr,agent=http_user_agent,referrer=http_referer,size=body_bytes_sent|bytes_sent,time=time_"
     "iso8601|time_local|msec",
     -1, ProbeNginxJson, Dialect::None, nullptr, false, false, nullptr},
    {"apache", nullptr, FormatFamily::Layout, "a custom Apache LogFormat, pasted as it stands", nullptr, -1, nullptr,
     Dialect::Apache, "apache layout", false, false, nullptr},
    {"nginx", nullptr, FormatFamily::Layout, "a custom nginx log_format (escape=json too), pasted as it stands",
     nullptr, -1, nullptr, Dialect::Nginx, "nginx layout", false, false, nullptr},
    {"json", nullptr, FormatFamily::Json,
     "JSON lines of any shape, NAME=KEY for status, url, request, method, host, client, referrer, agent, size, time",
     nullptr, -1, nullptr, Dialect::Json, "json keys", false, false, nullptr},
};
constexpr int TableSize = static_cast<int>(sizeof Table / sizeof Table[0]);

constexpr bool Same(const char* A, const char* B) {
  while (*A != '\0' && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

constexpr int IndexOf(const char* Name) {
  for (int I = 0; I < TableSize; ++I)
    if (Same(Table[I].Name, Name)) return I;
  return -1;
}

constexpr int SampleLines = 64;

bool CompileDefinition(const FormatEntry& E, Dialect D, const std::string& Text, FormatDefinition* Def,
                       std::string* Error) {
  Def->Family = E.Family;
  if (E.Family == FormatFamily::Json || E.Family == FormatFamily::Ltsv) return Def->Keys.Compile(Text, Error);
  const LayoutDialect L = D == Dialect::Apache  ? LayoutDialect::Apache
                          : D == Dialect::Nginx ? LayoutDialect::Nginx
                                                : LayoutDialect::Table;
  if (!Def->Layout.Compile(L, Text, Error)) return false;
  if (E.OptionalFrom >= 0) Def->Layout.SetOptionalFrom(E.OptionalFrom);
  if (E.Csv) Def->Layout.SetCsvQuotes();
  if (E.Header != nullptr) Def->Layout.SetHeaderPrefix(E.Header);
  if (E.Messages) Def->Layout.SetMessagesAround();
  return true;
}

// The definitions of the table's own entries, made on first use.
const FormatDefinition* TableDefinition(int Index) {
  static std::vector<FormatDefinition>* Definitions = nullptr;
  static std::once_flag Once;
  std::call_once(Once, [] {
    Definitions = new std::vector<FormatDefinition>(static_cast<size_t>(TableSize));
    for (int I = 0; I < TableSize; ++I) {
      if (Table[I].Definition == nullptr) continue;
      std::string Error;
      // The table's definitions are ours; the format tests compile every one.
      CompileDefinition(Table[I], Dialect::None, Table[I].Definition, &(*Definitions)[static_cast<size_t>(I)], &Error);
    }
  });
  if (Table[Index].Definition == nullptr) return nullptr;
  return &(*Definitions)[static_cast<size_t>(Index)];
}

}  // namespace

struct FormatTableAccess {
  static LogFormat Make(int I) { return LogFormat(I); }
  static LogFormat MakeCustom(int I, std::shared_ptr<const FormatDefinition> D) {
    LogFormat F(I);
    F.Custom = std::move(D);
    return F;
  }
  static const std::shared_ptr<const FormatDefinition>& CustomOf(const LogFormat& F) { return F.Custom; }
};

const LogFormat LogFormat::Auto{IndexOf("auto")};
const LogFormat LogFormat::Unknown{-1};
const LogFormat LogFormat::Common{IndexOf("common")};
const LogFormat LogFormat::Combined{IndexOf("combined")};
const LogFormat LogFormat::VhostCommon{IndexOf("vhost-common")};
const LogFormat LogFormat::VhostCombined{IndexOf("vhost-combined")};
const LogFormat LogFormat::W3C{IndexOf("w3c")};

FormatFamily LogFormat::GetFamily() const { return Index < 0 ? FormatFamily::None : Table[Index].Family; }

bool LogFormat::IsAuto() const { return Index == IndexOf("auto"); }

bool LogFormat::UsesVirtualHostFirst() const { return Index >= 0 && Table[Index].VirtualHostFirst; }

const FormatDefinition* LogFormat::GetDefinition() const {
  if (Custom) return Custom.get();
  return Index < 0 ? nullptr : TableDefinition(Index);
}

const char* FormatName(const LogFormat& F) {
  const int I = F.GetIndex();
  if (I < 0) return "unknown";
  if (FormatTableAccess::CustomOf(F)) return Table[I].CustomName;
  return Table[I].Name;
}

const FormatListing* FormatListings() {
  static const std::vector<FormatListing> Listings = [] {
    std::vector<FormatListing> L;
    for (const FormatEntry& E : Table) {
      if (E.Family == FormatFamily::None) continue;
      const char* Name = E.CustomDialect == Dialect::Apache  ? "apache:LAYOUT"
                         : E.CustomDialect == Dialect::Nginx ? "nginx:LAYOUT"
                         : E.CustomDialect == Dialect::Json  ? "json:NAME=KEY,..."
                                                             : E.Name;
      L.push_back(FormatListing{Name, E.Description, E.Probe != nullptr});
    }
    L.push_back(FormatListing{nullptr, nullptr, false});
    return L;
  }();
  return Listings.data();
}

std::string FormatChoices(bool Every, const char* Separator, const char* LastSeparator) {
  std::vector<const char*> Listed;
  if (Every) Listed.push_back("auto");
  for (const FormatListing* L = FormatListings(); L->Name != nullptr; ++L)
    if (Every || L->Detected) Listed.push_back(L->Name);
  std::string Text;
  for (size_t I = 0; I < Listed.size(); ++I) {
    if (I > 0) Text += I + 1 == Listed.size() ? LastSeparator : Separator;
    Text += Listed[I];
  }
  return Text;
}

bool ParseFormat(const std::string& Text, LogFormat* F, std::string* Error) {
  for (int I = 0; I < TableSize; ++I) {
    const FormatEntry& E = Table[I];
    if (E.CustomDialect != Dialect::None) {
      const size_t N = std::strlen(E.Name);
      if (Text.size() > N && Text[N] == ':' && AsciiText::EqualsNoCase(Text.data(), N, E.Name)) {
        auto Def = std::make_shared<FormatDefinition>();
        std::string Why;
        if (!CompileDefinition(E, E.CustomDialect, Text.substr(N + 1), Def.get(), &Why)) {
          *Error = std::string(E.Name) + ": " + Why;
          return false;
        }
        *F = FormatTableAccess::MakeCustom(I, std::move(Def));
        return true;
      }
      continue;
    }
    if (AsciiText::EqualsNoCase(Text.data(), Text.size(), E.Name) ||
        (E.Alias != nullptr && AsciiText::EqualsNoCase(Text.data(), Text.size(), E.Alias))) {
      *F = FormatTableAccess::Make(I);
      return true;
    }
  }
  *Error = "unknown format '" + Text + "' (use " + FormatChoices(true, ", ", " or ") + ")";
  return false;
}

std::string FormatTableErrors() {
  std::string Errors;
  for (const FormatEntry& E : Table) {
    if (E.Definition == nullptr) continue;
    FormatDefinition Def;
    std::string Error;
    if (!CompileDefinition(E, Dialect::None, E.Definition, &Def, &Error))
      Errors += std::string(E.Name) + ": " + Error + "\n";
  }
  return Errors;
}

LogFormat LayoutOf(const LogFormat& F) {
  const int I = F.GetIndex();
  if (I < 0 || Table[I].Family != FormatFamily::Common || Table[I].Definition == nullptr) return F;
  auto Def = std::make_shared<FormatDefinition>();
  std::string Error;
  CompileDefinition(Table[I], Dialect::None, Table[I].Definition, Def.get(), &Error);
  Def->Family = FormatFamily::Layout;
  return FormatTableAccess::MakeCustom(IndexOf("nginx"), std::move(Def));
}

bool ParseFormatName(const char* Text, LogFormat* F) {
  if (Text == nullptr) return false;
  std::string Error;
  return ParseFormat(Text, F, &Error);
}

bool HoldsDetectionSample(const char* Data, size_t Length) {
  const char* P = Data;
  const char* End = Data + Length;
  if (Length >= 3 && std::memcmp(Data, "\xEF\xBB\xBF", 3) == 0) P += 3;
  int Seen = 0;
  while (P < End && Seen < SampleLines) {
    const char* NewLine = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
    if (NewLine == nullptr) return false;
    size_t Trimmed = static_cast<size_t>(NewLine - P);
    if (!AsciiText::TrimLine(P, &Trimmed)) ++Seen;
    P = NewLine + 1;
  }
  return Seen == SampleLines;
}

LogFormat DetectFormat(const char* Data, size_t Length) {
  int Lines[TableSize] = {};
  const char* P = Data;
  const char* End = Data + Length;
  if (Length >= 3 && std::memcmp(Data, "\xEF\xBB\xBF", 3) == 0) P += 3;
  for (int Seen = 0; P < End && Seen < SampleLines;) {
    const char* NewLine = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(End - P)));
    const char* LineEnd = NewLine ? NewLine : End;
    const char* Line = P;
    size_t N = static_cast<size_t>(LineEnd - P);
    P = NewLine ? NewLine + 1 : End;
    // The readers drop the line's '\r' themselves: handing them a trimmed length would drop a
    // second one.
    size_t Trimmed = N;
    if (AsciiText::TrimLine(Line, &Trimmed)) continue;
    ++Seen;
    for (int I = 0; I < TableSize; ++I) {
      if (Table[I].Probe != nullptr && Table[I].Probe(Line, Table[I].Family == FormatFamily::Common ? N : Trimmed)) {
        ++Lines[I];
        break;
      }
    }
  }
  int Best = -1;
  for (int I = 0; I < TableSize; ++I)
    if (Lines[I] > 0 && (Best < 0 || Lines[I] > Lines[Best])) Best = I;
  return Best < 0 ? LogFormat::Unknown : FormatTableAccess::Make(Best);
}

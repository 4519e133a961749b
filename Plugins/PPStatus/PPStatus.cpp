#include "PPStatus.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "AccessFormatPlugin.h"
#include "DataGraph.h"
#include "LinkedList.h"
#include "PluginKit.h"
#include "ReportText.h"
#include "Serialize.h"
#include "StateWords.h"
#include "VarTable.h"

PluginInit<PPStatus> _init_PluginPPStatus;

namespace {

const char* const kClassNames[6] = {"Other", "1xx Informational", "2xx Success", "3xx Redirection",
                                    "4xx Client error", "5xx Server error"};
const char* const kClassKeys[6] = {"other", "1xx", "2xx", "3xx", "4xx", "5xx"};

// The reason phrases of the statuses a web server commonly logs.
const char* ReasonOf(int Status) {
  switch (Status) {
    case 0: return "no status logged";
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 444: return "No Response";
    case 499: return "Client Closed Request";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

constexpr std::int64_t kHoursKept = 72;

void AddClasses(PPStatus::ClassCounts& To, const PPStatus::ClassCounts& From) {
  for (std::size_t i = 0; i < To.size(); i++) To[i] += From[i];
}

std::int64_t Sum(const PPStatus::ClassCounts& C) {
  std::int64_t S = 0;
  for (const std::int64_t V : C) S += V;
  return S;
}

String Str(const std::string& S) { return String(S.data(), static_cast<int>(S.size())); }

// One table through the host's writer: a label column, the requests (which the bars follow)
// and the share.
void WriteTable(std::ostream& O, Table<CSString, VTExp*>& Params, const char* Heading,
                const std::vector<std::pair<std::string, std::int64_t> >& Rows, std::int64_t Total) {
  DataGraph Data(Params);
  LinkedList<String> Labels, Requests, Shares;
  Data.SetRowLabelFormat(0);
  Data.SetRowLabels(Labels);
  Data.AddColumn(Requests);
  Data.AddColumn(Shares);
  Labels.AddToTail(String(Heading));
  Requests.AddToTail(String("Requests"));
  Shares.AddToTail(String("Share"));
  for (const auto& R : Rows) {
    Labels.AddToTail(Str(report::Escape(R.first)));
    Requests.AddToTail(Str(std::to_string(R.second)));
    Shares.AddToTail(Str(report::Share(R.second, Total)));
  }
  Data.WriteHTML(O);
}

}  // namespace

char* PPStatus::GetPluginName() {
  static char Name[] = "StatusOverview";
  return Name;
}

PPStatus::PPStatus(int& CE) {
  CE = 0;
  Flags = FAutoFilter;
  ResetState();
}

PPStatus::~PPStatus() {}

void PPStatus::ResetState() {
  Codes.fill(0);
  Untimed = 0;
  Days.clear();
  Hours.clear();
}

void* PPStatus::GetExtension(const char* Id) {
  if (void* Offered = kit::FindExtension(Id, {{kExportRowsId, static_cast<ExportRows*>(this)},
                                              {kStateMergeId, static_cast<StateMerge*>(this)},
                                              {kRecordFieldsId, static_cast<RecordFields*>(this)},
                                              {kSectionTitleId, static_cast<SectionTitle*>(this)},
                                              {kAccessBatchId, static_cast<AccessBatchFeed*>(this)},
                                              {kPartitionCountId, static_cast<PartitionCount*>(this)}})) {
    return Offered;
  }
  return PagePlugin::GetExtension(Id);
}

unsigned PPStatus::GetRecordFields() const { return kFieldTime; }

void PPStatus::GetFullName(Table<CSString, VTExp*>& Params, String& fullName, int updateFreq) {
  fullName = kit::FullName(Params, Name, DefFilter, updateFreq);
}

void PPStatus::ProcessAccess(AccessFormatPlugin& A) {
  const int Status = A.GetStatusCode();
  if (Status >= 0 && Status < 1000) Codes[static_cast<std::size_t>(Status)]++;
  long long T = 0;
  if (!A.GetTime(T)) {
    Untimed++;
    return;
  }
  Recent None;
  CountTimed(Status, T, &None);
}

void PPStatus::ProcessAccesses(const AccessView* Records, std::size_t N) {
  // Map nodes stay where they are until they are erased, and only TrimHours erases (it forgets
  // the hour at hand); nothing else changes the maps during the block.
  Recent R;
  for (std::size_t i = 0; i < N; i++) {
    const int Status = Records[i].Status;
    if (Status >= 0 && Status < 1000) Codes[static_cast<std::size_t>(Status)]++;
    long long T = 0;
    if (!Records[i].Record->GetTime(T)) {
      Untimed++;
      continue;
    }
    CountTimed(Status, T, &R);
  }
}

void PPStatus::CountTimed(int Status, std::int64_t T, Recent* R) {
  const std::size_t Class = static_cast<std::size_t>(ClassOf(Status));
  const std::int64_t Day = report::DayOf(T);
  if (R->DayCounts == nullptr || R->Day != Day) {
    R->DayCounts = &Days[Day];
    R->Day = Day;
  }
  (*R->DayCounts)[Class]++;
  const std::int64_t Hour = report::HourOf(T);
  if (Hours.empty() || Hour > Hours.rbegin()->first - kHoursKept) {
    if (R->HourCounts == nullptr || R->Hour != Hour) {
      R->HourCounts = &Hours[Hour];
      R->Hour = Hour;
    }
    (*R->HourCounts)[Class]++;
    if (Hours.begin()->first <= Hour - kHoursKept) {
      TrimHours();
      R->HourCounts = nullptr;
    }
  }
}

void PPStatus::TrimHours() {
  if (Hours.empty()) return;
  const std::int64_t Latest = Hours.rbegin()->first;
  Hours.erase(Hours.begin(), Hours.lower_bound(Latest - kHoursKept + 1));
}

std::int64_t PPStatus::GetRequests() const {
  std::int64_t N = 0;
  for (const std::int64_t C : Codes) N += C;
  return N;
}

void PPStatus::OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) {
  const std::int64_t Total = GetRequests();
  ClassCounts ByClass{};
  for (int S = 0; S < 1000; S++) ByClass[static_cast<std::size_t>(ClassOf(S))] += Codes[static_cast<std::size_t>(S)];
  std::string Out;
  if (Total == 0) {
    Out += "<p>No requests counted.</p>\n";
    O << Out;
    return;
  }
  Out += "<p>" + report::Grouped(Total) + (Total == 1 ? " request" : " requests") +
         "; error rate (4xx and 5xx): <strong>" + report::Share(ByClass[4] + ByClass[5], Total) +
         "</strong>; server errors (5xx): " + report::Share(ByClass[5], Total) + ".</p>\n";

  // The chart: a column per day, or per hour when every timed request lies in the hours kept
  // and they span less than three days; each column stacked by class, as tall as its share of
  // the busiest column.
  std::int64_t Timed = 0;
  for (const auto& D : Days) Timed += Sum(D.second);
  std::int64_t InHours = 0;
  for (const auto& H : Hours) InHours += Sum(H.second);
  const bool PerHour = Timed > 0 && InHours == Timed;
  const std::map<std::int64_t, ClassCounts>& Columns = PerHour ? Hours : Days;
  if (!Columns.empty()) {
    const std::int64_t First = Columns.begin()->first;
    const std::int64_t Last = Columns.rbegin()->first;
    std::int64_t Busiest = 0;
    for (const auto& C : Columns) Busiest = std::max(Busiest, Sum(C.second));
    const auto Label = [PerHour](std::int64_t Key) {
      return PerHour ? report::MinuteText(Key * 3600) : report::DayText(Key);
    };
    Out += "<h3>Requests per " + std::string(PerHour ? "hour" : "day") + ", " + Label(First) + " to " + Label(Last) +
           " (UTC)</h3>\n<div class=\"wide\"><div class=\"chart\">";
    for (std::int64_t K = First; K <= Last; K++) {
      const auto It = Columns.find(K);
      const ClassCounts C = It != Columns.end() ? It->second : ClassCounts{};
      const std::int64_t N = Sum(C);
      Out += "<span title=\"" + Label(K) + ": " + report::Grouped(N) + (N == 1 ? " request" : " requests");
      if (C[4] + C[5] > 0) Out += ", " + report::Grouped(C[4] + C[5]) + " errors";
      Out += "\">";
      // Bottom up: successes first, errors on top; a class with any request is never invisible.
      for (const std::size_t Class : {2u, 3u, 1u, 0u, 4u, 5u}) {
        if (C[Class] == 0) continue;
        std::int64_t Percent = (C[Class] * 100 + Busiest / 2) / Busiest;
        if (Percent == 0) Percent = 1;
        Out += "<i class=\"c" + std::to_string(Class) + " h" + std::to_string(Percent) + "\"></i>";
      }
      Out += "</span>";
      if (Out.size() > (1u << 16)) {
        O << Out;
        Out.clear();
      }
    }
    Out += "</div></div>\n<p class=\"legend\">";
    for (const std::size_t Class : {2u, 3u, 4u, 5u, 1u, 0u}) {
      if (ByClass[Class] == 0) continue;
      Out += "<span><i class=\"c" + std::to_string(Class) + "\"></i>" + kClassNames[Class] + "</span> ";
    }
    Out += "</p>\n";
  }
  if (Untimed > 0) {
    Out += "<p>" + report::Grouped(Untimed) + (Untimed == 1 ? " request has" : " requests have") +
           " no time and " + (Untimed == 1 ? "is" : "are") + " not in the chart.</p>\n";
  }
  Out += "<h3>By class</h3>\n";
  O << Out;
  std::vector<std::pair<std::string, std::int64_t> > Rows;
  for (const std::size_t Class : {1u, 2u, 3u, 4u, 5u, 0u}) {
    if (ByClass[Class] > 0) Rows.emplace_back(kClassNames[Class], ByClass[Class]);
  }
  WriteTable(O, Params, "Class", Rows, Total);
  O << "<h3>By status</h3>\n";
  Rows.clear();
  for (int S = 0; S < 1000; S++) {
    const std::int64_t N = Codes[static_cast<std::size_t>(S)];
    if (N == 0) continue;
    const std::string Reason = ReasonOf(S);
    Rows.emplace_back(S == 0 ? std::string("-  (") + Reason + ")" : std::to_string(S) + (Reason.empty() ? "" : " " + Reason), N);
  }
  WriteTable(O, Params, "Status", Rows, Total);
}

const ExportField* PPStatus::GetExportFields(int* Count) {
  static const ExportField kFields[] = {
      {"status", ExportFieldType::Int},
      {"class", ExportFieldType::Text},
      {"requests", ExportFieldType::Int},
  };
  *Count = 3;
  return kFields;
}

void PPStatus::WriteExportRows(ExportRowSink& Out, Table<CSString, VTExp*>&) {
  for (int S = 0; S < 1000 && Out.Good(); S++) {
    const std::int64_t N = Codes[static_cast<std::size_t>(S)];
    if (N == 0) continue;
    Out.BeginRow();
    Out.Int("status", S);
    const char* Class = kClassKeys[ClassOf(S)];
    Out.Text("class", Class, std::strlen(Class));
    Out.Int("requests", N);
    Out.EndRow();
  }
}

// The record after the version word: the nonzero status counts, the requests without a time,
// then the days and the hours kept, each with its six class counts.
void PPStatus::SaveState(Serialize& O) {
  O << GetCurrentVersion();
  unsigned int NonZero = 0;
  for (const std::int64_t C : Codes) NonZero += C != 0 ? 1 : 0;
  O << NonZero;
  for (int S = 0; S < 1000; S++) {
    if (Codes[static_cast<std::size_t>(S)] == 0) continue;
    O << S;
    state::Put64(O, Codes[static_cast<std::size_t>(S)]);
  }
  state::Put64(O, Untimed);
  for (const std::map<std::int64_t, ClassCounts>* M : {&Days, &Hours}) {
    O << static_cast<unsigned int>(M->size());
    for (const auto& E : *M) {
      state::Put64(O, E.first);
      for (const std::int64_t V : E.second) state::Put64(O, V);
    }
  }
}

bool PPStatus::Read(Serialize& I, Counts* C) {
  unsigned int N = 0;
  I >> N;
  if (I.HasFailed() || N > 1000) return false;
  for (unsigned int k = 0; k < N; k++) {
    int S = -1;
    I >> S;
    const std::int64_t V = state::Get64(I);
    if (I.HasFailed() || S < 0 || S >= 1000 || V <= 0) return false;
    C->Codes[static_cast<std::size_t>(S)] += V;
  }
  C->Untimed = state::Get64(I);
  if (I.HasFailed() || C->Untimed < 0) return false;
  for (std::map<std::int64_t, ClassCounts>* M : {&C->Days, &C->Hours}) {
    unsigned int Entries = 0;
    I >> Entries;
    // Each entry takes 56 bytes: a record cannot promise more than it holds.
    if (I.HasFailed() || Entries > I.Remaining() / 56) return false;
    for (unsigned int k = 0; k < Entries; k++) {
      const std::int64_t Key = state::Get64(I);
      ClassCounts V{};
      for (std::int64_t& X : V) {
        X = state::Get64(I);
        if (X < 0) return false;
      }
      if (I.HasFailed()) return false;
      AddClasses((*M)[Key], V);
    }
  }
  return !I.HasFailed();
}

void PPStatus::Add(const Counts& C) {
  for (std::size_t S = 0; S < Codes.size(); S++) Codes[S] += C.Codes[S];
  Untimed += C.Untimed;
  for (const auto& D : C.Days) AddClasses(Days[D.first], D.second);
  for (const auto& H : C.Hours) AddClasses(Hours[H.first], H.second);
  TrimHours();
}

PagePlugin* PPStatus::MakePartition() {
  int CE = 0;
  PPStatus* P = new PPStatus(CE);
  P->Flags = Flags;
  return P;
}

void PPStatus::AddPartitions(PagePlugin* const* Parts, std::size_t N) {
  for (std::size_t i = 0; i < N; i++) {
    PPStatus& P = *static_cast<PPStatus*>(Parts[i]);
    for (std::size_t S = 0; S < Codes.size(); S++) Codes[S] += P.Codes[S];
    Untimed += P.Untimed;
    for (const auto& D : P.Days) AddClasses(Days[D.first], D.second);
    for (const auto& H : P.Hours) AddClasses(Hours[H.first], H.second);
    P.ResetState();
  }
  TrimHours();
}

void PPStatus::LoadState(Serialize& I) {
  ResetState();
  kit::LoadVersioned<Counts>(I, GetCurrentVersion(), "StatusOverview", Read, [this](const Counts& C) { Add(C); });
}

bool PPStatus::AddSavedState(Serialize& Record) {
  return kit::AddVersioned<Counts>(Record, GetCurrentVersion(), Read, [this](const Counts& C) { Add(C); });
}

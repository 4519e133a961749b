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

const char* const kClassNames[6] = {"Other",           "1xx Informational", "2xx Success",
                                    "3xx Redirection", "4xx Client error",  "5xx Server error"};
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
    Requests.AddToTail(Str(report::Grouped(R.second)));
    Shares.AddToTail(Str("<span class=\"nowrap\">" + report::Escape(report::Share(R.second, Total)) + "</span>"));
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

namespace {

// The least step of a count scale of four steps that reaches at least Max: 1, 1.5, 2, 2.5, 3,
// 4, 5, 6 or 8 times a power of ten, a whole number.
std::int64_t ScaleStep(std::int64_t Max) {
  std::int64_t Power = 1;
  while (true) {
    for (const std::int64_t Tenths : {10, 15, 20, 25, 30, 40, 50, 60, 80}) {
      const std::int64_t Step = Power * Tenths / 10;
      if (Step >= 1 && Power * Tenths % 10 == 0 && Step * 4 >= Max) return Step;
    }
    if (Power > INT64_MAX / 100) return Max;
    Power *= 10;
  }
}

// A percentage with two decimals for an SVG length.
std::string Percent(double V) {
  const long long Hundredths = static_cast<long long>(V * 100 + 0.5);
  std::string S = std::to_string(Hundredths / 100);
  const long long F = Hundredths % 100;
  if (F != 0) S += (F < 10 ? ".0" : ".") + std::to_string(F);
  return S + "%";
}

// Classes bottom up in a column: successes first, errors on top.
const std::size_t kStackOrder[] = {2, 3, 1, 0, 4, 5};

// The fill of a class's segments and swatch: a pattern for 3xx and 4xx, a colour for the rest.
std::string ClassFill(std::size_t Class) { return Class == 3 ? "p3" : Class == 4 ? "p4" : "k" + std::to_string(Class); }

// The y axis's labels, the plot's patterns and its grid lines, up to the first column.
void AppendPlotFrame(std::string& Out, std::int64_t Step) {
  Out += "<figure class=\"chart\">\n<div class=\"plot\"><div class=\"yaxis\" aria-hidden=\"true\">";
  for (int k = 4; k >= 0; k--)
    Out += "<span class=\"y" + std::to_string(k * 25) + "\">" + report::Grouped(Step * k) + "</span>";
  Out +=
      "</div>\n<svg role=\"img\" aria-labelledby=\"chart-desc\" focusable=\"false\">"
      "<defs><pattern id=\"chart-p3\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
      "<rect class=\"k3\" width=\"6\" height=\"6\"></rect><circle class=\"dot\" cx=\"3\" cy=\"3\" r=\"1.2\"></circle>"
      "</pattern><pattern id=\"chart-p4\" width=\"7\" height=\"7\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect class=\"k4\" width=\"7\" height=\"7\"></rect>"
      "<rect class=\"stripe\" width=\"2.5\" height=\"7\"></rect></pattern></defs>\n";
  for (int k = 1; k <= 4; k++) {
    const std::string Y = Percent(100.0 - 25.0 * k);
    Out += "<line class=\"grid\" x1=\"0\" x2=\"100%\" y1=\"" + Y + "\" y2=\"" + Y + "\"></line>";
  }
  Out += "\n";
}

// One column of the plot, at X percent and W percent wide, its classes stacked on a scale that
// ends at Top requests; a partial column is outlined.
void AppendColumn(std::string& Out, const PPStatus::ClassCounts& C, double X, double W, bool Partial, double Top) {
  double Bottom = 0;  // percent of the plot's height taken by the segments below
  Out += Partial ? "<g class=\"partial\">" : "<g>";
  for (const std::size_t Class : kStackOrder) {
    if (C[Class] == 0) continue;
    // A class with any request is never invisible; a segment on another leaves a gap of the
    // page's colour below it, so that neighbours never touch.
    const double H = std::max(1.0, static_cast<double>(C[Class]) / Top * 100.0);
    const double Gap = Bottom > 0 ? std::min(0.8, H / 2) : 0;
    Out += "<rect class=\"" + ClassFill(Class) + "\" x=\"" + Percent(X + W * 0.12) + "\" width=\"" + Percent(W * 0.76) +
           "\" y=\"" + Percent(std::max(0.0, 100.0 - Bottom - H)) + "\" height=\"" + Percent(H - Gap) + "\"></rect>";
    Bottom += H;
  }
  if (Partial) {
    Out += "<rect class=\"outline\" x=\"" + Percent(X + W * 0.06) + "\" width=\"" + Percent(W * 0.88) +
           "\" y=\"0\" height=\"100%\"></rect>";
  }
  Out += "</g>";
}

// Labels under the columns First to Last: every Every-th, and of those every other one on a
// narrow screen.  Short gives a column's label.
template <class ShortLabel>
void AppendXAxis(std::string& Out, std::int64_t First, std::int64_t Last, std::int64_t Every, bool LastPartial,
                 const ShortLabel& Short) {
  Out += "<div class=\"xaxis\" aria-hidden=\"true\">";
  for (std::int64_t K = First; K <= Last; K++) {
    const std::int64_t i = K - First;
    Out += "<span";
    // The last column is always labelled; a label just before it would run into its label.
    if (K == Last || (i % Every == 0 && Last - K >= Every)) {
      Out += K != Last && i % (2 * Every) != 0 ? " class=\"wide-only\">" : ">";
      // The last label is one box, so that it can be aligned with the chart's right edge.
      if (K == Last) Out += "<i>";
      Out += Short(K);
      if (LastPartial && K == Last) Out += "<br>partial";
      if (K == Last) Out += "</i>";
    } else {
      Out += ">";
    }
    Out += "</span>";
  }
  Out += "</div>\n";
}

// Each column's total under it, for a chart of few columns.
void AppendTotals(std::string& Out, const std::map<std::int64_t, PPStatus::ClassCounts>& Columns, std::int64_t First,
                  std::int64_t Last) {
  // On a phone more than seven totals do not fit side by side; the table of figures has them.
  Out += Last - First + 1 > 7 ? "<div class=\"xaxis totals many\" aria-hidden=\"true\">"
                              : "<div class=\"xaxis totals\" aria-hidden=\"true\">";
  for (std::int64_t K = First; K <= Last; K++) {
    const auto It = Columns.find(K);
    Out += "<span>" + report::Grouped(It != Columns.end() ? Sum(It->second) : 0) + "</span>";
  }
  Out += "</div>\n";
}

// The legend's swatches and names of the classes that have any request, joined by commas.
void AppendLegendClasses(std::string& Out, const PPStatus::ClassCounts& ByClass) {
  bool FirstClass = true;
  for (const std::size_t Class : {2u, 3u, 4u, 5u, 1u, 0u}) {
    if (ByClass[Class] == 0) continue;
    Out += std::string(FirstClass ? "" : ", ") +
           "<span><svg class=\"swatch\" aria-hidden=\"true\" focusable=\"false\">"
           "<rect class=\"" +
           ClassFill(Class) + "\" width=\"100%\" height=\"100%\"></rect></svg>" + kClassNames[Class] + "</span>";
    FirstClass = false;
  }
}

}  // namespace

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
         "; error rate (4xx and 5xx): <strong>" + report::Escape(report::Share(ByClass[4] + ByClass[5], Total)) +
         "</strong>; server errors (5xx): " + report::Escape(report::Share(ByClass[5], Total)) + ".</p>\n";

  // The chart: a column per day, or per hour when every timed request lies in the hours kept
  // and they span less than three days; each column stacked by class on a count scale.
  std::int64_t Timed = 0;
  for (const auto& D : Days) Timed += Sum(D.second);
  std::int64_t InHours = 0;
  for (const auto& H : Hours) InHours += Sum(H.second);
  const bool PerHour = Timed > 0 && InHours == Timed;
  const std::map<std::int64_t, ClassCounts>& Columns = PerHour ? Hours : Days;
  if (!Columns.empty()) {
    O << Out;
    Out.clear();
    WriteChart(O, PerHour);
  }
  if (Untimed > 0) {
    Out += "<p>" + report::Grouped(Untimed) + (Untimed == 1 ? " request has" : " requests have") + " no time and " +
           (Untimed == 1 ? "is" : "are") + " not in the chart.</p>\n";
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
    Rows.emplace_back(S == 0 ? std::string("-  (") + Reason + ")"
                             : std::to_string(S) + (Reason.empty() ? "" : " " + Reason),
                      N);
  }
  WriteTable(O, Params, "Status", Rows, Total);
}

void PPStatus::WriteChart(std::ostream& O, bool PerHour) const {
  // More than 120 days are shown per week (from Monday; day 4 since 1970 was one), so that a
  // column stays wide enough to see.
  const bool PerWeek = !PerHour && Days.rbegin()->first - Days.begin()->first + 1 > 120;
  const auto WeekOf = [](std::int64_t Day) { return Day >= 4 ? (Day - 4) / 7 : -((10 - Day) / 7); };
  std::map<std::int64_t, ClassCounts> Weeks;
  if (PerWeek) {
    for (const auto& D : Days) AddClasses(Weeks[WeekOf(D.first)], D.second);
  }
  const std::map<std::int64_t, ClassCounts>& Columns = PerHour ? Hours : PerWeek ? Weeks : Days;
  const std::int64_t First = Columns.begin()->first;
  const std::int64_t Last = Columns.rbegin()->first;
  std::int64_t Busiest = 0;
  for (const auto& C : Columns) Busiest = std::max(Busiest, Sum(C.second));
  const std::int64_t Step = ScaleStep(Busiest);
  const double Top = static_cast<double>(Step * 4);
  const auto Label = [PerHour, PerWeek](std::int64_t Key) {
    return PerHour ? report::MinuteText(Key * 3600) : report::DayText(PerWeek ? Key * 7 + 4 : Key);
  };
  // A short label under a column: the month and day (of a week's Monday), or the hour.
  const auto Short = [PerHour, PerWeek](std::int64_t Key) {
    return PerHour ? report::MinuteText(Key * 3600).substr(11) : report::DayText(PerWeek ? Key * 7 + 4 : Key).substr(5);
  };
  // The last day is partial when no request was counted in its last hour: the logs end in it;
  // the last week when its last day is, or when the logs end before its Sunday.
  const std::int64_t LastDay = Days.empty() ? 0 : Days.rbegin()->first;
  const bool DayPartial = !PerHour && !Hours.empty() && report::DayOf(Hours.rbegin()->first * 3600) == LastDay &&
                          Hours.rbegin()->first % 24 != 23;
  const bool LastPartial = PerWeek ? DayPartial || Last * 7 + 10 > LastDay : DayPartial;
  const std::int64_t N = Last - First + 1;
  // At most about 12 date labels, half of them on a narrow screen.
  const std::int64_t Every = std::max<std::int64_t>(1, (N + 11) / 12);
  const bool Totals = N <= 14;
  const char* Unit = PerHour ? "hour" : PerWeek ? "week" : "day";

  std::string Out;
  Out += "<h3>Requests per " + std::string(Unit) + ", " + Label(First) + " to " + Label(Last) + " (UTC)</h3>\n";
  AppendPlotFrame(Out, Step);
  for (std::int64_t K = First; K <= Last; K++) {
    const auto It = Columns.find(K);
    const ClassCounts C = It != Columns.end() ? It->second : ClassCounts{};
    const double X = static_cast<double>(K - First) / static_cast<double>(N) * 100.0;
    const double W = 100.0 / static_cast<double>(N);
    AppendColumn(Out, C, X, W, LastPartial && K == Last, Top);
    if (Out.size() > (1u << 16)) {
      O << Out;
      Out.clear();
    }
  }
  Out += "<line class=\"axis\" x1=\"0\" x2=\"100%\" y1=\"100%\" y2=\"100%\"></line></svg></div>\n";
  AppendXAxis(Out, First, Last, Every, LastPartial, Short);
  if (Totals) AppendTotals(Out, Columns, First, Last);
  ClassCounts ByClass{};
  for (const auto& C : Columns) AddClasses(ByClass, C.second);
  Out += "<figcaption><p class=\"legend\" id=\"chart-desc\">Requests per " + std::string(Unit) +
         " (UTC), stacked by class: ";
  AppendLegendClasses(Out, ByClass);
  Out += ". Scale: 0 to " + report::Grouped(Step * 4) + " requests.";
  if (LastPartial && PerWeek) {
    Out += " The week of " + Label(Last) + " is partial: the logs end on " + report::DayText(LastDay) + ".";
  } else if (LastPartial) {
    Out += " " + Label(Last) + " is partial: the logs end in its hour " +
           report::MinuteText(Hours.rbegin()->first * 3600).substr(11) + " UTC.";
  }
  Out += "</p></figcaption>\n</figure>\n";
  // Every column's figures, for reading without hovering and for screen readers.
  Out +=
      "<details class=\"figures\"><summary>The chart's figures</summary>\n<div class=\"wide\"><table>"
      "<thead><tr><th scope=\"col\">" +
      std::string(PerHour   ? "Hour"
                  : PerWeek ? "Week of"
                            : "Day") +
      "</th>";
  for (const std::size_t Class : kStackOrder) {
    if (ByClass[Class] > 0) Out += "<th scope=\"col\" class=\"num\">" + std::string(kClassKeys[Class]) + "</th>";
  }
  Out += "<th scope=\"col\" class=\"num\">All</th></tr></thead>\n<tbody>\n";
  for (std::int64_t K = First; K <= Last; K++) {
    const auto It = Columns.find(K);
    const ClassCounts C = It != Columns.end() ? It->second : ClassCounts{};
    Out += "<tr><th scope=\"row\">" + Label(K) + (LastPartial && K == Last ? " (partial)" : "") + "</th>";
    for (const std::size_t Class : kStackOrder) {
      if (ByClass[Class] > 0) Out += "<td class=\"num\">" + report::Grouped(C[Class]) + "</td>";
    }
    Out += "<td class=\"num\">" + report::Grouped(Sum(C)) + "</td></tr>\n";
    if (Out.size() > (1u << 16)) {
      O << Out;
      Out.clear();
    }
  }
  Out += "</tbody></table></div></details>\n";
  O << Out;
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

/*
 * Turns the figures of a run into Prometheus text. MetricsRowCollector listens to a section being
 * written and fills its MetricsRun::Section: BeginRow clears the row, Int and Text note the fields
 * of interest, and EndRow counts the row and may keep it. WriteMetrics later formats the whole
 * MetricsRun into one string through the small helpers and hands it to the stream in a single
 * write.
 */
#include "Metrics.h"

#include <cstdio>
#include <cstring>

namespace {

// Call once per metric, before its first sample. Text goes in unescaped, so it must hold no
// backslash or line feed.
void Help(std::string& Out, const char* Name, const char* Text) {
  Out += "# HELP ";
  Out += Name;
  Out += ' ';
  Out += Text;
  Out += "\n# TYPE ";
  Out += Name;
  Out += " gauge\n";
}

void Number(std::string& Out, std::uint64_t V) {
  Out += std::to_string(V);
  Out += '\n';
}

void Real(std::string& Out, double V, int Decimals) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%.*f\n", Decimals, V);
  Out += Buffer;
}

// Opens the label set when First, otherwise continues it after a comma. The caller closes it with
// "} ", as in {section="a",rank="1"} followed by the value.
void Label(std::string& Out, const char* Name, const std::string& Value, bool First) {
  Out += First ? "{" : ",";
  Out += Name;
  Out += "=\"";
  metrics::AppendLabelValue(Out, Value.data(), Value.size());
  Out += '"';
}

const char* const kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx", "other"};

// Gives an index into kClasses: 404 / 100 - 1 is 3, "4xx", while 99 and 600 both give 5, "other".
int ClassOf(std::size_t Status) { return Status >= 100 && Status <= 599 ? static_cast<int>(Status / 100) - 1 : 5; }

// Requests (every status) or errors (status above 200), per code and per class.
void ByStatus(std::string& Out, const MetricsRun& R, const char* Name, const char* ByClass, const char* What,
              std::size_t From) {
  std::string Text = std::string(What) + " read in the last run, by HTTP status code.";
  Help(Out, Name, Text.c_str());
  std::uint64_t Classes[6] = {};
  for (std::size_t S = From; S < R.RequestsByStatus.size(); S++) {
    const std::uint64_t N = R.RequestsByStatus[S];
    if (N == 0) continue;
    // Summed before the codes are written out, so the class totals always agree with the per-code
    // samples above them.
    Classes[ClassOf(S)] += N;
    Out += Name;
    Label(Out, "code", std::to_string(S), true);
    Out += "} ";
    Number(Out, N);
  }
  // The class totals wait until every code is written, because the samples of one metric must stay
  // together under their own HELP and TYPE lines.
  Text = std::string(What) + " read in the last run, by class of HTTP status code (other: outside 100-599).";
  Help(Out, ByClass, Text.c_str());
  for (int c = 0; c < 6; c++) {
    // Errors have no 1xx; "other" is written only when there is some.
    if ((From > 100 && c == 0) || (c == 5 && Classes[c] == 0)) continue;
    Out += ByClass;
    Label(Out, "class", kClasses[c], true);
    Out += "} ";
    Number(Out, Classes[c]);
  }
}

void Plain(std::string& Out, const char* Name, const char* Text, std::uint64_t V) {
  Help(Out, Name, Text);
  Out += Name;
  Out += ' ';
  Number(Out, V);
}

}  // namespace

namespace metrics {

void AppendLabelValue(std::string& Out, const char* P, std::size_t N) {
  std::string Mended;
  // Mending comes first: in well-formed UTF-8 the three escaped characters never occur inside a
  // longer sequence, so the loop can go byte by byte.
  exporttext::AppendMendedUTF8(Mended, P, N);
  for (const char C : Mended) {
    switch (C) {
      case '\\': Out += "\\\\"; break;
      case '"': Out += "\\\""; break;
      case '\n': Out += "\\n"; break;
      default: Out += C; break;
    }
  }
}

}  // namespace metrics

void MetricsRowCollector::BeginRow() {
  // A fresh row keeps a status or vhost of the row before from showing up in one that has none.
  Row = MetricsRun::TopRow();
  HasURL = HasHits = false;
  Depth = 0;
}

void MetricsRowCollector::EndRow() {
  // Counts rows that are not kept too, and Rank is taken from this count: if the first row has no
  // url, the second is kept with rank 2.
  Out->Rows++;
  if (HasURL && HasHits && Out->Top.size() < Max) {
    Row.Rank = static_cast<long long>(Out->Rows);
    Out->Top.push_back(Row);
  }
}

void MetricsRowCollector::Int(const char* Name, long long V) {
  // Inside a list, a nested value may also be called "hits" or "status"; only the row's own fields
  // count.
  if (Depth > 0) return;
  if (std::strcmp(Name, "hits") == 0) {
    Row.Hits = V;
    HasHits = true;
  } else if (std::strcmp(Name, "status") == 0) {
    Row.Status = V;
    Row.HasStatus = true;
  }
}

void MetricsRowCollector::Text(const char* Name, const char* P, std::size_t N) {
  if (Depth > 0) return;
  if (std::strcmp(Name, "url") == 0) {
    // Once Top is full the row will not be kept, so the copy is spared while the row is still
    // counted.
    if (Out->Top.size() < Max) Row.URL.assign(P, N);
    HasURL = true;
  } else if (std::strcmp(Name, "vhost") == 0) {
    if (Out->Top.size() < Max) Row.VHost.assign(P, N);
    Row.HasVHost = true;
  }
}

void WriteMetrics(std::ostream& O, const MetricsRun& R) {
  std::string Out;
  ByStatus(Out, R, "logreport_requests", "logreport_requests_by_class", "Records", 0);
  // Starting at 201 leaves out 200 and everything below it, but counts redirects such as 304.
  ByStatus(Out, R, "logreport_errors", "logreport_errors_by_class", "Records with a status above 200", 201);
  Plain(Out, "logreport_inputs", "Inputs given to the last run.", R.Inputs);
  Plain(Out, "logreport_inputs_failed", "Inputs of the last run that could not be read whole.", R.InputsFailed);
  Plain(Out, "logreport_lines_read", "Lines parsed in the last run.", R.LinesRead);
  Plain(Out, "logreport_malformed_lines", "Lines skipped in the last run because they did not parse.",
        R.MalformedLines);
  Plain(Out, "logreport_records_handed", "Records the last run handed to at least one page plug-in.", R.RecordsHanded);
  Help(Out, "logreport_last_run_timestamp_seconds", "When the last run finished, in seconds since 1970 UTC.");
  Out += "logreport_last_run_timestamp_seconds ";
  Real(Out, R.FinishedAt, 3);
  Help(Out, "logreport_last_run_duration_seconds", "How long the last run took.");
  Out += "logreport_last_run_duration_seconds ";
  Real(Out, R.DurationSeconds, 6);
  Help(Out, "logreport_last_run_exit_code", "The exit status of the last run (0: done).");
  Out += "logreport_last_run_exit_code ";
  // A negative code is written as 0, since the cast would turn -1 into 18446744073709551615.
  Number(Out, static_cast<std::uint64_t>(R.ExitCode < 0 ? 0 : R.ExitCode));
  if (!R.Sections.empty()) {
    Help(Out, "logreport_section_rows", "Rows of each report section (with a state file: of every run).");
    for (const MetricsRun::Section& S : R.Sections) {
      Out += "logreport_section_rows";
      Label(Out, "section", S.Name, true);
      Out += "} ";
      Number(Out, S.Rows);
    }
  }
  // HELP and TYPE are written only if at least one sample will follow them.
  bool AnyTop = false;
  for (const MetricsRun::Section& S : R.Sections) AnyTop = AnyTop || !S.Top.empty();
  if (AnyTop) {
    Help(Out, "logreport_section_top_hits", "Hits of the first rows of each section by URL (MetricsTopURLs of them).");
    for (const MetricsRun::Section& S : R.Sections) {
      for (const MetricsRun::TopRow& T : S.Top) {
        Out += "logreport_section_top_hits";
        Label(Out, "section", S.Name, true);
        // Rank differs for each kept row of a section, so two rows with the same URL still make
        // distinct series.
        Label(Out, "rank", std::to_string(T.Rank), false);
        if (T.HasStatus) Label(Out, "status", std::to_string(T.Status), false);
        Label(Out, "url", T.URL, false);
        if (T.HasVHost) Label(Out, "vhost", T.VHost, false);
        Out += "} ";
        Out += std::to_string(T.Hits);
        Out += '\n';
      }
    }
  }
  O.write(Out.data(), static_cast<std::streamsize>(Out.size()));
}

#ifndef LOGREPORT_HOST_METRICS_H
#define LOGREPORT_HOST_METRICS_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ExportWriter.h"

// What a run did, as the --metrics file gives it.  The figures are this run's (what it read),
// the sections' rows are what the sections hold (every run's, with a state file).
struct MetricsRun {
  std::vector<std::uint64_t> RequestsByStatus = std::vector<std::uint64_t>(1000);  // records read, per status 0-999
  std::uint64_t Inputs = 0;
  std::uint64_t InputsFailed = 0;
  std::uint64_t LinesRead = 0;
  std::uint64_t MalformedLines = 0;
  std::uint64_t RecordsHanded = 0;  // records handed to at least one plug-in
  double FinishedAt = 0;            // Unix seconds
  double DurationSeconds = 0;
  int ExitCode = 0;

  struct TopRow {
    long long Rank = 0;  // 1 for the row with the most hits
    bool HasStatus = false;
    long long Status = 0;
    std::string URL;  // as counted
    bool HasVHost = false;
    std::string VHost;  // for sections that count per virtual host
    long long Hits = 0;
  };
  struct Section {
    std::string Name;
    std::uint64_t Rows = 0;
    std::vector<TopRow> Top;  // the first rows of the section that have a url and hits
  };
  std::vector<Section> Sections;
};

// Collects a section's row count and the url, status, vhost and hits of its first Limit rows, for
// MetricsRun::Section.  Keeps nothing else of the rows.
class MetricsRowCollector : public SectionWriter {
 public:
  MetricsRowCollector(MetricsRun::Section* S, std::size_t Limit) : Out(S), Max(Limit) {}

  void BeginSection(const ExportSection&) override {}
  void EndSection() override {}
  void BeginRow() override;
  void EndRow() override;
  void Int(const char* Name, long long V) override;
  void Text(const char* Name, const char* P, std::size_t N) override;
  using ExportRowSink::Text;
  void BeginList(const char*) override { Depth++; }
  void BeginObject() override {}
  void EndObject() override {}
  void EndList() override { Depth--; }
  bool Good() const override { return true; }

 private:
  MetricsRun::Section* Out;
  std::size_t Max;
  int Depth = 0;
  MetricsRun::TopRow Row;
  bool HasURL = false;
  bool HasHits = false;
};

namespace metrics {

// V as a label value of the Prometheus text format, quotes excluded: backslash, double quote
// and line feed escaped as \\ \" \n, ill-formed UTF-8 as U+FFFD.
void AppendLabelValue(std::string& Out, const char* P, std::size_t N);

}  // namespace metrics

// Writes R in the Prometheus text exposition format (version 0.0.4), every metric a gauge
// with HELP and TYPE lines, as node_exporter's textfile collector reads it:
//   logreport_requests{code}, logreport_requests_by_class{class},
//   logreport_errors{code}, logreport_errors_by_class{class}   (errors: status above 200),
//   logreport_inputs, logreport_inputs_failed, logreport_lines_read, logreport_malformed_lines,
//   logreport_records_handed, logreport_last_run_timestamp_seconds,
//   logreport_last_run_duration_seconds, logreport_last_run_exit_code,
//   logreport_section_rows{section},
//   logreport_section_top_hits{section,rank,status,url} (and vhost, for rows that have one)
// The classes 1xx to 5xx are always written; a status outside 100-599 counts as "other".
void WriteMetrics(std::ostream& O, const MetricsRun& R);

#endif  // LOGREPORT_HOST_METRICS_H

// The outputs beside the report: --export (JSON, CSV, TSV) and --metrics.
#include <ctime>
#include <iostream>
#include <memory>
#include <set>

#include "ExportWriter.h"
#include "Job.h"
#include "Metrics.h"
#include "OutputFile.h"
#include "PagePlugin.h"
#include "TableExport.h"

namespace {

// The file of one section of a CSV or TSV export: the section's name before the extension,
// "errors.csv" -> "errors.PageErrors.csv".  Characters that do not belong in a file name
// become '_'.
std::string SectionPath(const std::string& Path, const std::string& Section) {
  // Builds the file name in two steps: Section is made safe one character at a time, then put in
  // before the last dot, so "a.b.csv" with section "Top 10" gives "a.b.Top_10.csv".
  std::string Safe;
  for (const char C : Section) {
    // Explicit ASCII ranges keep the result independent of the locale; each byte of a multi-byte
    // character becomes its own '_'.
    const bool Plain = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' ||
                       C == '-';
    Safe += Plain ? C : '_';
  }
  // An empty name would otherwise leave two dots in a row, "errors..csv".
  if (Safe.empty()) Safe = "section";
  // Path must hold a dot: without one Dot is npos, and the second substr throws std::out_of_range.
  const std::size_t Dot = Path.rfind('.');
  return Path.substr(0, Dot) + "." + Safe + Path.substr(Dot);
}

std::string PluginName(const PagePlugin& P) {
  const String N = P.GetName();
  return std::string(N.GetChars(), static_cast<std::size_t>(N.Length()));
}

// The names of the sections as the export gives them: the plug-in's name, with "-2", "-3"
// after it for further instances of one name.
std::vector<std::string> SectionNames(const std::vector<std::string>& Plain) {
  std::vector<std::string> Names;
  std::set<std::string> Taken;
  for (const std::string& N : Plain) {
    std::string Unique = N;
    // Tries suffixes until one is free, because a plug-in's own name may already look numbered: A,
    // A, A-2 become A, A-2, A-2-2. The result keeps the order of Plain, so callers index it like
    // Instances.
    for (int k = 2; Taken.count(Unique) != 0; k++) Unique = N + "-" + std::to_string(k);
    Taken.insert(Unique);
    Names.push_back(Unique);
  }
  return Names;
}

}  // namespace

// Handles the exports in the order given and stops at the first that fails, returning kExitInput
// without trying the later ones. The input summaries are built once and go into JSON exports only.
int Job::WriteExports() {
  if (Opt.Exports.empty()) return kExitOk;
  std::vector<std::string> Plain;
  for (const Instance& I : Instances) Plain.push_back(PluginName(*I.Plugin));
  const std::vector<std::string> Names = SectionNames(Plain);
  std::vector<ExportInput> Inputs;
  for (const IngestResult& R : Results) {
    ExportInput In;
    In.Name = R.Name == "-" ? "standard input" : R.Name;
    In.Format = FormatName(R.Format);
    In.Compressed = R.Compressed;
    In.Bytes = R.Stats.Bytes;
    // Skipped lines count here, unlike in the LinesRead total of WriteMetrics.
    In.Lines = R.Stats.Lines + R.Stats.SkippedLines;
    In.Malformed = R.Stats.Malformed;
    In.Fate = DescribeInputFate(R);
    Inputs.push_back(In);
  }
  VarTable& Params = Config.GetTable();
  std::string Error;
  for (const std::string& Path : Opt.Exports) {
    const ExportKind Kind = ExportKindOf(Path);
    // Every file of one export is renamed into place only once all of them are written.
    std::vector<std::unique_ptr<OutputFile> > Files;
    if (Kind == ExportKind::Json) {
      Files.emplace_back(new OutputFile("the export"));
      if (!Files.back()->Open(Path, &Error)) {
        std::cerr << "logreport: " << Error << "\n";
        return kExitInput;
      }
      JsonExportWriter W(Files.back()->GetStream());
      W.Begin(std::string("logreport ") + LOGREPORT_VERSION, static_cast<long long>(std::time(nullptr)), Inputs);
      // One file takes all sections; the loop ends early once the writer is no longer good, and
      // End is still called.
      for (std::size_t i = 0; i < Instances.size() && W.Good(); i++) {
        ExportSectionRows(*Instances[i].Plugin, Params, Names[i], Instances[i].Title, W);
      }
      W.End();
    } else {
      const DelimitedExportWriter::Kind K = Kind == ExportKind::Csv ? DelimitedExportWriter::Kind::Csv
                                                                    : DelimitedExportWriter::Kind::Tsv;
      // One file per section, so a run without instances creates none here. Each stays in Files
      // uncommitted, so a failed Open returns before any file of this export is committed.
      for (std::size_t i = 0; i < Instances.size(); i++) {
        const std::string File = SectionPath(Path, Names[i]);
        Files.emplace_back(new OutputFile("the export"));
        if (!Files.back()->Open(File, &Error)) {
          std::cerr << "logreport: " << Error << "\n";
          return kExitInput;
        }
        DelimitedExportWriter W(Files.back()->GetStream(), K);
        ExportSectionRows(*Instances[i].Plugin, Params, Names[i], Instances[i].Title, W);
      }
    }
    for (std::unique_ptr<OutputFile>& F : Files) {
      if (!F->Commit(&Error)) {
        std::cerr << "logreport: " << Error << "\n";
        return kExitInput;
      }
    }
  }
  return kExitOk;
}

// Code is only recorded in the file; the return value tells whether the metrics themselves could
// be written.
int Job::WriteMetrics(int Code) {
  if (Opt.Metrics.empty()) return kExitOk;
  MetricsRun R;
  R.RequestsByStatus = RecordsByStatus;
  // Makes every status from 0 to 999 a valid index, with zeros where nothing was counted.
  R.RequestsByStatus.resize(1000);
  R.Inputs = Opt.Inputs.size();
  for (const IngestResult& I : Results) {
    // A failed input still adds the lines it did yield to the totals below.
    if (!I.Error.empty()) R.InputsFailed++;
    R.LinesRead += I.Stats.Lines;
    R.MalformedLines += I.Stats.Malformed;
  }
  R.RecordsHanded = RecordsHanded;
  std::vector<std::string> Plain;
  for (const Instance& I : Instances) Plain.push_back(PluginName(*I.Plugin));
  const std::vector<std::string> Names = SectionNames(Plain);
  // A run that ended before its sections were whole gets its totals but no section entries.
  for (std::size_t i = 0; i < Instances.size() && SectionsReady; i++) {
    R.Sections.emplace_back();
    R.Sections.back().Name = Names[i];
    // The collector points into the vector's last element, so it must not outlive this pass: the
    // next emplace_back may move the elements.
    MetricsRowCollector Rows(&R.Sections.back(), static_cast<std::size_t>(MetricsTopURLs));
    ExportSectionRows(*Instances[i].Plugin, Config.GetTable(), Names[i], Instances[i].Title, Rows);
  }
  R.ExitCode = Code;
  // Wall-clock time in seconds with a millisecond fraction: 1500 ms becomes 1.5.
  R.FinishedAt = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()) /
                 1000.0;
  // The steady clock keeps the duration right when the system time is changed during the run.
  R.DurationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  OutputFile Out("the metrics");
  std::string Error;
  if (!Out.Open(Opt.Metrics, &Error)) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  ::WriteMetrics(Out.GetStream(), R);
  if (!Out.Commit(&Error)) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  return kExitOk;
}

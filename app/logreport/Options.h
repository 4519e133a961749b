#ifndef LOGREPORT_APP_OPTIONS_H
#define LOGREPORT_APP_OPTIONS_H

#include <ostream>
#include <string>
#include <vector>

// Exit codes of logreport.
enum ExitCode {
  kExitOk = 0,
  kExitUsage = 1,  // bad options, settings or filter
  kExitInput = 2,  // an input, the plug-ins, the report or the state could not be used
};

enum class ProgressMode { Auto, On, Off };

// What the command line asked for.
struct Options {
  std::vector<std::string> Inputs;     // in the order given; "-" is standard input
  std::string Output = "report.html";  // "-" is standard output
  bool OutputGiven = false;            // -o was given
  std::vector<std::string> Exports;    // --export FILE.json|.csv|.tsv, in order
  std::string Metrics;                 // --metrics FILE; empty: none
  std::string Format;                  // --format; empty: not given (the LogFormat setting, else auto)
  bool StripQuery = false;
  std::vector<std::string> Assignments;  // --set NAME=VALUE, in order
  std::vector<std::string> SettingsFiles;
  std::string Site;
  std::string PluginDir;  // empty: beside the executable
  std::string StateFile;
  bool Reset = false;
  std::string StateInfo;
  int LockWait = 600;  // seconds to wait for another run's lock on the state; 0: refuse
  int KeepDays = 400;  // the ledger forgets content counted or seen longer ago than this
  int Threads = 0;     // 0: 8, or one per idle core when more are idle (at most one per core)
  ProgressMode Progress = ProgressMode::Auto;
  bool Quiet = false;
  std::string Title;
  std::string Sections;       // --sections NAME,...: the page plug-ins to run; empty: every one
  bool ListSections = false;  // --list-sections: print the loaded sections and exit
  bool NoConfig = false;      // --no-config: do not read the default settings file
  bool Help = false;
  bool Version = false;
};

enum class ExportKind { None, Json, Csv, Tsv };
// The format an --export file name asks for, by its extension (letter case ignored).
ExportKind ExportKindOf(const std::string& Path);

// True when the run writes the HTML report: -o was given, or neither --export nor --metrics.
inline bool WantsReport(const Options& O) { return O.OutputGiven || (O.Exports.empty() && O.Metrics.empty()); }

// Fills *O from the arguments.  Returns false with a message in *Error on a bad option.
bool ParseOptions(int argc, char** argv, Options* O, std::string* Error);

// The index in argv of the subcommand word "merge" when it is the first operand, options
// (and their values) before it or not; 0 when the command line is a run.
int SubcommandAt(int argc, char** argv);

// The settings file read before any -c FILE: LOGREPORT_CONFIG when it is set (empty: none),
// else the installed one.  Empty with --no-config.
std::string DefaultSettingsFile(const Options& O);

void PrintUsage(std::ostream& Out);

#endif  // LOGREPORT_APP_OPTIONS_H

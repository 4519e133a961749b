#ifndef LOGREPORT_APP_JOB_H
#define LOGREPORT_APP_JOB_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Ingest.h"
#include "InputQueue.h"
#include "Options.h"
#include "Settings.h"
#include "StateFormat.h"

class PagePlugin;
class Filter;
class StateFile;

// One run of logreport: settings, plug-ins, state, inputs, report, in that order.  Owns the
// plug-in instances it creates.  Runs on one thread (the pipeline has its own).
class AddingUp;

class Job {
 public:
  explicit Job(const Options& O);
  ~Job();

  // Returns the exit code; messages go to standard error.
  int Run();

 private:
  struct Instance {
    PagePlugin* Plugin;
    std::string FullName;
    std::string Title;
    bool LoadedRecord = false;  // its plug-in was given its record from the state file
  };

  // Refuses a report path that names an input or the state file, before anything is read.
  int CheckOutput();
  // True when inputs were given and not one of them could be opened and read.
  bool NothingRead() const;
  int LoadSettings();
  int CreateInstances();
  int LoadState();
  // One section's record and its load (Job.cpp).
  struct SectionLoad;
  // Loads the sections the framing of the file did not give to a thread, then says of the first
  // one whose load failed that its record is damaged (kExitInput).
  int LoadTheRest(std::vector<SectionLoad>& Loads);
  // Starts loading, each on a thread of its own, the large records of the framing of the file that
  // belong to sections counting in partitions (StateOpenOptions::Framed).
  void LoadAside(const std::vector<StateRecordView>& Records, std::vector<SectionLoad>& Loads,
                 std::vector<std::thread>& Threads);
  // The ledgers each section counts against, and the one this run records into.
  void PrepareCounting();
  // Keeps a ledger that several sections share shared, or gives each a copy (see Job.cpp).
  void ShareOrSplitLedgers();
  // Reads every input, then adds up what was counted in partitions; Phase("inputs") is called
  // between the two (LOGREPORT_TIMES).
  int ReadInputs(const std::function<void(const char*)>& Phase);
  // The fields beyond status and URL (RecordField bits) that the plug-ins ask the parse for.
  unsigned FieldsAsked() const;
  // How the inputs are opened: how many inflate ahead, or side by side in one pipeline run.
  InputQueueOptions PlanInputs(bool OneRun);
  int WriteReport();
  int WriteExports();
  int SaveState();
  // Last: the file gives the run's exit code Code and its whole duration.
  int WriteMetrics(int Code);
  void Note(const std::string& Line);

  const Options& Opt;
  // Cores no other task ran on when the run chose its threads; -1 when not known (--threads).
  long IdleAtStart = -1;
  Settings Config;
  std::unique_ptr<Filter> GlobalFilter;
  IngestOptions Ingest;
  std::vector<Instance> Instances;
  std::unique_ptr<StateFile> State;
  StateContent Content;   // what the state file held, ledgers updated as inputs are read
  IngestLedger Counting;  // this run's sections, pointing into Content
  std::vector<IngestResult> Results;
  std::uint64_t RecordsHanded = 0;
  std::vector<std::uint64_t> RecordsByStatus;  // records read, per status 0-999
  std::chrono::steady_clock::time_point Started;
  // The partitions' adding-up, maybe still under way after ReadInputs: the report waits for
  // each section's before it touches it (WaitForSection), and everything is waited for and
  // joined after the report (JoinEnding), and on every way out of Run.
  std::unique_ptr<AddingUp> Adding;
  std::vector<void*> AttentionOf;  // each instance's Attention extension, asked before the adding-up
  void WaitForSection(std::size_t I);
  void JoinEnding();
  double Seconds = 0;
  int MetricsTopURLs = 0;       // setting MetricsTopURLs
  bool MetricsBlocked = false;  // --metrics names an input or the state
  bool SectionsReady = false;   // the run got as far as its outputs: the sections are whole
  bool InputFailed = false;
  bool PluginFailed = false;  // a module of the plug-in directory was refused or failed to load
};

// What became of an input, as the report's summary says it.
std::string DescribeInputFate(const IngestResult& R);

// The plug-in directory of an installed or built logreport: lib/logreport/plugins beside
// the bin directory that holds the executable.  Empty when the executable's own path cannot
// be known as an absolute path (no /proc, say): a relative default would load whatever lies
// in the current directory.
std::string DefaultPluginDir();

// --list-sections: prints the name and heading of each section the plug-ins give, in the
// report's order; returns the exit code.
int ListSections(const Options& O);

// --state-info: prints what the state file holds; returns the exit code.
int ShowStateInfo(const std::string& Path);

#endif  // LOGREPORT_APP_JOB_H

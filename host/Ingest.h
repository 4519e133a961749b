#ifndef LOGREPORT_HOST_INGEST_H
#define LOGREPORT_HOST_INGEST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CountGate.h"
#include "InputQueue.h"
#include "Ledger.h"
#include "LogFormat.h"
#include "Pipeline.h"

struct IngestOptions {
  LogFormat Format = LogFormat::Auto;  // Auto: detect per input
  bool StripQuery = false;
  PipelineOptions Pipeline;
};

// What a run with a state file counts against: the sections of this run (bit i of a record's
// sections is Sections[i]), and the version-1 whole-prefix ledger while it lasts.
struct IngestLedger {
  std::vector<IngestSection> Sections;  // at most 64
  std::vector<LedgerEntry>* Legacy = nullptr;
  std::int64_t Now = 0;  // seconds since 1970, for the days recorded
  // Days of content seen again, and of file marks, are moved to today only once they are older
  // than this (a fraction of the retention), so that a run that finds nothing new changes nothing.
  std::uint32_t RefreshAfter = 0;
};

// What became of one input.
struct IngestResult {
  std::string Name;  // as given; "-" is standard input
  LogFormat Format = LogFormat::Unknown;
  bool Compressed = false;
  ReadStats Stats;
  std::uint64_t Skipped = 0;    // content bytes counted by an earlier run (for the first section)
  bool SkippedIsPrefix = true;  // those bytes are all at the start
  std::uint64_t HeldBack = 0;   // bytes after the last line end of a plain file, left for a later run
  LedgerOutcome Outcome = LedgerOutcome::New;
  std::string Fate;   // one line for the user, when a ledger was given
  std::string Error;  // why the input could not be read (whole or in part)
};

// Progress of one input, called on the caller's thread now and then: bytes of the file read so
// far (compressed bytes for gzip), the file's size (0 when unknown, as for a pipe), and lines.
typedef std::function<void(std::uint64_t Done, std::uint64_t Total, std::uint64_t Lines)> IngestProgress;

// Reads one input and hands its records to Sink in log order.  With a Ledger, each record goes
// to the sections (Sink.OnSections) for which its line is new: content that an earlier run (or
// an earlier input of this run) counted into a section is read but not counted there again,
// wherever it stands in the input and whatever the input is called, and each section's own
// ledger then records what was counted; a plain file is read only up to its last line end, so
// that a line still being written is counted whole by a later run.  Returns false with Result->Error set when the input cannot be opened or read, when none
// of its lines parse, or when its format cannot be told; records read before a read error have
// been handed over.
bool IngestInput(const std::string& Path, const IngestOptions& Options, IngestLedger* Ledger, RecordSink& Sink,
                 const IngestProgress& OnProgress, IngestResult* Result);
// True when every section of Ledger has a mark of a gzip file of Path's device, inode and size:
// most likely counted whole before, so that IngestInput will not read it (it checks the mark's
// bytes as well).  An InputQueue need not inflate such a file ahead of its turn.
bool MarkedAsCountedGzip(const std::string& Path, const IngestLedger& Ledger);

// The same for an input already opened (by an InputQueue); Path is what it is called.
bool IngestInput(const std::string& Path, OpenedInput Opened, const IngestOptions& Options, IngestLedger* Ledger,
                 RecordSink& Sink, const IngestProgress& OnProgress, IngestResult* Result);

// What a run over several inputs (IngestInputs) tells as it goes: on the calling thread, input by
// input in their order.
class IngestListener {
 public:
  virtual ~IngestListener() {}
  // Input Index is read from now on: its progress follows.
  virtual void BeginInput(std::size_t Index) = 0;
  // Input Index is done: Ok and *Result as IngestInput would have returned them for it.
  virtual void EndInput(std::size_t Index, bool Ok, IngestResult& Result) = 0;
};

// Reads the inputs named by Paths one after another, without a ledger, through one pipeline run
// (RunPipelines): Open(i) opens the i-th at its turn, and it is probed and planned while the
// chunks of the one before are still parsed, on the pipeline's reading thread.  The records reach
// Sink in the order of the inputs and of their lines, and each input ends as IngestInput would
// have ended it.
void IngestInputs(const std::vector<std::string>& Paths, const std::function<OpenedInput(std::size_t)>& Open,
                  const IngestOptions& Options, RecordSink& Sink, const IngestProgress& OnProgress,
                  IngestListener& Listener);

#endif  // LOGREPORT_HOST_INGEST_H

#ifndef LOGREPORT_HOST_PIPELINE_H
#define LOGREPORT_HOST_PIPELINE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ContentSource.h"
#include "LineParser.h"
#include "ParsedRecord.h"

// Sees every content byte in order, skipped ones included; called on the reading thread.
class ContentObserver {
 public:
  virtual ~ContentObserver() {}
  virtual void OnContent(const char* Data, std::size_t Length) = 0;
};

// Decides, line by line, for which report sections each line of an input is new (the ledger of
// a run with a state file).  Lines come in content order; a line's sections are known once its
// chunk has ended, so the pipeline holds records back until then.  Called on the thread that
// delivers records.
class LineGate {
 public:
  virtual ~LineGate() {}
  // The next N lines: the hash of each (HashLine, without its line end) and its length with the
  // line end.  Terminated: the last of them ends in a line end (the others always do).
  // Directives: the indices (ascending, below N) of those the parser read as header lines of its
  // format (LineKind::Directive), which tell where a file of the format starts.
  virtual void AddLines(const std::uint64_t* Hashes, const std::uint32_t* Lengths, std::size_t N, bool Terminated,
                        const std::uint32_t* Directives, std::size_t NumDirectives) = 0;
  // Ends the open chunk after the lines added so far (content without a chunk boundary for
  // longer than the pipeline holds).
  virtual void Cut() = 0;
  // The content has ended; Failed: reading stopped on an error.
  virtual void Finish(bool Failed) = 0;
  // Lines decided, counted from the start of the content.
  virtual std::uint64_t GetDecided() const = 0;
  // The sections (bit i for the i-th) for which line Line is new.  REQUIRES: Line < GetDecided()
  // and Line not released.
  virtual std::uint64_t GetSections(std::uint64_t Line) const = 0;
  // Lines before Line will not be asked about again.
  virtual void Release(std::uint64_t Line) = 0;
};

// Receives the parsed records of an input in log order, on the thread that runs the
// pipeline.  The record's spans are valid only during the call.
class RecordSink {
 public:
  virtual ~RecordSink() {}
  virtual void OnRecord(const ParsedRecord& R) = 0;
  // With a LineGate: the records that follow count for these sections only (bit i for the
  // i-th); records new for no section are not handed over at all.
  virtual void OnSections(std::uint64_t Sections) { (void)Sections; }
  // N records in log order, all valid during the call: the same as OnRecord for each, which is
  // what this default does.  The pipeline hands records over this way, in blocks of a chunk.
  virtual void OnRecords(const ParsedRecord* R, std::size_t N) {
    for (std::size_t i = 0; i < N; i++) OnRecord(R[i]);
  }
  // False when the sink needs no records, only OnSections, OnProgress and the stats (a
  // ChunkCounter counts them).
  virtual bool WantsRecords() const { return true; }
  // Called now and then between records with the content bytes read so far.
  virtual void OnProgress(std::uint64_t BytesRead, std::uint64_t LinesRead) {
    (void)BytesRead;
    (void)LinesRead;
  }
};

// Counts the records of whole chunks on the worker threads, beside their delivery in order to
// the sink: each chunk (a stretch of the content, numbered in content order from
// PipelineOptions::FirstStretch, see Lanes) goes whole to one worker, and each worker gets its
// stretches in growing order.  Without a gate a worker counts the chunk it has parsed; with one,
// a worker counts it once the gate has decided its lines.
class ChunkCounter {
 public:
  virtual ~ChunkCounter() {}
  // N records (at most 256) of stretch Stretch, in order, valid during the call, on worker
  // Worker (0 to Threads - 1; each number is used by one thread at a time); Sections as for
  // RecordSink::OnSections (all bits without a gate; never 0).
  virtual void CountRecords(int Worker, std::uint64_t Stretch, const ParsedRecord* R, std::size_t N,
                            std::uint64_t Sections) = 0;
};

struct MalformedLine {
  std::uint64_t Line;  // 1-based, counted from the start of the content
  const char* Reason;  // static text
};

struct ReadStats {
  std::uint64_t Bytes = 0;        // content bytes, skipped ones included
  std::uint64_t ParsedBytes = 0;  // content bytes past the skipped prefix
  std::uint64_t SkippedLines = 0;
  std::uint64_t Lines = 0;  // lines parsed
  std::uint64_t Records = 0;
  std::uint64_t Blank = 0;
  std::uint64_t Directives = 0;
  std::uint64_t NotRequests = 0;  // lines of the format that record no request (LineKind::NotRequest)
  std::uint64_t Malformed = 0;
  // Records and malformed lines parsed, counted for a section or not.
  std::uint64_t RecordsSeen = 0;
  std::uint64_t MalformedSeen = 0;
  std::vector<MalformedLine> Samples;  // the first few malformed lines
  std::uint64_t Stretches = 0;         // chunks cut (the stretch numbers a ChunkCounter saw)
  // The earliest and latest record time seen, in seconds since 1970 UTC, from the first and
  // last timed record of every chunk: exact for logs in time order, close for the others.
  bool HasTime = false;
  std::int64_t EarliestTime = 0;
  std::int64_t LatestTime = 0;
};

struct PipelineOptions {
  int Threads = 1;                   // 1: everything on the calling thread
  std::size_t ChunkSize = 1u << 20;  // bytes parsed per task
  std::size_t MaxSamples = 5;        // malformed lines remembered
  // A line longer than this (without its line end) is counted as malformed and read past
  // without being held, so that input without line ends (/dev/zero) keeps memory bounded.
  std::size_t MaxLineLength = 4u << 20;
  // Read every record's fields beyond status and URL too (ParsedRecord::Details), for a
  // plug-in that asks for them; without it records carry none and cost what they always did.
  bool KeepDetails = false;
  // With KeepDetails: which of the details to read (DetailField bits); the others may be absent.
  unsigned DetailFields = kAllDetails;
  // With a gate, every line is hashed by the workers and a record reaches the sink only for the
  // sections the gate finds it new for; malformed lines and records are counted in the stats
  // only where new for some section.  Skip must then be 0.
  LineGate* Gate = nullptr;
  // With Threads > 1: the workers also hand the records to Counter (see ChunkCounter), the
  // first chunk as stretch FirstStretch.  The sink still gets them in order, unless it says
  // it does not want them (RecordSink::WantsRecords).
  ChunkCounter* Counter = nullptr;
  std::uint64_t FirstStretch = 0;
  // RunPipelines: inputs cut at once, each by a reader thread of its own (1 without a gate or
  // with Threads 1), so that gzip inputs inflate and are parsed side by side, their blocks given
  // back as they are parsed.  With more than one, an input's stretches are numbered from
  // FirstStretch + (its index << 32): they grow in log order but are not consecutive.
  std::size_t Lanes = 1;
};

// Reads Source to its end.  The first Skip bytes go to Observer only; the rest is cut into
// chunks at line ends (read by the workers themselves when the source has a size, no bytes are
// skipped or observed and the parser does not need its lines in order), parsed (on worker
// threads when Threads > 1) and handed to Sink in log order on the calling thread.  Parser
// gives the format and the state in force at the start (a W3C parser's columns); what the
// lines of the skipped prefix set is followed too.  Returns false with a message in *Error
// when the source reports an error; everything read before it has been handed to Sink.
bool RunPipeline(ContentSource& Source, const PipelineOptions& Options, const LineParser& Parser, std::uint64_t Skip,
                 ContentObserver* Observer, RecordSink& Sink, ReadStats* Stats, std::string* Error);

// One of the inputs of a pipeline run over several (RunPipelines): what is read, how it is parsed,
// and where its records and figures go.
struct PipelineInput {
  ContentSource* Source = nullptr;  // null: nothing to read (it could not be opened or probed)
  LineParser Parser{LogFormat::Unknown, false};
  std::uint64_t Skip = 0;               // as for RunPipeline
  ContentObserver* Observer = nullptr;  // as for RunPipeline
  RecordSink* Sink = nullptr;
  ReadStats* Stats = nullptr;  // cleared when the input is taken, filled once it is done
};

// The inputs of a run over several, given one after another.
class PipelineInputs {
 public:
  virtual ~PipelineInputs() {}
  // The next input, or false when there is none.  Called on the reading thread, which may be
  // another than the caller's, while the chunks of the inputs before it are still parsed and
  // delivered: it must not touch what Begin and Done touch.
  virtual bool Next(PipelineInput* In) = 0;
  // Whether input Index (the next one Next gives, if any) must be read with no other input read at once:
  // standard input or a pipe, which a later input may name again.  Asked on the reading thread
  // before Next; such an input is taken once every input before it is cut, and the next is taken
  // once it is cut.
  virtual bool Alone(std::size_t Index) {
    (void)Index;
    return false;
  }
  // Input Index (counted from 0 in the order Next gave them) is the one delivered from now on;
  // on the calling thread, before any of its records.
  virtual void Begin(std::size_t Index) { (void)Index; }
  // Every record of input Index has been handed over and its Stats are filled: Ok, or false with
  // the source's error in Error.  On the calling thread; the input's source is not used any more.
  virtual void Done(std::size_t Index, bool Ok, const std::string& Error) = 0;
};

// Reads the inputs one after another as one run: their chunks are numbered on from
// Options.FirstStretch in input order (each input's Stats->Stretches says how many were its own),
// and with Threads > 1 one reader and one set of workers serve them all, the next input's start
// being cut while the last chunks of the one before are parsed; records still reach each sink,
// and the counter's workers, in the order of the inputs and of their lines.  Each input ends as
// RunPipeline would have ended it alone.  REQUIRES: no Options.Gate (the gate's decisions for an
// input depend on what the inputs before it committed).
void RunPipelines(PipelineInputs& Inputs, const PipelineOptions& Options);

#endif  // LOGREPORT_HOST_PIPELINE_H

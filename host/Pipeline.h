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

// Receives the parsed records of an input in log order, on the thread that runs the
// pipeline.  The record's spans are valid only during the call.
class RecordSink {
 public:
  virtual ~RecordSink() {}
  virtual void OnRecord(const ParsedRecord& R) = 0;
  // N records in log order, all valid during the call: the same as OnRecord for each, which is
  // what this default does.  The pipeline hands records over this way, in blocks of a chunk.
  virtual void OnRecords(const ParsedRecord* R, std::size_t N) {
    for (std::size_t i = 0; i < N; i++) OnRecord(R[i]);
  }
  // Called now and then between records with the content bytes read so far.
  virtual void OnProgress(std::uint64_t BytesRead, std::uint64_t LinesRead) {
    (void)BytesRead;
    (void)LinesRead;
  }
};

struct MalformedLine {
  std::uint64_t Line;  // 1-based, counted from the start of the content
  const char* Reason;  // static text
};

struct ReadStats {
  std::uint64_t Bytes = 0;       // content bytes, skipped ones included
  std::uint64_t ParsedBytes = 0;  // content bytes past the skipped prefix
  std::uint64_t SkippedLines = 0;
  std::uint64_t Lines = 0;  // lines parsed
  std::uint64_t Records = 0;
  std::uint64_t Blank = 0;
  std::uint64_t Directives = 0;
  std::uint64_t Malformed = 0;
  std::vector<MalformedLine> Samples;  // the first few malformed lines
  // The earliest and latest record time seen, in seconds since 1970 UTC, from the first and
  // last timed record of every chunk: exact for logs in time order, close for the others.
  bool HasTime = false;
  std::int64_t EarliestTime = 0;
  std::int64_t LatestTime = 0;
};

struct PipelineOptions {
  int Threads = 1;                    // 1: everything on the calling thread
  std::size_t ChunkSize = 1u << 20;   // bytes parsed per task
  std::size_t MaxSamples = 5;         // malformed lines remembered
  // Read every record's fields beyond status and URL too (ParsedRecord::Details), for a
  // plug-in that asks for them; without it records carry none and cost what they always did.
  bool KeepDetails = false;
};

// Reads Source to its end.  The first Skip bytes go to Observer only; the rest is cut into
// chunks at line ends (read by the workers themselves when the source has a size, no bytes are
// skipped or observed and the parser does not need its lines in order), parsed (on worker
// threads when Threads > 1) and handed to Sink in log order on the calling thread.  Parser
// gives the format and the state in force at the start (a W3C parser's columns); what the
// lines of the skipped prefix set is followed too.  Returns false with a message in *Error
// when the source reports an error; everything read before it has been handed to Sink.
bool RunPipeline(ContentSource& Source, const PipelineOptions& Options, const LineParser& Parser,
                 std::uint64_t Skip, ContentObserver* Observer, RecordSink& Sink, ReadStats* Stats,
                 std::string* Error);

#endif  // LOGREPORT_HOST_PIPELINE_H

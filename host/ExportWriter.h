#ifndef LOGREPORT_HOST_EXPORTWRITER_H
#define LOGREPORT_HOST_EXPORTWRITER_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ExportRows.h"

// Writers of the --export formats.  Each takes a section's rows one at a time, through the
// ExportRowSink calls, and writes them to its stream in blocks, so an export holds no copy of
// a section's rows (only the row being written).  Texts are written with every ill-formed
// UTF-8 sequence as one U+FFFD and every other byte as it was counted.  Not thread-safe.

namespace exporttext {

// S as a JSON string, quotes included: " \ and the controls below U+0020 escaped (\n \t \r
// \b \f by name, the others as \u00XX), ill-formed UTF-8 as U+FFFD, the rest as it is.
void AppendJsonString(std::string& Out, const char* P, std::size_t N);
inline void AppendJsonString(std::string& Out, const std::string& S) { AppendJsonString(Out, S.data(), S.size()); }

// S with each ill-formed UTF-8 sequence as U+FFFD and nothing else changed.
void AppendMendedUTF8(std::string& Out, const char* P, std::size_t N);

// One CSV field (RFC 4180): quoted, with quotes doubled, when it holds a comma, a quote, CR or
// LF, else as it is; mended as AppendMendedUTF8.
void AppendCsvField(std::string& Out, const char* P, std::size_t N);
// One TSV field: tab, line feed, carriage return and backslash written as \t \n \r \\;
// mended as AppendMendedUTF8.
void AppendTsvField(std::string& Out, const char* P, std::size_t N);

}  // namespace exporttext

// What the export says of a section besides its rows.
struct ExportSection {
  std::string Name;                 // the plug-in's name, e.g. "PageErrors"
  std::string Title;                // the section's heading on the page
  std::vector<ExportField> Fields;  // names stay owned by the caller
};

// A sink that knows where a section starts and ends: BeginSection, the rows, EndSection.
class SectionWriter : public ExportRowSink {
 public:
  virtual void BeginSection(const ExportSection& S) = 0;
  virtual void EndSection() = 0;

 protected:
  ~SectionWriter() override {}
};

// Writes nested JSON objects and arrays into a string, with the commas between members.
class JsonNesting {
 public:
  explicit JsonNesting(std::string& O) : Out(O) {}
  void Open(char Bracket);     // '{' or '[', as a value of the enclosing array or key
  void Close(char Bracket);    // '}' or ']'
  void Key(const char* Name);  // "Name": inside an object, with a comma before when needed
  void Item();                 // the comma before a value inside an array, when needed
  std::size_t Depth() const { return Levels.size(); }

 private:
  struct Level {
    bool Array;
    bool First;  // nothing written in it yet
  };
  std::string& Out;
  std::vector<Level> Levels;  // the open objects and arrays, innermost last
};

// One input of the run as the JSON export lists it.
struct ExportInput {
  std::string Name;    // as given; "-" is standard input
  std::string Format;  // "combined", ...
  bool Compressed = false;
  std::uint64_t Bytes = 0;
  std::uint64_t Lines = 0;
  std::uint64_t Malformed = 0;
  std::string Fate;  // as the page's summary says it
};

// The JSON document
//   {"generator": G, "generated": ISO-8601 UTC, "inputs": [{...}, ...],
//    "sections": [{"name": N, "title": T, "fields": [{"name": F, "type": "int"}, ...],
//                  "rows": [{F: V, ...}, ...]}, ...]}
// with one row per line.  Begin first, then the sections, then End.
class JsonExportWriter : public SectionWriter {
 public:
  explicit JsonExportWriter(std::ostream& O) : Out(O), Json(Buffer) {}
  ~JsonExportWriter() override {}

  void Begin(const std::string& Generator, long long GeneratedAt, const std::vector<ExportInput>& Inputs);
  void BeginSection(const ExportSection& S) override;
  void EndSection() override;
  // Closes the document and writes what is buffered.
  void End();

  void BeginRow() override;
  void EndRow() override;
  void Int(const char* Name, long long V) override;
  void Text(const char* Name, const char* P, std::size_t N) override;
  using ExportRowSink::Text;
  void BeginList(const char* Name) override;
  void BeginObject() override;
  void EndObject() override;
  void EndList() override;
  bool Good() const override { return !Out.fail(); }

 private:
  void Spill(bool Always);

  std::ostream& Out;
  std::string Buffer;
  JsonNesting Json;
  bool FirstSection = true;
  bool FirstRow = true;
};

// One section as CSV (RFC 4180, CRLF line ends) or TSV (LF line ends): a header line of the
// declared field names, then one line per row, the fields in declared order whatever order
// they are given in.  A field not given is empty, a name not declared is dropped, and a List
// field is one cell holding the list as JSON text.
class DelimitedExportWriter : public SectionWriter {
 public:
  enum class Kind { Csv, Tsv };
  DelimitedExportWriter(std::ostream& O, Kind K) : Out(O), Format(K), Json(ListText) {}
  ~DelimitedExportWriter() override {}

  void BeginSection(const ExportSection& S) override;
  // Writes what is buffered.
  void EndSection() override;

  void BeginRow() override;
  void EndRow() override;
  void Int(const char* Name, long long V) override;
  void Text(const char* Name, const char* P, std::size_t N) override;
  using ExportRowSink::Text;
  void BeginList(const char* Name) override;
  void BeginObject() override;
  void EndObject() override;
  void EndList() override;
  bool Good() const override { return !Out.fail(); }

 private:
  int Column(const char* Name) const;  // -1: not declared
  void AppendField(const std::string& Cell);
  void Spill(bool Always);

  std::ostream& Out;
  Kind Format;
  std::vector<std::string> Names;
  std::vector<std::string> Cells;  // the row being written, unquoted
  int ListColumn = -1;             // where the list being given goes; -1 nowhere
  std::string ListText;            // the list being given, as JSON text
  JsonNesting Json;
  std::string Buffer;
};

#endif  // LOGREPORT_HOST_EXPORTWRITER_H

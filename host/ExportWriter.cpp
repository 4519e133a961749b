/*
 * Turns report sections into machine-readable text, either as one JSON document or as CSV or TSV
 * tables. Both writers take the same calls: begin a section, then for each row begin it, set its
 * fields by name and end it, then end the section. Output gathers in a buffer that goes to the
 * stream in large blocks at row and section ends. JSON text is written in call order, while the
 * delimited writer parks values in per-column cells until the row ends. Strings pass through one
 * scanner that mends ill-formed UTF-8 and escapes what the format reserves, and a nesting tracker
 * places commas inside rows and lists.
 */
#include "ExportWriter.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "HtmlText.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";
// The buffer size, 65536 bytes, from which a spill writes. It is a threshold and not a cap: one
// long row can take the buffer well past it.
constexpr std::size_t kBlock = 1 << 16;

// std::to_chars ignores the locale, so no digit grouping can get into the data. 24 characters hold
// the longest value, a sign and 19 digits.
void AppendInt(std::string& Out, long long V) {
  char Digits[24];
  const std::to_chars_result R = std::to_chars(Digits, Digits + sizeof Digits, V);
  Out.append(Digits, static_cast<std::size_t>(R.ptr - Digits));
}

// Copies the N bytes at P to Out with ill-formed UTF-8 as U+FFFD, handing every ASCII byte
// for which Special is true to Escape instead of copying it.
template <class IsSpecial, class EscapeFn>
void AppendMendedWith(std::string& Out, const char* Chars, std::size_t N, IsSpecial Special, EscapeFn Escape) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Chars);
  const unsigned char* const End = P + N;
  while (P < End) {
    // Ordinary ASCII is copied a whole run at a time; the run ends at a special byte, a byte from
    // 0x80 up, or the end.
    const unsigned char* Run = P;
    while (P < End && *P < 0x80 && !Special(*P)) P++;
    if (P > Run) Out.append(reinterpret_cast<const char*>(Run), static_cast<std::size_t>(P - Run));
    if (P == End) break;
    if (*P < 0x80) {
      Escape(Out, *P);
      P++;
      continue;
    }
    std::uint32_t C = 0;
    std::size_t Bad = 0;
    // A length of 0 means ill-formed input, and Bad is then how many bytes one U+FFFD replaces.
    // The loop only moves on if Bad is at least 1.
    const std::size_t Length = html::DecodeUTF8(P, static_cast<std::size_t>(End - P), &C, &Bad);
    if (Length == 0) {
      Out += kReplacement;
      P += Bad;
    } else {
      Out.append(reinterpret_cast<const char*>(P), Length);
      P += Length;
    }
  }
}

// UTC time, so 0 gives 1970-01-01T00:00:00Z. A time that gmtime_r cannot convert gives an empty
// string.
std::string Iso8601(long long UnixSeconds) {
  const std::time_t T = static_cast<std::time_t>(UnixSeconds);
  std::tm U{};
  char Buffer[32];
  if (::gmtime_r(&T, &U) == nullptr) return std::string();
  return std::string(Buffer, std::strftime(Buffer, sizeof Buffer, "%Y-%m-%dT%H:%M:%SZ", &U));
}

const char* TypeName(ExportFieldType T) {
  switch (T) {
    case ExportFieldType::Int: return "int";
    case ExportFieldType::Text: return "text";
    case ExportFieldType::List: return "list";
  }
  // Reached only by a value outside the enumerators; with no default case above, a compiler can
  // warn when a new type is not handled.
  return "text";
}

}  // namespace

namespace exporttext {

void AppendJsonString(std::string& Out, const char* P, std::size_t N) {
  Out += '"';
  AppendMendedWith(
      Out, P, N, [](unsigned char C) { return C < 0x20 || C == '"' || C == '\\'; },
      [](std::string& O, unsigned char C) {
        switch (C) {
          case '"': O += "\\\""; break;
          case '\\': O += "\\\\"; break;
          case '\n': O += "\\n"; break;
          case '\t': O += "\\t"; break;
          case '\r': O += "\\r"; break;
          case '\b': O += "\\b"; break;
          case '\f': O += "\\f"; break;
          default: {
            static const char kHex[] = "0123456789abcdef";
            const char U[] = {'\\', 'u', '0', '0', kHex[C >> 4], kHex[C & 15]};
            O.append(U, sizeof U);
          }
        }
      });
  Out += '"';
}

void AppendMendedUTF8(std::string& Out, const char* P, std::size_t N) {
  AppendMendedWith(
      Out, P, N, [](unsigned char) { return false; }, [](std::string&, unsigned char) {});
}

// Quotes only when the field holds a comma, a quote or a line break, so a"b becomes "a""b" and
// plain text stays bare. Inside quotes, commas and line breaks are kept as they are.
void AppendCsvField(std::string& Out, const char* P, std::size_t N) {
  bool Quote = false;
  for (std::size_t i = 0; i < N && !Quote; i++) Quote = P[i] == ',' || P[i] == '"' || P[i] == '\r' || P[i] == '\n';
  if (!Quote) {
    AppendMendedUTF8(Out, P, N);
    return;
  }
  Out += '"';
  AppendMendedWith(
      Out, P, N, [](unsigned char C) { return C == '"'; }, [](std::string& O, unsigned char) { O += "\"\""; });
  Out += '"';
}

// Tabs and line breaks become two-character escapes, so a row always stays on one line. The
// backslash is doubled so that a reader can tell a real tab from the text \t.
void AppendTsvField(std::string& Out, const char* P, std::size_t N) {
  AppendMendedWith(
      Out, P, N, [](unsigned char C) { return C == '\t' || C == '\n' || C == '\r' || C == '\\'; },
      [](std::string& O, unsigned char C) {
        switch (C) {
          case '\t': O += "\\t"; break;
          case '\n': O += "\\n"; break;
          case '\r': O += "\\r"; break;
          default: O += "\\\\"; break;
        }
      });
}

}  // namespace exporttext

// Item must run before the push, as it looks at the enclosing level. Only an array needs it here:
// in an object, Key has already written the comma.
void JsonNesting::Open(char Bracket) {
  if (!Levels.empty() && Levels.back().Array) Item();
  Levels.push_back(Level{Bracket == '[', true});
  Out += Bracket;
}

void JsonNesting::Close(char Bracket) {
  if (!Levels.empty()) Levels.pop_back();
  Out += Bracket;
}

// The comma goes before every key but the first of its level. With no level open, no comma is
// written.
void JsonNesting::Key(const char* Name) {
  if (!Levels.empty()) {
    if (!Levels.back().First) Out += ", ";
    Levels.back().First = false;
  }
  exporttext::AppendJsonString(Out, Name, std::strlen(Name));
  Out += ": ";
}

void JsonNesting::Item() {
  if (Levels.empty()) return;
  if (!Levels.back().First) Out += ", ";
  Levels.back().First = false;
}

// The buffer is emptied even when the stream has failed, so a dead output does not make memory
// grow with every further row.
void JsonExportWriter::Spill(bool Always) {
  if (!Always && Buffer.size() < kBlock) return;
  if (!Out.fail()) Out.write(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
  Buffer.clear();
}

// Leaves the sections array and the outer object open; End closes them.
void JsonExportWriter::Begin(const std::string& Generator, long long GeneratedAt,
                             const std::vector<ExportInput>& Inputs) {
  Buffer += "{\"generator\": ";
  exporttext::AppendJsonString(Buffer, Generator);
  Buffer += ",\n\"generated\": ";
  exporttext::AppendJsonString(Buffer, Iso8601(GeneratedAt));
  Buffer += ",\n\"inputs\": [";
  for (std::size_t i = 0; i < Inputs.size(); i++) {
    const ExportInput& I = Inputs[i];
    Buffer += i == 0 ? "\n" : ",\n";
    Buffer += "{\"name\": ";
    exporttext::AppendJsonString(Buffer, I.Name);
    Buffer += ", \"format\": ";
    exporttext::AppendJsonString(Buffer, I.Format);
    Buffer += ", \"compressed\": ";
    Buffer += I.Compressed ? "true" : "false";
    Buffer += ", \"bytes\": ";
    AppendInt(Buffer, static_cast<long long>(I.Bytes));
    Buffer += ", \"lines\": ";
    AppendInt(Buffer, static_cast<long long>(I.Lines));
    Buffer += ", \"malformed\": ";
    AppendInt(Buffer, static_cast<long long>(I.Malformed));
    Buffer += ", \"fate\": ";
    exporttext::AppendJsonString(Buffer, I.Fate);
    Buffer += '}';
  }
  Buffer += "],\n\"sections\": [";
}

// FirstRow starts afresh for each section, while FirstSection lasts for the whole document. The
// rows array stays open until EndSection.
void JsonExportWriter::BeginSection(const ExportSection& S) {
  Buffer += FirstSection ? "\n" : ",\n";
  FirstSection = false;
  FirstRow = true;
  Buffer += "{\"name\": ";
  exporttext::AppendJsonString(Buffer, S.Name);
  Buffer += ", \"title\": ";
  exporttext::AppendJsonString(Buffer, S.Title);
  Buffer += ", \"fields\": [";
  for (std::size_t i = 0; i < S.Fields.size(); i++) {
    if (i > 0) Buffer += ", ";
    Buffer += "{\"name\": ";
    exporttext::AppendJsonString(Buffer, S.Fields[i].Name, std::strlen(S.Fields[i].Name));
    Buffer += ", \"type\": \"";
    Buffer += TypeName(S.Fields[i].Type);
    Buffer += "\"}";
  }
  Buffer += "],\n\"rows\": [";
}

void JsonExportWriter::EndSection() {
  // A section without rows closes on the same line, as "rows": [].
  Buffer += FirstRow ? "]}" : "\n]}";
  Spill(false);
}

void JsonExportWriter::End() {
  Buffer += FirstSection ? "]}\n" : "\n]}\n";
  Spill(true);
  Out.flush();
}

void JsonExportWriter::BeginRow() {
  Buffer += FirstRow ? "\n" : ",\n";
  FirstRow = false;
  // The comma between rows was written above, because the rows array is not a level that Json
  // knows of.
  Json.Open('{');
}

void JsonExportWriter::EndRow() {
  Json.Close('}');
  Spill(false);
}

void JsonExportWriter::Int(const char* Name, long long V) {
  Json.Key(Name);
  AppendInt(Buffer, V);
}

void JsonExportWriter::Text(const char* Name, const char* P, std::size_t N) {
  Json.Key(Name);
  exporttext::AppendJsonString(Buffer, P, N);
}

void JsonExportWriter::BeginList(const char* Name) {
  Json.Key(Name);
  Json.Open('[');
}

void JsonExportWriter::BeginObject() { Json.Open('{'); }
void JsonExportWriter::EndObject() { Json.Close('}'); }
void JsonExportWriter::EndList() { Json.Close(']'); }

int DelimitedExportWriter::Column(const char* Name) const {
  for (std::size_t i = 0; i < Names.size(); i++) {
    if (Names[i] == Name) return static_cast<int>(i);
  }
  return -1;
}

void DelimitedExportWriter::AppendField(const std::string& Cell) {
  if (Format == Kind::Csv) {
    exporttext::AppendCsvField(Buffer, Cell.data(), Cell.size());
  } else {
    exporttext::AppendTsvField(Buffer, Cell.data(), Cell.size());
  }
}

void DelimitedExportWriter::Spill(bool Always) {
  if (!Always && Buffer.size() < kBlock) return;
  if (!Out.fail()) Out.write(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
  Buffer.clear();
}

// The order of the fields here fixes the column order, and Cells runs parallel to Names. The
// heading line is escaped like any data row.
void DelimitedExportWriter::BeginSection(const ExportSection& S) {
  Names.clear();
  for (const ExportField& F : S.Fields) Names.push_back(F.Name);
  Cells.assign(Names.size(), std::string());
  for (std::size_t i = 0; i < Names.size(); i++) {
    if (i > 0) Buffer += Format == Kind::Csv ? ',' : '\t';
    AppendField(Names[i]);
  }
  Buffer += Format == Kind::Csv ? "\r\n" : "\n";
}

void DelimitedExportWriter::EndSection() {
  Spill(true);
  Out.flush();
}

void DelimitedExportWriter::BeginRow() {
  // Cells are emptied but not removed, so a field that the row never sets still gets its empty
  // column.
  for (std::string& C : Cells) C.clear();
}

void DelimitedExportWriter::EndRow() {
  for (std::size_t i = 0; i < Cells.size(); i++) {
    if (i > 0) Buffer += Format == Kind::Csv ? ',' : '\t';
    AppendField(Cells[i]);
  }
  Buffer += Format == Kind::Csv ? "\r\n" : "\n";
  Spill(false);
}

void DelimitedExportWriter::Int(const char* Name, long long V) {
  // Inside a list the value belongs to the list's JSON text, not to a column of its own.
  if (Json.Depth() > 0) {
    Json.Key(Name);
    AppendInt(ListText, V);
    return;
  }
  const int C = Column(Name);
  // A name that the section did not declare is dropped. Setting a name twice in a row keeps the
  // last value.
  if (C < 0) return;
  std::string& Cell = Cells[static_cast<std::size_t>(C)];
  Cell.clear();
  AppendInt(Cell, V);
}

void DelimitedExportWriter::Text(const char* Name, const char* P, std::size_t N) {
  if (Json.Depth() > 0) {
    Json.Key(Name);
    exporttext::AppendJsonString(ListText, P, N);
    return;
  }
  const int C = Column(Name);
  if (C >= 0) Cells[static_cast<std::size_t>(C)].assign(P, N);
}

// Only the outermost list picks a column and starts new text; a nested one becomes a keyed array
// within that text.
void DelimitedExportWriter::BeginList(const char* Name) {
  if (Json.Depth() > 0) {
    Json.Key(Name);
  } else {
    ListColumn = Column(Name);
    ListText.clear();
  }
  Json.Open('[');
}

void DelimitedExportWriter::BeginObject() { Json.Open('{'); }
void DelimitedExportWriter::EndObject() { Json.Close('}'); }

void DelimitedExportWriter::EndList() {
  Json.Close(']');
  // Still inside an outer list, whose end will store the text.
  if (Json.Depth() > 0) return;
  // The JSON text is stored raw and escaped with the other cells in EndRow: in CSV, [{"a": 1}]
  // comes out as "[{""a"": 1}]".
  if (ListColumn >= 0) Cells[static_cast<std::size_t>(ListColumn)] = ListText;
  ListColumn = -1;
}

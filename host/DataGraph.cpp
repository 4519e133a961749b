#include "DataGraph.h"

#include <algorithm>
#include <cstring>
#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

#include "HtmlText.h"
#include "LinkedList.h"
#include "TableRows.h"
#include "TableExport.h"

namespace {

const char kDefaultBarColor[] = "#3b6fb6";
const char kDefaultHeadColor[] = "#e8edf5";

// The value of a present, non-null setting, or null.
const VTExp* Find(VarTable& Params, const char* Name) {
  const CSString Key(Name);
  if (!Params.InTable(Key)) return nullptr;
  return Params[Key];
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\v'; }

std::string Trimmed(const String& S) {
  const char* P = S.GetChars();
  const char* End = P + S.Length();
  while (P < End && IsBlank(*P)) P++;
  while (End > P && IsBlank(End[-1])) End--;
  return std::string(P, static_cast<std::size_t>(End - P));
}

std::string Lower(std::string S) {
  for (char& C : S) {
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
  }
  return S;
}

void LoadColour(VarTable& Params, const char* Name, const char* Default, String& Out) {
  Out = Default;
  const VTExp* E = Find(Params, Name);
  if (E == nullptr) return;
  const std::string Text = Trimmed(E->GetStringValue());
  // An empty value turns off what an optional colour adds; a required colour keeps its default.
  if (Text.empty()) {
    if (Default[0] == '\0') Out = "";
    return;
  }
  const std::string C = html::CanonicalColour(Text);
  if (!C.empty()) Out = C.c_str();
}

int LoadInt(VarTable& Params, const char* Name, int Default, int Min, int Max) {
  const VTExp* E = Find(Params, Name);
  int V = 0;
  if (E == nullptr || E->GetIntValue(&V) == 0 || V < Min || V > Max) return Default;
  return V;
}

// A relative URL, or an absolute http or https one, of printable ASCII that needs no quoting
// beyond what attribute escaping gives; anything else would let a setting pick a scheme.
bool IsPlainLinkURL(const std::string& U) {
  if (U.empty() || U.size() > 2048) return false;
  for (const char C : U) {
    if (C <= 0x20 || C >= 0x7F || C == '"' || C == '\'' || C == '<' || C == '>' || C == '\\' || C == '`') return false;
  }
  // "//host/x" is another host's address, however relative it looks.
  if (U.compare(0, 2, "//") == 0) return false;
  const std::size_t Colon = U.find(':');
  const std::size_t Delimiter = U.find_first_of("/?#");
  if (Colon == std::string::npos || (Delimiter != std::string::npos && Delimiter < Colon)) return true;
  const std::string Scheme = Lower(U.substr(0, Colon));
  return (Scheme == "http" || Scheme == "https") && U.compare(Colon, 3, "://") == 0;
}

// A whole decimal number: optional '-', digits, optionally '.' and more digits.  Parsed by
// hand so that the locale's decimal point cannot change what counts as a number.
bool ParseNumber(const String& S, double* Out) {
  const char* P = S.GetChars();
  const char* End = P + S.Length();
  bool Negative = false;
  if (P < End && *P == '-') {
    Negative = true;
    P++;
  }
  double V = 0;
  const char* Digits = P;
  while (P < End && *P >= '0' && *P <= '9') V = V * 10 + (*P++ - '0');
  if (P == Digits) return false;
  // Digits grouped by three with commas ("1,234,567"), as the page writes counts.
  if (P < End && *P == ',' && P - Digits <= 3) {
    while (P < End && *P == ',') {
      if (End - P < 4) return false;
      for (int k = 1; k <= 3; k++) {
        if (P[k] < '0' || P[k] > '9') return false;
        V = V * 10 + (P[k] - '0');
      }
      P += 4;
    }
  }
  if (P < End && *P == '.') {
    P++;
    double Scale = 1;
    const char* Fraction = P;
    while (P < End && *P >= '0' && *P <= '9') {
      Scale /= 10;
      V += (*P++ - '0') * Scale;
    }
    if (P == Fraction) return false;
  }
  if (P != End) return false;
  *Out = Negative ? -V : V;
  return true;
}

void AppendInt(std::string& Out, long long N) {
  char Buffer[24];
  const std::to_chars_result R = std::to_chars(Buffer, Buffer + sizeof Buffer, N);
  Out.append(Buffer, static_cast<std::size_t>(R.ptr - Buffer));
}

void AppendCell(std::string& Out, const String& S) {
  html::AppendMended(Out, S.GetChars(), static_cast<std::size_t>(S.Length()));
}

// Cells that show more characters than this are clamped, with their whole text one click away.
const std::size_t kClampChars = 200;
// A browser lays out a wrapped run of text that it may break anywhere in time that grows with
// the square of its length for some letters (kerned capitals, joined scripts): a longer cell
// is shown clamped to one unwrapped line, which takes linear time, until it is opened.
const std::size_t kWrapChars = 4096;

// The characters a browser shows for a cell: bytes outside tags that do not continue a UTF-8
// sequence, a character reference counted as its bytes.  Stops counting past Limit.
std::size_t ShownChars(const String& S, std::size_t Limit) {
  const char* P = S.GetChars();
  const char* const End = P + S.Length();
  std::size_t N = 0;
  while (P < End && N <= Limit) {
    // The text up to the next tag, then past the tag.
    const void* Open = std::memchr(P, '<', static_cast<std::size_t>(End - P));
    const char* Tag = Open != nullptr ? static_cast<const char*>(Open) : End;
    for (; P < Tag && N <= Limit; P++) {
      if ((static_cast<unsigned char>(*P) & 0xC0) != 0x80) N++;
    }
    if (P < Tag || Tag == End) break;
    const void* Close = std::memchr(Tag + 1, '>', static_cast<std::size_t>(End - Tag - 1));
    if (Close == nullptr) break;
    P = static_cast<const char*>(Close) + 1;
  }
  return N;
}

// The first Limit characters a browser shows of a cell, as text: its tags left out, a
// character reference kept whole, followed by an ellipsis.
void AppendExcerpt(std::string& Out, const String& S, std::size_t Limit) {
  const char* P = S.GetChars();
  const char* End = P + S.Length();
  const char* Run = P;  // start of the text not yet appended
  std::size_t N = 0;
  bool InTag = false;
  for (; P < End; P++) {
    const unsigned char C = static_cast<unsigned char>(*P);
    if (InTag) {
      if (C == '>') {
        InTag = false;
        Run = P + 1;
      }
      continue;
    }
    if (C == '<') {
      html::AppendMended(Out, Run, static_cast<std::size_t>(P - Run));
      InTag = true;
      continue;
    }
    if ((C & 0xC0) == 0x80) continue;
    if (N == Limit) break;
    N++;
    if (C == '&') {
      const char* Semi = P;
      while (Semi < End && Semi - P < 12 && *Semi != ';' && *Semi != '<') Semi++;
      if (Semi < End && *Semi == ';') P = Semi;
    }
  }
  if (!InTag) html::AppendMended(Out, Run, static_cast<std::size_t>(P - Run));
  Out += "\xE2\x80\xA6";
}

// A data cell: as it stands when short, else inside <details>: its <summary> holds an excerpt
// as plain text (a summary may hold no link or other control), the cell follows it.
void AppendDataCell(std::string& Out, const String& S) {
  // A cell shows at most as many characters as it has bytes.
  if (static_cast<std::size_t>(S.Length()) <= kClampChars) {
    AppendCell(Out, S);
    return;
  }
  const std::size_t Shown = ShownChars(S, kWrapChars);
  if (Shown <= kClampChars) {
    AppendCell(Out, S);
    return;
  }
  Out += Shown > kWrapChars ? "<details class=\"clip line\"><summary>" : "<details class=\"clip\"><summary>";
  AppendExcerpt(Out, S, kClampChars);
  Out += "</summary><div>";
  AppendCell(Out, S);
  Out += "</div></details>";
}

// Tables of more data columns than this are shown as a card per row on a narrow screen, each
// cell under its column's heading (data-label).
const std::size_t kCardColumns = 5;

thread_local TablesWritten Written;

// Share of Max that V is, in steps of 1/Steps; a positive value is never drawn as nothing.
int Scaled(double V, double Max, int Steps) {
  if (!(V > 0) || !(Max > 0)) return 0;
  const double S = V / Max * Steps + 0.5;
  if (S >= Steps) return Steps;
  return std::max(1, static_cast<int>(S));
}

}  // namespace

void DataGraph::LoadParams(VarTable& Params) {
  Width = LoadInt(Params, "Width", 0, 0, 100000);
  Height = LoadInt(Params, "Height", 0, 0, 10000);
  LoadColour(Params, "BarColor", kDefaultBarColor, BarColor);
  LoadColour(Params, "BarEndColor", "", BarEndColor);
  LoadColour(Params, "BGColor", "", BGColor);
  LoadColour(Params, "TableColumnHeadColor", kDefaultHeadColor, TableColumnHeadColor);
  BarStyle = LoadInt(Params, "BarStyle", 0, 0, 1);
  BarCenter = LoadInt(Params, "BarCenter", 0, 0, 1);
  ASCIIMaxBarLength = LoadInt(Params, "ASCIIMaxBarLength", 40, 1, 1000);
  ImageMaxBarLength = LoadInt(Params, "ImageMaxBarLength", 200, 1, 10000);
  MaxListLength = LoadInt(Params, "MaxListLength", 1000, -2147483647 - 1, 2147483647);

  ImageBarImage = "";
  if (const VTExp* E = Find(Params, "ImageBarImage")) {
    const std::string U = Trimmed(E->GetStringValue());
    if (IsPlainLinkURL(U)) ImageBarImage = U.c_str();
  }

  Format = "bars";
  if (const VTExp* E = Find(Params, "Format")) {
    const std::string F = Lower(Trimmed(E->GetStringValue()));
    if (F == "ascii" || F == "none") Format = F.c_str();
  }

  LinkToURL = nullptr;
  const CSString LinkKey("LinkToURL");
  if (Params.InTable(LinkKey)) LinkToURL = Params[LinkKey];
}

namespace {

// The cells of columns held as lists, the heading first.  A pass asks for each column's cells
// in increasing row order, so each column keeps where it stands.
class ListCells {
 public:
  explicit ListCells(const LinkedList<LinkedList<String>*>& Columns) {
    for (LinkedListIterator<LinkedList<String>*> C = Columns.GetIterator(); C; C++) {
      Heads.push_back((*C)->GetHead());
      Rows = std::max<long long>(Rows, (*C)->GetLength() - 1);
    }
    At.assign(Heads.size(), Cursor());
  }
  std::size_t GetColumns() const { return Heads.size(); }
  long long GetRows() const { return Rows; }
  const String* Heading(std::size_t C) const { return Heads[C] != nullptr ? &Heads[C]->Data : nullptr; }
  // Data row R of column C, or null past the column's end.
  const String* Cell(std::size_t C, long long R) {
    Cursor& K = At[C];
    if (K.Row < 0 || R < K.Row) {
      K.Node = Heads[C] != nullptr ? Heads[C]->next : nullptr;
      K.Row = 0;
    }
    while (K.Node != nullptr && K.Row < R) {
      K.Node = K.Node->next;
      K.Row++;
    }
    return K.Node != nullptr ? &K.Node->Data : nullptr;
  }

 private:
  struct Cursor {
    const LLLink<String>* Node = nullptr;
    long long Row = -1;  // the row Node is on; -1 before the first cell
  };
  std::vector<const LLLink<String>*> Heads;
  std::vector<Cursor> At;
  long long Rows = 0;
};

// The headings of columns held as lists, the data cells from a TableRows.
class SourceCells {
 public:
  SourceCells(const LinkedList<LinkedList<String>*>& Columns, TableRows& R) : Source(R), Rows(R.GetRowCount()) {
    for (LinkedListIterator<LinkedList<String>*> C = Columns.GetIterator(); C; C++) Heads.push_back((*C)->GetHead());
    Scratch.resize(Heads.size());
    if (Rows < 0) Rows = 0;
  }
  std::size_t GetColumns() const { return Heads.size(); }
  long long GetRows() const { return Rows; }
  const String* Heading(std::size_t C) const { return Heads[C] != nullptr ? &Heads[C]->Data : nullptr; }
  const String* Cell(std::size_t C, long long R) {
    if (R >= Rows) return nullptr;
    Source.GetCell(R, static_cast<int>(C), Scratch[C]);
    return &Scratch[C];
  }

 private:
  TableRows& Source;
  long long Rows;
  std::vector<const LLLink<String>*> Heads;
  std::vector<String> Scratch;  // per column: the cell last asked for, its block reused
};

// The last column whose first Shown cells are all numbers, or -1; Values gets that column's
// numbers.
template <class Cells>
int FindBarColumn(Cells& Source, long long Shown, std::vector<double>& Values) {
  for (int c = static_cast<int>(Source.GetColumns()) - 1; c >= 0; c--) {
    Values.clear();
    double V = 0;
    for (long long r = 0; r < Shown; r++) {
      const String* N = Source.Cell(static_cast<std::size_t>(c), r);
      if (N == nullptr || !ParseNumber(*N, &V)) break;
      Values.push_back(V);
    }
    if (static_cast<long long>(Values.size()) == Shown) return c;
  }
  return -1;
}

// Per column, the data-label attribute a card's cell has: its column's heading, or nothing.
template <class Cells>
std::vector<std::string> CardLabels(Cells& Source) {
  std::vector<std::string> DataLabels(Source.GetColumns());
  for (std::size_t c = 0; c < DataLabels.size(); c++) {
    if (const String* Heading = Source.Heading(c)) {
      const std::string Text = CellText(Heading->GetChars(), static_cast<std::size_t>(Heading->Length()));
      if (!Text.empty()) DataLabels[c] = " data-label=\"" + html::Escape(Text) + "\"";
    }
  }
  return DataLabels;
}

// A row's bar cell for V of Max: a run of up to AsciiLength '#', or a bar of a width class.
void AppendBarCell(std::string& Out, double V, double Max, bool Ascii, int AsciiLength) {
  if (Ascii) {
    // HTML checkers flag an empty span, so a zero-length bar has none.
    const int Length = Scaled(V, Max, AsciiLength);
    Out += "<td class=\"ascii\">";
    if (Length > 0) {
      Out += "<span aria-hidden=\"true\">";
      Out.append(static_cast<std::size_t>(Length), '#');
      Out += "</span>";
    }
    Out += "</td>";
  } else {
    Out += "<td class=\"bar\"><div class=\"b w";
    AppendInt(Out, Scaled(V, Max, 100));
    Out += "\"></div></td>";
  }
}

// The note under a table cut at MaxListLength rows, Hidden of them left out.
void AppendMoreRows(std::string& Out, long long Hidden, int MaxListLength) {
  Out += "<p class=\"more\">\xE2\x80\xA6 and ";
  html::AppendGrouped(Out, static_cast<unsigned long long>(Hidden));
  Out += Hidden == 1 ? " more row" : " more rows";
  Out += " not shown (MaxListLength is ";
  AppendInt(Out, MaxListLength);
  Out += ").</p>\n";
}

}  // namespace

int DataGraph::WriteHTML(std::ostream& O) {
  if (TableCapture* C = GetTableCapture()) return C->OnTable(*this, nullptr);
  ListCells Cells(GetColumns());
  return WriteTable(O, Cells);
}

int DataGraph::WriteHTML(std::ostream& O, TableRows& Rows) {
  if (TableCapture* C = GetTableCapture()) return C->OnTable(*this, &Rows);
  SourceCells Cells(GetColumns(), Rows);
  return WriteTable(O, Cells);
}

template <class Cells>
int DataGraph::WriteTable(std::ostream& O, Cells& Source) {
  const std::size_t ColumnCount = Source.GetColumns();
  const bool Numbered = GetRowLabelFormat() == 1;
  const LinkedList<String>* Labels = GetRowLabels();
  if (ColumnCount == 0 && Labels == nullptr && !Numbered) return 0;

  long long Rows = Source.GetRows();
  if (!Numbered && Labels != nullptr) Rows = std::max<long long>(Rows, Labels->GetLength() - 1);
  const long long Shown = MaxListLength > 0 ? std::min<long long>(Rows, MaxListLength) : Rows;

  const std::string Style(Format.GetChars());
  const bool Ascii = Style == "ascii";
  const bool WantBars = Style != "none";
  int BarColumn = -1;
  std::vector<double> Values;
  if (WantBars && Shown > 0) BarColumn = FindBarColumn(Source, Shown, Values);
  double Max = 0;
  for (const double V : Values) Max = std::max(Max, V);
  const bool Bars = BarColumn >= 0;

  const bool Cards = ColumnCount > kCardColumns;
  const std::vector<std::string> DataLabels = Cards ? CardLabels(Source) : std::vector<std::string>(ColumnCount);

  std::string Out;
  Out.reserve(1 << 16);
  Out += Cards ? "<table class=\"graph cards\">\n<thead><tr>" : "<table class=\"graph\">\n<thead><tr>";
  const LLLink<String>* Label = Labels != nullptr ? Labels->GetHead() : nullptr;
  if (Numbered || Labels != nullptr) {
    Out += "<th scope=\"col\">";
    if (Label != nullptr) {
      AppendCell(Out, Label->Data);
    } else if (Numbered) {
      Out += '#';
    }
    Out += "</th>";
  }
  for (std::size_t c = 0; c < ColumnCount; c++) {
    Out += static_cast<int>(c) == BarColumn ? "<th scope=\"col\" class=\"num\">" : "<th scope=\"col\">";
    if (const String* Heading = Source.Heading(c)) AppendCell(Out, *Heading);
    Out += "</th>";
  }
  if (Bars) Out += Ascii ? "<td class=\"ascii\"></td>" : "<td class=\"bar\"></td>";
  Out += "</tr></thead>\n";
  if (Shown > 0) Out += "<tbody>\n";

  // Each column's opening of a data cell, made once.
  std::vector<std::string> CellOpen(ColumnCount);
  for (std::size_t c = 0; c < ColumnCount; c++) {
    CellOpen[c] = static_cast<int>(c) == BarColumn ? "<td class=\"num\"" : "<td";
    CellOpen[c] += DataLabels[c];
    CellOpen[c] += '>';
  }
  if (Label != nullptr) Label = Label->next;
  for (long long r = 0; r < Shown; r++) {
    Out += "<tr>";
    if (Numbered) {
      Out += "<th scope=\"row\">";
      AppendInt(Out, r + 1);
      Out += "</th>";
    } else if (Labels != nullptr) {
      Out += "<th scope=\"row\">";
      if (Label != nullptr) {
        AppendDataCell(Out, Label->Data);
        Label = Label->next;
      }
      Out += "</th>";
    }
    for (std::size_t c = 0; c < ColumnCount; c++) {
      Out += CellOpen[c];
      if (const String* Cell = Source.Cell(c, r)) AppendDataCell(Out, *Cell);
      Out += "</td>";
    }
    if (Bars) AppendBarCell(Out, Values[static_cast<std::size_t>(r)], Max, Ascii, ASCIIMaxBarLength);
    Out += "</tr>\n";
    // Whole rows go out in blocks of about 64 KiB: a stream call per block, none per cell.
    if (Out.size() >= (1 << 16) - 4096) {
      O.write(Out.data(), static_cast<std::streamsize>(Out.size()));
      Out.clear();
    }
  }
  if (Shown > 0) Out += "</tbody>\n";
  Out += "</table>\n";
  if (Shown < Rows) AppendMoreRows(Out, Rows - Shown, MaxListLength);
  O.write(Out.data(), static_cast<std::streamsize>(Out.size()));
  Written.Tables++;
  Written.Rows += Shown;
  return static_cast<int>(Shown);
}

TablesWritten GetTablesWritten() { return Written; }

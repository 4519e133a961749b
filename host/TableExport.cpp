/*
 * Writes one plug-in's section to a SectionWriter. A plug-in that offers ExportRows writes its own
 * rows; for one that does not, ExportSectionRows installs a CellExporter as the thread's table
 * capture and runs OutputHTML into a stream that discards everything. The first table handed to
 * OnTable becomes the section, its cells turned from HTML to text by CellText, and Finish supplies
 * an empty section when no table came. The capture in force before is put back afterwards.
 */
#include "TableExport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>

#include "DataGraph.h"
#include "ExportRows.h"
#include "ExportWriter.h"
#include "PagePlugin.h"
#include "TableRows.h"

namespace {

// Per thread, so a capture set for one thread's OutputHTML never receives a table from another.
thread_local TableCapture* Capture = nullptr;

// Appends C as UTF-8: 0x20AC, for one, becomes E2 82 AC. Zero, surrogates and values past 0x10FFFF
// are replaced by U+FFFD.
void AppendCodePoint(std::string& Out, std::uint32_t C) {
  if (C == 0 || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) C = 0xFFFD;
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// The reference at P (just after '&', up to End): its length through ';' and its text in
// *Out; 0 when it is none of the ones CellText knows.
std::size_t DecodeReference(const char* P, const char* End, std::string* Out) {
  const char* Semi = static_cast<const char*>(std::memchr(P, ';', static_cast<std::size_t>(End - P)));
  // At most 10 characters may stand between '&' and ';', so a stray '&' in prose is not paired
  // with a distant semicolon; on 0 CellText keeps the '&' as text.
  if (Semi == nullptr || Semi - P > 10 || Semi == P) return 0;
  const std::string Name(P, static_cast<std::size_t>(Semi - P));
  static const struct {
    const char* Name;
    const char* Text;
  } kNamed[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  for (const auto& K : kNamed) {
    if (Name == K.Name) {
      *Out = K.Text;
      return Name.size() + 1;
    }
  }
  if (Name[0] != '#' || Name.size() < 2) return 0;
  const bool Hex = Name[1] == 'x' || Name[1] == 'X';
  std::uint32_t C = 0;
  std::size_t i = Hex ? 2 : 1;
  if (i >= Name.size()) return 0;
  for (; i < Name.size(); i++) {
    const char D = Name[i];
    int V;
    if (D >= '0' && D <= '9') {
      V = D - '0';
    } else if (Hex && D >= 'a' && D <= 'f') {
      V = D - 'a' + 10;
    } else if (Hex && D >= 'A' && D <= 'F') {
      V = D - 'A' + 10;
    } else {
      return 0;
    }
    C = C * (Hex ? 16u : 10u) + static_cast<std::uint32_t>(V);
    // Held at 0x110000, a number with many digits cannot overflow 32 bits and wrap to a valid
    // code; AppendCodePoint turns it into U+FFFD.
    if (C > 0x10FFFF) C = 0x110000;
  }
  Out->clear();
  AppendCodePoint(*Out, C);
  return Name.size() + 1;
}

// A stream that drops what is written to it: a plug-in's own output beside its table.
class NullBuf : public std::streambuf {
 protected:
  // Both overrides report success, so dropping the output never sets the stream's failure bits.
  int_type overflow(int_type C) override { return traits_type::not_eof(C); }
  std::streamsize xsputn(const char*, std::streamsize N) override { return N; }
};

// The first table a plug-in's OutputHTML writes, exported at once from its lists.
class CellExporter : public TableCapture {
 public:
  CellExporter(const std::string& N, const std::string& T, SectionWriter& W) : Name(N), Title(T), Out(W) {}

  // Runs inside OutputHTML and writes the whole section before returning. Later tables get 0 at
  // once and are dropped. Otherwise the result is the row count, capped to the int range.
  int OnTable(const DataGraph& G, TableRows* Rows) override {
    if (Done) return 0;
    Done = true;
    // Per column: its heading's node; with Rows the lists hold only the headings.
    std::vector<const LLLink<String>*> Heads;
    const LinkedList<String>* Labels = G.GetRowLabelFormat() == 1 ? nullptr : G.GetRowLabels();
    for (LinkedListIterator<LinkedList<String>*> C = G.GetColumns().GetIterator(); C; C++) {
      Heads.push_back((*C)->GetHead());
    }
    const std::size_t First = Labels != nullptr ? 1 : 0;  // the field of the first data column
    std::vector<std::string> Names;
    auto AddName = [&Names](std::string Heading) {
      // Numbers count from 1 and include the label column: behind labels, an unnamed first data
      // column becomes "column 2".
      if (Heading.empty()) Heading = "column " + std::to_string(Names.size() + 1);
      // Two columns under one heading would make two fields of one name.
      std::string Unique = Heading;
      // Three columns headed Hits become Hits, Hits (2) and Hits (3).
      for (int k = 2; Taken(Names, Unique); k++) Unique = Heading + " (" + std::to_string(k) + ")";
      Names.push_back(Unique);
    };
    if (Labels != nullptr) AddName(Labels->GetHead() != nullptr ? Text(Labels->GetHead()->Data) : std::string());
    for (const LLLink<String>* H : Heads) AddName(H != nullptr ? Text(H->Data) : std::string());

    long long Count = 0;
    std::vector<const LLLink<String>*> At;  // without Rows: per column, the cell of the row
    if (Rows != nullptr) {
      Count = Rows->GetRowCount();
    } else {
      for (LinkedListIterator<LinkedList<String>*> C = G.GetColumns().GetIterator(); C; C++) {
        // The longest column sets the row count, less its heading; a column with no nodes gives
        // -1, and max keeps Count at 0. Shorter columns are padded with empty cells.
        Count = std::max<long long>(Count, (*C)->GetLength() - 1);
      }
      for (const LLLink<String>* H : Heads) At.push_back(H != nullptr ? H->next : nullptr);
    }
    const LLLink<String>* Label = nullptr;
    if (Labels != nullptr) {
      Count = std::max<long long>(Count, Labels->GetLength() - 1);
      Label = Labels->GetHead() != nullptr ? Labels->GetHead()->next : nullptr;
    }

    ExportSection S;
    S.Name = Name;
    S.Title = Title;
    // Pointers from c_str() can go stale if Names grows, so all headings are added before this.
    for (const std::string& N : Names) S.Fields.push_back(ExportField{N.c_str(), ExportFieldType::Text});
    Out.BeginSection(S);
    std::vector<String> Scratch(Heads.size());
    std::string Cell;
    // Stops early once the writer is no longer good; EndSection still follows, and Count is
    // unchanged.
    for (long long r = 0; r < Count && Out.Good(); r++) {
      Out.BeginRow();
      if (Labels != nullptr) {
        Cell = Label != nullptr ? Text(Label->Data) : std::string();
        Out.Text(Names[0].c_str(), Cell.data(), Cell.size());
        if (Label != nullptr) Label = Label->next;
      }
      for (std::size_t c = 0; c < Heads.size(); c++) {
        Cell.clear();
        if (Rows != nullptr) {
          // Labels may outnumber the rows; the surplus gets empty cells instead of a read past the
          // last row.
          if (r < Rows->GetRowCount()) {
            Rows->GetCell(r, static_cast<int>(c), Scratch[c]);
            Cell = Text(Scratch[c]);
          }
        } else if (At[c] != nullptr) {
          Cell = Text(At[c]->Data);
          At[c] = At[c]->next;
        }
        Out.Text(Names[First + c].c_str(), Cell.data(), Cell.size());
      }
      Out.EndRow();
    }
    Out.EndSection();
    return static_cast<int>(std::min<long long>(Count, 2147483647));
  }

  // Ends the section when OutputHTML wrote no table at all.
  void Finish() {
    if (Done) return;
    Done = true;
    ExportSection S;
    S.Name = Name;
    S.Title = Title;
    Out.BeginSection(S);
    Out.EndSection();
  }

 private:
  static std::string Text(const String& S) { return CellText(S.GetChars(), static_cast<std::size_t>(S.Length())); }
  static bool Taken(const std::vector<std::string>& Names, const std::string& N) {
    for (const std::string& M : Names) {
      if (M == N) return true;
    }
    return false;
  }

  // References, not copies: the arguments must outlive the exporter, as they do in
  // ExportSectionRows.
  const std::string& Name;
  const std::string& Title;
  SectionWriter& Out;
  bool Done = false;
};

}  // namespace

TableCapture* SetTableCapture(TableCapture* C) {
  TableCapture* Before = Capture;
  Capture = C;
  return Before;
}

TableCapture* GetTableCapture() { return Capture; }

// Drops tags and decodes references, so R&amp;D gives R&D. Decoded text is not scanned again:
// &amp;lt; gives &lt; and not '<'. A '<' with no '>' after it and an unknown reference stay as
// they are.
std::string CellText(const char* P, std::size_t N) {
  std::string Out;
  const char* End = P + N;
  std::string Ref;
  while (P < End) {
    const char C = *P;
    if (C == '<') {
      const char* Close = static_cast<const char*>(std::memchr(P, '>', static_cast<std::size_t>(End - P)));
      if (Close != nullptr) {
        P = Close + 1;
        continue;
      }
    } else if (C == '&') {
      const std::size_t Length = DecodeReference(P + 1, End, &Ref);
      if (Length > 0) {
        Out += Ref;
        P += 1 + Length;
        continue;
      }
    }
    Out += C;
    P++;
  }
  return Out;
}

void ExportSectionRows(PagePlugin& P, VarTable& Params, const std::string& Name, const std::string& Title,
                       SectionWriter& W) {
  if (ExportRows* Rows = static_cast<ExportRows*>(P.GetExtension(kExportRowsId))) {
    int Count = 0;
    const ExportField* Fields = Rows->GetExportFields(&Count);
    ExportSection S;
    S.Name = Name;
    S.Title = Title;
    // A null field list gives a section without fields, whatever Count says.
    for (int i = 0; i < Count && Fields != nullptr; i++) S.Fields.push_back(Fields[i]);
    W.BeginSection(S);
    Rows->WriteExportRows(W, Params);
    W.EndSection();
    return;
  }
  // Every row, whatever MaxListLength says: the writer is not asked to cut any.
  CellExporter Cells(Name, Title, W);
  TableCapture* Before = SetTableCapture(&Cells);
  // Restored is declared after Cells and so destroyed first: even when OutputHTML throws, the
  // thread's earlier capture is back before Cells goes.
  struct Restore {
    TableCapture* C;
    ~Restore() { SetTableCapture(C); }
  } Restored{Before};
  NullBuf Discard;
  std::ostream Nowhere(&Discard);
  P.OutputHTML(Nowhere, Params);
  Cells.Finish();
}

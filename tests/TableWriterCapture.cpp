#include "TableWriterCapture.h"

#include <ostream>

#include "DataGraph.h"
#include "LinkedList.h"
#include "QDString.h"
#include "TableRows.h"

namespace {

std::vector<std::string> Texts(const LinkedList<String>& L) {
  std::vector<std::string> T;
  for (LLLink<String>* N = L.GetHead(); N != nullptr; N = N->next) {
    T.emplace_back(N->Data.GetChars(), static_cast<std::size_t>(N->Data.Length()));
  }
  return T;
}

}  // namespace

WrittenTable& LastWrittenTable() {
  static WrittenTable T;
  return T;
}

void ResetWrittenTable() { LastWrittenTable() = WrittenTable(); }

// Defined in the test binary, this takes the place of the host library's writer for every
// caller linked into the binary; the dynamic linker never reaches the library's definition.
int DataGraph::WriteHTML(std::ostream& O) {
  WrittenTable& T = LastWrittenTable();
  const int Calls = T.Calls + 1;
  T = WrittenTable();
  T.Calls = Calls;
  T.RowLabelFormat = GetRowLabelFormat();
  T.HasRowLabels = GetRowLabels() != nullptr;
  if (T.HasRowLabels) T.RowLabels = Texts(*GetRowLabels());
  for (LinkedListIterator<LinkedList<String>*> C = GetColumns().GetIterator(); C; C++) {
    T.Columns.push_back(Texts(**C));
  }
  O << WrittenTable::Marker;
  return T.Columns.empty() ? 0 : static_cast<int>(T.Columns[0].size()) - 1;
}

// The same record for a table whose data cells come from Rows: the lists hold the headings.
int DataGraph::WriteHTML(std::ostream& O, TableRows& Rows) {
  WrittenTable& T = LastWrittenTable();
  const int Calls = T.Calls + 1;
  T = WrittenTable();
  T.Calls = Calls;
  T.RowLabelFormat = GetRowLabelFormat();
  T.HasRowLabels = GetRowLabels() != nullptr;
  if (T.HasRowLabels) T.RowLabels = Texts(*GetRowLabels());
  const long long N = Rows.GetRowCount();
  int Column = 0;
  for (LinkedListIterator<LinkedList<String>*> C = GetColumns().GetIterator(); C; C++, Column++) {
    std::vector<std::string> Cells = Texts(**C);
    String Cell;
    for (long long R = 0; R < N; R++) {
      Rows.GetCell(R, Column, Cell);
      Cells.emplace_back(Cell.GetChars(), static_cast<std::size_t>(Cell.Length()));
    }
    T.Columns.push_back(Cells);
  }
  O << WrittenTable::Marker;
  return static_cast<int>(N);
}

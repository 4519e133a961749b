// Minimal writer; the full one (bars, colours, MaxListLength) replaces it.
#include "DataGraph.h"

void DataGraph::LoadParams(VarTable&) {
  Width = Height = BarStyle = BarCenter = 0;
  ASCIIMaxBarLength = 40;
  ImageMaxBarLength = 200;
  MaxListLength = 1000;
  LinkToURL = nullptr;
}

int DataGraph::WriteHTML(std::ostream& O) {
  int Rows = 0;
  O << "<table>\n";
  for (LinkedListIterator<LinkedList<String>*> C = GetColumns().GetIterator(); C; C++) {
    for (LLLink<String>* N = (*C)->GetHead(); N; N = N->next) O << "<td>" << N->Data << "</td>";
  }
  O << "</table>\n";
  return Rows;
}

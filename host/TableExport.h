#ifndef LOGREPORT_HOST_TABLEEXPORT_H
#define LOGREPORT_HOST_TABLEEXPORT_H

#include <cstddef>
#include <string>

#include "VarTable.h"

class DataGraph;
class PagePlugin;
class SectionWriter;
class TableRows;

// Receives the tables that DataGraph::WriteHTML is handed on this thread while it is set.
class TableCapture {
 public:
  // G as WriteHTML(O) or, with Rows, as WriteHTML(O, *Rows) was given it; the result is what
  // WriteHTML returns.
  virtual int OnTable(const DataGraph& G, TableRows* Rows) = 0;

 protected:
  virtual ~TableCapture() {}
};

// Makes C (null: none) the capture of this thread's DataGraph::WriteHTML calls: while one is
// set, WriteHTML hands its table to it and writes nothing.  Returns the one set before.
TableCapture* SetTableCapture(TableCapture* C);
TableCapture* GetTableCapture();

// How many tables DataGraph::WriteHTML has written on this thread, and their data rows in all:
// the host tells a section that wrote only an empty table by the difference.
struct TablesWritten {
  long long Tables = 0;
  long long Rows = 0;
};
TablesWritten GetTablesWritten();

// A report cell as plain text: its tags dropped and its character references (&amp; &lt; &gt;
// &quot; &apos; &nbsp; and numeric ones) decoded; anything else as it stands.
std::string CellText(const char* P, std::size_t N);

// Writes P's section to W, between W.BeginSection and W.EndSection, with every row and no cap:
// P's typed rows when it offers ExportRows, else the cells of the first table its OutputHTML
// hands to the writer, each as text under its column's heading (row numbers left out, a
// row-label column first when the table has one).  Leaves P's counts as they were.
void ExportSectionRows(PagePlugin& P, VarTable& Params, const std::string& Name, const std::string& Title,
                       SectionWriter& W);

#endif  // LOGREPORT_HOST_TABLEEXPORT_H

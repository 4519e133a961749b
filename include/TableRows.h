#ifndef LOGREPORT_TABLEROWS_H
#define LOGREPORT_TABLEROWS_H

#include "QDString.h"

// The data rows of a report table, handed to the host's table writer one cell at a time
// (DataGraph::WriteHTML(O, Rows)) so that a table of many rows need not be built as lists of
// cells first.  The writer asks for the cells of a column in increasing row order within a
// pass; it may make a pass over one column (to size the bars) before it writes the rows.
class TableRows {
 public:
  virtual ~TableRows() {}
  // The number of data rows.
  virtual long long GetRowCount() = 0;
  // Sets Cell to the text of column Column (0-based, in the order the columns were added) of
  // data row Row (0-based, below GetRowCount()), as a list entry of that column would hold it.
  // Cell holds what the previous call of the same column left in it, so its block can be reused.
  virtual void GetCell(long long Row, int Column, String& Cell) = 0;
};

#endif  // LOGREPORT_TABLEROWS_H

#ifndef LOGREPORT_DATATABLE_H
#define LOGREPORT_DATATABLE_H

#include "LinkedList.h"
#include "QDString.h"

typedef LinkedList<String>* StrListPtr;

// A report table model: a row-label column and data columns, each a list of strings whose
// first entry is the heading.  It holds every list by address and copies nothing: the
// caller owns the lists, may fill them after handing them over, and destroys them.
class DataTable {
 public:
  DataTable() : RowLabelFormat(0), RowLabels(nullptr) {}
  ~DataTable() {}

  // 1: the writer numbers the data rows itself; 0: the row-label list labels them.
  void SetRowLabelFormat(int F) { RowLabelFormat = F; }
  // Stores the address of L; a later call just replaces it.
  void SetRowLabels(LinkedList<String>& L) { RowLabels = &L; }
  // Appends the address of L as the next column.
  void AddColumn(LinkedList<String>& L) { Columns.AddToTail(&L); }

  int GetRowLabelFormat() const { return RowLabelFormat; }
  const LinkedList<String>* GetRowLabels() const { return RowLabels; }
  const LinkedList<LinkedList<String>*>& GetColumns() const { return Columns; }

 private:
  DataTable(const DataTable&);
  DataTable& operator=(const DataTable&);

  int RowLabelFormat;
  LinkedList<LinkedList<String>*> Columns;  // owns only its nodes
  StrListPtr RowLabels;                     // null until SetRowLabels
};

#endif  // LOGREPORT_DATATABLE_H

#ifndef LOGREPORT_TESTS_TABLEWRITERCAPTURE_H
#define LOGREPORT_TESTS_TABLEWRITERCAPTURE_H

#include <string>
#include <vector>

// The table model as the host's writer received it, for tests of page plug-ins.  A test
// binary that links TableWriterCapture.cpp replaces DataGraph::WriteHTML (both forms) with a recorder:
// each call stores the model here and writes only WrittenTable::Marker to its stream, so the
// cells are checked exactly while the real writer's HTML may change freely.
struct WrittenTable {
  static constexpr const char* Marker = "[table]";

  int Calls = 0;  // WriteHTML calls since the last Reset
  int RowLabelFormat = -1;
  bool HasRowLabels = false;
  std::vector<std::string> RowLabels;
  std::vector<std::vector<std::string> > Columns;  // each column: heading, then one cell per row

  // The data rows of column C, without its heading.
  std::vector<std::string> Cells(std::size_t C) const {
    if (C >= Columns.size() || Columns[C].empty()) return {};
    return std::vector<std::string>(Columns[C].begin() + 1, Columns[C].end());
  }
};

// What the latest WriteHTML call was handed.  Not thread-safe.
WrittenTable& LastWrittenTable();
void ResetWrittenTable();

#endif  // LOGREPORT_TESTS_TABLEWRITERCAPTURE_H

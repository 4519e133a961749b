#ifndef LOGREPORT_DATAGRAPH_H
#define LOGREPORT_DATAGRAPH_H

#include <ostream>

#include "DataTable.h"
#include "QDString.h"
#include "TableRows.h"
#include "VarTable.h"

// A DataTable with the graph settings that the host's HTML writer draws it with.  The
// settings are read from the settings table when the graph is made; see LoadParams for their
// names and defaults.  Does not own LinkToURL.
class DataGraph : public DataTable {
 public:
  explicit DataGraph(VarTable& Params) { LoadParams(Params); }
  ~DataGraph() {}

  // Sets every graph setting from Params, or to its default when absent, null or unusable:
  //   Width 0 (full width; else the table's largest width in px), Height 0 (rows as tall as
  //   their text; else their least height in px), BarColor "#3b6fb6", BarEndColor "" (a plain
  //   bar; else a gradient to it), BGColor "" (the page's), TableColumnHeadColor "#e8edf5",
  //   BarStyle 0 (square ends; 1: rounded), BarCenter 0 (bars start at the left; 1: centred),
  //   ASCIIMaxBarLength 40 (1 to 1000 '#'), ImageMaxBarLength 200 (the bar column's width in
  //   px, 1 to 10000), MaxListLength 1000 (0 or less: every row), ImageBarImage "" (kept only
  //   when a relative or http(s) URL; bars are drawn by CSS, never with it), Format "bars"
  //   ("ascii" for text bars, "none" for no bars), LinkToURL null (else the given expression).
  // An int outside its range keeps the default.  A colour must be #rgb, #rrggbb or one of a
  // few CSS colour names, else its default is kept; an empty value clears the optional ones.
  // Colours and Format are stored in lower case.  WriteHTML writes classes only: the host's
  // report page turns sizes and colours into rules of its one style sheet.
  void LoadParams(VarTable& Params);

  // Writes the table as an HTML <table>: the first entry of each list is its heading, entry
  // k+1 of every column is data row k, cells as they stand (they carry their own markup),
  // row numbers for row-label format 1, and a bar per row sized by the last column that
  // holds numbers.  Returns the number of data rows written.
  int WriteHTML(std::ostream& O);
  // The same table with the data cells from Rows instead of the column lists, which then hold
  // only their headings: what WriteHTML(O) writes when entry R + 1 of column C holds Rows' cell
  // (R, C) for every row below Rows.GetRowCount().  A long table so needs no list of cells.
  int WriteHTML(std::ostream& O, TableRows& Rows);

  int GetWidth() const { return Width; }
  int GetHeight() const { return Height; }
  const String& GetBarColor() const { return BarColor; }
  const String& GetBarEndColor() const { return BarEndColor; }
  const String& GetBGColor() const { return BGColor; }
  const String& GetTableColumnHeadColor() const { return TableColumnHeadColor; }
  int GetBarStyle() const { return BarStyle; }
  int GetBarCenter() const { return BarCenter; }
  int GetASCIIMaxBarLength() const { return ASCIIMaxBarLength; }
  int GetImageMaxBarLength() const { return ImageMaxBarLength; }
  int GetMaxListLength() const { return MaxListLength; }
  const String& GetImageBarImage() const { return ImageBarImage; }
  const String& GetFormat() const { return Format; }
  const VTExp* GetLinkToURL() const { return LinkToURL; }

 private:
  template <class Cells>
  int WriteTable(std::ostream& O, Cells& Source);

  int Width;
  int Height;
  String BarColor;
  String BarEndColor;
  String BGColor;
  String TableColumnHeadColor;
  int BarStyle;
  int BarCenter;
  int ASCIIMaxBarLength;
  int ImageMaxBarLength;
  int MaxListLength;
  String ImageBarImage;
  String Format;
  VTExp* LinkToURL;
};

#endif  // LOGREPORT_DATAGRAPH_H

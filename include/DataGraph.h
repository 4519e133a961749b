#ifndef LOGREPORT_DATAGRAPH_H
#define LOGREPORT_DATAGRAPH_H

#include <ostream>

#include "DataTable.h"
#include "QDString.h"
#include "VarTable.h"

// A DataTable with the graph settings that the host's HTML writer draws it with.  The
// settings are read from the settings table when the graph is made; see LoadParams for their
// names and defaults.  Does not own LinkToURL.
class DataGraph : public DataTable {
 public:
  explicit DataGraph(VarTable& Params) { LoadParams(Params); }
  ~DataGraph() {}

  // Sets every graph setting from Params, or to its default when absent or unusable:
  //   Width 0 (full width), Height 0 (rows as tall as their text), BarColor "#3b6fb6",
  //   BarEndColor "" (a plain bar; else a gradient to it), BGColor "" (the page's),
  //   TableColumnHeadColor "#e8edf5", BarStyle 0, BarCenter 0, ASCIIMaxBarLength 40,
  //   ImageMaxBarLength 200, MaxListLength 1000 (0 or less: every row), ImageBarImage "",
  //   Format "bars" ("ascii" for text bars, "none" for no bars), LinkToURL null.
  // A colour must be #rgb, #rrggbb or a CSS colour name, else its default is kept.
  void LoadParams(VarTable& Params);

  // Writes the table as an HTML <table>: the first entry of each list is its heading, entry
  // k+1 of every column is data row k, cells as they stand (they carry their own markup),
  // row numbers for row-label format 1, and a bar per row sized by the last column that
  // holds numbers.  Returns the number of data rows written.
  int WriteHTML(std::ostream& O);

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

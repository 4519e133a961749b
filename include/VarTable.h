#ifndef LOGREPORT_VARTABLE_H
#define LOGREPORT_VARTABLE_H

#include <ostream>

#include "QDString.h"
#include "Table.h"

// A settings expression: the value of one setting as the host read it.  The host owns every
// expression; tables and plug-ins only hold pointers to them.  RefCount is the host's count
// of the places that hold the expression; a table never changes it.
class VTExp {
 public:
  explicit VTExp(const String& Text) : RefCount(1), Value(Text) {}
  virtual ~VTExp() {}

  // The setting's text as it was given.
  virtual String GetStringValue() const { return Value; }
  // Stores the value in *Out and returns 1 when the text is a whole decimal int (blanks
  // around it allowed); returns 0 and leaves *Out alone otherwise.
  virtual int GetIntValue(int* Out) const;
  // Writes the text.
  virtual std::ostream& Print(std::ostream& O) const { return O << Value; }

  int RefCount;

 private:
  VTExp(const VTExp&);
  VTExp& operator=(const VTExp&);

  String Value;
};

// The settings table: names compared without regard to letter case.  The host makes it with
// a null default, so an absent setting reads as null, and a look-up of an absent name leaves
// that name with a null value behind; a null value counts as absent everywhere.
typedef Table<CSString, VTExp*> VarTable;

#endif  // LOGREPORT_VARTABLE_H

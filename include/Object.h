#ifndef LOGREPORT_OBJECT_H
#define LOGREPORT_OBJECT_H

#include <ostream>

// Object is the root of every class with identity: list nodes, lists, pairs, tables and
// plug-in descriptors.  It fixes a three-way comparison and a text output, so that the
// containers can search, sort and print elements of any class without knowing it.
// Equality and ordering are always answered through the virtual Compare, so the class of
// the left operand decides how two objects compare.
class Object {
 public:
  Object() {}
  Object(const Object&) {}
  Object& operator=(const Object&) { return *this; }
  virtual ~Object() {}

  // Negative when this object sorts before O, zero when equal, positive when after.
  virtual int Compare(const Object& O) const = 0;
  virtual std::ostream& print(std::ostream& o) const = 0;

  int operator==(const Object& O) const { return Compare(O) == 0 ? 1 : 0; }
  int operator>(const Object& O) const { return Compare(O) > 0 ? 1 : 0; }
  int operator!=(const Object& O) const { return Compare(O) != 0 ? 1 : 0; }
  int operator<(const Object& O) const { return Compare(O) < 0 ? 1 : 0; }
  int operator<=(const Object& O) const { return Compare(O) <= 0 ? 1 : 0; }
  int operator>=(const Object& O) const { return Compare(O) >= 0 ? 1 : 0; }
};

inline std::ostream& operator<<(std::ostream& strm, const Object& O) { return O.print(strm); }

#endif  // LOGREPORT_OBJECT_H

#ifndef LOGREPORT_FILTERHANDLE_H
#define LOGREPORT_FILTERHANDLE_H

#include <ostream>
#include <string>
#include <vector>

#include "Object.h"
#include "QDString.h"

// A parsed access filter: a list of terms, all of which must hold.
//   status:404  status:4xx  status:40x  status:400-499  status:>=500  status:<400
//                                                          the record's status code
//   url:/api/*  url:*.php   url:/exact                     the URL, '*' matching any run
//   -TERM                                                  the term must not hold
// Terms are separated by blanks.  Immutable once parsed; safe to share read-only.
class Filter {
 public:
  // Null, with a message in *Error naming the bad term, when Text does not parse.  An empty
  // or blank text parses to a filter that lets every record through.
  static Filter* Parse(const char* Text, std::string* Error);

  // 1 when a record with this status and URL passes.  The URL is read only when a url term
  // is reached.
  int Matches(int Status, const char* URL, int URLLength) const;
  // True when some term looks at the URL.
  bool NeedsURL() const { return UsesURL; }
  // The normalised text: terms in their given order, one blank apart, statuses as ranges in
  // the shortest form ("status:5xx" stays "status:5xx", "status:500-599" becomes it too).
  String ToParamStr() const;

 private:
  struct Term {
    bool Negated;
    bool IsURL;
    int Low, High;        // inclusive status range
    std::string Pattern;  // url glob
  };
  Filter() : UsesURL(false) {}

  std::vector<Term> Terms;
  bool UsesURL;
};

// A page plug-in's handle on its filter: the host's Filter when it has one (owned by the
// handle), else only the filter's parameter text.
class FilterHandle : public Object {
 public:
  FilterHandle() : F(nullptr) {}
  FilterHandle(const FilterHandle& H);
  FilterHandle& operator=(const FilterHandle& H);
  ~FilterHandle() override;

  // Takes ownership of NewFilter (which may be null) and forgets the parameter text.
  void SetFilter(Filter* NewFilter);
  void SetParamStr(const String& Text) { Paramstr = Text; }
  const Filter* GetFilter() const { return F; }

  // F's parameter text when there is a Filter, else a copy of Paramstr.
  String ToParamStr() const;

  int Compare(const Object& O) const override;
  std::ostream& print(std::ostream& o) const override { return o << ToParamStr(); }

 private:
  Filter* F;
  String Paramstr;
};

#endif  // LOGREPORT_FILTERHANDLE_H

#ifndef LOGREPORT_READERS_KEYEDLINE_H
#define LOGREPORT_READERS_KEYEDLINE_H

#include <cstddef>
#include <string>
#include <vector>

#include "Layout.h"
#include "ParsedRecord.h"

// Which keys of a keyed line (a JSON object, LTSV labels) give which field of the record:
// "status=status,url=request.uri,method=request.method,host=request.host,time=ts". A key of a
// nested object is its path with dots ("httpRequest.status"; a key that holds a dot itself, as
// Zeek's "id.orig_h", is found too); "a|b" takes the first of the keys a line has. A key whose
// value is an array gives its first element (a header logged as a list).
class KeyMap {
 public:
  // Names: status, url (the target: path and query, or an absolute URL), request ("METHOD
  // TARGET PROTOCOL"), path, query, method, host (the virtual host), client, referrer, agent,
  // size, time. Returns false with *Error naming an unknown name or a missing status or URL.
  bool Compile(const std::string& Text, std::string* Error);

  struct Key {
    FieldRole Role;
    int Rank;          // of the alternatives of one role, the lower rank is used
    std::string Path;  // dotted
  };
  // Every key, or only those of the roles a record is made of (IsCoreRole).
  const std::vector<Key>& GetKeys(bool WithDetails) const { return WithDetails ? Keys : CoreKeys; }
  // True once a line has given every core role its first key: the rest of the line can only
  // give details. Rank[r] is the rank of the key found for role r (large when none was).
  bool CoreDone(const int* Rank) const;

 private:
  std::vector<Key> Keys;
  std::vector<Key> CoreKeys;
  bool Mapped[static_cast<int>(FieldRole::Count)] = {};
};

// Reads one JSON object as a record by the keys of Map. A line that is not a JSON object is
// Malformed; an object without the status key or any URL key is NotRequest (a line of another
// shape, such as a server's own message). The object is read no further than the keys of its
// record (status, URL, time) once it has given them all; details are read in a second pass when
// asked for, as far as the object is whole. Strings are taken as logged, escapes kept.
// Allocation-free and thread-safe.
LineKind ParseJsonLine(const KeyMap& Map, const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out,
                       const char** Reason, RecordDetails* Details);

// Reads one LTSV line (label:value fields separated by tabs) as a record by the labels of Map.
// A field without a ':' is Malformed; a line without the status label or any URL label is
// NotRequest. A value in brackets ("time:[10/Oct/2000:13:55:36 -0700]") is read inside them.
LineKind ParseLtsvLine(const KeyMap& Map, const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out,
                       const char** Reason, RecordDetails* Details);

#endif  // LOGREPORT_READERS_KEYEDLINE_H

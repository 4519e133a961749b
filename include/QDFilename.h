#ifndef LOGREPORT_QDFILENAME_H
#define LOGREPORT_QDFILENAME_H

#include "Object.h"
#include "QDString.h"

// A file name, held in decoded form: the path as the operating system takes it.
class QDFilename : public Object {
 public:
  QDFilename() {}
  explicit QDFilename(const String& Name) : DecodedFilename(Name) {}
  QDFilename(const QDFilename& F) : Object(F), DecodedFilename(F.DecodedFilename) {}
  QDFilename& operator=(const QDFilename& F) {
    DecodedFilename = F.DecodedFilename;
    return *this;
  }
  ~QDFilename() override {}

  const String& GetDecodedName() const { return DecodedFilename; }

  // Letter case counts, as file systems here make it count.
  int Compare(const Object& L) const override {
    return DecodedFilename.Compare(static_cast<const QDFilename&>(L).DecodedFilename);
  }
  std::ostream& print(std::ostream& s) const override { return s << DecodedFilename; }

 private:
  String DecodedFilename;
};

#endif  // LOGREPORT_QDFILENAME_H

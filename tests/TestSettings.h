#ifndef LOGREPORT_TESTS_TESTSETTINGS_H
#define LOGREPORT_TESTS_TESTSETTINGS_H

#include <memory>
#include <string>
#include <vector>

#include "QDString.h"
#include "VarTable.h"

// A settings table as the host hands it to plug-ins and the page: names to expressions, a
// missing name null.  It owns the expressions it was given.
class TestSettings {
 public:
  TestSettings() : Table(nullptr, 17) { Table.SetDefault(nullptr); }

  TestSettings& Set(const char* Name, const std::string& Value) {
    Owned.push_back(std::make_unique<VTExp>(String(Value.data(), static_cast<int>(Value.size()))));
    Table.SetElementTo(CSString(Name), Owned.back().get());
    return *this;
  }
  // Name present with no expression, as a setting the host cleared.
  TestSettings& SetNull(const char* Name) {
    Table.SetElementTo(CSString(Name), nullptr);
    return *this;
  }
  // The expression Set gave last.
  const VTExp* Last() const { return Owned.back().get(); }

  VarTable Table;

 private:
  std::vector<std::unique_ptr<VTExp>> Owned;
};

#endif  // LOGREPORT_TESTS_TESTSETTINGS_H

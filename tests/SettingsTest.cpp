// The host's settings: what a file or --set may say, and the messages for names and values
// that cannot be right.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NearestName.h"
#include "Settings.h"

namespace {

TEST(NearestNameTest, SuggestsOnlyLikelyMisspellings) {
  const std::vector<std::string> Options = {"output",      "config",  "set",  "state",   "state-info", "site",
                                            "strip-query", "threads", "wait", "no-wait", "reset"};
  struct Case {
    const char* Word;
    const char* Expected;
  };
  const Case kCases[] = {
      {"stat", "state"},  // one letter missing; also a prefix of two options
      {"sate", "state"},  // one letter missing inside
      {"stae-info", "state-info"},
      {"outptu", "output"},  // two neighbours swapped: one edit
      {"OUTPUT", "output"},  // letter case ignored
      {"thread", "threads"},
      {"resett", "reset"},
      {"sit", "set"},  // a tie between set and site: the earlier wins
      {"xyz", ""},     // nothing near
      {"verbose", ""},
      {"", ""},
  };
  for (const Case& C : kCases) EXPECT_EQ(C.Expected, NearestName(C.Word, Options)) << C.Word;

  const std::vector<std::string> Names = Settings::KnownNames();
  EXPECT_EQ("MaxListLength", NearestName("MaxListLenght", Names));
  EXPECT_EQ("MaxListLength", NearestName("maxlistlen", Names));
  EXPECT_EQ("BarColor", NearestName("BarColour", Names));
  EXPECT_EQ("", NearestName("Colour", Names));
}

struct CheckCase {
  std::vector<std::string> Sets;  // --set arguments
  std::string File;               // a settings file's text, read as "my.conf"
  std::string Error;              // the start of the error; empty: no error
  std::vector<std::string> Warnings;
};

TEST(SettingsTest, BadValuesAreErrorsWithTheirOriginUnknownNamesWarnings) {
  const CheckCase kCases[] = {
      {{"MaxListLength=five"}, "", "--set MaxListLength=five: setting MaxListLength: 'five' is not a whole number", {}},
      {{"Format=pie"}, "", "--set Format=pie: setting Format: 'pie' is not a format (use bars, ascii or none)", {}},
      {{"BarColor=blurple"}, "", "--set BarColor=blurple: setting BarColor: 'blurple' is not a colour", {}},
      {{"UpdateFreq=abc"}, "", "--set UpdateFreq=abc: setting UpdateFreq: 'abc' is not a whole number", {}},
      {{"BarStyle=2"}, "", "--set BarStyle=2: setting BarStyle: 2 is out of range (0 to 1)", {}},
      {{}, "# colours\nBarColor = #abc\n\nmaxlistlength = 12x\n", "my.conf:4: setting MaxListLength: '12x' is not", {}},
      {{}, "Filter = status:4xx\nFilter = stat:404\n", "my.conf:2: setting Filter: ", {}},
      {{},
       "MaxListLenght = 3\nColour = red\n",
       "",
       {"my.conf:1: unknown setting 'MaxListLenght'; did you mean MaxListLength?",
        "my.conf:2: unknown setting 'Colour'"}},
      // Values every setting takes: the defaults' forms, letter case, blanks, an empty colour.
      {{"format= ASCII ", "BarColor=SteelBlue", "BarEndColor=", "MaxListLength=-1", "UpdateFreq=+3", "Width=100000"},
       "Filter = \"status:5xx -url:/health*\"\nBGColor = #FFFFFF\n",
       "",
       {}},
  };
  for (const CheckCase& C : kCases) {
    SCOPED_TRACE(C.File + (C.Sets.empty() ? "" : C.Sets[0]));
    Settings S;
    std::string Error;
    if (!C.File.empty()) {
      ASSERT_TRUE(S.LoadText(C.File, "my.conf", &Error)) << Error;
    }
    for (const std::string& A : C.Sets) ASSERT_TRUE(S.SetFromArgument(A, &Error)) << Error;
    std::vector<std::string> Warnings;
    const bool Good = S.Check(&Error, &Warnings);
    EXPECT_EQ(C.Error.empty(), Good) << Error;
    if (!C.Error.empty()) {
      EXPECT_EQ(0u, Error.find(C.Error)) << Error;
    }
    EXPECT_EQ(C.Warnings, Warnings);
  }
}

}  // namespace

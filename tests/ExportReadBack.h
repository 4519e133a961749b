#ifndef LOGREPORT_TESTS_EXPORTREADBACK_H
#define LOGREPORT_TESTS_EXPORTREADBACK_H

// Reads what --export and --metrics wrote back through tests/export/read_exports.py, which
// uses python's json and csv modules and prometheus_client's parser, and decodes its lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace readback {

// Debian's interpreter: the python3 first on PATH may be another one without Debian's modules.
constexpr const char* kPython = "/usr/bin/python3";

inline std::string Hex(const std::string& S) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (const char Ch : S) {
    const auto C = static_cast<unsigned char>(Ch);
    Out += kDigits[C >> 4];
    Out += kDigits[C & 15];
  }
  return Out;
}

inline std::string Unhex(const std::string& H) {
  std::string Out;
  for (std::size_t i = 0; i + 1 < H.size(); i += 2) Out += static_cast<char>(std::stoi(H.substr(i, 2), nullptr, 16));
  return Out;
}

inline std::vector<std::string> Words(const std::string& Line) {
  std::vector<std::string> Out;
  std::istringstream In(Line);
  for (std::string W; In >> W;) Out.push_back(W);
  return Out;
}

// What read_exports.py prints for File, one entry per line.  *Skip says why nothing was read
// when Debian's python or the module a kind needs is not installed.
inline std::vector<std::string> ReadBack(const std::string& Kind, const std::string& File, std::string* Skip) {
  if (!e2e::FileExists(kPython)) {
    *Skip = std::string(kPython) + " is not installed";
    return {};
  }
  const e2e::RunResult R = e2e::Run(kPython, {EXPORT_READER, Kind, File});
  if (R.ExitCode == 77) {
    *Skip = R.Err;
    return {};
  }
  EXPECT_EQ(0, R.ExitCode) << Kind << " " << File << ": " << R.Err;
  std::vector<std::string> Out;
  std::istringstream In(R.Out);
  for (std::string L; std::getline(In, L);) Out.push_back(L);
  return Out;
}

// A section of a JSON export: its name, title, fields ("name:type") and rows, each value as
// read_exports.py prints it (i:DIGITS, t:HEX, l:HEX).
struct Section {
  std::string Name;
  std::string Title;
  std::vector<std::string> Fields;
  std::vector<std::vector<std::string> > Rows;
};

inline std::vector<Section> JsonSections(const std::vector<std::string>& Lines) {
  std::vector<Section> Out;
  for (const std::string& L : Lines) {
    const std::vector<std::string> W = Words(L);
    if (W.empty()) continue;
    if (W[0] == "section" && W.size() >= 3) {
      Out.emplace_back();
      Out.back().Name = Unhex(W[1]);
      Out.back().Title = Unhex(W[2]);
      if (W.size() > 3) {
        std::istringstream F(W[3]);
        for (std::string Field; std::getline(F, Field, ',');) {
          const std::size_t Colon = Field.find(':');
          Out.back().Fields.push_back(Unhex(Field.substr(0, Colon)) + Field.substr(Colon));
        }
      }
    } else if (W[0] == "row" && !Out.empty()) {
      Out.back().Rows.emplace_back(W.begin() + 1, W.end());
    }
  }
  return Out;
}

// A value as text: what a CSV or TSV cell holds for it.
inline std::string AsText(const std::string& V) {
  if (V.compare(0, 2, "i:") == 0) return "t:" + Hex(V.substr(2));
  return V;
}

// The text of a t: value.
inline std::string TextOf(const std::string& V) { return Unhex(V.substr(2)); }

// The section called Name of a JSON export, or a test failure.
inline Section SectionOf(const std::vector<Section>& All, const std::string& Name) {
  for (const Section& S : All) {
    if (S.Name == Name) return S;
  }
  ADD_FAILURE() << "no section " << Name;
  return Section();
}

// The rows of a CSV or TSV read back, with its header as the first entry.
inline std::vector<std::vector<std::string> > DelimitedRows(const std::vector<std::string>& Lines) {
  std::vector<std::vector<std::string> > Rows;
  for (const std::string& L : Lines) {
    std::vector<std::string> W = Words(L);
    if (W.empty()) continue;
    W.erase(W.begin());
    Rows.push_back(W);
  }
  return Rows;
}

// Checks that the CSV or TSV files of an export hold the same rows as the JSON export, as text,
// for every section; File is the name given to --export ("x.csv").
inline void ExpectDelimitedEqualsJson(const e2e::TempDir& Dir, const std::vector<Section>& Json,
                                      const std::string& Base, const std::string& Kind) {
  for (const Section& S : Json) {
    const std::string File = Dir.PathOf(Base + "." + S.Name + "." + Kind);
    ASSERT_TRUE(e2e::FileExists(File)) << File;
    std::string Skip;
    const std::vector<std::vector<std::string> > Rows = DelimitedRows(ReadBack(Kind, File, &Skip));
    ASSERT_FALSE(Rows.empty()) << File;
    std::vector<std::string> Header;
    for (const std::string& F : S.Fields) Header.push_back(Hex(F.substr(0, F.rfind(':'))));
    EXPECT_EQ(Header, Rows[0]) << File;
    ASSERT_EQ(S.Rows.size() + 1, Rows.size()) << File;
    for (std::size_t r = 0; r < S.Rows.size(); r++) {
      std::vector<std::string> Expected;
      for (const std::string& V : S.Rows[r]) Expected.push_back(AsText(V).substr(2));
      std::vector<std::string> Got;
      for (const std::string& V : Rows[r + 1]) Got.push_back(V.substr(2));
      // A list is one cell holding it as JSON: compared through the JSON side's re-dump it
      // would differ in blanks only, so lists are checked by the writer tests instead.
      for (std::size_t c = 0; c < S.Fields.size() && c < Got.size(); c++) {
        if (S.Fields[c].size() > 5 && S.Fields[c].compare(S.Fields[c].size() - 5, 5, ":list") == 0) {
          Expected[c] = Got[c];
        }
      }
      EXPECT_EQ(Expected, Got) << File << " row " << r;
    }
  }
}

}  // namespace readback

#endif  // LOGREPORT_TESTS_EXPORTREADBACK_H

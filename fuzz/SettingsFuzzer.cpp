// The settings file parser on the text of a file.  A model of the file format, written from
// its description, says which line fails first and what each name ends up holding; a failed
// file must change nothing, and every assignment line must be accepted on the command line
// exactly when it is accepted in a file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "Settings.h"

namespace {

bool IsTrimmed(char C) { return C == ' ' || C == '\t' || C == '\r'; }

std::string Trim(const std::string& S) {
  std::size_t B = 0, E = S.size();
  while (B < E && IsTrimmed(S[B])) B++;
  while (E > B && IsTrimmed(S[E - 1])) E--;
  return S.substr(B, E - B);
}

bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return S;
}

// The model of one "NAME = VALUE" line; false when the line is bad.
bool Assignment(const std::string& Line, std::string* Name, std::string* Value) {
  const std::size_t Eq = Line.find('=');
  if (Eq == std::string::npos) return false;
  *Name = Trim(Line.substr(0, Eq));
  if (Name->empty() || !IsLetter((*Name)[0])) return false;
  for (char C : *Name)
    if (!IsLetter(C) && !(C >= '0' && C <= '9') && C != '_' && C != '-' && C != '.') return false;
  std::string V = Trim(Line.substr(Eq + 1));
  if (!V.empty() && V[0] == '"') {
    if (V.size() < 2 || V.back() != '"') return false;
    V = V.substr(1, V.size() - 2);
  }
  *Value = V;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);

  // Lower-cased name -> (name as written last, value); names ignore letter case.
  std::map<std::string, std::pair<std::string, std::string> > Expected;
  int BadLine = 0;
  int Number = 0;
  FuzzSupport::ForEachLine(Text.data(), Text.size(), [&](const char* P, std::size_t N) {
    Number++;
    if (BadLine != 0) return;
    const std::string Line(P, N);
    const std::string T = Trim(Line);
    if (T.empty() || T[0] == '#') return;
    std::string Name, Value;
    const bool Good = Assignment(T, &Name, &Value);
    Settings Single;
    std::string Why;
    FUZZ_CHECK(Single.SetFromArgument(Line, &Why) == Good);
    if (!Good) {
      FUZZ_CHECK(!Why.empty());
      BadLine = Number;
      return;
    }
    FUZZ_CHECK(Single.GetText(Name.c_str(), "\x01") == Value);
    Expected[Lower(Name)] = std::make_pair(Name, Value);
  });

  Settings S;
  S.Set("FuzzSentinel", "before");
  std::string Error;
  const bool Ok = S.LoadText(Text, "fuzz.conf", &Error);
  FUZZ_CHECK(Ok == (BadLine == 0));
  if (!Ok) {
    const std::string Where = "fuzz.conf:" + std::to_string(BadLine) + ": ";
    FUZZ_CHECK(Error.compare(0, Where.size(), Where) == 0 && Error.size() > Where.size());
    FUZZ_CHECK(S.GetTable().GetNumElements() == 1);
    FUZZ_CHECK(S.GetText("FuzzSentinel", "") == "before");
    return 0;
  }
  Expected.emplace("fuzzsentinel", std::make_pair(std::string("FuzzSentinel"), std::string("before")));
  FUZZ_CHECK(static_cast<std::size_t>(S.GetTable().GetNumElements()) == Expected.size());
  for (const auto& E : Expected) {
    FUZZ_CHECK(S.Get(E.second.first.c_str()) != nullptr);
    FUZZ_CHECK(S.GetText(E.second.first.c_str(), "") == E.second.second);
    FUZZ_CHECK(S.GetText(E.first.c_str(), "") == E.second.second);
  }
  return 0;
}

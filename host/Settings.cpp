#include "Settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

std::string Trim(const std::string& S) {
  std::size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t' || S[B] == '\r')) B++;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t' || S[E - 1] == '\r')) E--;
  return S.substr(B, E - B);
}

// A setting name: letters, digits, '_', '-' and '.', starting with a letter.
bool ValidName(const std::string& N) {
  if (N.empty()) return false;
  const char F = N[0];
  if (!((F >= 'A' && F <= 'Z') || (F >= 'a' && F <= 'z'))) return false;
  for (char C : N) {
    const bool Ok = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' ||
                    C == '-' || C == '.';
    if (!Ok) return false;
  }
  return true;
}

bool SplitAssignment(const std::string& Line, std::string* Name, std::string* Value, std::string* Why) {
  const std::size_t Eq = Line.find('=');
  if (Eq == std::string::npos) {
    *Why = "expected NAME = VALUE";
    return false;
  }
  *Name = Trim(Line.substr(0, Eq));
  if (!ValidName(*Name)) {
    *Why = Name->empty() ? "missing setting name before '='" : "bad setting name '" + *Name + "'";
    return false;
  }
  std::string V = Trim(Line.substr(Eq + 1));
  if (!V.empty() && V[0] == '"') {
    if (V.size() < 2 || V.back() != '"') {
      *Why = "unterminated quoted value";
      return false;
    }
    V = V.substr(1, V.size() - 2);
  }
  *Value = V;
  return true;
}

}  // namespace

Settings::Settings() : Table(nullptr, 17) { Table.SetDefault(nullptr); }

Settings::~Settings() {
  for (VTExp* E : Owned) delete E;
}

void Settings::Set(const std::string& Name, const std::string& Value) {
  VTExp* E = new VTExp(String(Value.data(), static_cast<int>(Value.size())));
  try {
    Owned.push_back(E);
  } catch (...) {
    delete E;
    throw;
  }
  Table.SetElementTo(CSString(Name.c_str()), E);
}

const VTExp* Settings::Get(const char* Name) const {
  const CSString Key(Name);
  if (!Table.InTable(Key)) return nullptr;
  return const_cast<VarTable&>(Table)[Key];
}

std::string Settings::GetText(const char* Name, const std::string& Fallback) const {
  const VTExp* E = Get(Name);
  if (E == nullptr) return Fallback;
  const String V = E->GetStringValue();
  return std::string(V.GetChars(), static_cast<std::size_t>(V.Length()));
}

bool Settings::LoadFile(const std::string& Path, std::string* Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    *Error = Path + ": cannot open settings file: " + std::strerror(errno);
    return false;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  if (In.bad()) {
    *Error = Path + ": read error: " + std::strerror(errno);
    return false;
  }
  return LoadText(Text.str(), Path, Error);
}

bool Settings::LoadText(const std::string& Text, const std::string& Name, std::string* Error) {
  std::vector<std::pair<std::string, std::string> > Read;
  int Number = 0;
  for (std::size_t At = 0; At < Text.size();) {
    std::size_t NewLine = Text.find('\n', At);
    if (NewLine == std::string::npos) NewLine = Text.size();
    const std::string Line = Text.substr(At, NewLine - At);
    At = NewLine + 1;
    Number++;
    const std::string T = Trim(Line);
    if (T.empty() || T[0] == '#') continue;
    std::string Key, Value, Why;
    if (!SplitAssignment(T, &Key, &Value, &Why)) {
      *Error = Name + ":" + std::to_string(Number) + ": " + Why;
      return false;
    }
    Read.emplace_back(Key, Value);
  }
  for (const auto& P : Read) Set(P.first, P.second);
  return true;
}

bool Settings::SetFromArgument(const std::string& Assignment, std::string* Error) {
  std::string Name, Value, Why;
  if (!SplitAssignment(Assignment, &Name, &Value, &Why)) {
    *Error = "--set " + Assignment + ": " + Why;
    return false;
  }
  Set(Name, Value);
  return true;
}

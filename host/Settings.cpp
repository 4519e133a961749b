/*
 * Parses NAME = VALUE assignments from a file or one command-line argument, stores them in the
 * table and later judges them against a list of known settings. LoadFile reads the bytes and hands
 * them to LoadText; LoadText and SetFromArgument both split with SplitAssignment, store through
 * Set and append to Assigned with the place of origin. Check reads that record, not the table, so
 * it belongs after the loading and does not see a value given to Set directly. Names are tested
 * for form while loading, values only in Check.
 */
#include "Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "FilterHandle.h"
#include "HtmlText.h"
#include "LogFormat.h"
#include "NearestName.h"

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

// Cuts at the first '=', so a value may hold more of them: "A = b=c" gives the name A and the
// value b=c. *Why is set only when the result is false.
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
    // A lone quote is both first and last character, hence the length test. Quotes inside the
    // outer pair stay as they are; there is no escaping.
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

// A replaced expression stays in Owned, so a pointer that Get returned earlier remains valid until
// the Settings object goes.
void Settings::Set(const std::string& Name, const std::string& Value) {
  VTExp* E = new VTExp(String(Value.data(), static_cast<int>(Value.size())));
  // Ownership is settled before the table sees E: if push_back throws, E can be deleted without
  // leaving a dangling pointer in the table.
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
  // operator[] can add an entry for a missing name, which a const lookup must not do, so InTable
  // is asked first. The result may still be null, for an entry that a plug-in added.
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
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    *Error = Path + ": cannot open settings file: " + std::strerror(errno);
    return false;
  }
  struct stat St;
  // open accepts a directory for reading, and only a later read would fail; refusing it here gives
  // the same message as a failed open.
  if (::fstat(Fd, &St) == 0 && S_ISDIR(St.st_mode)) {
    ::close(Fd);
    *Error = Path + ": cannot open settings file: " + std::strerror(EISDIR);
    return false;
  }
  // Read one byte past the limit, so that /dev/zero or a huge file is refused, not held.
  std::string Text;
  char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      // close may overwrite errno, so it is kept first.
      const int Why = errno;
      ::close(Fd);
      *Error = Path + ": read error: " + std::strerror(Why);
      return false;
    }
    if (N == 0) break;
    Text.append(Buffer, static_cast<std::size_t>(N));
    // Tested after each append, so Text never holds more than the limit plus one buffer. A file of
    // exactly kMaxFileSize bytes passes.
    if (Text.size() > kMaxFileSize) {
      ::close(Fd);
      *Error = Path + ": not a settings file: larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
      return false;
    }
  }
  ::close(Fd);
  // Left in place, the mark would stick to the first line and spoil its name or its '#'. A text
  // shorter than three bytes just compares unequal.
  if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) Text.erase(0, 3);
  return LoadText(Text, Path, Error);
}

// Works in two passes: all lines are parsed into Read before anything is set, so a bad line leaves
// the table and Assigned as they were. Line order is kept, so the last of several values for one
// name wins.
bool Settings::LoadText(const std::string& Text, const std::string& Name, std::string* Error) {
  std::vector<Assignment> Read;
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
    Read.push_back(Assignment{Key, Value, Name + ":" + std::to_string(Number)});
  }
  for (const Assignment& A : Read) Set(A.Name, A.Value);
  Assigned.insert(Assigned.end(), Read.begin(), Read.end());
  return true;
}

bool Settings::SetFromArgument(const std::string& Text, std::string* Error) {
  std::string Name, Value, Why;
  if (!SplitAssignment(Text, &Name, &Value, &Why)) {
    *Error = "--set " + Text + ": " + Why;
    return false;
  }
  Set(Name, Value);
  Assigned.push_back(Assignment{Name, Value, "--set " + Text});
  return true;
}

namespace {

std::string Lower(std::string S) {
  for (char& C : S) {
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
  }
  return S;
}

enum class Kind { Text, Integer, Colour, Format, FilterText, LogLayout };

// The settings read by the host (its report writer, its plug-in base, the program) and by
// our plug-ins, with the values their readers accept (DataGraph::LoadParams, Job).  A setting
// that a new reader takes belongs here too, or every use of it is warned about.
struct KnownSetting {
  const char* Name;
  Kind Type;
  // Inclusive limits, read only when Type is Integer.
  long long Low, High;
};

// The spelling here is the one shown in errors and suggestions. Limits of -2147483648 and
// 2147483647 admit every int, so such a setting only has to be a whole number.
const KnownSetting kKnown[] = {
    {"Filter", Kind::FilterText, 0, 0},
    {"MaxListLength", Kind::Integer, -2147483647LL - 1, 2147483647LL},
    {"Format", Kind::Format, 0, 0},
    {"LogFormat", Kind::LogLayout, 0, 0},
    {"ASCIIMaxBarLength", Kind::Integer, 1, 1000},
    {"BarColor", Kind::Colour, 0, 0},
    {"BarEndColor", Kind::Colour, 0, 0},
    {"BGColor", Kind::Colour, 0, 0},
    {"TableColumnHeadColor", Kind::Colour, 0, 0},
    {"Width", Kind::Integer, 0, 100000},
    {"Height", Kind::Integer, 0, 10000},
    {"BarStyle", Kind::Integer, 0, 1},
    {"BarCenter", Kind::Integer, 0, 1},
    {"ImageMaxBarLength", Kind::Integer, 1, 10000},
    {"ImageBarImage", Kind::Text, 0, 0},
    {"LinkToURL", Kind::Text, 0, 0},
    {"UpdateFreq", Kind::Integer, -2147483647LL - 1, 2147483647LL},
    {"MetricsTopURLs", Kind::Integer, 0, 10000},
    {"MaxLineLength", Kind::Integer, 1024, 2147483647LL},
    {"Sections", Kind::Text, 0, 0},
    // BrokenLinks.
    {"BrokenLinksStatus", Kind::Integer, 100, 999},
    {"BrokenLinksReferrerLimit", Kind::Integer, 1, 100000},
    {"BrokenLinksReferrers", Kind::Integer, 0, 1000},
};

// Unlike Trim, also drops line feeds, form feeds and vertical tabs. Outer blanks can still be
// there because a quoted value keeps them.
std::string Trimmed(const std::string& S) {
  std::size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t' || S[B] == '\r' || S[B] == '\n' || S[B] == '\f' || S[B] == '\v')) B++;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t' || S[E - 1] == '\r' || S[E - 1] == '\n' || S[E - 1] == '\f' ||
                   S[E - 1] == '\v')) {
    E--;
  }
  return S.substr(B, E - B);
}

// Empty when Value is one that K takes, else why not.
std::string Refusal(const KnownSetting& K, const std::string& Value) {
  switch (K.Type) {
    case Kind::Text: return std::string();
    case Kind::Integer: {
      int V = 0;
      if (VTExp(String(Value.data(), static_cast<int>(Value.size()))).GetIntValue(&V) == 0) {
        return "'" + Value + "' is not a whole number";
      }
      // V is compared as long long. A BarStyle of 2 is a whole number but fails here with "2 is
      // out of range (0 to 1)".
      if (V < K.Low || V > K.High) {
        return std::to_string(V) + " is out of range (" + std::to_string(K.Low) + " to " + std::to_string(K.High) + ")";
      }
      return std::string();
    }
    case Kind::Colour: {
      const std::string T = Trimmed(Value);
      if (T.empty() || !html::CanonicalColour(T).empty()) return std::string();
      return "'" + Value + "' is not a colour (use #rgb, #rrggbb or a CSS colour name such as steelblue)";
    }
    case Kind::Format: {
      const std::string F = Lower(Trimmed(Value));
      if (F == "bars" || F == "ascii" || F == "none") return std::string();
      return "'" + Value + "' is not a format (use bars, ascii or none)";
    }
    case Kind::LogLayout: {
      LogFormat F;
      std::string Why;
      // Check reads an empty string as acceptance, so a refusal counts only if ParseFormat fills
      // Why; the filter case below relies on the same.
      return ParseFormat(Trimmed(Value), &F, &Why) ? std::string() : Why;
    }
    case Kind::FilterText: {
      std::string Why;
      std::unique_ptr<Filter> F(Filter::Parse(Value.c_str(), &Why));
      return F != nullptr ? std::string() : Why;
    }
  }
  // Reached only for a Kind without a case above, whose values would then all be accepted; give a
  // new Kind its own case.
  return std::string();
}

}  // namespace

std::vector<std::string> Settings::KnownNames() {
  std::vector<std::string> Names;
  for (const KnownSetting& K : kKnown) Names.push_back(K.Name);
  return Names;
}

// Values that a later assignment has replaced are checked as well, so a bad line in the file fails
// even when --set overrides it. Warnings gathered before an error stay in *Warnings.
bool Settings::Check(std::string* Error, std::vector<std::string>* Warnings) const {
  const std::vector<std::string> Names = KnownNames();
  for (const Assignment& A : Assigned) {
    const KnownSetting* Known = nullptr;
    for (const KnownSetting& K : kKnown) {
      if (Lower(K.Name) == Lower(A.Name)) Known = &K;
    }
    if (Known == nullptr) {
      const std::string Near = NearestName(A.Name, Names);
      Warnings->push_back(A.Origin + ": unknown setting '" + A.Name + "'" +
                          (Near.empty() ? std::string() : "; did you mean " + Near + "?"));
      continue;
    }
    const std::string Why = Refusal(*Known, A.Value);
    if (!Why.empty()) {
      *Error = A.Origin + ": setting " + Known->Name + ": " + Why;
      return false;
    }
  }
  return true;
}

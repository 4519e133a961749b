// Rules the sources of the program keep, checked on the sources themselves: no log format is
// named outside the readers (host/readers), and every extension id has the one form
// logreport.Name/N. Each rule is also tried on a small text that breaks it, so that a rule that
// finds nothing in the tree is known to be able to find something.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LogFormat.h"

namespace {

namespace fs = std::filesystem;

// A C++ source with its comments blanked and its string and character literals taken out:
// in Code each string literal stands as "@N" (N its index in Literals, which holds its text as
// written, escapes undecoded, and its line) and each character literal as ' '. Line ends are kept,
// so a line of Code is the line of the source.
struct Lexed {
  std::string Code;
  std::vector<std::pair<int, std::string>> Literals;
};

bool IdentifierChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0 || C == '_'; }

Lexed Lex(const std::string& S) {
  Lexed L;
  int Line = 1;
  std::size_t i = 0;
  const std::size_t N = S.size();
  auto Keep = [&](char C) {
    L.Code += C;
    if (C == '\n') Line++;
  };
  while (i < N) {
    const char C = S[i];
    if (C == '/' && i + 1 < N && S[i + 1] == '/') {
      while (i < N && S[i] != '\n') i++;
    } else if (C == '/' && i + 1 < N && S[i + 1] == '*') {
      const std::size_t End = S.find("*/", i + 2);
      const std::size_t Stop = End == std::string::npos ? N : End + 2;
      for (; i < Stop; i++)
        if (S[i] == '\n') Keep('\n');
      L.Code += ' ';
    } else if (C == '"') {
      // A raw literal's prefix (R, u8R, LR, ...) is the identifier just before the quote.
      std::size_t P = L.Code.size();
      while (P > 0 && IdentifierChar(L.Code[P - 1])) P--;
      const std::string Prefix = L.Code.substr(P);
      const bool Raw = Prefix == "R" || Prefix == "u8R" || Prefix == "uR" || Prefix == "UR" || Prefix == "LR";
      std::string Text;
      const int At = Line;
      i++;
      if (Raw) {
        const std::size_t Open = S.find('(', i);
        const std::string Close = ")" + S.substr(i, Open - i) + "\"";
        const std::size_t End = S.find(Close, Open);
        Text = S.substr(Open + 1, End - Open - 1);
        i = End + Close.size();
      } else {
        while (i < N && S[i] != '"' && S[i] != '\n') {
          if (S[i] == '\\' && i + 1 < N) Text += S[i++];
          Text += S[i++];
        }
        i++;
      }
      L.Code += "\"@" + std::to_string(L.Literals.size()) + "\"";
      for (char T : Text)
        if (T == '\n') Keep('\n');
      L.Literals.emplace_back(At, Text);
    } else if (C == '\'') {
      // After a digit, a quote separates digits (1'000'000); a character literal otherwise.
      std::size_t P = L.Code.size();
      while (P > 0 && IdentifierChar(L.Code[P - 1])) P--;
      if (P < L.Code.size() && std::isdigit(static_cast<unsigned char>(L.Code[P])) != 0) {
        Keep(C);
        i++;
        continue;
      }
      i++;
      while (i < N && S[i] != '\'' && S[i] != '\n') i += S[i] == '\\' ? 2 : 1;
      i++;
      L.Code += "' '";
    } else {
      Keep(C);
      i++;
    }
  }
  return L;
}

int LineOf(const std::string& Code, std::size_t Offset) {
  return 1 + static_cast<int>(std::count(Code.begin(), Code.begin() + static_cast<std::ptrdiff_t>(Offset), '\n'));
}

// Every match of Pattern in Code, as "Path:LINE: MATCH".
std::vector<std::string> Matches(const std::string& Path, const std::string& Code, const std::regex& Pattern) {
  std::vector<std::string> Found;
  for (std::sregex_iterator M(Code.begin(), Code.end(), Pattern), End; M != End; ++M)
    Found.push_back(Path + ":" + std::to_string(LineOf(Code, static_cast<std::size_t>(M->position()))) + ": " +
                    M->str());
  return Found;
}

// The headers of host/readers that code outside it may include: the readers' interface. The
// others belong to one family of readers (or to the table's own definitions).
const std::set<std::string> kReadersInterface = {"LineParser.h", "LogFormat.h", "LogTime.h", "ParsedRecord.h"};

// The names of the format table as --format lists them; a dialect ("apache:LAYOUT") by its word
// and colon.
std::vector<std::string> FormatNames() {
  std::vector<std::string> Names;
  for (const FormatListing* F = FormatListings(); F->Name != nullptr; F++) {
    std::string Name = F->Name;
    const std::size_t Colon = Name.find(':');
    Names.push_back(Colon == std::string::npos ? Name : Name.substr(0, Colon + 1));
  }
  return Names;
}

// What in one source outside host/readers names a log format: a named LogFormat other than
// Auto and Unknown, a FormatFamily, the include of a header of one reader family, or a string
// literal that is a name of the table (or a dialect's "apache:..."), letter case aside.
// ReadersHeaders: the file names of host/readers' headers.
std::vector<std::string> FormatsNamed(const std::string& Path, const std::string& Text,
                                      const std::set<std::string>& ReadersHeaders,
                                      const std::vector<std::string>& Names) {
  const Lexed L = Lex(Text);
  static const std::regex Named(R"(\bLogFormat::(?!Auto\b|Unknown\b)[A-Z]\w*|\bFormatFamily\b)");
  std::vector<std::string> Found = Matches(Path, L.Code, Named);
  static const std::regex Include(R"(#\s*include\s*"@(\d+)\")");
  for (std::sregex_iterator M(L.Code.begin(), L.Code.end(), Include), End; M != End; ++M) {
    const std::string File = fs::path(L.Literals[std::stoul((*M)[1])].second).filename().string();
    if (ReadersHeaders.count(File) != 0 && kReadersInterface.count(File) == 0)
      Found.push_back(Path + ":" + std::to_string(LineOf(L.Code, static_cast<std::size_t>(M->position()))) +
                      ": includes " + File + ", a header of one reader family");
  }
  for (const auto& Literal : L.Literals) {
    std::string Lower = Literal.second;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                   [](char C) { return static_cast<char>(std::tolower(C)); });
    for (const std::string& Name : Names) {
      const bool Dialect = Name.back() == ':';
      if (Dialect ? Lower.compare(0, Name.size(), Name) == 0 : Lower == Name)
        Found.push_back(Path + ":" + std::to_string(Literal.first) + ": \"" + Literal.second + "\" names a format");
    }
  }
  return Found;
}

// What in one source breaks the form of extension ids: a constant kNameId whose text is not
// "logreport.Name/N" (N from 1, no leading zero), a string literal that looks like a versioned
// interface id in another form ("org.example.thing.v1", "logreport.Thing/01"), and an id asked
// for by its text instead of its constant (GetExtension("...")). Ids maps each id to the
// constant that declares it; a second constant of an id is a finding too.
std::vector<std::string> IdsOutOfForm(const std::string& Path, const std::string& Text,
                                      std::map<std::string, std::string>* Ids) {
  const Lexed L = Lex(Text);
  std::vector<std::string> Found;
  static const std::regex Declared(R"(\bk(\w+)Id\s*\[\s*\]\s*=\s*"@(\d+)\")");
  for (std::sregex_iterator M(L.Code.begin(), L.Code.end(), Declared), End; M != End; ++M) {
    const std::string Constant = "k" + (*M)[1].str() + "Id";
    const std::string& Id = L.Literals[std::stoul((*M)[2])].second;
    const std::string Where = Path + ":" + std::to_string(LineOf(L.Code, static_cast<std::size_t>(M->position())));
    if (!std::regex_match(Id, std::regex("logreport\\." + (*M)[1].str() + "/[1-9][0-9]*")))
      Found.push_back(Where + ": " + Constant + " is \"" + Id + "\", not \"logreport." + (*M)[1].str() + "/N\"");
    const auto Known = Ids->emplace(Id, Constant);
    if (!Known.second) Found.push_back(Where + ": " + Constant + " has the id of " + Known.first->second);
  }
  static const std::regex Versioned(R"([A-Za-z][\w-]*(\.[\w-]+)+([/.-]v?[0-9]+))");
  static const std::regex OneForm(R"(logreport\.[A-Z][A-Za-z0-9]*/[1-9][0-9]*)");
  static const std::regex FileName(R"(.*\.(h|cpp|so|conf|state|log|gz|html|json|csv|tsv|prom)([.-][0-9]+)?)");
  for (const auto& Literal : L.Literals)
    if (std::regex_match(Literal.second, Versioned) && !std::regex_match(Literal.second, OneForm) &&
        !std::regex_match(Literal.second, FileName))
      Found.push_back(Path + ":" + std::to_string(Literal.first) + ": \"" + Literal.second +
                      "\" is an interface id not of the form logreport.Name/N");
  static const std::regex ByText(R"(GetExtension\s*\(\s*"@\d+\")");
  for (std::sregex_iterator M(L.Code.begin(), L.Code.end(), ByText), End; M != End; ++M)
    Found.push_back(Path + ":" + std::to_string(LineOf(L.Code, static_cast<std::size_t>(M->position()))) +
                    ": GetExtension is given an id's text, not its kNameId constant");
  return Found;
}

// The C++ sources under the directories (relative to the source tree), sorted, relative paths.
std::vector<std::string> Sources(const std::vector<std::string>& Dirs) {
  std::vector<std::string> Files;
  for (const std::string& D : Dirs)
    for (const auto& E : fs::recursive_directory_iterator(fs::path(LOGREPORT_SOURCE_DIR) / D))
      if (E.is_regular_file() && (E.path().extension() == ".cpp" || E.path().extension() == ".h"))
        Files.push_back(fs::relative(E.path(), LOGREPORT_SOURCE_DIR).generic_string());
  std::sort(Files.begin(), Files.end());
  return Files;
}

std::string ReadSource(const std::string& Relative) {
  std::ifstream In(fs::path(LOGREPORT_SOURCE_DIR) / Relative, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string S;
  for (const std::string& L : Lines) S += L + "\n";
  return S;
}

TEST(HouseRulesTest, LexerSeparatesCodeCommentsAndLiterals) {
  struct Case {
    const char* Source;
    const char* Code;
    std::vector<std::string> Literals;
  } const kCases[] = {
      {"a = \"w3c\"; // LogFormat::W3C\n", "a = \"@0\"; \n", {"w3c"}},
      {"/* \"x\"\n LogFormat::W3C */ b", "\n  b", {}},
      {"f(\"a\\\"b\", 'x', '\"', '\\'')", "f(\"@0\", ' ', ' ', ' ')", {"a\\\"b"}},
      {"n = 1'000'000; c = u8'a';", "n = 1'000'000; c = u8' ';", {}},
      {"R\"x(a \"b\" )\" c)x\" + \"d\"", "R\"@0\" + \"@1\"", {"a \"b\" )\" c", "d"}},
      {"s = \"// not a comment\"; t", "s = \"@0\"; t", {"// not a comment"}},
      {"#include \"W3CLine.h\"\n", "#include \"@0\"\n", {"W3CLine.h"}},
  };
  for (const Case& C : kCases) {
    const Lexed L = Lex(C.Source);
    EXPECT_EQ(C.Code, L.Code) << C.Source;
    std::vector<std::string> Texts;
    for (const auto& P : L.Literals) Texts.push_back(P.second);
    EXPECT_EQ(C.Literals, Texts) << C.Source;
  }
  EXPECT_EQ(4, Lex("a\n\"b\\n\"\n/*\n*/ \"c\"").Literals[1].first);
}

TEST(HouseRulesTest, FormatNamingIsFoundWhereverCodeDoesIt) {
  const std::set<std::string> Headers = {"LogFormat.h", "LineParser.h", "W3CLine.h", "CommonLine.h"};
  const std::vector<std::string> Names = {"combined", "w3c", "apache:"};
  struct Case {
    const char* Source;
    std::vector<std::string> Found;
  } const kCases[] = {
      {"if (F == LogFormat::W3C) x();", {"a.cpp:1: LogFormat::W3C"}},
      {"LineParser P{LogFormat::Unknown, false};\nif (F.IsAuto() || F == LogFormat::Auto) y();", {}},
      {"\n  if (F.GetFamily() == FormatFamily::Columns) z();", {"a.cpp:2: FormatFamily"}},
      {"#include \"W3CLine.h\"\n#include \"LineParser.h\"\n#include \"readers/CommonLine.h\"",
       {"a.cpp:1: includes W3CLine.h, a header of one reader family",
        "a.cpp:3: includes CommonLine.h, a header of one reader family"}},
      {"Opt.Format = \"W3C\";", {"a.cpp:1: \"W3C\" names a format"}},
      {"ParseFormat(\"apache:%h %r %>s\", &F, &E);", {"a.cpp:1: \"apache:%h %r %>s\" names a format"}},
      {"// not W3C: LogFormat::W3C\nconst char* T = \"w3c-like\", *U = \"apache\"; /* \"combined\" */", {}},
  };
  for (const Case& C : kCases) EXPECT_EQ(C.Found, FormatsNamed("a.cpp", C.Source, Headers, Names)) << C.Source;
}

TEST(HouseRulesTest, NoLogFormatIsNamedOutsideTheReaders) {
  std::set<std::string> ReadersHeaders;
  for (const auto& E : fs::directory_iterator(fs::path(LOGREPORT_SOURCE_DIR) / "host/readers"))
    if (E.path().extension() == ".h") ReadersHeaders.insert(E.path().filename().string());
  ASSERT_TRUE(ReadersHeaders.count("LogFormat.h") != 0);
  for (const std::string& H : kReadersInterface) EXPECT_EQ(1u, ReadersHeaders.count(H)) << H << " is gone";
  const std::vector<std::string> Names = FormatNames();
  ASSERT_NE(Names.end(), std::find(Names.begin(), Names.end(), "w3c"));

  std::vector<std::string> Found;
  std::size_t Read = 0;
  for (const std::string& F : Sources({"app", "host", "Plugins", "include"})) {
    if (F.rfind("host/readers/", 0) == 0) continue;
    const std::vector<std::string> Here = FormatsNamed(F, ReadSource(F), ReadersHeaders, Names);
    Found.insert(Found.end(), Here.begin(), Here.end());
    Read++;
  }
  EXPECT_GT(Read, 50u);
  EXPECT_TRUE(Found.empty()) << "outside host/readers, code asks the readers (LineParser, DetectFormat, "
                                "ParseFormat, FormatName) and names no format itself:\n"
                             << Joined(Found);
}

TEST(HouseRulesTest, ExtensionIdsOutOfFormAreFound) {
  struct Case {
    const char* Source;
    std::vector<std::string> Found;
  } const kCases[] = {
      {"constexpr char kExportRowsId[] = \"logreport.ExportRows/1\";", {}},
      {"inline constexpr const char kSectionTitleId[] = \"logreport.section-title.v1\";",
       {"a.h:1: kSectionTitleId is \"logreport.section-title.v1\", not \"logreport.SectionTitle/N\"",
        "a.h:1: \"logreport.section-title.v1\" is an interface id not of the form logreport.Name/N"}},
      {"constexpr char kFooId[] = \"logreport.Bar/1\";",
       {"a.h:1: kFooId is \"logreport.Bar/1\", not \"logreport.Foo/N\""}},
      {"constexpr char kFooId[] = \"logreport.Foo/02\";",
       {"a.h:1: kFooId is \"logreport.Foo/02\", not \"logreport.Foo/N\"",
        "a.h:1: \"logreport.Foo/02\" is an interface id not of the form logreport.Name/N"}},
      {"if (std::strcmp(Id, \"org.example.Thing/2\") == 0)",
       {"a.h:1: \"org.example.Thing/2\" is an interface id not of the form logreport.Name/N"}},
      {"void* E = P.GetExtension(\"logreport.Foo/1\");",
       {"a.h:1: GetExtension is given an id's text, not its kNameId constant"}},
      {"Open(\"logreport.conf\"); Open(\"errors.state\"); W(\"1.0.0\"); // \"a.b.v1\"", {}},
  };
  for (const Case& C : kCases) {
    std::map<std::string, std::string> Ids;
    EXPECT_EQ(C.Found, IdsOutOfForm("a.h", C.Source, &Ids)) << C.Source;
  }
  std::map<std::string, std::string> Ids;
  EXPECT_TRUE(IdsOutOfForm("a.h", "constexpr char kFooId[] = \"logreport.Foo/1\";", &Ids).empty());
  EXPECT_EQ(std::vector<std::string>{"b.h:1: kFooId has the id of kFooId"},
            IdsOutOfForm("b.h", "constexpr char kFooId[] = \"logreport.Foo/1\";", &Ids));
}

TEST(HouseRulesTest, EveryExtensionIdIsLogreportNameSlashN) {
  std::map<std::string, std::string> Ids;
  std::vector<std::string> Found;
  for (const std::string& F : Sources({"app", "host", "Plugins", "include"})) {
    const std::vector<std::string> Here = IdsOutOfForm(F, ReadSource(F), &Ids);
    Found.insert(Found.end(), Here.begin(), Here.end());
  }
  EXPECT_TRUE(Found.empty()) << Joined(Found);
  // The declarations were found at all: the constant of the export rows' interface among them.
  std::set<std::string> Constants;
  for (const auto& I : Ids) Constants.insert(I.second);
  EXPECT_EQ(1u, Constants.count("kExportRowsId"))
      << Joined(std::vector<std::string>(Constants.begin(), Constants.end()));
}

}  // namespace

// Compares logreport's report of each real log in the shared folder, row by row, with a count
// that awk makes of the same log from the formats' rules alone, and both with the totals the
// folder's INDEX.md gives.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "EndToEndSupport.h"

namespace {

// Common family: the request runs from the '"' after the first "] " to the next '"' that no
// backslash escapes; status and size follow, each after one blank.  The URL is the target of
// a request that is exactly METHOD TARGET or METHOD TARGET HTTP/d.d, else the whole request.
// W3C: the columns of the latest #Fields: line; the URL is cs-uri-stem, with "?" and
// cs-uri-query after it when that is not "-".  A file is W3C when its first non-blank line
// starts with '#'.  Prints "R<TAB>status<TAB>hits<TAB>URL" per (status, URL) with a status
// above 200, then "T<TAB>lines<TAB>malformed".
const char kAwkProgram[] = R"AWK(
function clf(line,   at, rest, request, tail, f, status, url) {
  at = index(line, "] \"")
  if (at == 0) { malformed++; return }
  rest = substr(line, at + 3)
  if (!match(rest, /^([^"\\]|\\.)*"/)) { malformed++; return }
  request = substr(rest, 1, RLENGTH - 1)
  tail = substr(rest, RLENGTH + 1)
  if (tail !~ /^ ([0-9][0-9][0-9]|-) ([0-9]+|-)( |$)/) { malformed++; return }
  split(tail, f, " ")
  status = f[1]
  if (status == "-") return
  if (request ~ /^[A-Za-z0-9._-]+ [^ ]+$/ || request ~ /^[A-Za-z0-9._-]+ [^ ]+ HTTP\/[0-9]\.[0-9]$/) {
    url = substr(request, index(request, " ") + 1)
    sub(/ HTTP\/[0-9]\.[0-9]$/, "", url)
  } else {
    url = request
  }
  if (status + 0 > 200) hits[status "\t" url]++
}

function w3c(line,   n, f, i, status, url, query) {
  if (substr(line, 1, 1) == "#") {
    if (tolower(substr(line, 1, 8)) == "#fields:") {
      split("", column)
      n = split(substr(line, 9), f, " ")
      for (i = 1; i <= n; i++) if (!(f[i] in column)) column[f[i]] = i
    }
    return
  }
  if (!("cs-uri-stem" in column) || !("sc-status" in column)) { malformed++; return }
  n = split(line, f, / /)
  if (n < column["cs-uri-stem"] || n < column["sc-status"]) { malformed++; return }
  status = f[column["sc-status"]]
  if (status !~ /^([0-9][0-9][0-9]|-)$/) { malformed++; return }
  url = f[column["cs-uri-stem"]]
  if ("cs-uri-query" in column) {
    query = f[column["cs-uri-query"]]
    if (query != "-") url = url "?" query
  }
  if (status != "-" && status + 0 > 200) hits[status "\t" url]++
}

{
  lines++
  line = $0
  sub(/\r$/, "", line)
  if (line ~ /^[ \t\r]*$/) next
  if (format == "") format = substr(line, 1, 1) == "#" ? "w3c" : "clf"
  if (format == "w3c") w3c(line); else clf(line)
}

END {
  for (key in hits) {
    tab = index(key, "\t")
    print "R\t" substr(key, 1, tab - 1) "\t" hits[key] "\t" substr(key, tab + 1)
  }
  print "T\t" lines + 0 "\t" malformed + 0
}
)AWK";

// (status, URL, hits), as many times as the report shows it.
typedef std::map<std::tuple<int, std::string, long long>, int> RowMultiset;

struct AwkCount {
  RowMultiset Rows;
  long long Lines = -1;
  long long Malformed = -1;
  std::string Error;
};

std::string Quoted(const std::string& S) {
  std::string Q = "'";
  for (const char C : S) Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Q + "'";
}

bool EndsWith(const std::string& S, const std::string& Tail) {
  return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// Runs the awk program over the log (decompressed by zcat when it is a .gz), in C byte
// semantics, with mawk or else gawk.
AwkCount CountWithAwk(const std::string& Log, const e2e::TempDir& Dir) {
  AwkCount Count;
  const std::string Program = Dir.Write("count.awk", kAwkProgram);
  std::string Input = Log;
  std::string Command;
  if (EndsWith(Log, ".gz")) {
    Input = Dir.PathOf("plain.log");
    Command = "zcat " + Quoted(Log) + " > " + Quoted(Input) + " && ";
  }
  Command += "AWK=$(command -v mawk || command -v gawk) && LC_ALL=C \"$AWK\" -f " + Quoted(Program) + " " +
             Quoted(Input);
  std::FILE* P = ::popen(Command.c_str(), "r");
  if (P == nullptr) {
    Count.Error = "popen failed";
    return Count;
  }
  std::string Out;
  char Buffer[65536];
  for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.append(Buffer, N);
  const int Status = ::pclose(P);
  if (Status == -1 || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    Count.Error = "the awk count failed: " + Command;
    return Count;
  }
  std::istringstream Lines(Out);
  std::string Line;
  while (std::getline(Lines, Line)) {
    std::vector<std::string> Fields;
    std::size_t From = 0;
    for (int i = 0; i < 3; i++) {
      const std::size_t Tab = Line.find('\t', From);
      if (Tab == std::string::npos) break;
      Fields.push_back(Line.substr(From, Tab - From));
      From = Tab + 1;
    }
    Fields.push_back(Line.substr(From));
    if (Fields[0] == "R" && Fields.size() == 4) {
      Count.Rows[std::make_tuple(std::stoi(Fields[1]), e2e::Mended(Fields[3]), std::stoll(Fields[2]))]++;
    } else if (Fields[0] == "T" && Fields.size() == 3) {
      Count.Lines = std::stoll(Fields[1]);
      Count.Malformed = std::stoll(Fields[2]);
    } else {
      Count.Error = "unexpected awk output: " + Line.substr(0, 200);
      return Count;
    }
  }
  if (Count.Lines < 0) Count.Error = "the awk count printed no totals";
  return Count;
}

RowMultiset RowsOf(const std::vector<e2e::ReportRow>& Rows) {
  RowMultiset M;
  for (const e2e::ReportRow& R : Rows) M[std::make_tuple(R.Code, R.URL, R.Hits)]++;
  return M;
}

std::string Describe(const std::tuple<int, std::string, long long>& R) {
  return std::to_string(std::get<0>(R)) + " " + std::get<1>(R).substr(0, 200) + " x" + std::to_string(std::get<2>(R));
}

// Rows in one multiset more often than in the other, at most Limit lines of them.
std::string Differences(const RowMultiset& Awk, const RowMultiset& Report, int Limit = 20) {
  std::string D;
  int Shown = 0;
  const auto Compare = [&](const RowMultiset& A, const RowMultiset& B, const char* What) {
    for (const auto& E : A) {
      const auto F = B.find(E.first);
      const int Other = F == B.end() ? 0 : F->second;
      if (E.second > Other && Shown++ < Limit) D += std::string(What) + Describe(E.first) + "\n";
    }
  };
  Compare(Awk, Report, "only in the awk count: ");
  Compare(Report, Awk, "only in the report: ");
  if (Shown > Limit) D += "... " + std::to_string(Shown - Limit) + " more\n";
  return D;
}

struct IndexEntry {
  long long Lines = -1;
  long long Err = -1;
  long long Pairs = -1;
};

// The leading whole number of a table cell ("412 (352 records, ...)" gives 412), -1 when none.
long long LeadingNumber(const std::string& Cell) {
  std::size_t P = Cell.find_first_not_of(' ');
  if (P == std::string::npos || Cell[P] < '0' || Cell[P] > '9') return -1;
  long long V = 0;
  for (; P < Cell.size() && Cell[P] >= '0' && Cell[P] <= '9'; P++) V = V * 10 + (Cell[P] - '0');
  return V;
}

// The rows of INDEX.md's table: | file | format | lines | bytes | err | pairs |.
std::map<std::string, IndexEntry> ReadIndex(const std::string& Path) {
  std::map<std::string, IndexEntry> Index;
  std::ifstream In(Path);
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] != '|') continue;
    std::vector<std::string> Cells;
    std::stringstream S(Line.substr(1));
    for (std::string Cell; std::getline(S, Cell, '|');) {
      const std::size_t A = Cell.find_first_not_of(' ');
      const std::size_t B = Cell.find_last_not_of(' ');
      Cells.push_back(A == std::string::npos ? std::string() : Cell.substr(A, B - A + 1));
    }
    if (Cells.size() < 6 || LeadingNumber(Cells[4]) < 0) continue;
    Index[Cells[0]] = IndexEntry{LeadingNumber(Cells[2]), LeadingNumber(Cells[4]), LeadingNumber(Cells[5])};
  }
  return Index;
}

bool HaveSharedLogs() {
  DIR* D = ::opendir(LOGREPORT_SHARED_LOGS);
  if (D == nullptr) return false;
  ::closedir(D);
  return true;
}

// A log of the shared folder, by file name.  It prints as its bare name, which is what names
// the test in ctest.
struct SharedLog {
  std::string Name;
};

void PrintTo(const SharedLog& L, std::ostream* O) { *O << L.Name; }

// The logs in the shared folder, sorted; none when the folder is absent.
std::vector<std::string> SharedLogNames() {
  std::vector<std::string> Names;
  DIR* D = ::opendir(LOGREPORT_SHARED_LOGS);
  if (D == nullptr) return Names;
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name.empty() || Name[0] == '.' || EndsWith(Name, ".md")) continue;
    Names.push_back(Name);
  }
  ::closedir(D);
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::vector<SharedLog> SharedLogs() {
  std::vector<SharedLog> Logs;
  for (const std::string& N : SharedLogNames()) Logs.push_back(SharedLog{N});
  return Logs;
}

class RealLog : public testing::TestWithParam<SharedLog> {};

TEST_P(RealLog, ReportRowsMatchAnAwkCount) {
  const std::string Log = std::string(LOGREPORT_SHARED_LOGS) + "/" + GetParam().Name;
  e2e::TempDir Dir;

  const AwkCount Awk = CountWithAwk(Log, Dir);
  ASSERT_TRUE(Awk.Error.empty()) << Awk.Error;

  const std::string Out = Dir.PathOf("report.html");
  const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, {"--set", "MaxListLength=0", Log, "-o", Out});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::string Html = e2e::ReadFile(Out);
  const std::vector<e2e::ReportRow> Shown = e2e::ReportRows(Html);
  const RowMultiset Report = RowsOf(Shown);
  EXPECT_TRUE(Awk.Rows == Report) << Differences(Awk.Rows, Report);

  for (std::size_t i = 1; i < Shown.size(); i++) EXPECT_GE(Shown[i - 1].Hits, Shown[i].Hits) << "row " << i + 1;
  EXPECT_EQ(0, Awk.Malformed);
  EXPECT_EQ("0", e2e::SummaryValue(Html, "Malformed lines skipped"));
  EXPECT_EQ(e2e::Grouped(static_cast<unsigned long long>(Awk.Lines)), e2e::SummaryValue(Html, "Lines read"));

  const std::map<std::string, IndexEntry> Index = ReadIndex(std::string(LOGREPORT_SHARED_LOGS) + "/INDEX.md");
  const auto Entry = Index.find(GetParam().Name);
  ASSERT_NE(Index.end(), Entry) << GetParam().Name << " has no row in INDEX.md";
  long long Hits = 0;
  for (const e2e::ReportRow& Row : Shown) Hits += Row.Hits;
  EXPECT_EQ(Entry->second.Err, Hits) << "records with a status above 200";
  EXPECT_EQ(Entry->second.Pairs, static_cast<long long>(Shown.size())) << "distinct (status, URL) pairs";
  EXPECT_EQ(Entry->second.Lines, Awk.Lines);
}

INSTANTIATE_TEST_SUITE_P(SharedLogs, RealLog, testing::ValuesIn(SharedLogs()));
// Without the shared folder there is nothing to instantiate; the test below says so.
// The serial and the parallel runs (the plug-ins counting in partitions on the workers) write
// the same page, byte for byte but for the clock, the same export and the same state.
TEST_P(RealLog, SerialAndParallelReportsAreTheSame) {
  const std::string Log = std::string(LOGREPORT_SHARED_LOGS) + "/" + GetParam().Name;
  e2e::TempDir Dir;
  std::string Serial, SerialExport, SerialState;
  for (const char* Threads : std::initializer_list<const char*>{"1", "4", nullptr}) {
    SCOPED_TRACE(Threads != nullptr ? Threads : "default");
    // The same names every time, since the page names the state file.
    const std::string Out = Dir.PathOf("report.html");
    const std::string Export = Dir.PathOf("export.json");
    const std::string State = Dir.PathOf("errors.state");
    std::remove(State.c_str());
    std::vector<std::string> Args = {"--set", "MaxListLength=0", Log, "-o", Out, "--export", Export, "--state", State};
    if (Threads != nullptr) Args.insert(Args.begin(), {"--threads", Threads});
    const e2e::RunResult R = e2e::Run(LOGREPORT_BIN, Args);
    ASSERT_EQ(0, R.ExitCode) << R.Err;
    const std::string Html = e2e::MaskClock(e2e::ReadFile(Out));
    std::string Rows = e2e::ReadFile(Export);
    Rows = Rows.substr(Rows.find("\"sections\""));
    const std::string Saved = e2e::ReadFile(State);
    if (Serial.empty()) {
      Serial = Html;
      SerialExport = Rows;
      SerialState = Saved;
    } else {
      EXPECT_TRUE(Serial == Html) << "another report than --threads 1's";
      EXPECT_TRUE(SerialExport == Rows) << "another export than --threads 1's";
      EXPECT_TRUE(SerialState == Saved) << "another state than --threads 1's";
    }
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealLog);

TEST(RealLogTest, IndexListsEveryLog) {
  if (!HaveSharedLogs()) {
    GTEST_SKIP() << "no shared logs at " << LOGREPORT_SHARED_LOGS << "; the real-log checks are skipped";
  }
  const std::map<std::string, IndexEntry> Index = ReadIndex(std::string(LOGREPORT_SHARED_LOGS) + "/INDEX.md");
  const std::vector<std::string> Names = SharedLogNames();
  EXPECT_FALSE(Names.empty());
  for (const std::string& N : Names) EXPECT_EQ(1u, Index.count(N)) << N;
  for (const auto& E : Index) EXPECT_TRUE(std::count(Names.begin(), Names.end(), E.first) == 1) << E.first;
}

}  // namespace

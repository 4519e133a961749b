#ifndef LOGREPORT_TESTS_ENDTOENDSUPPORT_H
#define LOGREPORT_TESTS_ENDTOENDSUPPORT_H

// Helpers for the tests that run the built logreport as a user would: start it, feed its
// standard input, collect what it wrote, and read the report's rows back out of the HTML.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct RunResult {
  int ExitCode = -1;  // 128 + signal number when the program was killed by a signal
  std::string Out;    // standard output
  std::string Err;    // standard error
};

// Runs Program with Args (no shell in between) in directory Cwd (empty: the current one),
// writes Input to its standard input and then closes it, and waits for it to end.  Adds a
// test failure when the program cannot be started or when a sanitizer reported an error in it,
// so that an expected exit code cannot hide one.
RunResult Run(const std::string& Program, const std::vector<std::string>& Args, const std::string& Input = "",
              const std::string& Cwd = "");

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& GetPath() const { return Path; }
  // Writes Bytes to the file Name inside the directory and returns its path.
  std::string Write(const std::string& Name, const std::string& Bytes) const;
  std::string PathOf(const std::string& Name) const { return Path + "/" + Name; }

 private:
  std::string Path;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& Path);
bool FileExists(const std::string& Path);

// Data compressed as one gzip member.  Concatenate two results for a multi-member file.
std::string Gzip(const std::string& Data);

// One data row of PageErrors's graph table (the first graph table when no section is marked
// as PageErrors's).
struct ReportRow {
  int Rank = 0;          // the row number the report shows, from 1
  int Code = 0;          // the status
  std::string URL;       // the link text, character references resolved
  std::string Href;      // the link target, character references resolved
  long long Hits = 0;
  int Clamp = 0;         // 0: the cell as it stands; 1: clamped to lines; 2: to one line
};

// The data rows of the graph table in Html, in the order shown.  Returns false with the reason
// in *Why when the table is missing or a row does not have the markup the table writer gives
// it; that includes text that holds a raw < > " ' or an & that does not start one of
// &amp; &lt; &gt; &quot; &#39;.
bool ParseReportRows(const std::string& Html, std::vector<ReportRow>* Rows, std::string* Why);

// As ParseReportRows, adding a test failure (and returning no rows) when the rows do not parse.
std::vector<ReportRow> ReportRows(const std::string& Html);

// Resolves the five character references the report writes; false on a raw markup character
// or any other '&'.
bool Unescape(const std::string& Text, std::string* Out);

// (code, URL) -> hits.
typedef std::map<std::pair<int, std::string>, long long> RowCounts;
// The rows as counts; adds a test failure when a (code, URL) pair appears twice.
RowCounts CountsOf(const std::vector<ReportRow>& Rows);
// The differences between two sets of counts, one per line, at most Limit of them; empty when
// they are equal.
std::string DescribeDifferences(const RowCounts& Expected, const RowCounts& Actual, int Limit = 20);

// The value of a summary entry (<dt>Name</dt><dd>VALUE</dd>); empty when there is none.
std::string SummaryValue(const std::string& Html, const std::string& Name);
// The cells of the inputs table's row for Name (Format, Bytes, Lines, Fate); empty when the
// input is not listed.
std::vector<std::string> InputRow(const std::string& Html, const std::string& Name);
// The names in the inputs table, in order.
std::vector<std::string> InputNames(const std::string& Html);

// The report with the parts that depend on the clock replaced by fixed text: the run time in
// the summary and the date in the footer.
std::string MaskClock(const std::string& Html);

// Bytes as the report's cells show them: every ill-formed UTF-8 sequence (one U+FFFD per
// maximal ill-formed part), C0 control but tab and line feed, DEL, C1 control and
// noncharacter becomes U+FFFD.
std::string Mended(const std::string& Bytes);

// N with a comma between groups of three digits, as the report writes counts.
std::string Grouped(unsigned long long N);

// Occurrences of Needle in Haystack.
int CountOf(const std::string& Haystack, const std::string& Needle);

}  // namespace e2e

#endif  // LOGREPORT_TESTS_ENDTOENDSUPPORT_H

/*
 * Starts programs as child processes with their streams captured, and parses the HTML reports they
 * produce so that tests can compare them with expected values. A Child gets stdin from a pipe and
 * writes stdout and stderr to unlinked temporary files; Feed fills the pipe from a thread, and
 * Wait closes it, reaps the process and reads the files back. Run joins these steps and checks the
 * result. On the report side, ParseReportRows cuts out the table and hands it line by line to
 * ParseRow, CountsOf keys the rows by code and URL, and DescribeDifferences compares two such
 * maps. Trouble is mostly recorded as a non-fatal test failure, so callers go on with an empty or
 * partial value.
 */
#include "EndToEndSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// A URL for a message: the first 120 bytes of one that may be a megabyte long.
std::string Cut(const std::string& URL) { return URL.size() > 120 ? URL.substr(0, 120) + "..." : URL; }

// At may equal S.size(), which gives false for a non-empty Prefix, but a larger At makes compare
// throw. ParseRow keeps to this by moving its position only past text it has already matched.
bool StartsWith(const std::string& S, std::size_t At, const char* Prefix) {
  return S.compare(At, std::strlen(Prefix), Prefix) == 0;
}

// Digits at S[*At...] up to the first non-digit; false when there are none.
bool ReadNumber(const std::string& S, std::size_t* At, long long* Value) {
  // Works on a copy of the position, so that a failed read leaves both *At and *Value as they
  // were.
  std::size_t P = *At;
  long long V = 0;
  while (P < S.size() && S[P] >= '0' && S[P] <= '9' && V < (1LL << 60)) V = V * 10 + (S[P++] - '0');
  if (P == *At) return false;
  *At = P;
  *Value = V;
  return true;
}

// Walks the row from left to right with P as the cursor. Each fixed piece of markup must match to
// the byte, so a change in the report's row format has to be made here too. On failure Row may be
// partly filled.
bool ParseRow(const std::string& Line, ReportRow* Row, std::string* Why) {
  std::size_t P = 0;
  long long N = 0;
  // Returns false so that a check can record its reason and leave in one statement.
  const auto Fail = [&](const char* What) {
    *Why = std::string(What) + " in row: " + Line.substr(0, 300);
    return false;
  };
  if (!StartsWith(Line, P, "<tr><th scope=\"row\">")) return Fail("no row number");
  P += std::strlen("<tr><th scope=\"row\">");
  if (!ReadNumber(Line, &P, &N) || !StartsWith(Line, P, "</th><td>")) return Fail("bad row number");
  Row->Rank = static_cast<int>(N);
  P += std::strlen("</th><td>");
  // A long cell is clamped: the writer puts it in a <details> after a <summary> of plain text.
  const char* kClampOpen[] = {"<details class=\"clip\"><summary>", "<details class=\"clip line\"><summary>"};
  // 0 means a plain cell, 1 the first opening in kClampOpen and 2 the second. The value also
  // decides which closing tags are expected after the link text.
  Row->Clamp = 0;
  for (int i = 0; i < 2; i++) {
    if (StartsWith(Line, P, kClampOpen[i])) {
      Row->Clamp = i + 1;
      P += std::strlen(kClampOpen[i]);
      const std::size_t SummaryEnd = Line.find("</summary><div>", P);
      if (SummaryEnd == std::string::npos) return Fail("clamped cell without its text");
      if (Line.substr(P, SummaryEnd - P).find('<') != std::string::npos) return Fail("markup in a summary");
      P = SummaryEnd + std::strlen("</summary><div>");
    }
  }
  if (!ReadNumber(Line, &P, &N) || !StartsWith(Line, P, " -  <a href='")) return Fail("no 'CODE -  <a href='");
  Row->Code = static_cast<int>(N);
  P += std::strlen(" -  <a href='");
  // The attribute is in single quotes, so an apostrophe within the URL has to arrive escaped. A
  // raw one would end the href early and fail the check for the closing quote and bracket that
  // follows.
  const std::size_t HrefEnd = Line.find('\'', P);
  if (HrefEnd == std::string::npos || !StartsWith(Line, HrefEnd, "'>")) return Fail("unterminated href");
  if (!Unescape(Line.substr(P, HrefEnd - P), &Row->Href)) return Fail("raw markup in href");
  P = HrefEnd + 2;
  // The search text runs on into the opening of the hits cell, so the link text ends only where
  // the whole cell does. Stray markup before that point stays in the text and is refused by
  // Unescape.
  const std::string kAfterText = std::string(Row->Clamp != 0 ? "</a></div></details>" : "</a>") +
                                 "</td><td class=\"num\">";
  const std::size_t TextEnd = Line.find(kAfterText, P);
  if (TextEnd == std::string::npos) return Fail("no hits cell after the link");
  if (!Unescape(Line.substr(P, TextEnd - P), &Row->URL)) return Fail("raw markup in link text");
  P = TextEnd + kAfterText.size();
  if (!ReadNumber(Line, &P, &Row->Hits) || !StartsWith(Line, P, "</td>")) return Fail("bad hits");
  // Only the end of the line is checked here: whatever stands between the hits cell and the
  // closing row tag is accepted unread.
  if (Line.size() < 5 || Line.compare(Line.size() - 5, 5, "</tr>") != 0) return Fail("no </tr>");
  return true;
}

// The first table of class Class, from its start tag to its end tag (exclusive); empty when
// there is none.
std::string TableText(const std::string& Html, const char* Class) {
  const std::string Start = std::string("<table class=\"") + Class + "\">";
  // Graph tables: PageErrors's, wherever its section stands among the others.
  std::size_t From = 0;
  if (std::strcmp(Class, "graph") == 0) {
    // Without this heading From stays 0 and the first graph table of the document is taken.
    const std::size_t Section = Html.find("<span class=\"plugin\">PageErrors</span></h2>");
    if (Section != std::string::npos) From = Section;
  }
  const std::size_t A = Html.find(Start, From);
  if (A == std::string::npos) return std::string();
  const std::size_t B = Html.find("</table>", A);
  // A table with no end tag yields the rest of the document.
  return Html.substr(A, B == std::string::npos ? std::string::npos : B - A);
}

// Covers the block U+FDD0 to U+FDEF and the last two code points of each plane. For example
// 0x1FFFF & 0xFFFE is 0xFFFE, so U+1FFFF matches.
bool IsNoncharacter(std::uint32_t C) { return (C >= 0xFDD0 && C <= 0xFDEF) || (C & 0xFFFE) == 0xFFFE; }

}  // namespace

// An unlinked temporary file that a child writes one of its streams to; read back at any time.
class Child::Capture {
 public:
  Capture() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "logreport-capture-XXXXXX").string();
    // mkostemp writes the final name over the X's, hence the mutable string. The close-on-exec
    // flag keeps this descriptor out of spawned programs, which see only the copy made by dup2.
    Fd = ::mkostemp(&Pattern[0], O_CLOEXEC);
    if (Fd < 0) {
      ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
    } else {
      ::unlink(Pattern.c_str());
    }
  }
  ~Capture() {
    if (Fd >= 0) ::close(Fd);
  }
  // A copy would close the same descriptor a second time.
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  int GetFd() const { return Fd; }
  // Uses pread because the child's stream shares this file's offset: an ordinary read or a seek
  // would move the place where the child writes next. While the child runs, the result is what it
  // has written so far.
  std::string Text() const {
    std::string S;
    char Buffer[65536];
    for (off_t At = 0;;) {
      const ssize_t N = ::pread(Fd, Buffer, sizeof Buffer, At);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      S.append(Buffer, static_cast<std::size_t>(N));
      At += N;
    }
    return S;
  }

 private:
  int Fd = -1;
};

Child::Child(const std::vector<std::string>& Argv, const Options& O) : Out(new Capture), Err(new Capture) {
  // Done once per process. Without it, writing to a child that has already exited would end the
  // test program with SIGPIPE; ignored, it makes the write in Feed fail with an error instead. An
  // ignored signal stays ignored across exec, so the children inherit this.
  static const bool IgnoringSigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)IgnoringSigpipe;
  // posix_spawnp wants mutable char pointers, so the arguments are copied. Args points into Words,
  // which must not change from here until the spawn.
  std::vector<std::string> Words = Argv;
  std::vector<char*> Args;
  for (std::string& W : Words) Args.push_back(&W[0]);
  Args.push_back(nullptr);
  int In[2];
  // Close-on-exec matters for the write end: a child that inherited it would hold its own stdin
  // open and never see end of file.
  if (Words.empty() || ::pipe2(In, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  // With OutPath set, stdout goes to that file and the capture stays empty, so Result.Out is empty
  // too.
  int OutFd = Out->GetFd();
  if (!O.OutPath.empty()) {
    OutFd = ::open(O.OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (OutFd < 0) ADD_FAILURE() << "cannot write " << O.OutPath << ": " << std::strerror(errno);
  }
  const int ErrFd = Err->GetFd();
  // posix_spawn, not fork: fork copied the test's page tables at every start (a sanitized test
  // holds hundreds of megabytes), to be thrown away by the exec.  The child gets the working
  // directory, the three descriptors, the signal dispositions and mask it got from fork.
  posix_spawn_file_actions_t Actions;
  // The actions run in the child in the order they are added. The descriptors made by dup2 lack
  // the close-on-exec flag, so the three streams survive the exec while their originals are closed
  // by it.
  posix_spawn_file_actions_init(&Actions);
  if (!O.Dir.empty()) posix_spawn_file_actions_addchdir_np(&Actions, O.Dir.c_str());
  posix_spawn_file_actions_adddup2(&Actions, In[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, OutFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, ErrFd, STDERR_FILENO);
  // The error comes back as the return value, not through errno. A program name without a slash is
  // looked up in PATH.
  const int Failed = ::posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // A shortage of processes or memory says something about the machine, not the program, so it
  // fails the test and is not turned into an exit code.
  if (Failed == EAGAIN || Failed == ENOMEM) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(Failed);
    Pid = -1;
  } else if (Failed != 0) {
    // As a forked child exited: 126 when it could not enter the directory, 127 when the program
    // could not be executed.
    struct stat S;
    // posix_spawn gives one error number for the directory change and the exec alike, so the
    // directory is examined afterwards to tell the two apart.
    const bool NoDir = !O.Dir.empty() &&
                       (::stat(O.Dir.c_str(), &S) != 0 || !S_ISDIR(S.st_mode) || ::access(O.Dir.c_str(), X_OK) != 0);
    Pid = -1;
    // There is no process to wait for. Wait skips its waitpid and returns the exit code set here.
    Reaped = true;
    Result.ExitCode = NoDir ? 126 : 127;
  }
  ::close(In[0]);
  // The capture closes its own descriptor later, so only a file opened for OutPath is closed here.
  // The read end closed above must not stay open in the parent: with a reader left, a write after
  // the child's exit could fill the pipe and block.
  if (OutFd != Out->GetFd() && OutFd >= 0) ::close(OutFd);
  Input = In[1];
}

// The child is killed before the writer is joined, because a feeder blocked on a full pipe gets
// free only once the reader is gone. The join itself is needed because destroying a joinable
// std::thread terminates the program.
Child::~Child() {
  if (Pid > 0 && !Reaped) {
    Kill();
    Wait();
  }
  CloseInput();
  if (Writer.joinable()) Writer.join();
}

// Takes the descriptor over from Input, so that CloseInput cannot close it under the thread; a
// second Feed, or one after CloseInput, does nothing. Writing from a thread lets the caller go on
// to Wait, and its time limit, even when the child is slow to read. The child sees end of file
// when the thread closes the pipe.
void Child::Feed(std::string Bytes) {
  const int Fd = Input;
  Input = -1;
  if (Fd < 0) return;
  Writer = std::thread([Fd, Bytes = std::move(Bytes)] {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
      // A pipe may accept only part of the bytes, so the loop goes on from the count written.
      const ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;  // the child stopped reading: no fault of the feeder
      Done += static_cast<std::size_t>(N);
    }
    ::close(Fd);
  });
}

void Child::CloseInput() {
  if (Input >= 0) ::close(Input);
  Input = -1;
}

// Not a pure query: when the child has ended, this call reaps it and stores the exit code. Reaped
// then keeps later calls from waiting for the same process again.
bool Child::IsRunning() {
  if (Pid <= 0 || Reaped) return false;
  int Status = 0;
  const pid_t R = ::waitpid(Pid, &Status, WNOHANG);
  // With WNOHANG, 0 means the child has not changed state.
  if (R != Pid) return true;
  Reaped = true;
  // Death by signal is reported as a shell does it, 128 plus the signal number: SIGKILL, 9, gives
  // 137.
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  return false;
}

void Child::Kill(int Signal) {
  // Once reaped, the process id may belong to another process, so no signal is sent.
  if (Pid > 0 && !Reaped) ::kill(Pid, Signal);
}

std::string Child::OutSoFar() const { return Out->Text(); }

std::string Child::ErrSoFar() const { return Err->Text(); }

// Closes stdin first, so that a child reading to end of file can finish; if Feed took the pipe,
// its thread closes it instead. A Limit of zero or less waits without bound. Calling it again
// after the child was reaped returns the same exit code.
RunResult Child::Wait(std::chrono::milliseconds Limit) {
  CloseInput();
  if (Limit.count() > 0) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (IsRunning()) {
      if (std::chrono::steady_clock::now() >= Deadline) {
        // The killed child is still a zombie here; the blocking wait below reaps it and records
        // the signal.
        Kill();
        Result.TimedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (Pid > 0 && !Reaped) {
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    Reaped = true;
    Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  // Comes after the child has ended, when a feeder still writing gets an error and stops. The
  // captures are read last, so they hold the complete output.
  if (Writer.joinable()) Writer.join();
  Result.Out = Out->Text();
  Result.Err = Err->Text();
  return Result;
}

// Returns the one line that holds a mark, or an empty string when there is none. The marks are
// tried in list order, so an AddressSanitizer line wins over a runtime error that stands earlier
// in the text.
std::string SanitizerReport(const std::string& Err) {
  for (const char* Mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    const std::size_t At = Err.find(Mark);
    if (At == std::string::npos) continue;
    const std::size_t Begin = Err.rfind('\n', At);
    const std::size_t End = Err.find('\n', At);
    const std::size_t From = Begin == std::string::npos ? 0 : Begin + 1;
    // End is npos when the line is the last and has no newline; passed on as the length, it takes
    // the rest.
    return Err.substr(From, End == std::string::npos ? End : End - From);
  }
  return std::string();
}

// Other exit codes are left for the test to judge. 126 and 127 count as a failed start only with
// nothing on stderr, since a program may use these codes itself and say why.
void ExpectCleanRun(const RunResult& R, const std::string& Program) {
  if ((R.ExitCode == 126 || R.ExitCode == 127) && R.Err.empty()) ADD_FAILURE() << "could not start " << Program;
  if (R.TimedOut) ADD_FAILURE() << Program << " did not end in time and was killed";
  if (!SanitizerReport(R.Err).empty()) ADD_FAILURE() << "sanitizer report from " << Program << ":\n" << R.Err;
}

// The programs the tests start never read the machine's settings file: an empty
// LOGREPORT_CONFIG skips it.  A test of the settings file sets LOGREPORT_CONFIG itself.
const bool kNoMachineSettings = ::setenv("LOGREPORT_CONFIG", "", 1) == 0;

RunResult Run(const std::string& Program, const std::vector<std::string>& Args, const std::string& Input,
              const std::string& Cwd, std::chrono::seconds Limit) {
  std::vector<std::string> Argv{Program};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  Child::Options O;
  O.Dir = Cwd;
  Child C(Argv, O);
  // With no input, Wait closes the pipe and the child reads end of file at once.
  if (!Input.empty()) C.Feed(Input);
  const RunResult R = C.Wait(Limit);
  ExpectCleanRun(R, Program);
  return R;
}

TempDir::TempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "logreport-e2e-XXXXXX").string();
  if (::mkdtemp(&Pattern[0]) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  // Set only on success, so after a failure the destructor finds an empty path and removes
  // nothing.
  Path = Pattern;
}

TempDir::~TempDir() {
  std::error_code Ignored;
  // The overload with an error code reports a failed removal there instead of throwing from a
  // destructor.
  if (!Path.empty()) std::filesystem::remove_all(Path, Ignored);
}

std::string TempDir::MakeDir(const std::string& Name, mode_t Mode) const {
  const std::string D = PathOf(Name);
  // The process's umask is taken off Mode, so the directory may get fewer permissions than asked
  // for.
  if (::mkdir(D.c_str(), Mode) != 0) ADD_FAILURE() << "mkdir " << D << ": " << std::strerror(errno);
  return D;
}

std::string TempDir::Write(const std::string& Name, const std::string& Bytes) const {
  const std::string P = PathOf(Name);
  std::ofstream F(P, std::ios::binary | std::ios::trunc);
  F.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!F) ADD_FAILURE() << "cannot write " << P;
  return P;
}

// A file that cannot be opened gives an empty string, the same as an empty file; use FileExists to
// tell them apart.
std::string ReadFile(const std::string& Path) {
  // Straight into a string of the file's size: a report of hundreds of MB is read in a moment.
  std::string S;
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return S;
  struct stat St;
  // The size is only a hint for the allocation. The loop reads to end of file, so a file that
  // grows meanwhile, or a pipe, is read as well.
  if (::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode)) S.reserve(static_cast<std::size_t>(St.st_size));
  char Buffer[1 << 16];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    S.append(Buffer, static_cast<std::size_t>(N));
  }
  ::close(Fd);
  return S;
}

bool FileExists(const std::string& Path) {
  struct stat St;
  // stat follows symbolic links: a dangling link counts as absent, a directory as present.
  return ::stat(Path.c_str(), &St) == 0;
}

std::string Gzip(const std::string& Data) {
  z_stream Z;
  std::memset(&Z, 0, sizeof Z);
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own.
  if (deflateInit2(&Z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "deflateInit2";
    return std::string();
  }
  // deflateBound gives the most that one finishing call can produce, which is why the single
  // deflate below is expected to reach the end of the stream.
  std::string Out(deflateBound(&Z, static_cast<uLong>(Data.size())) + 64, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  Z.avail_in = static_cast<uInt>(Data.size());
  Z.next_out = reinterpret_cast<Bytef*>(&Out[0]);
  Z.avail_out = static_cast<uInt>(Out.size());
  if (deflate(&Z, Z_FINISH) != Z_STREAM_END) ADD_FAILURE() << "deflate did not finish";
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// Strict on purpose of checking the escaping: raw angle brackets or quotes, and references other
// than the five listed, give false, with Out partly filled. Text is decoded in one pass, so an
// escaped ampersand followed by the letters lt and a semicolon becomes those four characters, not
// a less-than sign.
bool Unescape(const std::string& Text, std::string* Out) {
  static const std::pair<const char*, char> kRefs[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  Out->clear();
  for (std::size_t i = 0; i < Text.size();) {
    const char C = Text[i];
    if (C == '<' || C == '>' || C == '"' || C == '\'') return false;
    if (C != '&') {
      *Out += C;
      i++;
      continue;
    }
    bool Known = false;
    for (const auto& R : kRefs) {
      if (StartsWith(Text, i, R.first)) {
        *Out += R.second;
        i += std::strlen(R.first);
        Known = true;
        break;
      }
    }
    if (!Known) return false;
  }
  return true;
}

// A report whose table has no body and no data rows is valid and gives an empty list. On failure
// Rows keeps what was parsed before the bad line, and Why is written only then.
bool ParseReportRows(const std::string& Html, std::vector<ReportRow>* Rows, std::string* Why) {
  Rows->clear();
  const std::string Table = TableText(Html, "graph");
  if (Table.empty()) {
    *Why = "no <table class=\"graph\"> in the report";
    return false;
  }
  const std::size_t Body = Table.find("<tbody>\n");
  if (Body == std::string::npos) {
    if (Table.find("<tr><th scope=\"row\">") != std::string::npos) {
      *Why = "data rows outside a <tbody>";
      return false;
    }
    return true;
  }
  const std::size_t BodyEnd = Table.find("</tbody>", Body);
  if (BodyEnd == std::string::npos) {
    *Why = "unterminated <tbody>";
    return false;
  }
  // 8 is the length of the body's start tag with its newline. Each line after it must be one whole
  // row; a blank line fails in ParseRow.
  std::istringstream Lines(Table.substr(Body + 8, BodyEnd - Body - 8));
  std::string Line;
  while (std::getline(Lines, Line)) {
    ReportRow Row;
    if (!ParseRow(Line, &Row, Why)) return false;
    // Ranks must run 1, 2, 3 without gaps: with two rows stored, the next must be 3.
    if (Row.Rank != static_cast<int>(Rows->size()) + 1) {
      *Why = "row number " + std::to_string(Row.Rank) + " out of sequence";
      return false;
    }
    Rows->push_back(std::move(Row));
  }
  return true;
}

std::vector<ReportRow> ReportRows(const std::string& Html) {
  std::vector<ReportRow> Rows;
  std::string Why;
  if (!ParseReportRows(Html, &Rows, &Why)) {
    ADD_FAILURE() << "report rows do not parse: " << Why;
    // Drops the rows read before the error, so that a test never compares half a table.
    Rows.clear();
  }
  return Rows;
}

RowCounts CountsOf(const std::vector<ReportRow>& Rows) {
  RowCounts C;
  for (const ReportRow& R : Rows) {
    // emplace leaves an existing entry alone, so for a repeated pair the first hit count is kept.
    // The same URL under two codes makes two entries.
    if (!C.emplace(std::make_pair(R.Code, R.URL), R.Hits).second) {
      ADD_FAILURE() << "the report shows " << R.Code << " " << R.URL << " twice";
    }
  }
  return C;
}

// The first pass finds entries that are missing or have other hits, the second those that only
// Actual has. Equal maps give an empty string.
std::string DescribeDifferences(const RowCounts& Expected, const RowCounts& Actual, int Limit) {
  std::string D;
  int Shown = 0;
  const auto Add = [&](const std::string& Line) {
    // Shown counts past Limit as well, which the closing line relies on: 5 differences with a
    // Limit of 2 give two lines and a note of 3 more.
    if (Shown++ < Limit) D += Line + "\n";
  };
  for (const auto& E : Expected) {
    const auto A = Actual.find(E.first);
    if (A == Actual.end()) {
      Add("missing: " + std::to_string(E.first.first) + " " + Cut(E.first.second) + " x" + std::to_string(E.second));
    } else if (A->second != E.second) {
      Add("hits of " + std::to_string(E.first.first) + " " + Cut(E.first.second) + ": expected " +
          std::to_string(E.second) + ", shown " + std::to_string(A->second));
    }
  }
  for (const auto& A : Actual) {
    if (Expected.count(A.first) == 0) {
      Add("unexpected: " + std::to_string(A.first.first) + " " + Cut(A.first.second) + " x" + std::to_string(A.second));
    }
  }
  if (Shown > Limit) D += "... and " + std::to_string(Shown - Limit) + " more differences\n";
  return D;
}

// The value is returned as it stands in the HTML, with references not decoded. An absent name
// gives an empty string, just as an empty value does.
std::string SummaryValue(const std::string& Html, const std::string& Name) {
  const std::string Open = "<dt>" + Name + "</dt><dd>";
  const std::size_t A = Html.find(Open);
  if (A == std::string::npos) return std::string();
  const std::size_t B = Html.find("</dd>", A);
  return Html.substr(A + Open.size(), B - A - Open.size());
}

// Gives the cells after the row's heading, in order, with inner markup left in. Name is matched
// against the raw HTML, so it must be in escaped form, as InputNames returns it.
std::vector<std::string> InputRow(const std::string& Html, const std::string& Name) {
  const std::string Table = TableText(Html, "inputs");
  const std::string Open = "<tr><th scope=\"row\">" + Name + "</th>";
  std::size_t P = Table.find(Open);
  std::vector<std::string> Cells;
  if (P == std::string::npos) return Cells;
  const std::size_t End = Table.find("</tr>", P);
  P += Open.size();
  while (P < End) {
    // Searching for the closing bracket of the start tag skips any attributes the cell has.
    const std::size_t Start = Table.find('>', P);
    const std::size_t Close = Table.find("</td>", Start);
    if (Start == std::string::npos || Close == std::string::npos || Close > End) break;
    Cells.push_back(Table.substr(Start + 1, Close - Start - 1));
    P = Close + 5;
  }
  return Cells;
}

std::vector<std::string> InputNames(const std::string& Html) {
  const std::string Table = TableText(Html, "inputs");
  const std::string Open = "<tr><th scope=\"row\">";
  std::vector<std::string> Names;
  // One byte further is enough to leave the current match, as the next row can only start later.
  for (std::size_t P = Table.find(Open); P != std::string::npos; P = Table.find(Open, P + 1)) {
    const std::size_t End = Table.find("</th>", P);
    Names.push_back(Table.substr(P + Open.size(), End - P - Open.size()));
  }
  return Names;
}

// Replaces the run time and the footer's time element, so that reports of separate runs can be
// compared as text. Where either is absent, that part is left unchanged.
std::string MaskClock(const std::string& Html) {
  std::string S = Html;
  const std::string RunTime = "<dt>Run time</dt><dd>";
  const std::size_t A = S.find(RunTime);
  if (A != std::string::npos) {
    const std::size_t B = S.find("</dd>", A);
    S.replace(A + RunTime.size(), B - A - RunTime.size(), "(masked)");
  }
  const std::size_t Footer = S.find("<footer>");
  if (Footer != std::string::npos) {
    const std::size_t T = S.find("<time", Footer);
    const std::size_t E = T == std::string::npos ? T : S.find("</time>", T);
    // 7 is the length of the end tag. The start tag goes too, since its attributes may hold the
    // time.
    if (E != std::string::npos) S.replace(T, E + 7 - T, "(masked)");
  }
  return S;
}

// Copies well-formed UTF-8 and puts U+FFFD in place of malformed sequences, control characters,
// noncharacters and bidirectional controls. Each such character or broken sequence gives one
// replacement, however many bytes it had.
std::string Mended(const std::string& Bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string Out;
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  const std::size_t N = Bytes.size();
  for (std::size_t i = 0; i < N;) {
    const unsigned char B = P[i];
    if (B < 0x80) {
      // Tab and newline are the only control characters kept; a carriage return is replaced.
      const bool Control = (B < 0x20 && B != '\t' && B != '\n') || B == 0x7F;
      if (Control) {
        Out += kReplacement;
      } else {
        Out += static_cast<char>(B);
      }
      i++;
      continue;
    }
    // Bytes that follow the lead byte, and the range the first of them must fall in.
    std::size_t Follow = 0;
    // The narrower ranges below rule out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    unsigned char Low = 0x80, High = 0xBF;
    if (B >= 0xC2 && B <= 0xDF) {
      Follow = 1;
    } else if (B >= 0xE0 && B <= 0xEF) {
      Follow = 2;
      Low = B == 0xE0 ? 0xA0 : 0x80;
      High = B == 0xED ? 0x9F : 0xBF;
    } else if (B >= 0xF0 && B <= 0xF4) {
      Follow = 3;
      Low = B == 0xF0 ? 0x90 : 0x80;
      High = B == 0xF4 ? 0x8F : 0xBF;
    }
    // No sequence starts with this byte: it is a stray continuation byte, C0, C1, or F5 and above.
    if (Follow == 0) {
      Out += kReplacement;
      i++;
      continue;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // following bytes. For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
    std::uint32_t Code = B & (0xFF >> (Follow + 2));
    std::size_t Good = 0;  // continuation bytes that fit
    while (Good < Follow && i + 1 + Good < N) {
      const unsigned char C = P[i + 1 + Good];
      const unsigned char Lo = Good == 0 ? Low : 0x80;
      const unsigned char Hi = Good == 0 ? High : 0xBF;
      if (C < Lo || C > Hi) break;
      Code = (Code << 6) | (C & 0x3F);
      Good++;
    }
    if (Good < Follow) {
      Out += kReplacement;
      // Skips the lead and the bytes that fitted, but not the one that broke the sequence, which
      // is looked at afresh. E2 82 41 thus gives one replacement and then the letter A.
      i += 1 + Good;
      continue;
    }
    const bool Bidi = (Code >= 0x202A && Code <= 0x202E) || (Code >= 0x2066 && Code <= 0x2069);
    if ((Code >= 0x80 && Code <= 0x9F) || IsNoncharacter(Code) || Bidi) {
      Out += kReplacement;
    } else {
      Out.append(Bytes, i, static_cast<std::size_t>(Follow) + 1);
    }
    i += static_cast<std::size_t>(Follow) + 1;
  }
  return Out;
}

std::string Grouped(unsigned long long N) {
  std::string Digits = std::to_string(N);
  // Works from the right, so an inserted comma never shifts the places still to come: 1234567
  // becomes 1234,567 and then 1,234,567.
  for (std::size_t i = Digits.size(); i > 3; i -= 3) Digits.insert(i - 3, ",");
  return Digits;
}

// Counts matches that do not overlap: aa occurs twice in aaaa. Needle must hold at least one byte,
// since its size is what moves the search on.
int CountOf(const std::string& Haystack, const std::string& Needle) {
  int N = 0;
  for (std::size_t P = Haystack.find(Needle); P != std::string::npos; P = Haystack.find(Needle, P + Needle.size())) {
    N++;
  }
  return N;
}

}  // namespace e2e

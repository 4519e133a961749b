#ifndef LOGREPORT_APP_OUTPUTFILE_H
#define LOGREPORT_APP_OUTPUTFILE_H

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

// A stream buffer writing to a file descriptor in large blocks.  Write errors are kept and
// reported by Failed(); it never throws.
class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int Fd);
  ~FdStreamBuf() override;
  // Writes what is buffered; false on a write error.
  bool Flush();
  bool Failed() const { return Error != 0; }
  int GetErrno() const { return Error; }

 protected:
  int_type overflow(int_type C) override;
  std::streamsize xsputn(const char* S, std::streamsize N) override;
  int sync() override { return Flush() ? 0 : -1; }

 private:
  bool WriteAll(const char* P, std::size_t N);

  int Fd;
  int Error = 0;
  std::vector<char> Buffer;
};

// The report's destination (or an export's; What names the contents in messages, "the
// report"): standard output, or a file.  A regular file (or one that does
// not exist yet) is replaced only once the report is complete: it is written beside the file
// under a temporary name and renamed over it, through any symbolic links, so a link stays a
// link and its target gets the report; an existing file keeps its mode, owner and group, a new
// one gets the umask's mode.  Anything else (a device, a FIFO, /dev/stdout, /dev/fd/N) is
// written in place, never replaced.  The temporary file is removed by the destructor, by a
// signal (see tempfiles::InstallSignalCleanup) and, if the process was killed, by the next run
// that writes the same report.
class OutputFile {
 public:
  explicit OutputFile(const std::string& W = "the report") : What(W), Stream(nullptr) {}
  ~OutputFile();

  // "-" is standard output.  False with a message in *Error when the file cannot be made.
  bool Open(const std::string& Path, std::string* Error);
  std::ostream& GetStream() { return Stream; }
  // Flushes and, for a file, renames it into place.  False with a message on any error, in
  // which case the target is left as it was.
  bool Commit(std::string* Error);

  // True when the report path Output names the same file as Path (both exist and are one
  // inode): writing the report there would destroy it.
  static bool IsSameFile(const std::string& Output, const std::string& Path);

 private:
  std::string What;
  std::string Path;
  std::string Target;    // the file replaced: Path, or where its symbolic links lead
  std::string TempPath;  // empty when writing in place
  int Slot = -1;         // the temporary's registration for signal cleanup
  int Fd = -1;
  FdStreamBuf* Buf = nullptr;
  std::ostream Stream;
};

#endif  // LOGREPORT_APP_OUTPUTFILE_H

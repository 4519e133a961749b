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

// The report's destination (or an export's): standard output, or a file that replaces its
// target only once it is complete (written beside it under a temporary name, then renamed over
// it).  What names the contents in messages ("the report").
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

 private:
  std::string What;
  std::string Path;
  std::string TempPath;
  int Fd = -1;
  FdStreamBuf* Buf = nullptr;
  std::ostream Stream;
};

#endif  // LOGREPORT_APP_OUTPUTFILE_H

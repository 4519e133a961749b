#ifndef LOGREPORT_APP_PROGRESS_H
#define LOGREPORT_APP_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

// A one-line progress display on standard error: bytes, lines, rate and, when the total is
// known, the time left.  It draws nothing during the first second, so short runs stay quiet,
// and clears its line when done.  Called on one thread.
class Progress {
 public:
  explicit Progress(bool On) : Enabled(On), Start(std::chrono::steady_clock::now()) {}
  ~Progress() { Clear(); }

  // A new input.
  void BeginInput(const std::string& Name);
  // Bytes of this input done so far, its size (0 when unknown), and lines of the run.
  void Update(std::uint64_t Done, std::uint64_t Total, std::uint64_t Lines);
  // Removes the line, so that other messages start on a clean line.
  void Clear();

 private:
  bool Enabled;
  std::chrono::steady_clock::time_point Start;
  std::chrono::steady_clock::time_point InputStart;
  std::chrono::steady_clock::time_point LastDraw;
  std::string Name;
  bool Drawn = false;
};

#endif  // LOGREPORT_APP_PROGRESS_H

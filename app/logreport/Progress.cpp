/*
 * Draws and erases a single status line on standard error. Update first drops calls that come too
 * early or too soon after the last drawing, then builds the line piece by piece in a fixed buffer,
 * with byte figures scaled by Human. Drawn records that a line is on the screen, so Clear writes
 * nothing when there is none. BeginInput must come before the first Update of an input, since the
 * rate is measured from the moment it sets.
 */
#include "Progress.h"

#include <cstdio>

namespace {

// Scales in steps of 1000 and stops at TB: 999 gives "999 B", 1234567 gives "1.2 MB".
std::string Human(double Bytes) {
  const char* Units[] = {"B", "KB", "MB", "GB", "TB"};
  int U = 0;
  while (Bytes >= 1000 && U < 4) {
    Bytes /= 1000;
    U++;
  }
  char Text[32];
  std::snprintf(Text, sizeof Text, U == 0 ? "%.0f %s" : "%.1f %s", Bytes, Units[U]);
  return Text;
}

}  // namespace

void Progress::BeginInput(const std::string& N) {
  Name = N;
  InputStart = std::chrono::steady_clock::now();
}

void Progress::Update(std::uint64_t Done, std::uint64_t Total, std::uint64_t Lines) {
  if (!Enabled) return;
  const auto Now = std::chrono::steady_clock::now();
  if (Now - Start < std::chrono::seconds(1)) return;
  if (Drawn && Now - LastDraw < std::chrono::milliseconds(200)) return;
  LastDraw = Now;
  const double Seconds = std::chrono::duration<double>(Now - InputStart).count();
  const double Rate = Seconds > 0 ? static_cast<double>(Done) / Seconds : 0;
  char Line[256];
  int N = std::snprintf(Line, sizeof Line, "\r\033[K%s: %s", Name.c_str(), Human(static_cast<double>(Done)).c_str());
  // snprintf returns the length it wanted, not what fitted, so a further piece is added only while
  // N is still inside the buffer.
  if (Total > 0 && N > 0 && N < static_cast<int>(sizeof Line)) {
    N += std::snprintf(Line + N, sizeof Line - static_cast<std::size_t>(N), " of %s (%.0f%%)",
                       Human(static_cast<double>(Total)).c_str(),
                       100.0 * static_cast<double>(Done) / static_cast<double>(Total));
  }
  if (N > 0 && N < static_cast<int>(sizeof Line)) {
    N += std::snprintf(Line + N, sizeof Line - static_cast<std::size_t>(N), ", %llu lines, %s/s",
                       static_cast<unsigned long long>(Lines), Human(Rate).c_str());
  }
  if (Total > Done && Rate > 0 && N > 0 && N < static_cast<int>(sizeof Line)) {
    const double Left = static_cast<double>(Total - Done) / Rate;
    std::snprintf(Line + N, sizeof Line - static_cast<std::size_t>(N), ", %d:%02d left", static_cast<int>(Left) / 60,
                  static_cast<int>(Left) % 60);
  }
  std::fputs(Line, stderr);
  std::fflush(stderr);
  Drawn = true;
}

void Progress::Clear() {
  if (!Drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  Drawn = false;
}

/*
 * Finds the likeliest intended name by computing the edit distance from the word to each
 * candidate, with a limit that grows with the word's length.
 */
#include "NearestName.h"

#include <algorithm>

namespace {

char Folded(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + ('a' - 'A')) : C; }

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours, each one edit.
std::size_t Distance(const std::string& A, const std::string& B) {
  const std::size_t N = A.size(), M = B.size();
  std::vector<std::size_t> Before(M + 1), Previous(M + 1), Row(M + 1);
  for (std::size_t j = 0; j <= M; j++) Previous[j] = j;
  for (std::size_t i = 1; i <= N; i++) {
    Row[0] = i;
    for (std::size_t j = 1; j <= M; j++) {
      const bool Same = Folded(A[i - 1]) == Folded(B[j - 1]);
      Row[j] = std::min({Previous[j] + 1, Row[j - 1] + 1, Previous[j - 1] + (Same ? 0 : 1)});
      // Turning "hepl" into "help" costs 1 through the row two back, where two substitutions would
      // cost 2.
      if (i > 1 && j > 1 && Folded(A[i - 1]) == Folded(B[j - 2]) && Folded(A[i - 2]) == Folded(B[j - 1])) {
        Row[j] = std::min(Row[j], Before[j - 2] + 1);
      }
    }
    // Rotates the three rows: the finished one becomes Previous, which is why the result is read
    // from there, and the oldest is overwritten.
    Before.swap(Previous);
    Previous.swap(Row);
  }
  return Previous[M];
}

}  // namespace

std::string NearestName(const std::string& Word, const std::vector<std::string>& Candidates) {
  const std::size_t Allowed = Word.size() <= 4 ? 1 : Word.size() <= 8 ? 2 : 3;
  std::string Best;
  // One above the limit, so the strict comparison below both rejects distant names and keeps the
  // earlier of two equals.
  std::size_t BestDistance = Allowed + 1;
  for (const std::string& C : Candidates) {
    const std::size_t D = Distance(Word, C);
    if (D < BestDistance) {
      BestDistance = D;
      Best = C;
    }
  }
  return Best;
}

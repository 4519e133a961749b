#ifndef LOGREPORT_HOST_NEARESTNAME_H
#define LOGREPORT_HOST_NEARESTNAME_H

#include <string>
#include <vector>

// The candidate closest to Word, for "did you mean" in messages about a misspelt option or
// setting name; empty when none is close enough to be a likely misspelling.  Closeness is the
// edit distance with letter case ignored and a swap of two neighbouring letters counted as one
// edit; close enough is at most one edit for a word of up to four letters, two for up to eight,
// three beyond.  On a tie the earlier candidate wins.
std::string NearestName(const std::string& Word, const std::vector<std::string>& Candidates);

#endif  // LOGREPORT_HOST_NEARESTNAME_H

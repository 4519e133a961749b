#ifndef LOGREPORT_APP_MERGE_H
#define LOGREPORT_APP_MERGE_H

#include <ostream>
#include <string>
#include <vector>

// What `logreport merge OUT.state IN.state...` was asked for.
struct MergeOptions {
  std::string Output;
  std::vector<std::string> Inputs;  // at least one, none of them Output
  std::string PluginDir;            // empty: beside the executable
  int LockWait = 600;               // seconds to wait for another run's lock on Output
  bool Quiet = false;
  bool Help = false;
};

// Fills *O from the words of a merge command line (argv[1] is "merge"; main puts the options
// given before it after it).  Returns false with a
// message in *Error on a bad option or operand.
bool ParseMergeOptions(int argc, char** argv, MergeOptions* O, std::string* Error);

void PrintMergeUsage(std::ostream& Out);

// Adds the states Inputs into Output: records of the same key (full name) add up through the
// plug-in that wrote them, every input's ledger is kept, and Output is replaced atomically
// under its lock.  The sum does not depend on the order of the inputs.  Nothing is written when
// an input cannot be read, fails a check, or holds a record that cannot be added; the message
// names the file.  Returns the exit code; messages go to standard error.
int RunMerge(const MergeOptions& O);

#endif  // LOGREPORT_APP_MERGE_H

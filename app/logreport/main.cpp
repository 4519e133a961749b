#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "Job.h"
#include "Merge.h"
#include "Options.h"
#include "TempFiles.h"
#include "Version.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreeAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
constexpr bool kFreeAtExit = true;
#else
constexpr bool kFreeAtExit = false;
#endif
#else
constexpr bool kFreeAtExit = false;
#endif

// `logreport [OPTION]... merge [OPTION]... OUT IN...`: the merge's words with the options given
// before the word "merge" first, as merge's own parser takes them.
int Merge(int argc, char** argv, int At) {
  std::vector<char*> Words(argv, argv + argc);
  Words.erase(Words.begin() + At);
  Words.insert(Words.begin() + 1, argv[At]);
  Words.push_back(nullptr);
  MergeOptions M;
  std::string Error;
  if (!ParseMergeOptions(argc, Words.data(), &M, &Error)) {
    std::cerr << "logreport: " << Error << "\nTry 'logreport merge --help' for more information.\n";
    return kExitUsage;
  }
  if (M.Help) {
    PrintMergeUsage(std::cout);
    return kExitOk;
  }
  try {
    return RunMerge(M);
  } catch (const std::bad_alloc&) {
    std::cerr << "logreport: out of memory\n";
  } catch (const std::exception& E) {
    std::cerr << "logreport: " << E.what() << "\n";
  }
  return kExitInput;
}

}  // namespace

int main(int argc, char** argv) {
  tempfiles::InstallSignalCleanup();
  if (const int At = SubcommandAt(argc, argv)) return Merge(argc, argv, At);
  Options O;
  std::string Error;
  if (!ParseOptions(argc, argv, &O, &Error)) {
    std::cerr << "logreport: " << Error << "\nTry 'logreport --help' for more information.\n";
    return kExitUsage;
  }
  if (O.Help) {
    PrintUsage(std::cout);
    return kExitOk;
  }
  if (O.Version) {
    PrintVersion(std::cout);
    return kExitOk;
  }
  try {
    if (O.ListSections) return ListSections(O);
    if (!O.StateInfo.empty()) return ShowStateInfo(O.StateInfo);
    std::unique_ptr<Job> J(new Job(O));
    const int Code = J->Run();
    // The run is done and saved: its tables and ledgers are freed with the process, at once,
    // rather than node by node (a tenth of a nightly run that finds nothing new).  Builds that
    // check for leaks free them.
    if (!kFreeAtExit) J.release();
    return Code;
  } catch (const std::bad_alloc&) {
    std::cerr << "logreport: out of memory\n";
  } catch (const std::exception& E) {
    std::cerr << "logreport: " << E.what() << "\n";
  }
  return kExitInput;
}

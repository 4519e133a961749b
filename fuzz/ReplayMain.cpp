// The main of a fuzz target built without libFuzzer: runs LLVMFuzzerTestOneInput once over
// every file named on the command line, and over every file of every directory named, so that
// ctest replays the committed corpus in every build.  An argument that names nothing, or no
// input at all, fails the run: a corpus that went missing must not pass as replayed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> Inputs;
  for (int I = 1; I < argc; ++I) {
    const fs::path Arg(argv[I]);
    std::error_code Error;
    if (fs::is_directory(Arg, Error)) {
      std::vector<fs::path> Files;
      for (const fs::directory_entry& E : fs::directory_iterator(Arg, Error)) {
        if (E.is_regular_file()) Files.push_back(E.path());
      }
      std::sort(Files.begin(), Files.end());
      Inputs.insert(Inputs.end(), Files.begin(), Files.end());
    } else if (fs::is_regular_file(Arg, Error)) {
      Inputs.push_back(Arg);
    } else {
      std::cerr << argv[0] << ": " << Arg.string() << ": no such input file or directory\n";
      return 2;
    }
  }
  if (Inputs.empty()) {
    std::cerr << "usage: " << argv[0] << " FILE-OR-DIRECTORY... (found no input to replay)\n";
    return 2;
  }
  for (const fs::path& P : Inputs) {
    std::ifstream In(P, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (In.bad()) {
      std::cerr << argv[0] << ": " << P.string() << ": cannot read\n";
      return 2;
    }
    // A buffer of exactly the input's size, so that a sanitizer sees a read past its end.
    std::unique_ptr<std::uint8_t[]> Copy(new std::uint8_t[Bytes.size() + (Bytes.empty() ? 1 : 0)]);
    std::copy(Bytes.begin(), Bytes.end(), Copy.get());
    std::cerr << "replaying " << P.string() << " (" << Bytes.size() << " bytes)\n";
    LLVMFuzzerTestOneInput(Copy.get(), Bytes.size());
  }
  std::cout << "replayed " << Inputs.size() << " inputs\n";
  return 0;
}

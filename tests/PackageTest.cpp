// The Debian package that cpack makes in the build tree, read back with dpkg-deb, and the
// program run from the package's unpacked files: it must find its private library and its
// plug-ins there, not in the build tree.  Skipped where cpack or dpkg-deb is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;

bool HaveTool(const std::string& Name) {
  const char* Path = std::getenv("PATH");
  std::stringstream Dirs(Path != nullptr ? Path : "/usr/bin:/bin");
  std::string Dir;
  while (std::getline(Dirs, Dir, ':')) {
    if (!Dir.empty() && ::access((Dir + "/" + Name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs a tool found on PATH.
RunResult Tool(const std::string& Name, std::vector<std::string> Args, const std::string& Cwd = "") {
  Args.insert(Args.begin(), Name);
  return e2e::Run("/usr/bin/env", Args, "", Cwd);
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> L;
  std::stringstream S(Text);
  std::string Line;
  while (std::getline(S, Line)) L.push_back(Line);
  return L;
}

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

// One entry of `dpkg-deb -c`: "drwxr-xr-x root/root 0 2026-12-24 16:36 ./usr/bin/" (a link
// ends in " -> TARGET").
struct Entry {
  std::string Mode;
  std::string Owner;
  std::string Path;  // without the leading "." and any trailing "/"
};

std::map<std::string, Entry> ParseContents(const std::string& Listing) {
  std::map<std::string, Entry> Entries;
  for (const std::string& Line : Lines(Listing)) {
    std::stringstream Words(Line);
    Entry E;
    std::string Size, Date, Time;
    Words >> E.Mode >> E.Owner >> Size >> Date >> Time >> E.Path;
    if (E.Path.compare(0, 1, ".") == 0) E.Path.erase(0, 1);
    if (E.Path.size() > 1 && E.Path.back() == '/') E.Path.pop_back();
    Entries[E.Path] = E;
  }
  return Entries;
}

// Makes the package once for the whole test program, with cpack on the build tree's own
// configuration, into a directory of its own, and unpacks it.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("cpack") || !HaveTool("dpkg-deb")) {
      Missing = "cpack and dpkg-deb are needed to make and read the package";
      return;
    }
    Dir = new e2e::TempDir();
    const RunResult R = Tool("cpack", {"-G", "DEB", "--config", std::string(LOGREPORT_BINARY_DIR) + "/CPackConfig.cmake",
                                       "-B", Dir->GetPath()});
    ASSERT_EQ(0, R.ExitCode) << R.Out << R.Err;
    for (const fs::directory_entry& E : fs::directory_iterator(Dir->GetPath())) {
      if (E.path().extension() == ".deb") Deb = E.path().string();
    }
    ASSERT_FALSE(Deb.empty()) << "cpack made no .deb:\n" << R.Out;
    Root = Dir->PathOf("root");
    const RunResult X = Tool("dpkg-deb", {"-x", Deb, Root});
    ASSERT_EQ(0, X.ExitCode) << X.Err;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }

  void SetUp() override {
    if (!Missing.empty()) GTEST_SKIP() << Missing;
    ASSERT_FALSE(Deb.empty()) << "the package was not made";
  }

  static std::string Missing;
  static e2e::TempDir* Dir;
  static std::string Deb;
  static std::string Root;  // the package unpacked
};

std::string Package::Missing;
e2e::TempDir* Package::Dir = nullptr;
std::string Package::Deb;
std::string Package::Root;

TEST_F(Package, PutsTheProgramInUsrBinAndItsLibraryAndPlugInsInAPrivateDirectory) {
  const RunResult R = Tool("dpkg-deb", {"-c", Deb});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::map<std::string, Entry> Files = ParseContents(R.Out);
  for (const char* Path : {"/usr/bin/logreport", "/usr/lib/logreport/libloghost.so.1",
                           "/usr/lib/logreport/plugins/PPErrors.so", "/usr/share/man/man1/logreport.1.gz",
                           "/usr/share/bash-completion/completions/logreport",
                           "/usr/share/doc/logreport/examples/logreport.conf",
                           "/usr/share/doc/logreport/examples/logreport.service",
                           "/usr/share/doc/logreport/examples/logreport.timer"}) {
    EXPECT_EQ(1u, Files.count(Path)) << Path << " is not in the package:\n" << R.Out;
  }
  // Every plug-in the build made is in the package.
  int Plugins = 0;
  for (const fs::directory_entry& E : fs::directory_iterator(std::string(LOGREPORT_BINARY_DIR) + "/lib/logreport/plugins")) {
    if (E.path().extension() != ".so") continue;
    Plugins++;
    const std::string Path = "/usr/lib/logreport/plugins/" + E.path().filename().string();
    EXPECT_EQ(1u, Files.count(Path)) << Path << " is not in the package";
  }
  EXPECT_GE(Plugins, 1);
  EXPECT_EQ('x', Files.count("/usr/bin/logreport") ? Files.at("/usr/bin/logreport").Mode[3] : '?');
  for (const auto& F : Files) {
    const Entry& E = F.second;
    EXPECT_EQ("root/root", E.Owner) << E.Path;
    EXPECT_EQ(0u, E.Path.find("/usr")) << E.Path << " is outside /usr";
    // The library is the program's own: nothing of it may land where the dynamic loader looks
    // for everyone's libraries.
    if (Contains(E.Path, "libloghost") || Contains(E.Path, ".so")) {
      EXPECT_EQ(0u, E.Path.find("/usr/lib/logreport/")) << E.Path;
    }
    EXPECT_FALSE(E.Mode[8] == 'w' && E.Mode[0] != 'l') << E.Path << " is writable by anyone: " << E.Mode;
  }
}

TEST_F(Package, ControlFileNamesTheVersionAndTheLibrariesItNeeds) {
  const RunResult R = Tool("dpkg-deb", {"-f", Deb, "Package", "Version", "Architecture", "Depends"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  std::map<std::string, std::string> Fields;
  for (const std::string& Line : Lines(R.Out)) {
    const std::size_t Colon = Line.find(": ");
    if (Colon != std::string::npos) Fields[Line.substr(0, Colon)] = Line.substr(Colon + 2);
  }
  EXPECT_EQ("logreport", Fields["Package"]);
  EXPECT_EQ(LOGREPORT_VERSION, Fields["Version"]);
  const RunResult Arch = Tool("dpkg", {"--print-architecture"});
  if (Arch.ExitCode == 0) {
    EXPECT_EQ(Lines(Arch.Out).at(0), Fields["Architecture"]);
  }
  // Found by dpkg-shlibdeps from the binaries themselves; the private library is not a
  // dependency, it is in the package.
  for (const char* Needed : {"libc6", "libisal2", "zlib1g", "libssl3", "libxxhash0"}) {
    EXPECT_TRUE(Contains(Fields["Depends"], Needed)) << Needed << " missing from: " << Fields["Depends"];
  }
  EXPECT_FALSE(Contains(Fields["Depends"], "loghost")) << Fields["Depends"];

  const RunResult Info = Tool("dpkg-deb", {"-I", Deb});
  ASSERT_EQ(0, Info.ExitCode) << Info.Err;
  EXPECT_TRUE(Contains(Info.Out, "Description: report of the error pages")) << Info.Out;
}

// The binaries' RUNPATHs are relative to themselves and have no empty entry (which would mean
// the current directory), so the unpacked program loads its own library from wherever it is.
TEST_F(Package, UnpackedProgramRunsOnItsOwnLibraryAndPlugIns) {
  if (HaveTool("readelf")) {
    for (const char* File : {"/usr/bin/logreport", "/usr/lib/logreport/plugins/PPErrors.so"}) {
      const RunResult R = Tool("readelf", {"-d", Root + File});
      ASSERT_EQ(0, R.ExitCode) << R.Err;
      std::string Runpath;
      for (const std::string& Line : Lines(R.Out)) {
        EXPECT_FALSE(Contains(Line, "(RPATH)")) << File << ": " << Line;
        const std::size_t At = Line.find("Library runpath: [");
        if (At != std::string::npos) Runpath = Line.substr(At + 18, Line.rfind(']') - At - 18);
      }
      ASSERT_FALSE(Runpath.empty()) << File << " has no RUNPATH";
      std::stringstream Parts(Runpath + ":");
      std::string Part;
      while (std::getline(Parts, Part, ':')) EXPECT_EQ(0u, Part.find("$ORIGIN")) << File << ": [" << Runpath << "]";
      EXPECT_NE(':', Runpath.back()) << File << ": [" << Runpath << "]";
    }
  }
  const std::string Program = Root + "/usr/bin/logreport";
  const RunResult Ldd = Tool("ldd", {Program});
  if (Ldd.ExitCode == 0) {
    bool Found = false;
    for (const std::string& Line : Lines(Ldd.Out)) {
      if (!Contains(Line, "libloghost")) continue;
      Found = true;
      EXPECT_TRUE(Contains(Line, Root + "/usr/bin/../lib/logreport/libloghost.so.1")) << Line;
    }
    EXPECT_TRUE(Found) << Ldd.Out;
  }

  e2e::TempDir Work;
  const std::string Log = Work.Write("access.log",
                                     "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /gone HTTP/1.1\" 404 9\n"
                                     "192.0.2.1 - - [10/Oct/2000:13:55:37 -0700] \"GET /gone HTTP/1.1\" 404 9\n"
                                     "192.0.2.1 - - [10/Oct/2000:13:55:38 -0700] \"GET /ok HTTP/1.1\" 200 9\n"
                                     "192.0.2.1 - - [10/Oct/2000:13:55:39 -0700] \"GET /cgi HTTP/1.1\" 500 9\n");
  // From another directory, with nothing in the environment that points at a library.
  const RunResult R = e2e::Run("/usr/bin/env", {"-u", "LD_LIBRARY_PATH", "-u", "LD_PRELOAD", Program, "access.log",
                                                "-o", "report.html"},
                               "", Work.GetPath());
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const e2e::RowCounts Expected = {{{404, "/gone"}, 2}, {{500, "/cgi"}, 1}};
  EXPECT_EQ("", e2e::DescribeDifferences(Expected, e2e::CountsOf(e2e::ReportRows(e2e::ReadFile(Work.PathOf("report.html"))))));

  const RunResult V = e2e::Run(Program, {"--version"});
  EXPECT_EQ(0, V.ExitCode);
  EXPECT_EQ(0u, V.Out.find(std::string("logreport ") + LOGREPORT_VERSION + "\n")) << V.Out;
}

TEST_F(Package, ManPageShowsOptionsSettingsFiltersExitStatusFilesAndExamples) {
  if (!HaveTool("man")) GTEST_SKIP() << "man is not installed";
  const RunResult R = e2e::Run("/usr/bin/env", {"MANPATH=" + Root + "/usr/share/man", "MANWIDTH=80", "LC_ALL=C.UTF-8",
                                                "man", "-P", "cat", "logreport"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  for (const char* Heading : {"NAME", "SYNOPSIS", "OPTIONS", "SETTINGS", "FILTERS", "EXIT STATUS", "FILES", "EXAMPLES"}) {
    EXPECT_TRUE(Contains(R.Out, "\n" + std::string(Heading) + "\n")) << Heading;
  }
  EXPECT_TRUE(Contains(R.Out, std::string("logreport ") + LOGREPORT_VERSION)) << "the footer names the version";
  EXPECT_TRUE(Contains(R.Out, "--state-info")) << R.Out;
}

}  // namespace

// The code logreport loads: its own libraries through RUNPATH, and the plug-in modules of its
// plug-in directory.  Nothing may come from the current directory or from a place that
// someone other than the owner and root can write.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SafetySupport.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;

// The output of a shell command; false when it could not be run or failed.
bool Capture(const std::string& Command, std::string* Out) {
  Out->clear();
  FILE* P = ::popen(Command.c_str(), "r");
  if (P == nullptr) return false;
  char Buffer[4096];
  std::size_t N;
  while ((N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0) Out->append(Buffer, N);
  return ::pclose(P) == 0;
}

bool IsElf(const fs::path& P) {
  const std::string Head = e2e::ReadFile(P.string()).substr(0, 4);
  return Head == "\177ELF";
}

TEST(LoadSafetyTest, NoBuiltBinaryHasAnEmptyOrRelativeRunpathEntry) {
  std::string Version;
  if (!Capture("readelf --version 2>/dev/null", &Version)) GTEST_SKIP() << "readelf is not installed";
  int Checked = 0;
  for (const char* Sub : {"bin", "lib"}) {
    const fs::path Top = fs::path(LOGREPORT_BINARY_DIR) / Sub;
    if (!fs::is_directory(Top)) continue;
    for (const fs::directory_entry& E : fs::recursive_directory_iterator(Top)) {
      if (!E.is_regular_file() || !IsElf(E.path())) continue;
      std::string Dynamic;
      ASSERT_TRUE(Capture("readelf -d '" + E.path().string() + "'", &Dynamic)) << E.path();
      Checked++;
      std::istringstream Lines(Dynamic);
      for (std::string Line; std::getline(Lines, Line);) {
        if (Line.find("(RUNPATH)") == std::string::npos && Line.find("(RPATH)") == std::string::npos) continue;
        const std::size_t Open = Line.find('['), Close = Line.rfind(']');
        ASSERT_TRUE(Open != std::string::npos && Close != std::string::npos && Open < Close) << Line;
        const std::string Path = Line.substr(Open + 1, Close - Open - 1);
        // Every entry, the empty ones between, before and after the colons included.
        std::size_t From = 0;
        for (;;) {
          const std::size_t Colon = Path.find(':', From);
          const std::string Entry = Path.substr(From, Colon == std::string::npos ? std::string::npos : Colon - From);
          EXPECT_TRUE(!Entry.empty() && (Entry[0] == '/' || Entry.compare(0, 7, "$ORIGIN") == 0))
              << E.path().string() << ": RUNPATH entry '" << Entry << "' in [" << Path
              << "] is searched relative to the current directory";
          if (Colon == std::string::npos) break;
          From = Colon + 1;
        }
      }
    }
  }
  EXPECT_GT(Checked, 3) << "the program, its library and the plug-in were not found under " << LOGREPORT_BINARY_DIR;
}

// A directory with a log and, in the relative plug-in path of the build and install trees,
// a module that only says that it was loaded.
class PlantedDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("in.log", safety::SmallLog());
    fs::create_directories(Dir.PathOf("lib/logreport/plugins"));
    fs::copy_file(NO_PLUGIN_MODULE, Dir.PathOf("lib/logreport/plugins/planted.so"));
  }
  e2e::TempDir Dir;
};

TEST_F(PlantedDirectory, WithoutProcNoPlugInLoadsFromTheCurrentDirectory) {
  if (!safety::IsRoot()) GTEST_SKIP() << "hiding /proc from one process needs root (a mount namespace)";
#if defined(LOGREPORT_ASAN)
  GTEST_SKIP() << "the sanitizers' runtime reads its options and checks leaks through /proc";
#endif
  std::string Ignored;
  if (!Capture("unshare --mount --fork sh -c 'mount -t tmpfs none /proc' 2>&1", &Ignored)) {
    GTEST_SKIP() << "cannot make a mount namespace here: " << Ignored;
  }
  // /proc is hidden under an empty tmpfs for logreport alone.  Without /proc the dynamic loader
  // cannot expand $ORIGIN either, so the library is named as an installed one would be found.
  const std::string Lib = LOGHOST_DIR;
  const std::string Script = "mount -t tmpfs none /proc && LD_LIBRARY_PATH='" + Lib + "' exec \"$@\"";
  RunResult R = e2e::Run("/usr/bin/unshare", {"--mount", "--fork", "sh", "-c", Script, "sh", LOGREPORT_BIN, "in.log"},
                         "", Dir.GetPath());
  EXPECT_EQ(std::string::npos, R.Err.find("planted")) << "loaded a module from the current directory:\n" << R.Err;
  // Started by its absolute name, it still finds its own plug-ins.
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, e2e::ReadFile(Dir.PathOf("report.html")).find("/missing.html"));

  // Started by a relative name, it cannot know where it lies: it says so and loads nothing.
  const std::string Relative = fs::relative(LOGREPORT_BIN, Dir.GetPath()).string();
  R = e2e::Run("/usr/bin/unshare",
               {"--mount", "--fork", "sh", "-c", Script, "sh", Relative, "in.log", "-o", "rel.html"}, "",
               Dir.GetPath());
  EXPECT_EQ(std::string::npos, R.Err.find("planted")) << R.Err;
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("--plugins DIR")) << R.Err;
}

// A plug-in directory made for one case: the real module and what the case adds.
class PluginDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("in.log", safety::SmallLog());
    fs::create_directory(Plugins());
    ::chmod(Plugins().c_str(), 0755);
    fs::copy_file(PPERRORS_MODULE, Plugins() + "/PPErrors.so");
    ::chmod((Plugins() + "/PPErrors.so").c_str(), 0755);
  }
  std::string Plugins() const { return Dir.PathOf("plugins"); }
  RunResult Logreport() { return e2e::Run(LOGREPORT_BIN, {"--plugins", Plugins(), "in.log"}, "", Dir.GetPath()); }
  bool Reported() const { return e2e::ReadFile(Dir.PathOf("report.html")).find("/missing.html") != std::string::npos; }

  e2e::TempDir Dir;
};

TEST_F(PluginDirectory, DirectoryWritableByOthersIsRefused) {
  for (const mode_t Mode : {mode_t(0777), mode_t(0757), mode_t(01777)}) {
    SCOPED_TRACE(Mode);
    ASSERT_EQ(0, ::chmod(Plugins().c_str(), Mode));
    const RunResult R = Logreport();
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("refusing the plug-in directory " + Plugins())) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("chmod go-w")) << R.Err;
    EXPECT_FALSE(Reported());
  }
}

TEST_F(PluginDirectory, ModuleWritableByOthersIsRefusedTheRestLoads) {
  fs::copy_file(NO_PLUGIN_MODULE, Plugins() + "/extra.so");
  ASSERT_EQ(0, ::chmod((Plugins() + "/extra.so").c_str(), 0666));
  const RunResult R = Logreport();
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("refusing plug-in module " + Plugins() + "/extra.so")) << R.Err;
  // Refused before loading: the module would have said that it registered nothing.
  EXPECT_EQ(std::string::npos, R.Err.find("registered no plug-in")) << R.Err;
  EXPECT_TRUE(Reported());
}

TEST_F(PluginDirectory, OnlyRegularFilesNamedSoAreOpened) {
  // A FIFO would hang the loader, a directory is no module, a file without .so is ignored.
  ASSERT_EQ(0, ::mkfifo((Plugins() + "/fifo.so").c_str(), 0600));
  fs::create_directory(Plugins() + "/dir.so");
  fs::copy_file(NO_PLUGIN_MODULE, Plugins() + "/notes.so.txt");
  const RunResult R = Logreport();
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("fifo.so is not a regular file; skipped")) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("dir.so is not a regular file; skipped")) << R.Err;
  EXPECT_EQ(std::string::npos, R.Err.find("notes.so.txt")) << R.Err;
  EXPECT_TRUE(Reported());
}

TEST_F(PluginDirectory, ModuleThatFailsToLoadMakesTheExitStatusTwo) {
  for (const char* Bad : {"broken.so", "empty.so"}) {
    SCOPED_TRACE(Bad);
    e2e::TempDir Scratch;
    const std::string Path = Plugins() + "/" + Bad;
    std::FILE* F = std::fopen(Path.c_str(), "w");
    ASSERT_NE(nullptr, F);
    if (std::string(Bad) == "broken.so") std::fputs("not a shared object\n", F);
    std::fclose(F);
    ::chmod(Path.c_str(), 0644);
    const RunResult R = Logreport();
    EXPECT_EQ(2, R.ExitCode) << R.Err;
    EXPECT_NE(std::string::npos, R.Err.find("cannot load plug-in module " + Path)) << R.Err;
    // The plug-ins that did load still make the report.
    EXPECT_TRUE(Reported());
    fs::remove(Path);
  }
  // A module that loads but registers nothing is no plug-in either.
  fs::copy_file(NO_PLUGIN_MODULE, Plugins() + "/none.so");
  ::chmod((Plugins() + "/none.so").c_str(), 0755);
  const RunResult R = Logreport();
  EXPECT_EQ(2, R.ExitCode) << R.Err;
  EXPECT_NE(std::string::npos, R.Err.find("registered no plug-in")) << R.Err;
}

}  // namespace

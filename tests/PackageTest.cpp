// The Debian package that cpack makes of the build tree, read back with dpkg-deb and lintian,
// installed into a scratch root with dpkg --root, its binaries' hardening read with readelf, its
// units checked with systemd-analyze, and the program run from the package's unpacked files: it
// must find its private library and its plug-ins there, not in the build tree.  Skipped where
// dpkg-deb is missing; each tool's own check skips without the tool.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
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

// The package the fixture test package_build made for this test run (tests/package/make-package.sh):
// the .deb and, in root/, its files unpacked.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string Dir = LOGREPORT_PACKAGE_DIR;
    std::error_code Missing;
    for (const fs::directory_entry& E : fs::directory_iterator(Dir, Missing)) {
      if (E.path().extension() == ".deb") Deb = E.path().string();
    }
    if (Deb.empty())
      GTEST_SKIP() << "no package in " << Dir << " (the test package_build makes it; it skips without dpkg-deb)";
    Root = Dir + "/root";
    ASSERT_TRUE(fs::is_directory(Root)) << Root;
  }

  std::string Deb;
  std::string Root;  // the package unpacked
};

TEST_F(Package, PutsTheProgramInUsrBinAndItsLibraryAndPlugInsInAPrivateDirectory) {
  const RunResult R = Tool("dpkg-deb", {"-c", Deb});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const std::map<std::string, Entry> Files = ParseContents(R.Out);
  for (const char* Path :
       {"/usr/bin/logreport", "/usr/lib/logreport/libloghost.so.1", "/usr/lib/logreport/plugins/PPErrors.so",
        "/usr/share/man/man1/logreport.1.gz", "/usr/share/bash-completion/completions/logreport",
        "/etc/logreport/logreport.conf", "/usr/share/doc/logreport/copyright", "/usr/share/doc/logreport/changelog.gz",
        "/usr/share/doc/logreport/examples/logreport.service", "/usr/share/doc/logreport/examples/logreport.timer",
        "/usr/share/doc/logreport/examples/httpd-prerotate-logreport"}) {
    EXPECT_EQ(1u, Files.count(Path)) << Path << " is not in the package:\n" << R.Out;
  }
  // Nothing links against the private library from outside: no development link.
  EXPECT_EQ(0u, Files.count("/usr/lib/logreport/libloghost.so")) << R.Out;
  // Every plug-in the build made is in the package.
  int Plugins = 0;
  for (const fs::directory_entry& E :
       fs::directory_iterator(std::string(LOGREPORT_BINARY_DIR) + "/lib/logreport/plugins")) {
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
    EXPECT_TRUE(E.Path.find("/usr") == 0 || E.Path.find("/etc/logreport") == 0 || E.Path == "/etc")
        << E.Path << " is outside /usr and /etc/logreport";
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
  // dependency, it is in the package.  Nothing links zlib (ISA-L inflates and checksums).
  for (const char* Needed : {"libc6", "libisal2", "libnettle8", "libxxhash0"}) {
    EXPECT_TRUE(Contains(Fields["Depends"], Needed)) << Needed << " missing from: " << Fields["Depends"];
  }
  EXPECT_FALSE(Contains(Fields["Depends"], "loghost")) << Fields["Depends"];

  const RunResult Info = Tool("dpkg-deb", {"-I", Deb});
  ASSERT_EQ(0, Info.ExitCode) << Info.Err;
  EXPECT_TRUE(Contains(Info.Out, "Description: report of the errors and broken links")) << Info.Out;
  for (const char* Section : {"requests per status", "broken", "status above 200"}) {
    EXPECT_TRUE(Contains(Info.Out, Section)) << "the description does not tell of the " << Section << " section";
  }
  // The settings file is the admin's: a conffile, kept over upgrades.
  const RunResult Conffiles = Tool("dpkg-deb", {"-I", Deb, "conffiles"});
  EXPECT_EQ("/etc/logreport/logreport.conf\n", Conffiles.Out);
  EXPECT_TRUE(Contains(Fields["Depends"], "adduser")) << "postinst makes the user with adduser: " << Fields["Depends"];
  // The library is private: the maintainer scripts never run ldconfig.
  for (const char* Script : {"postinst", "postrm"}) {
    const RunResult Text = Tool("dpkg-deb", {"-I", Deb, Script});
    ASSERT_EQ(0, Text.ExitCode) << Script << " is missing: " << Text.Err;
    EXPECT_FALSE(Contains(Text.Out, "ldconfig")) << Script << ":\n" << Text.Out;
    EXPECT_EQ(0u, Text.Out.find("#!/bin/sh\n")) << Script;
    EXPECT_TRUE(Contains(Text.Out, "\nset -e\n")) << Script;
  }
  const RunResult Postinst = Tool("dpkg-deb", {"-I", Deb, "postinst"});
  EXPECT_TRUE(Contains(Postinst.Out, "adduser --quiet --system --group --home /var/lib/logreport")) << Postinst.Out;
  EXPECT_TRUE(Contains(Postinst.Out, "adduser --quiet logreport adm")) << Postinst.Out;
  EXPECT_TRUE(Contains(Postinst.Out, "install -d -o logreport -g logreport -m 0750 /var/lib/logreport"))
      << Postinst.Out;
}

// The copyright file is LICENSE in Debian's machine-readable form; the changelog is a Debian
// changelog of this version, gzipped without a name or time in it.
TEST_F(Package, CopyrightIsTheLicenceAndTheChangelogNamesThisVersion) {
  const std::string Copyright = e2e::ReadFile(Root + "/usr/share/doc/logreport/copyright");
  EXPECT_EQ(0u, Copyright.find("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  EXPECT_TRUE(Contains(Copyright, "\nFiles: *\nCopyright: 2026 logreport developers\nLicense: Expat\n")) << Copyright;
  // Every line of the licence's text, indented, a blank line as " .".
  std::string Licence = e2e::ReadFile(std::string(LOGREPORT_SOURCE_DIR) + "/LICENSE");
  Licence = Licence.substr(Licence.find("Permission is hereby granted"));
  std::string Indented;
  for (const std::string& Line : Lines(Licence)) Indented += Line.empty() ? " .\n" : " " + Line + "\n";
  EXPECT_TRUE(Contains(Copyright, Indented)) << Copyright;

  const std::string Gzipped = e2e::ReadFile(Root + "/usr/share/doc/logreport/changelog.gz");
  ASSERT_GT(Gzipped.size(), 10u);
  EXPECT_EQ(0, Gzipped[3] & 0x08) << "the gzip header keeps a file name";
  EXPECT_EQ(std::string(4, '\0'), Gzipped.substr(4, 4)) << "the gzip header keeps a time";
  if (HaveTool("dpkg-parsechangelog")) {
    const RunResult R = Tool("sh", {"-c", "gzip -dc \"$0\" | dpkg-parsechangelog -l - -S Version",
                                    Root + "/usr/share/doc/logreport/changelog.gz"});
    EXPECT_EQ(0, R.ExitCode) << R.Err;
    EXPECT_EQ(std::string(LOGREPORT_VERSION) + "\n", R.Out);
    EXPECT_EQ("", R.Err);
  }
}

// lintian finds no error and no warning.
TEST_F(Package, LintianFindsNoErrorAndNoWarning) {
  // What lintian reads of a sanitizer build's huge binaries takes it most of a minute, for a
  // package nobody ships.
  if (LOGREPORT_SANITIZED) GTEST_SKIP() << "a sanitizer build is not packaged for use; lintian checks the Release one";
  if (!HaveTool("lintian")) GTEST_SKIP() << "lintian is not installed";
  const RunResult R = Tool("lintian", {"--tag-display-limit", "0", Deb});
  std::string Findings;
  for (const std::string& Line : Lines(R.Out)) {
    if (Line.compare(0, 3, "E: ") == 0 || Line.compare(0, 3, "W: ") == 0) Findings += Line + "\n";
  }
  EXPECT_EQ("", Findings);
  EXPECT_EQ(0, R.ExitCode) << R.Out << R.Err;
}

// Every ELF of the package carries what Debian's hardening flags give: a position-independent
// executable, full RELRO (relocations read-only and bound at load time), the stack protector;
// _FORTIFY_SOURCE shows in the checked calls of the program and the library (a module whose
// calls all have sizes the compiler cannot know has none to show).
TEST_F(Package, EveryBinaryIsHardened) {
  if (!LOGREPORT_HARDENED) GTEST_SKIP() << "built with LOGREPORT_HARDEN=OFF";
  if (!HaveTool("readelf")) GTEST_SKIP() << "readelf is not installed";
  std::vector<std::string> Elves;
  for (const fs::directory_entry& E : fs::recursive_directory_iterator(Root)) {
    if (!E.is_regular_file() || E.is_symlink()) continue;
    if (e2e::ReadFile(E.path().string()).compare(0, 4, "\177ELF") == 0) Elves.push_back(E.path().string());
  }
  ASSERT_GE(Elves.size(), 5u) << "the program, the library and three plug-ins";
  for (const std::string& File : Elves) {
    SCOPED_TRACE(File.substr(Root.size()));
    const RunResult Header = Tool("readelf", {"-W", "-h", "-l", "-d", "--dyn-syms", File});
    ASSERT_EQ(0, Header.ExitCode) << Header.Err;
    const std::string& Out = Header.Out;
    EXPECT_TRUE(Contains(Out, "DYN (")) << "not position-independent";
    if (Contains(File, "/usr/bin/")) {
      EXPECT_TRUE(std::regex_search(Out, std::regex(R"(\(FLAGS_1\)\s+Flags:.*\bPIE\b)"))) << "not a PIE";
    }
    EXPECT_TRUE(Contains(Out, "GNU_RELRO")) << "no RELRO";
    EXPECT_TRUE(std::regex_search(Out, std::regex(R"(\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b)")))
        << "relocations not bound at load time (-z now)";
    EXPECT_TRUE(Contains(Out, "__stack_chk_fail")) << "no stack protector";
    const bool Checked = std::regex_search(Out, std::regex(R"(__\w+_chk@)"));
    // _FORTIFY_SOURCE needs the optimiser: the Debug build has none.
    if (LOGREPORT_FORTIFIED && (Contains(File, "/usr/bin/logreport") || Contains(File, "libloghost"))) {
      EXPECT_TRUE(Checked) << "no _FORTIFY_SOURCE checked call";
    }
    // -z defs: every symbol a library needs is found in what it links.
    if (!Contains(File, "/usr/bin/")) {
      const RunResult Needed =
          Tool("sh", {"-c", "LD_LIBRARY_PATH=\"$1\" ldd -r \"$0\" 2>&1", File, Root + "/usr/lib/logreport"});
      EXPECT_FALSE(Contains(Needed.Out, "undefined symbol")) << Needed.Out;
    }
  }
}

// As root, dpkg installs the package into an empty scratch root (unpacked, since configuring
// would run postinst inside it, where no shell is): the files, the conffile and the package's
// state are where dpkg keeps them.  Not root: the same facts from dpkg-deb (see above).
TEST_F(Package, InstallsIntoAScratchRootWithDpkg) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root to give the files their owners";
  if (!HaveTool("dpkg")) GTEST_SKIP() << "dpkg is not installed";
  e2e::TempDir Scratch;
  const std::string R = Scratch.GetPath();
  for (const char* D :
       {"/var", "/var/lib", "/var/lib/dpkg", "/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers"}) {
    ASSERT_EQ(0, ::mkdir((R + D).c_str(), 0755)) << D;
  }
  Scratch.Write("var/lib/dpkg/status", "");
  Scratch.Write("var/lib/dpkg/available", "");
  const RunResult Unpack = Tool("dpkg", {"--root=" + R, "--log=/dev/null", "--force-depends", "--unpack", Deb});
  ASSERT_EQ(0, Unpack.ExitCode) << Unpack.Out << Unpack.Err;
  const RunResult Status = Tool("dpkg-query", {"--admindir=" + R + "/var/lib/dpkg", "-W",
                                               "-f=${Status}|${Version}|${Conffiles}\n", "logreport"});
  ASSERT_EQ(0, Status.ExitCode) << Status.Err;
  EXPECT_TRUE(Contains(Status.Out, "install ok unpacked|" LOGREPORT_VERSION "|")) << Status.Out;
  // A conffile waits beside its place until the package is configured.
  EXPECT_TRUE(Contains(Status.Out, " /etc/logreport/logreport.conf newconffile")) << Status.Out;
  const RunResult List = Tool("dpkg-query", {"--admindir=" + R + "/var/lib/dpkg", "-L", "logreport"});
  EXPECT_TRUE(Contains(List.Out, "/usr/bin/logreport\n")) << List.Out;
  struct stat St;
  ASSERT_EQ(0, ::stat((R + "/etc/logreport/logreport.conf.dpkg-new").c_str(), &St));
  EXPECT_EQ(0644u, St.st_mode & 07777);
  EXPECT_EQ(0u, St.st_uid);
  EXPECT_EQ(e2e::ReadFile(std::string(LOGREPORT_SOURCE_DIR) + "/docs/examples/logreport.conf"),
            e2e::ReadFile(R + "/etc/logreport/logreport.conf.dpkg-new"));
  for (const char* Script : {"postinst", "postrm"}) {
    ASSERT_EQ(0, ::stat((R + "/var/lib/dpkg/info/logreport." + Script).c_str(), &St)) << Script;
    EXPECT_EQ(0755u, St.st_mode & 07777) << Script;
  }
}

// As root, the maintainer scripts run as dpkg runs them, in a mount namespace of their own where
// /etc is a copy of the machine's and /var/lib a scratch directory, so that the machine's users
// stay as they are: postinst makes the system user logreport (in group adm) and its state
// directory, again without harm, and leaves a directory whose owner and mode the admin fixed
// with dpkg-statoverride; postrm purge removes the directory and the states in it.
TEST_F(Package, MaintainerScriptsMakeTheUserAndItsStateDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "the maintainer scripts make a system user, which needs root";
  for (const char* Needed : {"unshare", "adduser", "dpkg-statoverride"}) {
    if (!HaveTool(Needed)) GTEST_SKIP() << Needed << " is not installed";
  }
  e2e::TempDir Scratch;
  const std::string S = Scratch.GetPath();
  const std::string Passwd = e2e::ReadFile("/etc/passwd");
  ASSERT_EQ(0, Tool("cp", {"-a", "/etc", S + "/etc"}).ExitCode);
  ASSERT_EQ(0, Tool("dpkg-deb", {"-e", Deb, S + "/control"}).ExitCode);
  ASSERT_EQ(0, ::mkdir((S + "/varlib").c_str(), 0755));
  const std::string Script =
      "mount --bind \"$0/etc\" /etc && mount --bind \"$0/varlib\" /var/lib || exit 77; set -e; mkdir -p /var/lib/dpkg; "
      ": > /var/lib/dpkg/statoverride; "
      "p=\"$0/control/postinst\"; DPKG_MAINTSCRIPT_PACKAGE=logreport; export DPKG_MAINTSCRIPT_PACKAGE; "
      "\"$p\" configure; \"$p\" configure \"$1\"; "
      "echo \"user $(getent passwd logreport | cut -d: -f1,5-)\"; "
      "echo \"system user $(test \"$(id -u logreport)\" -lt 1000 && echo yes)\"; "
      "echo \"groups $(id -nG logreport)\"; echo \"dir $(stat -c '%U:%G %a' /var/lib/logreport)\"; "
      "touch /var/lib/logreport/errors.state; "
      "chown root:root /var/lib/logreport; chmod 0700 /var/lib/logreport; "
      "dpkg-statoverride --add root root 0700 /var/lib/logreport; \"$p\" configure \"$1\"; "
      "echo \"overridden $(stat -c '%U:%G %a' /var/lib/logreport)\"; "
      "\"$0/control/postrm\" purge; echo \"purged $(ls -a /var/lib | tr '\\n' ' ')\"";
  const RunResult R = Tool("unshare",
                           {"--mount", "--propagation", "private", "sh", "-c", Script, S, LOGREPORT_VERSION});
  if (R.ExitCode == 77 || (R.ExitCode != 0 && Contains(R.Err, "unshare failed"))) {
    GTEST_SKIP() << "no mount namespace with bind mounts here: " << R.Err;
  }
  ASSERT_EQ(0, R.ExitCode) << R.Out << R.Err;
  EXPECT_EQ("", R.Err);
  EXPECT_EQ(
      "user logreport:logreport nightly runs,,,:/var/lib/logreport:/usr/sbin/nologin\n"
      "system user yes\n"
      "groups logreport adm\n"
      "dir logreport:logreport 750\n"
      "overridden root:root 700\n"
      "purged . .. dpkg \n",
      R.Out);
  // The machine's own users were not touched.
  EXPECT_EQ(Passwd, e2e::ReadFile("/etc/passwd"));
}

// The packaged units verify, and the service's sandbox rates 2.0 or less ("OK" starts above).
TEST_F(Package, ServiceVerifiesAndIsRatedSafe) {
  if (!HaveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string Examples = Root + "/usr/share/doc/logreport/examples/";
  const RunResult Verify = Tool("systemd-analyze",
                                {"verify", "--man=no", Examples + "logreport.service", Examples + "logreport.timer"});
  EXPECT_EQ(0, Verify.ExitCode) << Verify.Err;
  EXPECT_EQ("", Verify.Err);
  const RunResult Security = Tool("systemd-analyze",
                                  {"security", "--offline=yes", "--no-pager", Examples + "logreport.service"});
  EXPECT_EQ(0, Security.ExitCode) << Security.Err;
  std::smatch M;
  ASSERT_TRUE(std::regex_search(Security.Out, M,
                                std::regex(R"(Overall exposure level for logreport\.service: ([0-9.]+))")))
      << Security.Out;
  EXPECT_LE(std::stod(M[1]), 2.0) << Security.Out;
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
  const RunResult R =
      e2e::Run("/usr/bin/env",
               {"-u", "LD_LIBRARY_PATH", "-u", "LD_PRELOAD", Program, "access.log", "-o", "report.html"}, "",
               Work.GetPath());
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  const e2e::RowCounts Expected = {{{404, "/gone"}, 2}, {{500, "/cgi"}, 1}};
  EXPECT_EQ("", e2e::DescribeDifferences(Expected,
                                         e2e::CountsOf(e2e::ReportRows(e2e::ReadFile(Work.PathOf("report.html"))))));

  const RunResult V = e2e::Run(Program, {"--version"});
  EXPECT_EQ(0, V.ExitCode);
  EXPECT_EQ(0u, V.Out.find(std::string("logreport ") + LOGREPORT_VERSION + "\n")) << V.Out;
}

TEST_F(Package, ManPageShowsOptionsSettingsFiltersExitStatusFilesAndExamples) {
  if (!HaveTool("man")) GTEST_SKIP() << "man is not installed";
  const RunResult R = e2e::Run("/usr/bin/env", {"MANPATH=" + Root + "/usr/share/man", "MANWIDTH=80", "LC_ALL=C.UTF-8",
                                                "man", "-P", "cat", "logreport"});
  ASSERT_EQ(0, R.ExitCode) << R.Err;
  for (const char* Heading :
       {"NAME", "SYNOPSIS", "OPTIONS", "SETTINGS", "FILTERS", "EXIT STATUS", "FILES", "EXAMPLES"}) {
    EXPECT_TRUE(Contains(R.Out, "\n" + std::string(Heading) + "\n")) << Heading;
  }
  EXPECT_TRUE(Contains(R.Out, std::string("logreport ") + LOGREPORT_VERSION)) << "the footer names the version";
  EXPECT_TRUE(Contains(R.Out, "--state-info")) << R.Out;
}

}  // namespace

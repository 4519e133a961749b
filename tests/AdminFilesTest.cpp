// The files an admin reads and installs beside the program: the man page and the README name
// every option that --help gives and every setting; the man page formats without a warning;
// the example settings file holds only real settings at their defaults; the systemd units
// verify, and the service's command line runs.

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "Settings.h"

namespace {

using e2e::RunResult;

const std::string kSource = LOGREPORT_SOURCE_DIR;

bool HaveTool(const std::string& Name) {
  const char* Path = std::getenv("PATH");
  std::stringstream Dirs(Path != nullptr ? Path : "/usr/bin:/bin");
  std::string Dir;
  while (std::getline(Dirs, Dir, ':')) {
    if (!Dir.empty() && ::access((Dir + "/" + Name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> L;
  std::stringstream S(Text);
  std::string Line;
  while (std::getline(S, Line)) L.push_back(Line);
  return L;
}

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

// The man page's source with roff's escaped minus signs made plain, as a reader sees them.
std::string ManText() {
  std::string Text = e2e::ReadFile(kSource + "/docs/logreport.1");
  EXPECT_FALSE(Text.empty()) << "docs/logreport.1 is missing";
  return std::regex_replace(Text, std::regex(R"(\\-)"), "-");
}

std::string Readme() {
  const std::string Text = e2e::ReadFile(kSource + "/README.md");
  EXPECT_FALSE(Text.empty()) << "README.md is missing";
  return Text;
}

// Every option word --help shows: "--state", "-o", ...
std::set<std::string> HelpOptions() {
  const RunResult R = e2e::Run(LOGREPORT_BIN, {"--help"});
  EXPECT_EQ(0, R.ExitCode);
  std::set<std::string> Options;
  const std::regex Word(R"((^|[\s,])(--[a-z][a-z-]*|-[a-zA-Z])\b)");
  for (const std::string& Line : Lines(R.Out)) {
    for (std::sregex_iterator I(Line.begin(), Line.end(), Word), End; I != End; ++I) Options.insert((*I)[2]);
  }
  EXPECT_GT(Options.size(), 15u) << R.Out;
  return Options;
}

// The settings of the README's settings table, from its first column.
std::set<std::string> ReadmeSettings() {
  std::set<std::string> Names;
  bool InTable = false;
  for (const std::string& Line : Lines(Readme())) {
    if (Line.compare(0, 11, "| setting |") == 0) {
      InTable = true;
      continue;
    }
    if (InTable && Line.compare(0, 1, "|") != 0) break;
    if (!InTable) continue;
    const std::string First = Line.substr(0, Line.find('|', 1));
    static const std::regex Quoted("`([A-Za-z]+)`");
    for (std::sregex_iterator I(First.begin(), First.end(), Quoted), End; I != End; ++I) {
      Names.insert((*I)[1]);
    }
  }
  EXPECT_GT(Names.size(), 10u) << "no settings table found in README.md";
  return Names;
}

TEST(AdminFiles, ManPageAndReadmeNameEveryOptionOfTheHelp) {
  const std::string Man = ManText();
  const std::string Read = Readme();
  for (const std::string& Option : HelpOptions()) {
    // An option word stands alone: "--state" must not be found only inside "--state-info".
    const std::regex Alone("(^|[^a-z-])" + Option + "([^a-z-]|$)");
    EXPECT_TRUE(std::regex_search(Man, Alone)) << Option << " is not in docs/logreport.1";
    EXPECT_TRUE(std::regex_search(Read, Alone)) << Option << " is not in README.md";
  }
}

TEST(AdminFiles, ManPageAndExampleSettingsNameEverySettingOfTheReadme) {
  const std::string Man = ManText();
  const std::string Example = e2e::ReadFile(kSource + "/docs/examples/logreport.conf");
  ASSERT_FALSE(Example.empty());
  for (const std::string& Name : ReadmeSettings()) {
    EXPECT_TRUE(Contains(Man, Name)) << Name << " is not in docs/logreport.1";
    EXPECT_TRUE(std::regex_search(Example, std::regex("\n# " + Name + " ="))) << Name << " is not in logreport.conf";
  }
}

// The settings the man page's SETTINGS section describes: the names each .TP entry heads.
std::set<std::string> ManPageSettings() {
  std::set<std::string> Names;
  const std::vector<std::string> L = Lines(ManText());
  const auto Begin = std::find(L.begin(), L.end(), ".SH SETTINGS");
  EXPECT_NE(L.end(), Begin) << "no SETTINGS section in docs/logreport.1";
  static const std::regex Name(R"(\b[A-Z][A-Za-z]+\b)");
  for (auto I = Begin; I != L.end() && I + 1 != L.end(); ++I) {
    if (I != Begin && I->compare(0, 4, ".SH ") == 0) break;
    if (*I != ".TP" || ((I + 1)->compare(0, 3, ".B ") != 0 && (I + 1)->compare(0, 4, ".BR ") != 0)) continue;
    const std::string Head = (I + 1)->substr((I + 1)->find(' '));  // without the macro
    for (std::sregex_iterator W(Head.begin(), Head.end(), Name), End; W != End; ++W) Names.insert(W->str());
  }
  return Names;
}

// The settings docs/examples/logreport.conf shows, from its "# Name = value" lines.
std::set<std::string> ExampleSettings() {
  std::set<std::string> Names;
  static const std::regex Line("^# ([A-Za-z]+) =( |$)");
  for (const std::string& L : Lines(e2e::ReadFile(kSource + "/docs/examples/logreport.conf"))) {
    std::smatch M;
    if (std::regex_search(L, M, Line)) Names.insert(M[1]);
  }
  return Names;
}

// The words the bash completion offers after --set.
std::set<std::string> CompletedSettings() {
  const std::string Text = e2e::ReadFile(kSource + "/packaging/logreport.bash-completion");
  const std::size_t Case = Text.find("--set)");
  const std::size_t Open = Text.find("-W '", Case);
  const std::size_t Close = Text.find('\'', Open + 4);
  std::set<std::string> Names;
  if (Case == std::string::npos || Open == std::string::npos || Close == std::string::npos) {
    ADD_FAILURE() << "no word list for --set in packaging/logreport.bash-completion";
    return Names;
  }
  std::istringstream Words(Text.substr(Open + 4, Close - Open - 4));
  for (std::string W; Words >> W;) Names.insert(W);
  return Names;
}

// Up to a few names of A that B lacks, for a message.
std::string Missing(const std::set<std::string>& A, const std::set<std::string>& B) {
  std::string Out;
  for (const std::string& N : A) {
    if (B.count(N) == 0) Out += (Out.empty() ? "" : ", ") + N;
  }
  return Out.empty() ? "none" : Out;
}

// The settings table the program checks settings against (host/Settings.cpp) is the list: every
// document of settings names each of its settings and no other.
TEST(AdminFiles, EveryListOfSettingsIsTheProgramsTable) {
  const std::vector<std::string> Known = Settings::KnownNames();
  const std::set<std::string> Table(Known.begin(), Known.end());
  ASSERT_GT(Table.size(), 10u);
  const struct {
    const char* Where;
    std::set<std::string> Names;
  } Lists[] = {
      {"README.md's settings table", ReadmeSettings()},
      {"the SETTINGS section of docs/logreport.1", ManPageSettings()},
      {"docs/examples/logreport.conf", ExampleSettings()},
      {"the bash completion of --set", CompletedSettings()},
  };
  for (const auto& L : Lists) {
    EXPECT_EQ(Table, L.Names) << L.Where << " lacks " << Missing(Table, L.Names) << "; it names, beyond the table, "
                              << Missing(L.Names, Table);
  }
}

// The man page says what the program gives: the three sections, and a bad colour is an error.
TEST(AdminFiles, ManPageDescribesTheSectionsAndTheColoursAsTheyAre) {
  const std::string Man = ManText();
  for (const char* Section : {"StatusOverview", "BrokenLinks", "PageErrors"}) {
    EXPECT_TRUE(Contains(Man, Section)) << Section << " is not in docs/logreport.1";
  }
  EXPECT_FALSE(Contains(Man, "the one it ships")) << "three plug-ins are shipped";
  EXPECT_FALSE(Contains(Man, "anything else keeps the default")) << "a bad colour is exit status 1";
  e2e::TempDir Dir;
  const RunResult Bad = e2e::Run(LOGREPORT_BIN, {"--set", "BarColor=blurple", "--state", "none.state"}, "",
                                 Dir.GetPath());
  EXPECT_EQ(1, Bad.ExitCode) << Bad.Err;
}

// The README's cron line, run by the shell on logs where it expects them (moved into a
// temporary directory): it works, as the package's user named in its user field, and uses no
// directory that nobody makes: the state's is the package's (postinst), the report's the one
// the README's install -d makes.
TEST(AdminFiles, ReadmeCronLineRunsInDirectoriesThatAreMade) {
  const std::string Read = Readme();
  const std::string Postinst = e2e::ReadFile(kSource + "/packaging/debian/postinst");
  std::vector<std::string> Commands;
  bool InCron = false;
  for (const std::string& Line : Lines(Read)) {
    if (Line == "```cron") {
      InCron = true;
    } else if (InCron && Line == "```") {
      InCron = false;
    } else if (InCron) {
      static const std::regex Entry(R"(([^ ]+ +){5}([a-z-]+) +(.*))");
      std::smatch M;
      ASSERT_TRUE(std::regex_match(Line, M, Entry)) << "not a line of /etc/cron.d with a user: " << Line;
      EXPECT_EQ("logreport", M[2].str()) << Line;
      Commands.push_back(M[3]);
    }
  }
  ASSERT_FALSE(Commands.empty()) << "no ```cron block in README.md";
  for (const std::string& Command : Commands) {
    SCOPED_TRACE(Command);
    // Every directory the line writes into is made by the package or by the README.
    static const std::regex Written(R"((--state|-o) (/[^ ]+)/[^/ ]+)");
    for (std::sregex_iterator I(Command.begin(), Command.end(), Written), End; I != End; ++I) {
      const std::string Dir = (*I)[2];
      EXPECT_TRUE(Contains(Postinst, "install -d -o logreport -g logreport -m 0750 " + Dir + "\n") ||
                  std::regex_search(Read, std::regex("install -d [^\n]*" + Dir + "\n")))
          << Dir << " is made by nobody";
    }
    e2e::TempDir Dir;
    Dir.MakeDir("log", 0755);
    Dir.MakeDir("lib", 0750);
    Dir.MakeDir("www", 0750);
    Dir.Write("log/access.log", "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /gone HTTP/1.1\" 404 9\n");
    Dir.Write("log/access.log.1.gz",
              e2e::Gzip("192.0.2.1 - - [10/Oct/2000:13:55:35 -0700] \"GET /gone HTTP/1.1\" 404 9\n"));
    std::string Script = Command;
    Script = std::regex_replace(Script, std::regex("(^| )logreport "), std::string("$1") + LOGREPORT_BIN + " ");
    Script = std::regex_replace(Script, std::regex("/var/log/nginx"), Dir.PathOf("log"));
    Script = std::regex_replace(Script, std::regex("/var/lib/logreport"), Dir.PathOf("lib"));
    Script = std::regex_replace(Script, std::regex("/var/www/logreport"), Dir.PathOf("www"));
    const RunResult R = e2e::Run("/bin/sh", {"-c", Script});
    ASSERT_EQ(0, R.ExitCode) << Script << "\n" << R.Err;
    EXPECT_EQ("", R.Err);
    EXPECT_EQ("",
              e2e::DescribeDifferences({{{404, "/gone"}, 2}},
                                       e2e::CountsOf(e2e::ReportRows(e2e::ReadFile(Dir.PathOf("www/errors.html"))))));
  }
}

TEST(AdminFiles, ManPageFormatsWithoutWarnings) {
  if (!HaveTool("groff")) GTEST_SKIP() << "groff is not installed";
  const RunResult R = e2e::Run("/usr/bin/env", {"groff", "-man", "-ww", "-z", "-Tutf8", kSource + "/docs/logreport.1"});
  EXPECT_EQ(0, R.ExitCode);
  EXPECT_EQ("", R.Err);
}

// With every setting of the example uncommented, at the value it shows, the report is the one
// without any settings file: the example names real settings and their true defaults.
TEST(AdminFiles, ExampleSettingsAtTheirValuesShownChangeNothing) {
  std::string Uncommented;
  int Settings = 0;
  for (const std::string& Line : Lines(e2e::ReadFile(kSource + "/docs/examples/logreport.conf"))) {
    // The filter shown is an example, not the default.
    if (std::regex_match(Line, std::regex("# [A-Za-z]+ =.*")) && Line.compare(0, 9, "# Filter ") != 0) {
      Uncommented += Line.substr(2) + "\n";
      Settings++;
    } else {
      Uncommented += Line + "\n";
    }
  }
  ASSERT_GT(Settings, 10);
  e2e::TempDir Dir;
  const std::string Conf = Dir.Write("defaults.conf", Uncommented);
  std::string Log;
  for (int i = 0; i < 1200; i++) {
    Log += "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /p" + std::to_string(i % 1100) + " HTTP/1.1\" " +
           std::to_string(i % 3 == 0 ? 500 : 404) + " 9\n";
  }
  Dir.Write("access.log", Log);
  const RunResult Plain = e2e::Run(LOGREPORT_BIN, {"access.log", "-o", "plain.html"}, "", Dir.GetPath());
  const RunResult With = e2e::Run(LOGREPORT_BIN, {"-c", Conf, "access.log", "-o", "with.html"}, "", Dir.GetPath());
  ASSERT_EQ(0, Plain.ExitCode) << Plain.Err;
  ASSERT_EQ(0, With.ExitCode) << With.Err;
  EXPECT_EQ(Plain.Err, With.Err);
  const std::string A = e2e::MaskClock(e2e::ReadFile(Dir.PathOf("plain.html")));
  const std::string B = e2e::MaskClock(e2e::ReadFile(Dir.PathOf("with.html")));
  ASSERT_FALSE(A.empty());
  EXPECT_TRUE(A == B) << "the report changes with the example's settings";
}

TEST(AdminFiles, SystemdUnitsVerify) {
  if (!HaveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const RunResult R = e2e::Run("/usr/bin/env",
                               {"systemd-analyze", "verify", "--man=no", kSource + "/docs/examples/logreport.service",
                                kSource + "/docs/examples/logreport.timer"});
  EXPECT_EQ(0, R.ExitCode) << R.Err;
  // It reports a setting it cannot parse and goes on, so its messages are the verdict.
  EXPECT_EQ("", R.Err);
}

// The user the service runs as: the package's logreport when it is there, else nobody (both
// in group adm, through the unit's SupplementaryGroups).
std::string ServiceUser(uid_t* Uid, gid_t* Gid) {
  if (const passwd* P = ::getpwnam("logreport")) {
    *Uid = P->pw_uid;
    *Gid = P->pw_gid;
    return "logreport";
  }
  *Uid = 65534;
  *Gid = 65534;
  return "nobody";
}

// The service's command lines (nginx's, and Apache's commented out beside it), run by the shell
// as systemd would, on logs where the service expects them (moved into a temporary directory):
// they count the rotated logs too and leave a state and a report.  As root, the logs are root's
// and readable by adm only, as Debian's web servers make them, the command runs as the
// service's user in group adm with the unit's umask, and the report comes out readable by
// www-data through the set-group-ID directory the unit's comment makes.
TEST(AdminFiles, ServiceCommandLinesCountTheRotatedLogsAsTheServicesUser) {
  const std::string Unit = e2e::ReadFile(kSource + "/docs/examples/logreport.service");
  std::string UMask;
  std::vector<std::string> Scripts;
  for (const std::string& Line : Lines(Unit)) {
    static const std::regex Exec("#?ExecStart=/bin/sh -c '(.*)'");
    std::smatch M;
    if (std::regex_match(Line, M, Exec)) Scripts.push_back(M[1]);
    if (Line.compare(0, 6, "UMask=") == 0) UMask = Line.substr(6);
  }
  ASSERT_EQ(2u, Scripts.size()) << "logreport.service should hold nginx's ExecStart and Apache's";
  ASSERT_EQ("0027", UMask);
  EXPECT_TRUE(Contains(Unit, "User=logreport\n")) << Unit;
  // An ordering with logrotate.service orders nothing when both are started by timers.
  EXPECT_FALSE(Contains(Unit, "After=logrotate")) << Unit;
  EXPECT_TRUE(Contains(Unit, "SupplementaryGroups=adm\n")) << Unit;
  EXPECT_TRUE(Contains(Unit, "install -d -o logreport -g www-data -m 2750 /var/www/logreport")) << Unit;
  const bool AsUser = ::geteuid() == 0;
  uid_t Uid = ::geteuid();
  gid_t Gid = ::getegid();
  const std::string User = AsUser ? ServiceUser(&Uid, &Gid) : "";
  const group* WebGroup = ::getgrnam("www-data");
  if (!AsUser) std::cout << "[ NOTE ] not root: the command lines run as this user, not as the service's\n";
  // The build tree may lie below a directory the service's user cannot enter (a private
  // checkout), so that user runs a copy of the program, its library and plug-ins, laid out as
  // installed, from a directory anyone may enter.
  e2e::TempDir Program;
  std::string Bin = LOGREPORT_BIN;
  if (AsUser) {
    const std::string Build = Bin.substr(0, Bin.rfind("/bin/"));
    ::chmod(Program.GetPath().c_str(), 0755);
    Program.MakeDir("bin");
    const RunResult Copy = e2e::Run("/bin/cp", {"-R", Build + "/lib", Program.GetPath()});
    ASSERT_EQ(0, Copy.ExitCode) << Copy.Err;
    const RunResult CopyBin = e2e::Run("/bin/cp", {Bin, Program.PathOf("bin/logreport")});
    ASSERT_EQ(0, CopyBin.ExitCode) << CopyBin.Err;
    Bin = Program.PathOf("bin/logreport");
  }

  auto Line = [](const std::string& Host, int Second) {
    return Host + "192.0.2.1 - - [10/Oct/2000:13:55:" + std::to_string(10 + Second) +
           " -0700] \"GET /gone HTTP/1.1\" 404 9 \"-\" \"agent\"\n";
  };
  struct Case {
    std::string Logs;  // the directory the unit names
    std::vector<std::pair<std::string, std::string> > Files;
    int Hits;
  };
  const Case kCases[] = {
      {"/var/log/nginx",
       {{"access.log", Line("", 1)},
        {"access.log.1", Line("", 2) + Line("", 3)},
        {"access.log.2.gz", e2e::Gzip(Line("", 4) + Line("", 5) + Line("", 6))},
        {"error.log", "not a log\n"}},
       6},
      {"/var/log/apache2",
       {{"access.log", Line("", 1)},
        {"access.log.1", Line("", 2)},
        {"other_vhosts_access.log", Line("www.example.org:80 ", 3)},
        {"other_vhosts_access.log.2.gz", e2e::Gzip(Line("www.example.org:443 ", 4))},
        {"error.log", "not a log\n"}},
       4},
  };
  for (std::size_t i = 0; i < Scripts.size(); i++) {
    const Case& C = kCases[i];
    SCOPED_TRACE(Scripts[i]);
    ASSERT_TRUE(Contains(Scripts[i], C.Logs + "/")) << "the unit's command lines are nginx's, then Apache's";
    e2e::TempDir Dir;
    ::chmod(Dir.GetPath().c_str(), 0755);
    const std::string Logs = Dir.MakeDir("log", 0750);
    const std::string State = Dir.MakeDir("lib", 0750);
    const std::string Www = Dir.MakeDir("www", 02750);
    for (const auto& F : C.Files) ::chmod(Dir.Write("log/" + F.first, F.second).c_str(), 0640);
    if (AsUser) {
      // Logs as the web servers leave them: root's, group adm; the state directory the
      // package's postinst makes; the report's directory as the unit's comment says.
      for (const auto& F : C.Files) ASSERT_EQ(0, ::chown(Dir.PathOf("log/" + F.first).c_str(), 0, 4));
      ASSERT_EQ(0, ::chown(Logs.c_str(), 0, 4));
      ASSERT_EQ(0, ::chown(State.c_str(), Uid, Gid));
      ASSERT_EQ(0, ::chown(Www.c_str(), Uid, WebGroup != nullptr ? WebGroup->gr_gid : Gid));
    }
    ASSERT_EQ(0, ::chmod(Www.c_str(), 02750));  // mkdir and chown leave the set-group-ID bit out
    std::string Script = Scripts[i];
    Script = std::regex_replace(Script, std::regex("/usr/bin/logreport"), Bin);
    Script = std::regex_replace(Script, std::regex(C.Logs), Logs);
    Script = std::regex_replace(Script, std::regex("/var/lib/logreport"), State);
    Script = std::regex_replace(Script, std::regex("/var/www/logreport"), Www);
    Script = "umask " + UMask + "; " + Script;
    const RunResult R = AsUser ? e2e::Run("/usr/bin/setpriv",
                                          {"--reuid=" + std::to_string(Uid), "--regid=" + std::to_string(Gid),
                                           "--groups=4", "/bin/sh", "-c", Script})
                               : e2e::Run("/bin/sh", {"-c", Script});
    ASSERT_EQ(0, R.ExitCode) << User << ": " << Script << "\n" << R.Err;
    EXPECT_EQ("", R.Err) << "the service runs quietly";
    const e2e::RowCounts Expected = {{{404, "/gone"}, C.Hits}};
    EXPECT_EQ("",
              e2e::DescribeDifferences(Expected, e2e::CountsOf(e2e::ReportRows(e2e::ReadFile(Www + "/errors.html")))));
    struct stat St;
    ASSERT_EQ(0, ::stat((State + "/errors.state").c_str(), &St));
    EXPECT_EQ(0600u, St.st_mode & 07777) << "the state holds URLs with their queries: the owner's alone";
    ASSERT_EQ(0, ::stat((Www + "/errors.html").c_str(), &St));
    EXPECT_EQ(0640u, St.st_mode & 07777) << "the report is its group's to read, no one else's";
    if (AsUser) {
      EXPECT_EQ(Uid, St.st_uid);
      if (WebGroup != nullptr) {
        EXPECT_EQ(WebGroup->gr_gid, St.st_gid) << "the report is not www-data's to read";
      }
    }
  }
}

// The completion, run by bash with bash-completion's helpers as a shell would on Tab: option
// names come from --help, option values and the merge command's operands are offered.
TEST(AdminFiles, BashCompletionOffersOptionsValuesAndMerge) {
  const char* kHelpers = "/usr/share/bash-completion/bash_completion";
  if (::access(kHelpers, R_OK) != 0) GTEST_SKIP() << "bash-completion is not installed";
  e2e::TempDir Dir;
  Dir.Write("web1.state", "");
  Dir.Write("web1.log", "");
  Dir.MakeDir("none", 0755);  // a plug-in directory with no plug-in
  const std::string Bin = std::string(LOGREPORT_BIN).substr(0, std::string(LOGREPORT_BIN).rfind('/'));
  const std::string Plugins = Bin + "/../lib/logreport/plugins";
  const std::string Script = std::string("source ") + kHelpers +
                             "; source \"$0\"; COMP_WORDS=(\"$@\"); "
                             "COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; "
                             "_logreport logreport \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\"";
  const struct {
    std::vector<std::string> Words;
    std::vector<std::string> Offered;
  } kCases[] = {
      {{"logreport", "--for"}, {"--format"}},
      {{"logreport", "--no-"}, {"--no-config", "--no-wait"}},
      {{"logreport", "--format", "c"}, {"caddy", "cloudflare", "cloudfront", "combined", "common"}},
      {{"logreport", "--set", "MaxLi"}, {"MaxLineLength=", "MaxListLength="}},
      {{"logreport", "--set", "Metr"}, {"MetricsTopURLs="}},
      {{"logreport", "me"}, {"merge"}},
      {{"logreport", "merge", "--no"}, {"--no-wait"}},
      {{"logreport", "merge", "fleet.state", "web"}, {"web1.state"}},
      {{"logreport", "web1"}, {"web1.log", "web1.state"}},
      {{"logreport", "--se"}, {"--sections", "--set"}},
      {{"logreport", "--list"}, {"--list-sections"}},
      {{"logreport", "--no-c"}, {"--no-config"}},
      {{"logreport", "--sections", "Pa"}, {"PageErrors"}},
      {{"logreport", "--sections", ""}, {"BrokenLinks", "PageErrors", "StatusOverview"}},
      {{"logreport", "--sections", "PageErrors,B"}, {"PageErrors,BrokenLinks"}},
      {{"logreport", "--plugins", "none", "--sections", ""}, {}},
      {{"logreport", "--plugins", Plugins, "-q", "--sections", "P"}, {"PageErrors"}},
      {{"logreport", "-q", "me"}, {"merge"}},
      {{"logreport", "-q", "--state", "me"}, {}},
      {{"logreport", "-q", "merge", "--no"}, {"--no-wait"}},
      {{"logreport", "--wait", "5", "merge", "fleet.state", "web"}, {"web1.state"}},
      {{"logreport", "web1.log", "me"}, {}},
      {{"logreport", "--", "--s"}, {}},
      {{"logreport", "--", "web1.l"}, {"web1.log"}},
  };
  auto Complete = [&](const std::vector<std::string>& Words, std::string* Err) {
    std::vector<std::string> Args = {"PATH=" + Bin + ":/usr/bin:/bin", "bash", "-c", Script,
                                     kSource + "/packaging/logreport.bash-completion"};
    Args.insert(Args.end(), Words.begin(), Words.end());
    const RunResult R = e2e::Run("/usr/bin/env", Args, "", Dir.GetPath());
    *Err = R.Err;
    std::vector<std::string> Offered;
    for (const std::string& Word : Lines(R.Out)) {
      if (!Word.empty()) Offered.push_back(Word);  // printf prints one empty line for no reply
    }
    std::sort(Offered.begin(), Offered.end());
    return Offered;
  };
  std::string Err;
  for (const auto& C : kCases) {
    EXPECT_EQ(C.Offered, Complete(C.Words, &Err)) << C.Words.back() << "\n" << Err;
  }
  // "--" offers every long option of the help, each once.
  std::vector<std::string> Long;
  for (const std::string& Option : HelpOptions()) {
    if (Option.compare(0, 2, "--") == 0) Long.push_back(Option);
  }
  EXPECT_EQ(Long, Complete({"logreport", "--"}, &Err)) << Err;
}

}  // namespace

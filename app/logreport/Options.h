#ifndef LOGREPORT_APP_OPTIONS_H
#define LOGREPORT_APP_OPTIONS_H

#include <ostream>
#include <string>
#include <vector>

// Exit codes of logreport.
enum ExitCode {
  kExitOk = 0,
  kExitUsage = 1,  // bad options, settings or filter
  kExitInput = 2,  // an input, the plug-ins, the report or the state could not be used
};

enum class ProgressMode { Auto, On, Off };

// What the command line asked for.
struct Options {
  std::vector<std::string> Inputs;  // in the order given; "-" is standard input
  std::string Output = "report.html";  // "-" is standard output
  std::string Format = "auto";
  bool StripQuery = false;
  std::vector<std::string> Assignments;  // --set NAME=VALUE, in order
  std::vector<std::string> SettingsFiles;
  std::string Site;
  std::string PluginDir;  // empty: beside the executable
  std::string StateFile;
  bool Reset = false;
  std::string StateInfo;
  int LockWait = 600;  // seconds to wait for another run's lock on the state; 0: refuse
  int Threads = 0;     // 0: one per core
  ProgressMode Progress = ProgressMode::Auto;
  bool Quiet = false;
  std::string Title;
  std::string Sections;  // --sections NAME,...: the page plug-ins to run; empty: every one
  bool Help = false;
  bool Version = false;
};

// Fills *O from the arguments.  Returns false with a message in *Error on a bad option.
bool ParseOptions(int argc, char** argv, Options* O, std::string* Error);

void PrintUsage(std::ostream& Out);

#endif  // LOGREPORT_APP_OPTIONS_H

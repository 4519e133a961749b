/*
 * Turns a logreport command line into an Options value and refuses one that makes no sense. The
 * option table, the short-option string and the value codes are shared: getopt_long reads them to
 * parse, the look-ahead for the merge word reads them to skip option values, and the error texts
 * read them to name or suggest an option. ParseOptions applies the options one by one, collects
 * the operands, and last runs the checks that need all of them together. Errors come back as a
 * message and false, and nothing is printed here except the help text, which goes to the stream
 * the caller gives. Parsing uses getopt's global variables, so two parses must not run at once.
 */
#include "Options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LogFormat.h"
#include "NearestName.h"
#include "ReportPage.h"

namespace {

// Codes for options that have no short letter. They start at 256, above any character value, so
// that in ApplyOption's switch they cannot collide with a letter such as 'o' that getopt_long
// returns.
enum LongOnly {
  kFormat = 256,
  kStripQuery,
  kSite,
  kPlugins,
  kState,
  kReset,
  kStateInfo,
  kLockWait,
  kNoWait,
  kKeepDays,
  kThreads,
  kProgress,
  kTitle,
  kSections,
  kVersion,
  kExport,
  kMetrics,
  kListSections,
  kNoConfig,
};

// Reads a whole decimal number from Low to High. *Out is written only on success, so a refused
// value leaves the default in place.
bool ParseCount(const char* Text, int Low, int High, int* Out) {
  if (Text == nullptr || *Text == '\0') return false;
  char* End = nullptr;
  errno = 0;
  // strtol skips leading blanks and takes a sign, so " 5" gives 5, while "-1" is stopped by Low.
  // For "12x" End rests on the x and the text is refused. A number too large for long sets errno,
  // which is why errno is cleared first; the range test is done on the long, before the cast could
  // cut it.
  const long V = std::strtol(Text, &End, 10);
  if (errno != 0 || *End != '\0' || V < Low || V > High) return false;
  *Out = static_cast<int>(V);
  return true;
}

// getopt_long moves the operands it passes over behind the options, so the option it
// complains about is found from optind and optopt after the call, not from optind before it.
bool IsLongOption(const char* Word) { return std::strncmp(Word, "--", 2) == 0; }

std::string OptionWord(const char* Word) { return std::string(Word, std::strcspn(Word, "=")); }

std::string ShortOption(int C) { return std::string("-") + static_cast<char>(C); }

// " (did you mean --NAME?)" for the long option nearest to Word ("--stat"), or "".
std::string Suggestion(const option* Long, const std::string& Word) {
  if (!IsLongOption(Word.c_str())) return std::string();
  std::vector<std::string> Names;
  for (; Long->name != nullptr; Long++) Names.push_back(Long->name);
  // The table holds names without dashes, so the two leading ones are dropped before comparing. An
  // empty answer means the message goes out without a hint.
  const std::string Near = NearestName(Word.substr(2), Names);
  return Near.empty() ? std::string() : "; did you mean --" + Near + "?";
}

bool IsKnown(const option* Long, int Value) {
  for (; Long->name != nullptr; Long++) {
    if (Long->val == Value) return true;
  }
  return false;
}

}  // namespace

std::string DefaultSettingsFile(const Options& O) {
  if (O.NoConfig) return std::string();
  // A variable that is set but empty is not null, so it yields an empty path and switches the
  // default file off instead of falling back to the installed one.
  const char* Named = std::getenv("LOGREPORT_CONFIG");
  return Named != nullptr ? Named : LOGREPORT_DEFAULT_CONFIG;
}

ExportKind ExportKindOf(const std::string& Path) {
  const std::size_t Slash = Path.rfind('/');
  const std::size_t Dot = Path.rfind('.');
  // A dot before the last slash belongs to a directory: "out.json/report" has no extension, while
  // "v1.2/data.CSV" gives "CSV" and, lowered below, Csv.
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return ExportKind::None;
  std::string Ext = Path.substr(Dot + 1);
  for (char& C : Ext) {
    // Only the ASCII letters are lowered, by hand, so the result does not depend on the locale.
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
  }
  if (Ext == "json") return ExportKind::Json;
  if (Ext == "csv") return ExportKind::Csv;
  if (Ext == "tsv") return ExportKind::Tsv;
  return ExportKind::None;
}

namespace {

// The names of the format table, wrapped at Width after Indent.
std::string FormatHelpList(const std::string& Indent, std::size_t Width) {
  std::string Text, Line = Indent;
  for (const FormatListing* L = FormatListings(); L->Name != nullptr; ++L) {
    // L is not the end marker here, so L[1] may be looked at; the last name gets no comma.
    const std::string Name = std::string(L->Name) + (L[1].Name != nullptr ? "," : "");
    // The 1 is the space between names, and Width counts the indent too. With Width 96 and a line
    // of 90 characters, a name of 5 with its comma still fits (96) and one of 6 wraps (97). The
    // first test keeps a name that is too long for any line from leaving an empty line before it.
    if (Line.size() > Indent.size() && Line.size() + 1 + Name.size() > Width) {
      Text += Line + "\n";
      Line = Indent;
    }
    if (Line.size() > Indent.size()) Line += ' ';
    Line += Name;
  }
  return Text + Line + "\n";
}

}  // namespace

// The defaults in this text (report.html, 600 seconds, 400 days) are written out by hand and must
// be changed together with those in Options. LOGREPORT_DEFAULT_CONFIG is joined to its neighbours
// by the compiler, so it has to be a string literal.
void PrintUsage(std::ostream& Out) {
  Out << "Usage: logreport [OPTION]... [LOG]...\n"
         "  or:  logreport merge [OPTION]... OUT.state IN.state...   (see logreport merge --help)\n"
         "Reads web-server access logs and writes an HTML report of three sections: the requests\n"
         "per status with the error rate and a chart over time (StatusOverview), the broken links\n"
         "with where they come from (BrokenLinks), and every request that ended with a status\n"
         "above 200, per status and URL (PageErrors).\n"
         "\n"
         "Input:\n"
         "  LOG                   an access log: plain or gzip (by content), '-' for standard input\n"
         "      --format FORMAT   the log format: auto (default: detected per file), or\n"
      << FormatHelpList("                        ", 96)
      << "      --strip-query     count URLs without their query string\n"
         "\n"
         "Report:\n"
         "  -o, --output FILE     write the report to FILE (default report.html; '-' for standard output)\n"
         "      --title TEXT      the report's title\n"
         "      --site URL        the site's address (http or https), so that links open the real pages\n"
         "      --sections LIST   only these sections (plug-in names, comma-separated), e.g. PageErrors\n"
         "      --list-sections   list the sections the plug-ins give, and exit\n"
         "      --export FILE     also write every section's whole table: FILE.json (one document) or\n"
         "                        FILE.csv / FILE.tsv (one file per section, FILE.SECTION.csv)\n"
         "      --metrics FILE    also write the run's figures in the Prometheus text format (for\n"
         "                        node_exporter's textfile collector)\n"
         "                        (with --export or --metrics and no -o, no HTML report is written)\n"
         "\n"
         "Settings (read in this order, a later one winning: " LOGREPORT_DEFAULT_CONFIG
         ", each -c FILE,\n"
         "each --set):\n"
         "  -c, --config FILE     read settings from FILE (lines NAME = VALUE, '#' comments)\n"
         "      --set NAME=VALUE  set one setting, such as Filter=status:5xx or MaxListLength=200\n"
         "      --no-config       do not read " LOGREPORT_DEFAULT_CONFIG
         " (nor LOGREPORT_CONFIG)\n"
         "      --plugins DIR     load page plug-ins from DIR instead of the installed ones\n"
         "\n"
         "State:\n"
         "      --state FILE      add this run's counts to the state in FILE and report the total;\n"
         "                        a log (or the part of it) already counted is not counted again\n"
         "      --reset           start the state afresh instead of adding to it\n"
         "      --wait SECONDS    wait at most this long for another run's lock on the state (default 600)\n"
         "      --no-wait         refuse at once when another run holds the state\n"
         "      --keep-days DAYS  forget content counted or seen more than DAYS days ago (default 400)\n"
         "      --state-info FILE print what a state file holds, and change nothing\n"
         "\n"
         "Running:\n"
         "      --threads N       threads to parse with (default: 8, more when more cores are idle; 1: serial)\n"
         "      --progress        show progress on standard error even when it is not a terminal\n"
         "  -q, --quiet           no progress and no notes, only errors\n"
         "  -h, --help            show this help\n"
         "      --version         show the version\n"
         "\n"
         "Exit status: 0 done; 1 bad options, settings or filter; 2 an input, plug-in, report or\n"
         "state could not be used.\n";
}

namespace {

// With a null flag in each row, getopt_long returns the last field, so --output and -o reach the
// same case in ApplyOption. A new option needs a row here, a case there and a line in PrintUsage.
// The row of nulls must stay last: getopt_long and the loops over this table stop at it.
const option kLong[] = {
    {"output", required_argument, nullptr, 'o'},
    {"config", required_argument, nullptr, 'c'},
    {"set", required_argument, nullptr, 's'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"format", required_argument, nullptr, kFormat},
    {"strip-query", no_argument, nullptr, kStripQuery},
    {"site", required_argument, nullptr, kSite},
    {"plugins", required_argument, nullptr, kPlugins},
    {"state", required_argument, nullptr, kState},
    {"reset", no_argument, nullptr, kReset},
    {"state-info", required_argument, nullptr, kStateInfo},
    {"wait", required_argument, nullptr, kLockWait},
    {"no-wait", no_argument, nullptr, kNoWait},
    {"keep-days", required_argument, nullptr, kKeepDays},
    {"threads", required_argument, nullptr, kThreads},
    {"progress", no_argument, nullptr, kProgress},
    {"title", required_argument, nullptr, kTitle},
    {"sections", required_argument, nullptr, kSections},
    {"list-sections", no_argument, nullptr, kListSections},
    {"no-config", no_argument, nullptr, kNoConfig},
    {"version", no_argument, nullptr, kVersion},
    {"export", required_argument, nullptr, kExport},
    {"metrics", required_argument, nullptr, kMetrics},
    {nullptr, 0, nullptr, 0},
};
// The leading ':' makes getopt_long return ':' for a missing value, apart from the '?' of other
// errors. A ':' after a letter means that it takes a value; TakesNextWord relies on the same
// marks.
const char kShort[] = ":o:c:qh";

// A number option's value, or false with a message that says what it takes.
bool SetCount(const char* Option, const char* Arg, int Low, int High, const char* Takes, int* Out, std::string* Error) {
  // The caller passes the option's full name, so an abbreviated option is still reported in full:
  // "--threads 0" gives "--threads needs a number from 1 to 1024, not '0'".
  if (ParseCount(Arg, Low, High, Out)) return true;
  *Error = std::string(Option) + " needs " + Takes + ", not '" + Arg + "'";
  return false;
}

// Applies the option getopt_long gave as C with its value Arg; false with *Error for a bad value.
bool ApplyOption(int C, const char* Arg, Options* O, std::string* Error) {
  // Arg is null for an option that takes no value, so those cases must not read it. When an option
  // is repeated, the lists grow in the order given and a single value is replaced by the later
  // one.
  switch (C) {
    case 'o':
      O->Output = Arg;
      // Kept apart from Output because "-o report.html" equals the default, yet must still make
      // WantsReport true when --export is given.
      O->OutputGiven = true;
      break;
    case 'c': O->SettingsFiles.push_back(Arg); break;
    case 's': O->Assignments.push_back(Arg); break;
    case 'q':
      O->Quiet = true;
      O->Progress = ProgressMode::Off;
      break;
    case 'h': O->Help = true; break;
    case kFormat: O->Format = Arg; break;
    case kStripQuery: O->StripQuery = true; break;
    case kSite: O->Site = Arg; break;
    case kPlugins: O->PluginDir = Arg; break;
    case kState: O->StateFile = Arg; break;
    case kReset: O->Reset = true; break;
    case kStateInfo: O->StateInfo = Arg; break;
    // 0 is allowed and means the same as --no-wait; of the two options, the later one wins.
    case kLockWait: return SetCount("--wait", Arg, 0, INT_MAX, "a number of seconds", &O->LockWait, Error);
    case kNoWait: O->LockWait = 0; break;
    case kKeepDays:
      return SetCount("--keep-days", Arg, 1, 100000, "a number of days from 1 to 100000", &O->KeepDays, Error);
    // 0 is refused because it is the value that stands for the automatic choice when the option is
    // absent.
    case kThreads: return SetCount("--threads", Arg, 1, 1024, "a number from 1 to 1024", &O->Threads, Error);
    case kProgress:
      // Quiet wins in either order: -q turns off an earlier --progress, and a later one is ignored
      // here.
      if (!O->Quiet) O->Progress = ProgressMode::On;
      break;
    case kTitle: O->Title = Arg; break;
    case kSections:
      O->Sections = Arg;
      // An empty Sections means every section, so a list of nothing but commas and blanks is
      // refused rather than passed on as if it named some.
      if (O->Sections.find_first_not_of(", \t") == std::string::npos) {
        *Error =
            "--sections needs one or more section names, such as --sections PageErrors,BrokenLinks "
            "(logreport --list-sections lists them)";
        return false;
      }
      break;
    case kListSections: O->ListSections = true; break;
    case kNoConfig: O->NoConfig = true; break;
    case kVersion: O->Version = true; break;
    case kExport:
      if (ExportKindOf(Arg) == ExportKind::None) {
        *Error = std::string("--export needs a file name ending in .json, .csv or .tsv, not '") + Arg + "'";
        return false;
      }
      O->Exports.push_back(Arg);
      break;
    case kMetrics:
      // An empty Metrics means that none were asked for, so an empty name would silently drop the
      // request.
      if (*Arg == '\0' || std::strcmp(Arg, "-") == 0) {
        *Error = "--metrics needs a file name";
        return false;
      }
      O->Metrics = Arg;
      break;
    default: return false;
  }
  return true;
}

// What getopt_long's ':' (a value missing) or '?' (an unknown option, or a value given to one
// that takes none) means, with the word as the user wrote it.
std::string GetoptError(int C, char** argv) {
  const char* Word = argv[optind - 1];
  // In a cluster such as "-qo" with nothing after it, the word is "-qo" but optopt is 'o', so the
  // message names -o alone.
  if (C == ':') return "option " + (IsLongOption(Word) ? OptionWord(Word) : ShortOption(optopt)) + " needs a value";
  // getopt_long also gets here for a prefix of two options (--stat: --state, --state-info).
  if (optopt == 0) return "unknown option " + OptionWord(Word) + Suggestion(kLong, OptionWord(Word));
  if (IsKnown(kLong, optopt)) return "option " + OptionWord(Word) + " takes no value";
  return "unknown option " + ShortOption(optopt);
}

// The checks that need the whole command line.
bool CheckCommandLine(const Options& O, std::string* Error) {
  // These modes print something and do no run, so they need no log and must not fail over other
  // options.
  if (O.Help || O.Version || O.ListSections || !O.StateInfo.empty()) return true;
  if (O.Reset && O.StateFile.empty()) {
    *Error = "--reset needs --state FILE";
    return false;
  }
  // A state without logs is accepted: the report is then made from what the state already holds.
  if (O.Inputs.empty() && O.StateFile.empty()) {
    *Error = "no log given (name one or more files, or '-' for standard input)";
    return false;
  }
  if (!O.Site.empty() && !ReportPage::IsSiteURL(O.Site)) {
    *Error =
        "--site needs an http:// or https:// address such as https://www.example.org/ (a host, an optional port "
        "and path, no user, query or fragment), not '" +
        O.Site + "'";
    return false;
  }
  return true;
}

// True when the option word Word (a long option without its '=' part, or a cluster of short
// ones) takes the next word as its value.
bool TakesNextWord(const std::string& Word) {
  if (IsLongOption(Word.c_str())) {
    if (Word.find('=') != std::string::npos) return false;
    const std::string Name = Word.substr(2);
    const option* Match = nullptr;
    int Matches = 0;
    for (const option* L = kLong; L->name != nullptr; L++) {
      // An exact name decides at once; otherwise "--state", also the start of "--state-info",
      // would count as two matches.
      if (Name == L->name) return L->has_arg == required_argument;
      if (std::strncmp(L->name, Name.c_str(), Name.size()) == 0) {
        Match = L;
        Matches++;
      }
    }
    // getopt_long accepts a prefix that fits one option, so "--out" takes the next word as
    // --output does. "--stat" fits two and takes none; ParseOptions reports it later.
    return Matches == 1 && Match->has_arg == required_argument;
  }
  // "-qo FILE": a short option that takes a value takes the rest of the cluster, or the next word.
  for (std::size_t i = 1; i < Word.size(); i++) {
    // The search starts after the leading ':', which is no option letter. For "-qo" the o is last,
    // so the value is the next word; for "-oq" the q is itself the value.
    const char* At = std::strchr(kShort + 1, Word[i]);
    if (At != nullptr && At[1] == ':') return i + 1 == Word.size();
  }
  return false;
}

}  // namespace

// Looks ahead without getopt_long, so argv keeps its order. Option values have to be skipped: in
// "-o merge access.log" the word merge is a file name. 0 can mean "none" because argv[0] is the
// program.
int SubcommandAt(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const std::string Word = argv[i];
    // After "--" every word is an operand of a run, so a log file named merge can be given this
    // way.
    if (Word == "--") return 0;
    // A lone "-" is standard input, hence an operand, and ends the search below.
    if (Word.size() > 1 && Word[0] == '-') {
      if (TakesNextWord(Word)) i++;
      continue;
    }
    return Word == "merge" ? i : 0;
  }
  return 0;
}

bool ParseOptions(int argc, char** argv, Options* O, std::string* Error) {
  // getopt keeps its position in globals; setting optind starts at the first argument whatever was
  // parsed before. opterr silences its own messages, as GetoptError words them.
  optind = 1;
  opterr = 0;
  for (;;) {
    const int C = getopt_long(argc, argv, kShort, kLong, nullptr);
    if (C == -1) break;
    if (C == ':' || C == '?') {
      *Error = GetoptError(C, argv);
      return false;
    }
    // On failure *O is left partly filled, so the caller must not use it.
    if (!ApplyOption(C, optarg, O, Error)) return false;
  }
  // By now the operands stand together from optind on, in the order given, including any that
  // followed "--".
  for (int i = optind; i < argc; i++) O->Inputs.push_back(argv[i]);
  return CheckCommandLine(*O, Error);
}

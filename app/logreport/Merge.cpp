#include "Merge.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "Job.h"
#include "ModuleLoader.h"
#include "NearestName.h"
#include "Options.h"
#include "PagePlugin.h"
#include "PluginRegistry.h"
#include "Serialize.h"
#include "StateFile.h"
#include "StateMerge.h"

namespace {

enum MergeLongOnly { kMergePlugins = 256, kMergeWait, kMergeNoWait };

// One input state, read whole.
struct Input {
  std::string Path;
  StateImage Image;
};

// Where a record to be added came from.
struct Record {
  const Input* From;
  std::size_t Index;  // of From among the inputs, as given
  const std::string* Bytes;
};

// The option as written, without a value joined to it with '='.
std::string OptionWord(const char* Word) { return std::string(Word, std::strcspn(Word, "=")); }

std::string ToStd(const String& S) { return std::string(S.GetChars(), static_cast<std::size_t>(S.Length())); }

// The files of Records, in the order they were given.
std::string List(std::vector<Record> Records) {
  std::sort(Records.begin(), Records.end(), [](const Record& A, const Record& B) { return A.Index < B.Index; });
  std::string S;
  for (std::size_t i = 0; i < Records.size(); i++) {
    if (i > 0) S += i + 1 == Records.size() ? " and " : ", ";
    S += Records[i].From->Path;
  }
  return S;
}

// The page plug-in whose records are saved under Key: the one whose name follows the update
// frequency at the start of the key (PagePlugin::GetFullName), the longest name that fits.
const PluginDesc* OwnerOf(const std::string& Key, const std::vector<const PluginDesc*>& Pages) {
  std::size_t At = 0;
  if (At < Key.size() && Key[At] == '-') At++;
  while (At < Key.size() && Key[At] >= '0' && Key[At] <= '9') At++;
  const PluginDesc* Best = nullptr;
  std::size_t BestLength = 0;
  for (const PluginDesc* D : Pages) {
    const std::size_t N = std::strlen(D->Name);
    if (N > BestLength && Key.compare(At, N, D->Name) == 0) {
      Best = D;
      BestLength = N;
    }
  }
  return Best;
}

// The plug-in name a key seems to carry, for messages when no loaded plug-in owns it.
std::string NameIn(const std::string& Key) {
  std::size_t At = 0;
  if (At < Key.size() && Key[At] == '-') At++;
  while (At < Key.size() && Key[At] >= '0' && Key[At] <= '9') At++;
  return Key.substr(At);
}

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Checks that no file is named twice and that the output is not an input: the output is
// replaced by the sum, so an input that is also the output would be counted into it again
// each time the merge runs.
bool CheckOperands(const MergeOptions& O, std::string* Error) {
  struct stat Out;
  const bool OutExists = ::stat(O.Output.c_str(), &Out) == 0;
  std::vector<std::pair<std::string, struct stat>> Seen;
  for (const std::string& In : O.Inputs) {
    struct stat S;
    const bool Exists = ::stat(In.c_str(), &S) == 0;
    if (In == O.Output || (Exists && OutExists && SameFile(S, Out))) {
      *Error = In + " is the output and an input: the merge replaces " + O.Output +
               " with the sum of the inputs; to add states to it, merge into a new file "
               "(logreport merge NEW.state " +
               O.Output + " IN.state...)";
      return false;
    }
    for (const auto& Earlier : Seen) {
      if (In == Earlier.first || (Exists && SameFile(S, Earlier.second))) {
        *Error = In + " is given twice (as " + Earlier.first + " too): its counts would be added twice";
        return false;
      }
    }
    if (Exists) Seen.emplace_back(In, S);
  }
  return true;
}

// Ledger entries of every input, each once; entries that two inputs hold alike stand for
// content that both counted.  In a fixed order, so that the result does not depend on the
// order of the inputs.
std::vector<LedgerEntry> UniteLedgers(const std::vector<Input>& Inputs, std::vector<std::string>* Shared) {
  typedef std::tuple<uint64_t, Sha256Digest, uint32_t, Sha256Digest> Identity;
  std::map<Identity, std::pair<LedgerEntry, std::vector<std::string>>> United;
  for (const Input& In : Inputs) {
    for (const LedgerEntry& E : In.Image.Ledger) {
      auto& Slot = United[Identity(E.Bytes, E.Sha256, E.HeadLength, E.HeadSha256)];
      std::vector<std::string>& Holders = Slot.second;
      if (Holders.empty() || E.LastSeen > Slot.first.LastSeen ||
          (E.LastSeen == Slot.first.LastSeen && E.LastName > Slot.first.LastName)) {
        Slot.first = E;
      }
      if (std::find(Holders.begin(), Holders.end(), In.Path) == Holders.end()) Holders.push_back(In.Path);
    }
  }
  std::vector<LedgerEntry> Ledger;
  for (const auto& U : United) {
    Ledger.push_back(U.second.first);
    const std::vector<std::string>& Holders = U.second.second;
    if (Holders.size() < 2) continue;
    std::string Names;
    for (std::size_t i = 0; i < Holders.size(); i++) Names += (i > 0 ? ", " : "") + Holders[i];
    Shared->push_back(Names + " each counted the same " + std::to_string(U.second.first.Bytes) +
                      " bytes (last seen as " + U.second.first.LastName + ")");
  }
  return Ledger;
}

// Every input's section ledgers, each kept with the input it came from as its origin (a ledger
// that came from a merge already keeps its origin); ledgers of one section and origin are united.
// Chunks that ledgers of two inputs hold for one section stand for content both counted.
std::vector<SectionLedger> KeepSectionLedgers(const std::vector<Input>& Inputs, std::vector<std::string>* Shared) {
  std::vector<SectionLedger> Kept;
  // Section -> chunk -> (bytes, inputs holding it).
  std::map<std::string, std::unordered_map<ChunkDigest, std::pair<uint64_t, std::vector<std::string>>, ChunkDigestHash>>
      Holders;
  for (const Input& In : Inputs) {
    for (const SectionLedger& L : In.Image.Ledgers) {
      const std::string Origin = L.Origin.empty() ? In.Path : L.Origin;
      auto Same = std::find_if(Kept.begin(), Kept.end(),
                               [&](const SectionLedger& K) { return K.Section == L.Section && K.Origin == Origin; });
      if (Same == Kept.end()) {
        Kept.push_back(L);
        Kept.back().Origin = Origin;
      } else {
        Same->Unite(L);
      }
      auto Hold = [&](const ChunkDigest& D, uint64_t Bytes) {
        auto& H = Holders[L.Section][D];
        H.first = Bytes;
        if (std::find(H.second.begin(), H.second.end(), In.Path) == H.second.end()) H.second.push_back(In.Path);
      };
      for (const auto& C : L.Chunks) Hold(C.first, C.second.Bytes);
      for (const Source& S : L.Sources) {
        for (const SourceChunk& C : S.Chunks) Hold(C.Digest, C.Bytes);
      }
    }
  }
  for (const auto& S : Holders) {
    std::map<std::vector<std::string>, uint64_t> Together;
    for (const auto& C : S.second) {
      if (C.second.second.size() > 1) Together[C.second.second] += C.second.first;
    }
    for (const auto& T : Together) {
      std::string Names;
      for (std::size_t i = 0; i < T.first.size(); i++) Names += (i > 0 ? ", " : "") + T.first[i];
      Shared->push_back(Names + " each counted the same " + std::to_string(T.second) + " bytes (section \"" + S.first +
                        "\")");
    }
  }
  std::sort(Kept.begin(), Kept.end(), [](const SectionLedger& A, const SectionLedger& B) {
    return A.Section != B.Section ? A.Section < B.Section : A.Origin < B.Origin;
  });
  return Kept;
}

// Reads every input whole into *Inputs, in the order given; false, with the first that fails
// named on standard error, when one cannot be read.
bool ReadInputs(const std::vector<std::string>& Paths, std::vector<Input>* Inputs) {
  Inputs->assign(Paths.size(), Input{});
  for (std::size_t i = 0; i < Paths.size(); i++) {
    (*Inputs)[i].Path = Paths[i];
    std::string Error;
    if (!StateFile::Read((*Inputs)[i].Path, &(*Inputs)[i].Image, &Error)) {
      std::cerr << "logreport: " << Error << "; nothing was merged\n";
      return false;
    }
    // Section by section: each ledger is united with the same section's of the other inputs.
    SplitSharedLedgers(&(*Inputs)[i].Image.Ledgers);
  }
  return true;
}

// Every key with its records.  Records are added in the order of their bytes, so that the sum
// comes out the same, byte for byte, whatever the order of the inputs.
std::map<std::string, std::vector<Record>> RecordsByKey(const std::vector<Input>& Inputs) {
  std::map<std::string, std::vector<Record>> Keys;
  for (std::size_t i = 0; i < Inputs.size(); i++) {
    for (const StateSection& S : Inputs[i].Image.Sections) Keys[S.Key].push_back(Record{&Inputs[i], i, &S.Bytes});
  }
  for (auto& K : Keys) {
    std::stable_sort(K.second.begin(), K.second.end(),
                     [](const Record& A, const Record& B) { return *A.Bytes < *B.Bytes; });
  }
  return Keys;
}

// Loads the page plug-ins of Dir.  As in a run, a module that fails to load sets *Failed (the
// exit status is 2) and the merge goes on without it, refusing what only it could add.  False
// when there is no directory to load from.
bool LoadPlugins(const std::string& Dir, bool* Failed) {
  if (Dir.empty()) {
    std::cerr << "logreport: cannot tell where the program itself lies (is /proc mounted?), so there is no "
                 "default plug-in directory; give it with --plugins DIR\n";
    return false;
  }
  for (const ModuleLoadResult& R : ModuleLoader::LoadDirectory(Dir, std::cerr)) *Failed = *Failed || R.Failed();
  return true;
}

// The sum of the records of Key in *Sum, added by a fresh instance of the plug-in that owns the
// key; a record that no loaded plug-in can add is copied when it is the only one.  False, with
// the reason on standard error, when the records cannot be merged.
bool MergeKey(const std::string& Key, const std::vector<Record>& Records, const std::vector<const PluginDesc*>& Pages,
              const std::string& Dir, const std::function<void(const std::string&)>& Note, StateSection* Sum) {
  const PluginDesc* Owner = OwnerOf(Key, Pages);
  std::unique_ptr<Plugin> Made(Owner != nullptr && Owner->CreateInstance != nullptr ? Owner->CreateInstance()
                                                                                    : nullptr);
  StateMerge* Adder = nullptr;
  if (Made != nullptr && Made->GetType() == Plugin::PAGE_PLUGIN) {
    Adder = static_cast<StateMerge*>(static_cast<PagePlugin*>(Made.get())->GetExtension(kStateMergeId));
  }
  if (Adder == nullptr) {
    const std::string Why = Owner == nullptr
                                ? "no plug-in loaded from " + Dir + " owns it (give the directory of " + NameIn(Key) +
                                      "'s module with --plugins DIR)"
                                : "plug-in " + ToStd(Made != nullptr ? Made->GetName() : String(Owner->Name)) +
                                      " cannot add saved states";
    if (Records.size() > 1) {
      std::cerr << "logreport: cannot add up the records of \"" << Key << "\" in " << List(Records) << ": " << Why
                << "; nothing was merged\n";
      return false;
    }
    Note("the record of \"" + Key + "\" is copied from " + Records[0].From->Path + " as it is: " + Why);
    *Sum = StateSection{Key, *Records[0].Bytes};
    return true;
  }
  for (const Record& R : Records) {
    Serialize In(*R.Bytes);
    if (!Adder->AddSavedState(In)) {
      std::cerr << "logreport: " << R.From->Path << ": the record of \"" << Key << "\" cannot be added (damaged, or "
                << "written by another version of plug-in " << ToStd(Made->GetName()) << "); nothing was merged\n";
      return false;
    }
  }
  Serialize Out;
  Made->SaveState(Out);
  *Sum = StateSection{Key, Out.GetBuffer()};
  return true;
}

// The inputs' ledgers into *Content: the version-1 entries united with the sections they speak
// for, every section ledger kept; content that several inputs counted is named in a warning.
void KeepLedgers(const std::vector<Input>& Inputs, StateContent* Content) {
  std::vector<std::string> Shared;
  Content->Ledger = UniteLedgers(Inputs, &Shared);
  for (const Input& In : Inputs) {
    for (const std::string& Owner : In.Image.LedgerOwners) {
      if (std::find(Content->LedgerOwners.begin(), Content->LedgerOwners.end(), Owner) == Content->LedgerOwners.end()) {
        Content->LedgerOwners.push_back(Owner);
      }
    }
  }
  Content->Ledgers = KeepSectionLedgers(Inputs, &Shared);
  for (const std::string& S : Shared) {
    std::cerr << "logreport: warning: " << S << "; the counts of that content are added as many times\n";
  }
}

// "2 sections, 3 section ledgers[, 1 version-1 ledger entry]".
std::string Summary(const StateContent& Content) {
  const std::size_t Sections = Content.Sections.size(), Ledgers = Content.Ledgers.size(),
                    Entries = Content.Ledger.size();
  return std::to_string(Sections) + (Sections == 1 ? " section, " : " sections, ") + std::to_string(Ledgers) +
         (Ledgers == 1 ? " section ledger" : " section ledgers") +
         (Entries == 0 ? ""
                       : ", " + std::to_string(Entries) +
                             (Entries == 1 ? " version-1 ledger entry" : " version-1 ledger entries"));
}

}  // namespace

void PrintMergeUsage(std::ostream& Out) {
  Out << "Usage: logreport merge [OPTION]... OUT.state IN.state...\n"
         "Adds the states of several servers into OUT.state, replacing what it held: the counts of\n"
         "each section (full name) add up, and every input's ledger is kept, so that\n"
         "'logreport --state OUT.state -o all.html' reports the fleet and no log is counted again.\n"
         "An input that is damaged or not a state file is refused, and nothing is written.\n"
         "\n"
         "      --plugins DIR     load page plug-ins from DIR instead of the installed ones\n"
         "      --wait SECONDS    wait at most this long for another run's lock on OUT.state (default 600)\n"
         "      --no-wait         refuse at once when another run holds OUT.state\n"
         "  -q, --quiet           no notes, only errors\n"
         "  -h, --help            show this help\n";
}

bool ParseMergeOptions(int argc, char** argv, MergeOptions* O, std::string* Error) {
  static const option Long[] = {
      {"plugins", required_argument, nullptr, kMergePlugins},
      {"wait", required_argument, nullptr, kMergeWait},
      {"no-wait", no_argument, nullptr, kMergeNoWait},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // The word "merge" stands where getopt expects the program's name.
  const int Argc = argc - 1;
  char** Argv = argv + 1;
  optind = 1;
  opterr = 0;
  for (;;) {
    const int C = getopt_long(Argc, Argv, ":qh", Long, nullptr);
    if (C == -1) break;
    switch (C) {
      case kMergePlugins: O->PluginDir = optarg; break;
      case kMergeWait: {
        char* End = nullptr;
        errno = 0;
        const long V = std::strtol(optarg, &End, 10);
        if (*optarg == '\0' || *End != '\0' || errno != 0 || V < 0 || V > INT_MAX) {
          *Error = std::string("--wait needs a number of seconds, not '") + optarg + "'";
          return false;
        }
        O->LockWait = static_cast<int>(V);
        break;
      }
      case kMergeNoWait: O->LockWait = 0; break;
      case 'q': O->Quiet = true; break;
      case 'h': O->Help = true; break;
      case ':': *Error = "merge: option " + OptionWord(Argv[optind - 1]) + " needs a value"; return false;
      default: {
        const std::string Word = OptionWord(Argv[optind - 1]);
        const bool LongWord = Word.compare(0, 2, "--") == 0;
        if (optopt != 0) {
          // A long option given a value it does not take comes back as its own value.
          bool Known = false;
          for (const option* L = Long; L->name != nullptr; L++) Known = Known || L->val == optopt;
          *Error = LongWord && Known ? "merge: option " + Word + " takes no value"
                                     : std::string("merge: unknown option -") + static_cast<char>(optopt);
          return false;
        }
        std::vector<std::string> Names;
        for (const option* L = Long; L->name != nullptr; L++) Names.push_back(L->name);
        const std::string Near = LongWord ? NearestName(Word.substr(2), Names) : std::string();
        *Error = "merge: unknown option " + Word + (Near.empty() ? "" : "; did you mean --" + Near + "?");
        return false;
      }
    }
  }
  if (O->Help) return true;
  if (Argc - optind < 2) {
    *Error = "merge needs the output state and at least one input state: logreport merge OUT.state IN.state...";
    return false;
  }
  O->Output = Argv[optind];
  for (int i = optind + 1; i < Argc; i++) O->Inputs.push_back(Argv[i]);
  return CheckOperands(*O, Error);
}

int RunMerge(const MergeOptions& O) {
  const auto Note = [&O](const std::string& Line) {
    if (!O.Quiet) std::cerr << "logreport: " << Line << "\n";
  };
  std::vector<Input> Inputs;
  if (!ReadInputs(O.Inputs, &Inputs)) return kExitInput;
  const std::map<std::string, std::vector<Record>> Keys = RecordsByKey(Inputs);

  const std::string Dir = O.PluginDir.empty() ? DefaultPluginDir() : O.PluginDir;
  bool PluginFailed = false;
  if (!Keys.empty() && !LoadPlugins(Dir, &PluginFailed)) return kExitInput;
  const std::vector<const PluginDesc*> Pages = PluginRegistry::Instance().FindByType(Plugin::PAGE_PLUGIN);

  StateContent Content;
  for (const auto& K : Keys) {
    StateSection Sum;
    if (!MergeKey(K.first, K.second, Pages, Dir, Note, &Sum)) return kExitInput;
    Content.Sections.push_back(std::move(Sum));
  }
  KeepLedgers(Inputs, &Content);

  std::string Error;
  StateOpenOptions Open;
  Open.TimeoutSeconds = O.LockWait;
  Open.Notice = [](const std::string& Line) { std::cerr << "logreport: " << Line << "\n"; };
  std::unique_ptr<StateFile> Target = StateFile::Open(O.Output, Open, &Error);
  if (Target == nullptr) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  const bool Replacing = Target->Exists();
  if (!Target->Save(Content, &Error)) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  Note("merged " + std::to_string(Inputs.size()) + (Inputs.size() == 1 ? " state" : " states") + " into " + O.Output +
       (Replacing ? " (replacing what it held)" : "") + ": " + Summary(Content));
  return PluginFailed ? kExitInput : kExitOk;
}

// The PageErrors plug-in's saved record as a state file section holds it: PPErrors::LoadState
// on a stream over the input.  The counts loaded must be what the record says (compared with
// a reader written apart), and whatever was loaded must save to a record that loads to the
// same counts.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "PPErrors.h"
#include "QDString.h"
#include "Serialize.h"

namespace {

struct Counts {
  std::map<std::string, int> Pairs;
  int DefaultSet = 0;
  int Default = 0;
  bool operator==(const Counts& O) const {
    return Pairs == O.Pairs && DefaultSet == O.DefaultSet && Default == O.Default;
  }
};

Counts CountsOf(const PPErrors& P) {
  Counts C;
  for (ChainedHashTableIterator<String, int> I = P.GetCounts().GetStart(); I; I++) {
    const String& Key = I.GetKey();
    FUZZ_CHECK(Key.GetChars()[Key.Length()] == '\0');
    FUZZ_CHECK(
        C.Pairs.emplace(std::string(Key.GetChars(), static_cast<std::size_t>(Key.Length())), I.GetValue()).second);
  }
  FUZZ_CHECK(static_cast<std::size_t>(P.GetCounts().GetNumElements()) == C.Pairs.size());
  P.GetCounts().GetDefaultState(C.DefaultSet, C.Default);
  return C;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  int Error = -1;
  PPErrors P(Error);
  FUZZ_CHECK(Error == 0);
  Serialize In(std::string(reinterpret_cast<const char*>(Data), Size));
  // A record of another version makes the plug-in say so on standard output; not here.
  std::streambuf* Out = std::cout.rdbuf(nullptr);
  P.LoadState(In);
  std::cout.rdbuf(Out);
  const Counts Loaded = CountsOf(P);

  FuzzSupport::RecordModel M(Data, Size);
  std::int32_t Version = 0;
  const bool VersionRead = M.Word(&Version);
  if (VersionRead && static_cast<unsigned int>(Version) == PPErrors::GetCurrentVersion()) {
    const FuzzSupport::TableModel T = FuzzSupport::ReadTableModel(M);
    FUZZ_CHECK(In.HasFailed() == T.Failed);
    FUZZ_CHECK(In.Remaining() == T.Remaining);
    FUZZ_CHECK(Loaded.Pairs == T.Pairs);
    FUZZ_CHECK(Loaded.DefaultSet == 1);
    FUZZ_CHECK(Loaded.Default == (T.DefaultRead ? T.Default : 0));
  } else {
    // Another version, or too short for one: the counts start afresh.
    FUZZ_CHECK(In.HasFailed() == !VersionRead);
    FUZZ_CHECK(Loaded.Pairs.empty() && Loaded.DefaultSet == 1 && Loaded.Default == 0);
  }

  Serialize Saved;
  P.SaveState(Saved);
  int AgainError = -1;
  PPErrors Again(AgainError);
  Serialize Reread(Saved.GetBuffer());
  Again.LoadState(Reread);
  FUZZ_CHECK(!Reread.HasFailed() && Reread.Remaining() == 0);
  FUZZ_CHECK(CountsOf(Again) == Loaded);
  return 0;
}

// The table record reader, operator>>(Serialize&, Table<String, int>&), on a stream over the
// input, into a table that already holds pairs and a default.  What it stores, the default
// it keeps or takes, and whether the stream fails must be what a separate reader of the
// layout finds; a table read without failure must write a record that reads back the same.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "QDString.h"
#include "Serialize.h"
#include "SerializeEx.h"
#include "Table.h"

namespace {

std::map<std::string, int> PairsOf(const Table<String, int>& T) {
  std::map<std::string, int> M;
  for (ChainedHashTableIterator<String, int> I = T.GetStart(); I; I++) {
    const String& Key = I.GetKey();
    FUZZ_CHECK(Key.GetChars()[Key.Length()] == '\0');
    FUZZ_CHECK(M.emplace(std::string(Key.GetChars(), static_cast<std::size_t>(Key.Length())), I.GetValue()).second);
  }
  FUZZ_CHECK(static_cast<std::size_t>(T.GetNumElements()) == M.size());
  return M;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  Table<String, int> T(nullptr, 5);
  T.SetDefault(-7);
  T.SetElementTo(String("stale"), 1);
  T.SetElementTo(String("404\t/old"), 2);

  Serialize In(std::string(reinterpret_cast<const char*>(Data), Size));
  In >> T;
  FuzzSupport::RecordModel M(Data, Size);
  const FuzzSupport::TableModel Model = FuzzSupport::ReadTableModel(M);
  FUZZ_CHECK(In.HasFailed() == Model.Failed);
  FUZZ_CHECK(In.Remaining() == Model.Remaining);
  const std::map<std::string, int> Pairs = PairsOf(T);
  FUZZ_CHECK(Pairs == Model.Pairs);
  int DefaultSet = 0;
  int Default = 0;
  T.GetDefaultState(DefaultSet, Default);
  FUZZ_CHECK(DefaultSet == 1 && Default == (Model.DefaultRead ? Model.Default : -7));
  if (In.HasFailed()) return 0;

  Serialize Out;
  Out << T;
  Table<String, int> Back(nullptr, 17);
  Out >> Back;
  FUZZ_CHECK(!Out.HasFailed() && Out.Remaining() == 0);
  FUZZ_CHECK(PairsOf(Back) == Pairs);
  int BackSet = 0;
  int BackDefault = 0;
  Back.GetDefaultState(BackSet, BackDefault);
  FUZZ_CHECK(BackSet == 1 && BackDefault == Default);
  return 0;
}

// String::RestoreState on a stream over the input, read string after string until the
// stream fails, into strings that start empty, shared with another String, or with a block
// of their own.  Each result must be what a separate reader of the layout finds, end in its
// NUL, and leave the String it shared a block with unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "QDString.h"
#include "Serialize.h"
#include "SerializeEx.h"

namespace {

bool Holds(const String& S, const std::string& Bytes) {
  return S.Length() == static_cast<int>(Bytes.size()) && std::memcmp(S.GetChars(), Bytes.data(), Bytes.size()) == 0 &&
         S.GetChars()[S.Length()] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  Serialize In(std::string(reinterpret_cast<const char*>(Data), Size));
  FuzzSupport::RecordModel M(Data, Size);
  const String Kept("kept value");
  String Previous;
  for (int Round = 0;; ++Round) {
    // Shares the block of the string restored before, or of Kept, or has one of its own.
    String Target(Previous);
    if (Round % 3 == 1) Target = Kept;
    if (Round % 3 == 2) Target = String("own block");
    const std::string PreviousBytes(Previous.GetChars(), static_cast<std::size_t>(Previous.Length()));
    std::string Expected;
    const bool Good = M.Text(&Expected);
    In >> Target;
    FUZZ_CHECK(In.HasFailed() == !Good);
    FUZZ_CHECK(In.Remaining() == M.Remaining());
    FUZZ_CHECK(Holds(Kept, "kept value"));
    FUZZ_CHECK(Holds(Previous, PreviousBytes));
    if (!Good) {
      FUZZ_CHECK(Holds(Target, std::string()));
      // A failed stream stays failed and yields only empty strings.
      String Later("x");
      In >> Later;
      FUZZ_CHECK(In.HasFailed() && Holds(Later, std::string()));
      break;
    }
    FUZZ_CHECK(Holds(Target, Expected));
    // The restored string is an ordinary value: appending it to itself doubles it, and the
    // copy taken before does not change.
    String Copy(Target);
    Copy.cat(Copy, -1);
    FUZZ_CHECK(Holds(Copy, Expected + Expected));
    FUZZ_CHECK(Holds(Target, Expected));
    Previous = Target;
  }
  return 0;
}

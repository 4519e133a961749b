// The filter parser and matcher.  Input: the filter text up to the first NUL; what follows
// is a URL to match.  A filter that parses must normalise to a text that parses back to the
// same text and the same answers; it must match exactly when each of its terms does; a
// negated term must answer the opposite; and a url term must agree with a plain glob model.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FilterHandle.h"
#include "FuzzSupport.h"
#include "QDString.h"

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

std::string Text(const String& S) { return std::string(S.GetChars(), static_cast<std::size_t>(S.Length())); }

// '*' matches any run of bytes, everything else itself: by dynamic programming, without the
// matcher's backtracking.
bool GlobModel(const std::string& Pattern, const char* URL, std::size_t Length) {
  std::vector<char> Row(Length + 1, 0);
  Row[0] = 1;
  for (char P : Pattern) {
    std::vector<char> Next(Length + 1, 0);
    if (P == '*') {
      char Any = 0;
      for (std::size_t J = 0; J <= Length; ++J) {
        Any = Any || Row[J];
        Next[J] = Any;
      }
    } else {
      for (std::size_t J = 1; J <= Length; ++J) Next[J] = Row[J - 1] && URL[J - 1] == P;
    }
    Row.swap(Next);
  }
  return Row[Length] != 0;
}

bool StartsNoCase(const std::string& S, const char* Lower) {
  const std::size_t N = std::strlen(Lower);
  if (S.size() < N) return false;
  for (std::size_t I = 0; I < N; ++I) {
    const char C = (S[I] >= 'A' && S[I] <= 'Z') ? static_cast<char>(S[I] + 32) : S[I];
    if (C != Lower[I]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const char* Begin = reinterpret_cast<const char*>(Data);
  const std::string Input(Begin, Size);
  const std::size_t Nul = Input.find('\0');
  const std::string FilterText = Input.substr(0, Nul);
  const std::string URL = Nul == std::string::npos ? std::string("/") : Input.substr(Nul + 1);
  const int Statuses[] = {0, 100, 200, 201, 299, 301, 399, 400, 404, 499, 500, 503, 599, 999};

  std::string Error;
  std::unique_ptr<Filter> F(Filter::Parse(FilterText.c_str(), &Error));
  if (F == nullptr) {
    FUZZ_CHECK(Error.compare(0, 17, "bad filter term '") == 0);
    return 0;
  }
  const String Normal = F->ToParamStr();
  std::unique_ptr<Filter> Back(Filter::Parse(Normal.GetChars(), &Error));
  FUZZ_CHECK(Back != nullptr);
  FUZZ_CHECK(Text(Back->ToParamStr()) == Text(Normal));
  FUZZ_CHECK(Back->NeedsURL() == F->NeedsURL());

  std::vector<std::string> Words;
  for (std::size_t I = 0; I < FilterText.size();) {
    while (I < FilterText.size() && IsBlank(FilterText[I])) I++;
    const std::size_t Start = I;
    while (I < FilterText.size() && !IsBlank(FilterText[I])) I++;
    if (I > Start) Words.push_back(FilterText.substr(Start, I - Start));
  }
  // Only the first eight terms are looked at one by one, which keeps a run short.
  const bool AllWords = Words.size() <= 8;
  if (!AllWords) Words.resize(8);
  std::vector<std::unique_ptr<Filter> > Terms;
  std::vector<std::unique_ptr<Filter> > Negated;
  bool UsesURL = false;
  for (const std::string& W : Words) {
    Terms.emplace_back(Filter::Parse(W.c_str(), nullptr));
    FUZZ_CHECK(Terms.back() != nullptr);
    const std::string Flipped = W[0] == '-' ? W.substr(1) : "-" + W;
    Negated.emplace_back(Filter::Parse(Flipped.c_str(), nullptr));
    FUZZ_CHECK(Negated.back() != nullptr);
    UsesURL = UsesURL || Terms.back()->NeedsURL();
  }
  if (AllWords) FUZZ_CHECK(UsesURL == F->NeedsURL());
  if (Words.empty()) FUZZ_CHECK(Normal.Length() == 0);

  const int Length = static_cast<int>(URL.size() > 4096 ? 4096 : URL.size());
  // For each url term, whether the model says its pattern matches; -1 for a status term.
  std::vector<int> GlobAnswer;
  for (const std::string& W : Words) {
    const std::string Body = W[0] == '-' ? W.substr(1) : W;
    GlobAnswer.push_back(StartsNoCase(Body, "url:")
                             ? GlobModel(Body.substr(4), URL.data(), static_cast<std::size_t>(Length))
                             : -1);
  }
  for (int Status : Statuses) {
    const int Answer = F->Matches(Status, URL.data(), Length);
    FUZZ_CHECK(Answer == 0 || Answer == 1);
    FUZZ_CHECK(Back->Matches(Status, URL.data(), Length) == Answer);
    int All = 1;
    for (std::size_t I = 0; I < Terms.size(); ++I) {
      const int One = Terms[I]->Matches(Status, URL.data(), Length);
      FUZZ_CHECK(Negated[I]->Matches(Status, URL.data(), Length) == 1 - One);
      if (GlobAnswer[I] >= 0) FUZZ_CHECK(One == ((GlobAnswer[I] == 1) != (Words[I][0] == '-') ? 1 : 0));
      All = All && One;
    }
    if (AllWords) FUZZ_CHECK(Answer == All);
  }
  return 0;
}

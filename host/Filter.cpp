#include <cstring>
#include <string>

#include "FilterHandle.h"

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

bool ParseNumber(const std::string& T, int* Out) {
  // Three digits at most keep V within 999; on failure Out is left untouched.
  if (T.empty() || T.size() > 3) return false;
  int V = 0;
  for (char C : T) {
    if (C < '0' || C > '9') return false;
    V = V * 10 + (C - '0');
  }
  *Out = V;
  return true;
}

// "404", "4xx", "40x", "400-499", ">=500", ">500", "<=399", "<400" into an inclusive range.
bool ParseStatus(const std::string& T, int* Low, int* High) {
  int A = 0, B = 0;
  const std::size_t Dash = T.find('-');
  // A dash settles the form: with an empty side or a reversed range the term fails here, and no
  // later form is tried.
  if (Dash != std::string::npos) {
    if (!ParseNumber(T.substr(0, Dash), &A) || !ParseNumber(T.substr(Dash + 1), &B) || A > B) return false;
    *Low = A;
    *High = B;
    return true;
  }
  if (T.compare(0, 2, ">=") == 0 && ParseNumber(T.substr(2), &A)) return *Low = A, *High = 999, true;
  if (T.compare(0, 2, "<=") == 0 && ParseNumber(T.substr(2), &A)) return *Low = 0, *High = A, true;
  // Refusing 999 here, and 0 for "<" below, keeps Low from passing High or leaving 0 to 999.
  if (T.compare(0, 1, ">") == 0 && ParseNumber(T.substr(1), &A) && A < 999) return *Low = A + 1, *High = 999, true;
  if (T.compare(0, 1, "<") == 0 && ParseNumber(T.substr(1), &A) && A > 0) return *Low = 0, *High = A - 1, true;
  if (T.size() == 3 && T[0] >= '0' && T[0] <= '9') {
    std::string Lower = T;
    for (char& C : Lower) C = (C == 'X') ? 'x' : C;
    if (Lower[1] == 'x' && Lower[2] == 'x') return *Low = (T[0] - '0') * 100, *High = *Low + 99, true;
    if (Lower[1] >= '0' && Lower[1] <= '9' && Lower[2] == 'x') {
      *Low = (T[0] - '0') * 100 + (T[1] - '0') * 10;
      *High = *Low + 9;
      return true;
    }
  }
  if (ParseNumber(T, &A)) return *Low = *High = A, true;
  return false;
}

std::string StatusText(int Low, int High) {
  if (Low == High) return std::to_string(Low);
  if (Low % 100 == 0 && High == Low + 99) return std::to_string(Low / 100) + "xx";
  // Only three characters read back as a status pattern: "1x" would not parse.
  if (Low >= 100 && Low % 10 == 0 && High == Low + 9) return std::to_string(Low / 10) + "x";
  return std::to_string(Low) + "-" + std::to_string(High);
}

// Glob match where '*' stands for any run of bytes, backtracking only to the last star.
bool GlobMatch(const char* P, const char* PEnd, const char* S, const char* SEnd) {
  const char* Star = nullptr;
  const char* Resume = nullptr;
  while (S < SEnd) {
    // The star is tested before equality, so a '*' in the pattern is a wildcard even where the
    // text holds a '*' too.
    if (P < PEnd && *P == '*') {
      Star = ++P;
      Resume = S;
    } else if (P < PEnd && *P == *S) {
      P++;
      S++;
    } else if (Star != nullptr) {
      // Lets the last star take one more byte and retries: "/a*bc" on "/abbc" fails at the second
      // b, then matches with the star holding the first.
      P = Star;
      S = ++Resume;
    } else {
      return false;
    }
  }
  while (P < PEnd && *P == '*') P++;
  return P == PEnd;
}

}  // namespace

// The caller owns the result. Null or blank text gives a filter without terms, which matches
// everything; a bad term gives null, with the reason in Error if that is set.
Filter* Filter::Parse(const char* Text, std::string* Error) {
  Filter* F = new Filter();
  const char* P = Text != nullptr ? Text : "";
  while (*P) {
    while (*P && IsBlank(*P)) P++;
    if (!*P) break;
    const char* Start = P;
    while (*P && !IsBlank(*P)) P++;
    std::string Word(Start, P);
    Term T{false, false, 0, 0, std::string()};
    std::string Body = Word;
    if (Body[0] == '-') {
      T.Negated = true;
      Body.erase(0, 1);
    }
    // Only the first colon splits, so a pattern may hold others. A word without one leaves Field
    // empty and is refused below.
    const std::size_t Colon = Body.find(':');
    const std::string Field = Colon == std::string::npos ? std::string() : Body.substr(0, Colon);
    const std::string Value = Colon == std::string::npos ? std::string() : Body.substr(Colon + 1);
    std::string Lower = Field;
    for (char& C : Lower) C = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
    if (Lower == "status") {
      if (!ParseStatus(Value, &T.Low, &T.High)) {
        if (Error) *Error = "bad filter term '" + Word + "': a status is 404, 4xx, 40x, 400-499, >=500 or <400";
        delete F;
        return nullptr;
      }
    } else if (Lower == "url") {
      if (Value.empty()) {
        if (Error) *Error = "bad filter term '" + Word + "': url: needs a pattern, such as url:/api/*";
        delete F;
        return nullptr;
      }
      T.IsURL = true;
      T.Pattern = Value;
      F->UsesURL = true;
    } else {
      if (Error)
        *Error = "bad filter term '" + Word + "': a term is status:CODES or url:PATTERN, with - in front to exclude";
      delete F;
      return nullptr;
    }
    F->Terms.push_back(T);
  }
  return F;
}

int Filter::Matches(int Status, const char* URL, int URLLength) const {
  for (const Term& T : Terms) {
    bool Holds;
    if (T.IsURL) {
      const char* P = T.Pattern.data();
      Holds = GlobMatch(P, P + T.Pattern.size(), URL, URL + (URLLength > 0 ? URLLength : 0));
    } else {
      Holds = Status >= T.Low && Status <= T.High;
    }
    if (Holds == T.Negated) return 0;
  }
  return 1;
}

String Filter::ToParamStr() const {
  std::string Text;
  for (const Term& T : Terms) {
    if (!Text.empty()) Text += ' ';
    if (T.Negated) Text += '-';
    Text += T.IsURL ? "url:" + T.Pattern : "status:" + StatusText(T.Low, T.High);
  }
  return String(Text.data(), static_cast<int>(Text.size()));
}

FilterHandle::FilterHandle(const FilterHandle& H)
    : Object(H), F(H.F != nullptr ? new Filter(*H.F) : nullptr), Paramstr(H.Paramstr) {}

FilterHandle& FilterHandle::operator=(const FilterHandle& H) {
  if (this != &H) {
    // Copied before the old filter is deleted, so an allocation that throws leaves this handle's
    // filter intact.
    Filter* Copy = H.F != nullptr ? new Filter(*H.F) : nullptr;
    delete F;
    F = Copy;
    Paramstr = H.Paramstr;
  }
  return *this;
}

FilterHandle::~FilterHandle() { delete F; }

void FilterHandle::SetFilter(Filter* NewFilter) {
  // Setting the filter already held must not delete it. Otherwise the handle takes ownership of
  // NewFilter.
  if (NewFilter == F) return;
  delete F;
  F = NewFilter;
  Paramstr = String();
}

String FilterHandle::ToParamStr() const { return F != nullptr ? F->ToParamStr() : Paramstr; }

int FilterHandle::Compare(const Object& O) const {
  // O must be a FilterHandle, as the cast is unchecked. Equal ranges compare equal however they
  // were typed: status:400-499 and status:4xx both give "status:4xx".
  return ToParamStr().Compare(static_cast<const FilterHandle&>(O).ToParamStr());
}

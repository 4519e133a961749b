#include "KeyedLine.h"

#include <cstring>

#include "AsciiText.h"
#include "FieldText.h"

using FieldText::Find;

namespace {

LineKind Malformed(const char** Reason, const char* Text) {
  if (Reason) *Reason = Text;
  return LineKind::Malformed;
}

struct RoleName {
  const char* Name;
  FieldRole Role;
};

const RoleName RoleNames[] = {
    {"status", FieldRole::Status},     {"url", FieldRole::Target},         {"uri", FieldRole::Target},
    {"request", FieldRole::Request},   {"path", FieldRole::Path},          {"query", FieldRole::Query},
    {"method", FieldRole::Method},     {"host", FieldRole::Host},          {"vhost", FieldRole::Host},
    {"client", FieldRole::Client},     {"referrer", FieldRole::Referrer},  {"referer", FieldRole::Referrer},
    {"agent", FieldRole::UserAgent},   {"user_agent", FieldRole::UserAgent}, {"size", FieldRole::Size},
    {"time", FieldRole::Time},
};

}  // namespace

bool KeyMap::Compile(const std::string& Text, std::string* Error) {
  Keys.clear();
  bool HasStatus = false, HasURL = false;
  size_t P = 0;
  while (P < Text.size()) {
    size_t Comma = Text.find(',', P);
    if (Comma == std::string::npos) Comma = Text.size();
    const std::string Pair = Text.substr(P, Comma - P);
    P = Comma + 1;
    if (Pair.empty()) continue;
    const size_t Equals = Pair.find('=');
    if (Equals == std::string::npos || Equals == 0 || Equals + 1 == Pair.size()) {
      *Error = "'" + Pair + "' is not NAME=KEY";
      return false;
    }
    const std::string Name = Pair.substr(0, Equals);
    const RoleName* Found = nullptr;
    for (const RoleName& R : RoleNames)
      if (AsciiText::EqualsNoCase(Name.data(), Name.size(), R.Name)) Found = &R;
    if (Found == nullptr) {
      *Error = "unknown field name '" + Name + "' (use status, url, request, path, query, method, host, client, "
               "referrer, agent, size or time)";
      return false;
    }
    int Rank = 0;
    size_t Q = Equals + 1;
    while (Q <= Pair.size()) {
      size_t Bar = Pair.find('|', Q);
      if (Bar == std::string::npos) Bar = Pair.size();
      if (Bar > Q) Keys.push_back(Key{Found->Role, Rank++, Pair.substr(Q, Bar - Q)});
      Q = Bar + 1;
    }
    HasStatus = HasStatus || Found->Role == FieldRole::Status;
    HasURL = HasURL || Found->Role == FieldRole::Target || Found->Role == FieldRole::Request ||
             Found->Role == FieldRole::Path;
  }
  if (!HasStatus) {
    *Error = "no status=KEY";
    return false;
  }
  if (!HasURL) {
    *Error = "no url=KEY (or request=KEY, path=KEY)";
    return false;
  }
  return true;
}

namespace {

// Which key of each role a line gave, by rank.
struct Found {
  RoleSpans Spans;
  int Rank[static_cast<int>(FieldRole::Count)];
  Found() {
    for (int& R : Rank) R = 1 << 30;
  }
  void Take(const KeyMap::Key& K, const char* P, const char* E) {
    const int I = static_cast<int>(K.Role);
    if (K.Rank >= Rank[I]) return;
    Rank[I] = K.Rank;
    Spans.Set(K.Role, P, E);
  }
};

const char* SkipBlanks(const char* P, const char* End) {
  while (P < End && (*P == ' ' || *P == '\t' || *P == '\r' || *P == '\n')) ++P;
  return P;
}

// P is at a '"'; returns the closing quote, or null.
const char* StringEnd(const char* P, const char* End) { return FieldText::FindClosingQuote(P + 1, End); }

// Skips any JSON value at P; returns the byte after it, or null when it is not one.
const char* SkipValue(const char* P, const char* End) {
  if (P >= End) return nullptr;
  if (*P == '"') {
    const char* Q = StringEnd(P, End);
    return Q ? Q + 1 : nullptr;
  }
  if (*P == '{' || *P == '[') {
    int Depth = 0;
    while (P < End) {
      const char C = *P;
      if (C == '"') {
        const char* Q = StringEnd(P, End);
        if (!Q) return nullptr;
        P = Q + 1;
        continue;
      }
      if (C == '{' || C == '[') ++Depth;
      if (C == '}' || C == ']') {
        if (--Depth == 0) return P + 1;
      }
      ++P;
    }
    return nullptr;
  }
  const char* S = P;
  while (P < End && *P != ',' && *P != '}' && *P != ']' && *P != ' ' && *P != '\t' && *P != '\r') ++P;
  return P == S ? nullptr : P;
}

// The value at P as a span: a string's inside, a literal as it is; null for JSON null. A first
// array element stands for the array.
void ValueSpan(const char* P, const char* Stop, const char** S, const char** E) {
  *S = *E = nullptr;
  if (*P == '[') {
    const char* V = SkipBlanks(P + 1, Stop);
    if (V < Stop && *V != ']') {
      const char* After = SkipValue(V, Stop);
      if (After != nullptr) ValueSpan(V, After, S, E);
    }
    return;
  }
  if (*P == '"') {
    *S = P + 1;
    *E = Stop - 1;
    return;
  }
  if (*P == '{' || (Stop - P == 4 && std::memcmp(P, "null", 4) == 0)) return;
  *S = P;
  *E = Stop;
}

constexpr int kMaxDepth = 8;
constexpr size_t kMaxPath = 256;

// Reads the object at P (a '{'), taking the values of the keys of Map under the path Prefix.
// Returns the byte after it, or null when it is not a whole object.
const char* ScanObject(const KeyMap& Map, const char* P, const char* End, char* Prefix, size_t PrefixLength,
                       int Depth, Found* F) {
  ++P;
  P = SkipBlanks(P, End);
  if (P < End && *P == '}') return P + 1;
  for (;;) {
    if (P >= End || *P != '"') return nullptr;
    const char* KeyEnd = StringEnd(P, End);
    if (!KeyEnd) return nullptr;
    const char* Key = P + 1;
    const size_t KeyLength = static_cast<size_t>(KeyEnd - Key);
    P = SkipBlanks(KeyEnd + 1, End);
    if (P >= End || *P != ':') return nullptr;
    P = SkipBlanks(P + 1, End);
    // The key's whole path, when it fits.
    size_t Length = 0;
    const bool Fits = PrefixLength + 1 + KeyLength <= kMaxPath;
    if (Fits) {
      Length = PrefixLength;
      if (PrefixLength > 0) Prefix[Length++] = '.';
      std::memcpy(Prefix + Length, Key, KeyLength);
      Length += KeyLength;
    }
    bool Descend = false;
    const char* After = nullptr;
    if (Fits) {
      for (const KeyMap::Key& K : Map.GetKeys()) {
        if (K.Path.size() == Length && std::memcmp(K.Path.data(), Prefix, Length) == 0) {
          if (After == nullptr) After = SkipValue(P, End);
          if (After == nullptr) return nullptr;
          const char *S, *E;
          ValueSpan(P, After, &S, &E);
          if (S != nullptr) F->Take(K, S, E);
        } else if (K.Path.size() > Length && K.Path[Length] == '.' && std::memcmp(K.Path.data(), Prefix, Length) == 0) {
          Descend = true;
        }
      }
    }
    if (Descend && P < End && *P == '{' && Depth < kMaxDepth) {
      const char* Inner = ScanObject(Map, P, End, Prefix, Length, Depth + 1, F);
      if (Inner == nullptr) return nullptr;
      if (After == nullptr) After = Inner;
    }
    if (After == nullptr) After = SkipValue(P, End);
    if (After == nullptr) return nullptr;
    P = SkipBlanks(After, End);
    if (P < End && *P == ',') {
      P = SkipBlanks(P + 1, End);
      continue;
    }
    if (P < End && *P == '}') return P + 1;
    return nullptr;
  }
}

bool HasRecordKeys(const RoleSpans& S) {
  return (S.Has(FieldRole::Status)) &&
         (S.Has(FieldRole::Target) || S.Has(FieldRole::Request) || S.Has(FieldRole::Path));
}

}  // namespace

LineKind ParseJsonLine(const KeyMap& Map, const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out,
                       const char** Reason, RecordDetails* Details) {
  if (AsciiText::TrimLine(Line, &Length)) return LineKind::Blank;
  const char* End = Line + Length;
  const char* P = SkipBlanks(Line, End);
  if (P == End || *P != '{') return Malformed(Reason, "not a JSON object");
  char Prefix[kMaxPath];
  Found F;
  const char* After = ScanObject(Map, P, End, Prefix, 0, 0, &F);
  if (After == nullptr || SkipBlanks(After, End) != End) return Malformed(Reason, "not a whole JSON object");
  if (!HasRecordKeys(F.Spans)) return LineKind::NotRequest;
  return RecordFromSpans(F.Spans, StripQuery, Out, Reason, Details);
}

LineKind ParseLtsvLine(const KeyMap& Map, const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out,
                       const char** Reason, RecordDetails* Details) {
  if (AsciiText::TrimLine(Line, &Length)) return LineKind::Blank;
  const char* End = Line + Length;
  Found F;
  for (const char* P = Line; P < End;) {
    const char* Tab = Find(P, End, '\t');
    const char* FieldEnd = Tab ? Tab : End;
    const char* Colon = Find(P, FieldEnd, ':');
    if (Colon == nullptr || Colon == P) return Malformed(Reason, "a field is not label:value");
    const size_t LabelLength = static_cast<size_t>(Colon - P);
    const char* V = Colon + 1;
    const char* VEnd = FieldEnd;
    if (VEnd - V >= 2 && *V == '[' && VEnd[-1] == ']') {
      ++V;
      --VEnd;
    }
    for (const KeyMap::Key& K : Map.GetKeys()) {
      if (K.Path.size() == LabelLength && std::memcmp(K.Path.data(), P, LabelLength) == 0) F.Take(K, V, VEnd);
    }
    P = Tab ? Tab + 1 : End;
  }
  if (!HasRecordKeys(F.Spans)) return LineKind::NotRequest;
  return RecordFromSpans(F.Spans, StripQuery, Out, Reason, Details);
}

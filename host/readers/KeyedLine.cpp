#include "KeyedLine.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    {"status", FieldRole::Status},     {"url", FieldRole::Target},
    {"uri", FieldRole::Target},        {"request", FieldRole::Request},
    {"path", FieldRole::Path},         {"query", FieldRole::Query},
    {"method", FieldRole::Method},     {"host", FieldRole::Host},
    {"vhost", FieldRole::Host},        {"client", FieldRole::Client},
    {"referrer", FieldRole::Referrer}, {"referer", FieldRole::Referrer},
    {"agent", FieldRole::UserAgent},   {"user_agent", FieldRole::UserAgent},
    {"size", FieldRole::Size},         {"time", FieldRole::Time},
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
      *Error = "unknown field name '" + Name +
               "' (use status, url, request, path, query, method, host, client, "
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
  CoreKeys.clear();
  for (const Key& K : Keys) {
    Mapped[static_cast<int>(K.Role)] = true;
    if (IsCoreRole(K.Role)) CoreKeys.push_back(K);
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

bool KeyMap::CoreDone(const int* Rank) const {
  const auto Best = [&](FieldRole R) { return Rank[static_cast<int>(R)] == 0; };
  const auto Has = [&](FieldRole R) { return Mapped[static_cast<int>(R)]; };
  if (!Best(FieldRole::Status)) return false;
  if (Has(FieldRole::Time) && !Best(FieldRole::Time)) return false;
  // Any source of the URL, a line has one of them: the request, the target, or path and query.
  return Best(FieldRole::Request) || Best(FieldRole::Target) ||
         (Best(FieldRole::Path) && (!Has(FieldRole::Query) || Best(FieldRole::Query)));
}

namespace {

// Which key of each role a line gave, by rank.
struct Found {
  RoleSpans Spans;
  int Rank[static_cast<int>(FieldRole::Count)];
  bool Stop = false;  // with StopWhenDone: every core role is found
  bool StopWhenDone = false;
  Found() {
    for (int& R : Rank) R = 1 << 30;
  }
  bool Take(const KeyMap::Key& K, const char* P, const char* E) {
    const int I = static_cast<int>(K.Role);
    if (K.Rank >= Rank[I]) return false;
    Rank[I] = K.Rank;
    Spans.Set(K.Role, P, E);
    return true;
  }
};

const char* SkipBlanks(const char* P, const char* End) {
  while (P < End && (*P == ' ' || *P == '\t' || *P == '\r' || *P == '\n')) ++P;
  return P;
}

// P is at a '"'; returns the closing quote, or null. Sixteen bytes at a time are looked at for
// a quote or a backslash (SSE2, every x86-64), the rest byte by byte; an escape is stepped over
// with the byte it escapes.
inline const char* StringEnd(const char* P, const char* End) {
  ++P;
#if defined(__SSE2__)
  const __m128i Quote = _mm_set1_epi8('"');
  const __m128i Backslash = _mm_set1_epi8('\\');
  while (End - P >= 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const unsigned Mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(V, Quote), _mm_cmpeq_epi8(V, Backslash))));
    if (Mask == 0) {
      P += 16;
      continue;
    }
    P += __builtin_ctz(Mask);
    if (*P == '"') return P;
    if (End - P < 2) return nullptr;
    P += 2;
  }
#endif
  for (; P < End; ++P) {
    if (*P == '"') return P;
    if (*P == '\\' && ++P == End) break;
  }
  return nullptr;
}

// What a byte is to a value being skipped: 1 a quote, 2 an opening and 3 a closing bracket.
struct SkipTable {
  unsigned char Kind[256] = {};
  SkipTable() {
    Kind[static_cast<unsigned char>('"')] = 1;
    Kind[static_cast<unsigned char>('{')] = Kind[static_cast<unsigned char>('[')] = 2;
    Kind[static_cast<unsigned char>('}')] = Kind[static_cast<unsigned char>(']')] = 3;
  }
};
const SkipTable Skips;

// The next quote or bracket at or after P, or End.
inline const char* NextSpecial(const char* P, const char* End) {
#if defined(__SSE2__)
  const __m128i Quote = _mm_set1_epi8('"');
  const __m128i OpenBrace = _mm_set1_epi8('{'), CloseBrace = _mm_set1_epi8('}');
  const __m128i OpenBracket = _mm_set1_epi8('['), CloseBracket = _mm_set1_epi8(']');
  while (End - P >= 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const __m128i Any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(V, Quote),
                                  _mm_or_si128(_mm_cmpeq_epi8(V, OpenBrace), _mm_cmpeq_epi8(V, CloseBrace))),
                     _mm_or_si128(_mm_cmpeq_epi8(V, OpenBracket), _mm_cmpeq_epi8(V, CloseBracket)));
    const unsigned Mask = static_cast<unsigned>(_mm_movemask_epi8(Any));
    if (Mask != 0) return P + __builtin_ctz(Mask);
    P += 16;
  }
#endif
  while (P < End && Skips.Kind[static_cast<unsigned char>(*P)] == 0) ++P;
  return P;
}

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
      switch (Skips.Kind[static_cast<unsigned char>(*P)]) {
        case 0: P = NextSpecial(P + 1, End); continue;
        case 1: {
          const char* Q = StringEnd(P, End);
          if (!Q) return nullptr;
          P = Q + 1;
          continue;
        }
        case 2: ++Depth; break;
        default:
          if (--Depth == 0) return P + 1;
          break;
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

inline bool SameBytes(const char* A, const char* B, size_t N) {
  for (size_t I = 0; I < N; ++I)
    if (A[I] != B[I]) return false;
  return true;
}

// Reads the object at P (a '{'), taking the values of the keys of Map under the path Prefix
// (PrefixLength bytes; the start of the wanted key that led here). Returns the byte after it, or
// null when it is not a whole object or when F stops it.
const char* ScanObject(const KeyMap& Map, bool WithDetails, const char* P, const char* End, const char* Prefix,
                       size_t PrefixLength, int Depth, Found* F) {
  ++P;
  P = SkipBlanks(P, End);
  if (P < End && *P == '}') return P + 1;
  // Where a key's own name starts within a wanted path.
  const size_t Offset = PrefixLength > 0 ? PrefixLength + 1 : 0;
  for (;;) {
    if (P >= End || *P != '"') return nullptr;
    const char* KeyEnd = StringEnd(P, End);
    if (!KeyEnd) return nullptr;
    const char* Key = P + 1;
    const size_t KeyLength = static_cast<size_t>(KeyEnd - Key);
    P = SkipBlanks(KeyEnd + 1, End);
    if (P >= End || *P != ':') return nullptr;
    P = SkipBlanks(P + 1, End);
    const size_t Length = Offset + KeyLength;
    const char* Descend = nullptr;  // a wanted path inside this key's object
    const char* After = nullptr;
    for (const KeyMap::Key& K : Map.GetKeys(WithDetails)) {
      const size_t N = K.Path.size();
      if (N < Length || (KeyLength > 0 && K.Path[Offset] != Key[0])) continue;
      const char* Path = K.Path.data();
      if (!SameBytes(Path, Prefix, PrefixLength) || (Offset > 0 && Path[PrefixLength] != '.') ||
          !SameBytes(Path + Offset, Key, KeyLength)) {
        continue;
      }
      if (N == Length) {
        if (After == nullptr) After = SkipValue(P, End);
        if (After == nullptr) return nullptr;
        const char *S, *E;
        ValueSpan(P, After, &S, &E);
        if (S != nullptr && F->Take(K, S, E) && F->StopWhenDone && Map.CoreDone(F->Rank)) {
          F->Stop = true;
          return nullptr;
        }
      } else if (Path[Length] == '.' && Descend == nullptr) {
        Descend = Path;
      }
    }
    if (Descend != nullptr && P < End && *P == '{' && Depth < kMaxDepth) {
      const char* Inner = ScanObject(Map, WithDetails, P, End, Descend, Length, Depth + 1, F);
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
  Found F;
  F.StopWhenDone = true;
  const char* After = ScanObject(Map, false, P, End, nullptr, 0, 0, &F);
  if (!F.Stop && (After == nullptr || SkipBlanks(After, End) != End))
    return Malformed(Reason, "not a whole JSON object");
  if (!HasRecordKeys(F.Spans)) return LineKind::NotRequest;
  if (Details != nullptr) {
    // The details wherever they stand, as far as the object reads.
    Found All;
    ScanObject(Map, true, P, End, nullptr, 0, 0, &All);
    for (int R = 0; R < static_cast<int>(FieldRole::Count); ++R) {
      const FieldRole Role = static_cast<FieldRole>(R);
      if (!IsCoreRole(Role) && All.Spans.Has(Role)) F.Spans.Set(Role, All.Spans.Start(Role), All.Spans.End(Role));
    }
  }
  return RecordFromSpans(F.Spans, StripQuery, Out, Reason, Details);
}

LineKind ParseLtsvLine(const KeyMap& Map, const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out,
                       const char** Reason, RecordDetails* Details) {
  if (AsciiText::TrimLine(Line, &Length)) return LineKind::Blank;
  const char* End = Line + Length;
  Found F;
  // The record's labels decide; once they are all read, the rest gives only details.
  bool Done = false;
  for (const char* P = Line; P < End;) {
    const char* Tab = FieldText::FindNear(P, End, '\t');
    const char* FieldEnd = Tab ? Tab : End;
    const char* Colon = FieldText::FindNear(P, FieldEnd, ':');
    if (Colon == nullptr || Colon == P) {
      if (Done) break;
      return Malformed(Reason, "a field is not label:value");
    }
    const size_t LabelLength = static_cast<size_t>(Colon - P);
    const char* V = Colon + 1;
    const char* VEnd = FieldEnd;
    if (VEnd - V >= 2 && *V == '[' && VEnd[-1] == ']') {
      ++V;
      --VEnd;
    }
    bool Took = false;
    for (const KeyMap::Key& K : Map.GetKeys(Done || Details != nullptr)) {
      // Once the record is read, only details are taken: the record is the same either way.
      if (Done && IsCoreRole(K.Role)) continue;
      if (K.Path.size() == LabelLength && K.Path[0] == *P && SameBytes(K.Path.data(), P, LabelLength))
        Took = F.Take(K, V, VEnd) || Took;
    }
    if (!Done && Took && Map.CoreDone(F.Rank)) {
      if (Details == nullptr) break;
      Done = true;
    }
    P = Tab ? Tab + 1 : End;
  }
  if (!HasRecordKeys(F.Spans)) return LineKind::NotRequest;
  return RecordFromSpans(F.Spans, StripQuery, Out, Reason, Details);
}

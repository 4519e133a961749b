#ifndef LOGREPORT_READERS_FIELDTEXT_H
#define LOGREPORT_READERS_FIELDTEXT_H

#include <climits>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "AsciiText.h"
#include "ParsedRecord.h"

// Small pieces of text handling that the line readers share. All inline, allocation-free.
namespace FieldText {

inline const char* Find(const char* P, const char* End, char C) {
  return static_cast<const char*>(std::memchr(P, C, static_cast<size_t>(End - P)));
}

// The same for a character that is usually near, inline: sixteen bytes at a time (SSE2, every
// x86-64), which costs less than a call for the short fields of a log line.
inline const char* FindNear(const char* P, const char* End, char C) {
#if defined(__SSE2__)
  const __m128i Needle = _mm_set1_epi8(C);
  while (End - P >= 16) {
    const unsigned Mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)), Needle)));
    if (Mask != 0) return P + __builtin_ctz(Mask);
    P += 16;
  }
  for (; P < End; ++P)
    if (*P == C) return P;
  return nullptr;
#else
  const char* Near = End - P > 32 ? P + 32 : End;
  for (; P < Near; ++P)
    if (*P == C) return P;
  return P < End ? Find(P, End, C) : nullptr;
#endif
}

// The first occurrence of the N bytes at Needle in [P, End), or null.
inline const char* FindText(const char* P, const char* End, const char* Needle, size_t N) {
  if (N == 0) return P;
  while (static_cast<size_t>(End - P) >= N) {
    const char* C = Find(P, End - (N - 1), Needle[0]);
    if (C == nullptr) return nullptr;
    if (std::memcmp(C + 1, Needle + 1, N - 1) == 0) return C;
    P = C + 1;
  }
  return nullptr;
}

// Apache writes a backslash before '"' and '\' inside quoted fields (nginx writes \xHH for
// both, and JSON \" and \\), so a quote closes the field exactly when an even run of backslashes
// precedes it. Only the run right before each candidate quote is looked at, which keeps this
// linear.
inline const char* FindClosingQuote(const char* Start, const char* End) {
  for (const char* P = Start;;) {
    const char* Q = FindNear(P, End, '"');
    if (!Q) return nullptr;
    size_t Backslashes = 0;
    for (const char* B = Q; B > Start && B[-1] == '\\'; --B) ++Backslashes;
    if ((Backslashes & 1) == 0) return Q;
    P = Q + 1;
  }
}

// "HTTP/n.n"; with MajorAlone "HTTP/2" too, as proxies log HTTP/2 and HTTP/3.
inline bool IsHttpVersion(const char* P, const char* End, bool MajorAlone = false) {
  using AsciiText::IsDigit;
  // Byte by byte: a call of memcmp would cost more than the five compares.
  if (End - P < (MajorAlone ? 6 : 8) || P[0] != 'H' || P[1] != 'T' || P[2] != 'T' || P[3] != 'P' || P[4] != '/') {
    return false;
  }
  P += 5;
  const char* Major = P;
  while (P < End && IsDigit(*P)) ++P;
  if (MajorAlone && P != Major && P == End) return true;
  if (P == Major || P == End || *P != '.') return false;
  const char* Minor = ++P;
  while (P < End && IsDigit(*P)) ++P;
  return P != Minor && P == End;
}

// Finds TARGET in "METHOD SP TARGET [SP HTTP/n.n]"; false when the request has another form.
// MajorAlone takes "HTTP/2" as a version too.
inline bool FindTarget(const char* Request, const char* End, const char** Target, const char** TargetEnd,
                       bool MajorAlone = false) {
  const char* P = Request;
  while (P < End && AsciiText::IsMethodChar(*P)) ++P;
  if (P == Request || P == End || *P != ' ') return false;
  const char* T = P + 1;
  const char* Blank = FindNear(T, End, ' ');
  const char* TEnd = Blank ? Blank : End;
  if (TEnd == T) return false;
  if (Blank && !IsHttpVersion(Blank + 1, End, MajorAlone)) return false;
  *Target = T;
  *TargetEnd = TEnd;
  return true;
}

inline TextSpan Span(const char* P, const char* End) {
  TextSpan S;
  if (P == nullptr || End - P > INT_MAX) return S;
  S.P = P;
  S.N = static_cast<int>(End - P);
  return S;
}

// A field that says "none" the way logs do, by '-' or by nothing, is absent.
inline TextSpan Given(const char* P, const char* End) {
  if (P == nullptr || End == P || (End - P == 1 && *P == '-')) return TextSpan();
  return Span(P, End);
}

// The host of a "host:port" ("[v6]:port" too); a bare IPv6 address keeps its colons.
inline TextSpan WithoutPort(const char* P, const char* End) {
  using AsciiText::IsDigit;
  const char* Colon = End;
  while (Colon > P && IsDigit(Colon[-1])) --Colon;
  if (Colon > P && Colon < End && Colon[-1] == ':') {
    const char* Host = Colon - 1;
    const bool Bracketed = Host > P && Host[-1] == ']';
    bool OtherColon = false;
    for (const char* Q = P; Q < Host; ++Q) OtherColon = OtherColon || *Q == ':';
    if (Bracketed || !OtherColon) End = Host;
  }
  return Given(P, End);
}

// An absolute-form target ("http://host:port/path?q", any scheme of letters, digits, '+', '-'
// and '.' before "://") splits into its host (without the port) and its path and query. Leaves
// *URL alone and returns false for any other target; an absolute target without a path keeps
// its whole text as the URL.
// Host may be null when the host is not wanted.
inline bool SplitAbsolute(const char** URL, const char** URLEnd, TextSpan* Host) {
  const char* P = *URL;
  const char* End = *URLEnd;
  // Most targets are paths: only a letter can start a scheme.
  if (P == End || !((*P >= 'a' && *P <= 'z') || (*P >= 'A' && *P <= 'Z'))) return false;
  const char* S = P;
  while (S < End && (AsciiText::IsMethodChar(*S) || *S == '+')) ++S;
  if (S == P || End - S < 3 || std::memcmp(S, "://", 3) != 0) return false;
  const char* HostStart = S + 3;
  const char* HostEnd = HostStart;
  for (; HostEnd < End && *HostEnd != '/' && *HostEnd != '?' && *HostEnd != '#'; ++HostEnd) {
    // A user in front of the host is not part of it.
    if (*HostEnd == '@') HostStart = HostEnd + 1;
  }
  if (Host != nullptr) *Host = WithoutPort(HostStart, HostEnd);
  if (HostEnd < End) *URL = HostEnd;
  return true;
}

// True when the text holds only '-' and blanks (and at least one '-'): what servers log for a
// request they did not read.
inline bool IsDashes(const char* P, const char* End) {
  bool Dash = false;
  for (; P < End; ++P) {
    if (*P == '-') Dash = true;
    else if (*P != ' ') return false;
  }
  return Dash;
}

// 1 to 3 digits as a status, or '-' (and nothing) as 0.
inline bool ParseStatus(const char* P, const char* End, int* Status) {
  const size_t N = static_cast<size_t>(End - P);
  if (N == 0 || (N == 1 && *P == '-') || (N == 2 && P[0] == '-' && P[1] == '1')) {
    *Status = 0;
    return true;
  }
  if (N > 3) return false;
  int V = 0;
  for (; P < End; ++P) {
    if (!AsciiText::IsDigit(*P)) return false;
    V = V * 10 + (*P - '0');
  }
  *Status = V;
  return true;
}

// Up to 18 digits as a size; false for anything else ('-' included).
inline bool ParseSize(const char* P, const char* End, std::int64_t* Size) {
  if (P == nullptr || P == End || End - P > 18) return false;
  std::int64_t V = 0;
  for (; P < End; ++P) {
    if (!AsciiText::IsDigit(*P)) return false;
    V = V * 10 + (*P - '0');
  }
  *Size = V;
  return true;
}

}  // namespace FieldText

#endif  // LOGREPORT_READERS_FIELDTEXT_H

#include "HtmlText.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace html {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Bytes that are copied as they are in a run, for text that keeps its markup and for text
// that is escaped: printable ASCII, tab and line feed.
struct ByteClasses {
  bool Plain[256];
  bool PlainText[256];
  bool PlainQuoted[256];  // as PlainText, apostrophe included
  ByteClasses() : Plain(), PlainText(), PlainQuoted() {
    for (int C = 0x20; C < 0x7F; C++) Plain[C] = PlainText[C] = PlainQuoted[C] = true;
    for (const unsigned char C : std::initializer_list<unsigned char>{'\t', '\n'})
      Plain[C] = PlainText[C] = PlainQuoted[C] = true;
    for (const unsigned char C : std::initializer_list<unsigned char>{'&', '<', '>', '"'})
      PlainText[C] = PlainQuoted[C] = false;
    PlainText[static_cast<unsigned char>('\'')] = false;
  }
};

const ByteClasses kClasses;

// Named colours kept deliberately few: every name here is one that every browser knows.
const char* const kColourNames[] = {
    "aqua",      "black",  "blue",      "brown",  "crimson", "cyan",        "darkblue",  "darkgreen", "darkred",
    "fuchsia",   "gold",   "gray",      "green",  "grey",    "indigo",      "lightblue", "lightgray", "lightgreen",
    "lightgrey", "lime",   "magenta",   "maroon", "navy",    "olive",       "orange",    "pink",      "purple",
    "red",       "silver", "steelblue", "teal",   "tomato",  "transparent", "white",     "yellow",
};

bool IsHexDigit(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); }

bool IsNoncharacter(std::uint32_t C) { return (C >= 0xFDD0 && C <= 0xFDEF) || (C & 0xFFFE) == 0xFFFE; }

// The embeddings, overrides and isolates, which make text show in another order than it is
// written: a row could look like another.  The marks (U+200E, U+200F) only affect neutral
// characters next to them and stay.
bool IsBidiControl(std::uint32_t C) { return (C >= 0x202A && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069); }

}  // namespace

std::size_t DecodeUTF8(const unsigned char* P, std::size_t N, std::uint32_t* C, std::size_t* Bad) {
  const unsigned char B0 = P[0];
  std::size_t Length;
  unsigned char Low = 0x80;
  unsigned char High = 0xBF;
  if (B0 >= 0xC2 && B0 <= 0xDF) {
    Length = 2;
  } else if (B0 >= 0xE0 && B0 <= 0xEF) {
    Length = 3;
    if (B0 == 0xE0) Low = 0xA0;
    if (B0 == 0xED) High = 0x9F;
  } else if (B0 >= 0xF0 && B0 <= 0xF4) {
    Length = 4;
    if (B0 == 0xF0) Low = 0x90;
    if (B0 == 0xF4) High = 0x8F;
  } else {
    *Bad = 1;
    return 0;
  }
  std::uint32_t V = B0 & (0x7F >> Length);
  for (std::size_t i = 1; i < Length; i++) {
    const unsigned char B = i < N ? P[i] : 0;
    const bool Fits = i < N && (i == 1 ? (B >= Low && B <= High) : (B >= 0x80 && B <= 0xBF));
    if (!Fits) {
      *Bad = i;
      return 0;
    }
    V = (V << 6) | (B & 0x3F);
  }
  *C = V;
  return Length;
}

namespace {

// Plain: which bytes are copied as they are; every ASCII byte not among them is a markup
// character to escape or a control to replace.
// Whether each of the 8 bytes at P is printable ASCII (0x20 to 0x7E) and, unless Markup, none
// of the characters that escaping replaces (& < > " and, unless Quoted, '): a word at a time.
bool WordIsPlain(const unsigned char* P, bool Markup, bool Quoted) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull, High = 0x8080808080808080ull;
  std::uint64_t X;
  std::memcpy(&X, P, sizeof X);
  // A byte below 0x20 (of those below 0x80), a byte above 0x7E.
  std::uint64_t Bad = ((X - Ones * 0x20) & ~X & High) | (((X + Ones) | X) & High);
  if (!Markup) {
    const auto Has = [X](unsigned char C) {
      const std::uint64_t Y = X ^ (Ones * C);
      return (Y - Ones) & ~Y & High;
    };
    Bad |= Has('&') | Has('<') | Has('>') | Has('"') | (Quoted ? 0 : Has('\''));
  }
  return Bad == 0;
}

void Append(std::string& Out, const char* Chars, std::size_t N, const bool* Plain) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Chars);
  const unsigned char* const End = P + N;
  const bool Markup = Plain == kClasses.Plain;
  const bool Quoted = Plain == kClasses.PlainQuoted;
  while (P < End) {
    const unsigned char* Run = P;
    while (End - P >= 8 && WordIsPlain(P, Markup, Quoted)) P += 8;
    while (P < End && Plain[*P]) P++;
    if (P > Run) Out.append(reinterpret_cast<const char*>(Run), static_cast<std::size_t>(P - Run));
    if (P == End) break;
    const unsigned char B = *P;
    if (B < 0x80) {
      switch (B) {
        case '&': Out += "&amp;"; break;
        case '<': Out += "&lt;"; break;
        case '>': Out += "&gt;"; break;
        case '"': Out += "&quot;"; break;
        case '\'': Out += "&#39;"; break;
        default: Out += kReplacement; break;
      }
      P++;
      continue;
    }
    std::uint32_t C = 0;
    std::size_t Bad = 0;
    const std::size_t Length = DecodeUTF8(P, static_cast<std::size_t>(End - P), &C, &Bad);
    if (Length == 0) {
      Out += kReplacement;
      P += Bad;
    } else {
      if ((C >= 0x80 && C <= 0x9F) || IsNoncharacter(C) || IsBidiControl(C)) {
        Out += kReplacement;
      } else {
        Out.append(reinterpret_cast<const char*>(P), Length);
      }
      P += Length;
    }
  }
}

}  // namespace

void AppendMended(std::string& Out, const char* P, std::size_t N) { Append(Out, P, N, kClasses.Plain); }

void AppendEscaped(std::string& Out, const char* P, std::size_t N) { Append(Out, P, N, kClasses.PlainText); }

std::string EscapeForDoubleQuotes(const std::string& S) {
  std::string Out;
  Append(Out, S.data(), S.size(), kClasses.PlainQuoted);
  return Out;
}

std::string CanonicalColour(const std::string& Text) {
  std::string C = Text;
  for (char& L : C) {
    if (L >= 'A' && L <= 'Z') L = static_cast<char>(L + ('a' - 'A'));
  }
  if (!C.empty() && C[0] == '#') {
    if (C.size() != 4 && C.size() != 7) return std::string();
    for (std::size_t i = 1; i < C.size(); i++) {
      if (!IsHexDigit(C[i])) return std::string();
    }
    return C;
  }
  for (const char* Name : kColourNames) {
    if (C == Name) return C;
  }
  return std::string();
}

void AppendGrouped(std::string& Out, unsigned long long N) {
  char Digits[32];
  int Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + N % 10);
    N /= 10;
  } while (N != 0);
  for (int i = Count - 1; i >= 0; i--) {
    Out += Digits[i];
    if (i > 0 && i % 3 == 0) Out += ',';
  }
}

}  // namespace html

#ifndef LOGREPORT_READERS_ASCIITEXT_H
#define LOGREPORT_READERS_ASCIITEXT_H

#include <cstddef>

// ASCII-only character tests for the line parsers: independent of the locale and of the sign of
// char, so that bytes 0x80-0xFF are never letters, digits or blanks.
namespace AsciiText {

inline bool IsDigit(char C) { return C >= '0' && C <= '9'; }

inline bool IsBlank(char C) { return C == ' ' || C == '\t'; }

inline char ToLower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C; }

// A character of an HTTP method as the readers accept it: A-Z a-z 0-9 - _ .
inline bool IsMethodChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || IsDigit(C) || C == '-' || C == '_' || C == '.';
}

// True when the N bytes at S equal Lower (a lower-case, NUL-terminated literal) ignoring ASCII case.
inline bool EqualsNoCase(const char* S, size_t N, const char* Lower) {
  size_t I = 0;
  for (; I < N; ++I)
    if (Lower[I] == '\0' || ToLower(S[I]) != Lower[I]) return false;
  return Lower[I] == '\0';
}

// Drops one trailing '\r' from the line and says whether what is left holds only blanks and CRs.
inline bool TrimLine(const char* Line, size_t* Length) {
  if (*Length > 0 && Line[*Length - 1] == '\r') --*Length;
  for (size_t I = 0; I < *Length; ++I)
    if (!IsBlank(Line[I]) && Line[I] != '\r') return false;
  return true;
}

}  // namespace AsciiText

#endif  // LOGREPORT_READERS_ASCIITEXT_H

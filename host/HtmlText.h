#ifndef LOGREPORT_HTMLTEXT_H
#define LOGREPORT_HTMLTEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Byte-level helpers for writing HTML: the table writer and the report page share them.
// Stateless and thread-safe.
namespace html {

// Length of the well-formed UTF-8 sequence at P (N >= 1 bytes there), its code point in *C; 0
// when the sequence is ill-formed (overlong forms and encoded surrogates included), with *Bad
// the length of its maximal ill-formed part, which a reader replaces by one U+FFFD before it
// decodes the bytes after it on their own.
std::size_t DecodeUTF8(const unsigned char* P, std::size_t N, std::uint32_t* C, std::size_t* Bad);

// Appends the N bytes at P, markup untouched, except that each byte sequence that an HTML
// parser would reject at the encoding level is written as U+FFFD: an invalid UTF-8 sequence
// (overlong forms and encoded surrogates included; one U+FFFD per maximal invalid part), NUL
// and the other C0 controls but tab and line feed, DEL, the C1 controls and noncharacters; and
// so is each bidirectional embedding, override and isolate (U+202A-U+202E, U+2066-U+2069).
void AppendMended(std::string& Out, const char* P, std::size_t N);

// As AppendMended, and & < > " ' written as character references: the result is safe as
// element text and as a quoted attribute value.
void AppendEscaped(std::string& Out, const char* P, std::size_t N);

inline std::string Escape(const std::string& S) {
  std::string Out;
  AppendEscaped(Out, S.data(), S.size());
  return Out;
}

// As Escape, but leaves apostrophes as they are: for a value inside double quotes that
// reads better with them, such as a Content-Security-Policy.
std::string EscapeForDoubleQuotes(const std::string& S);

// The colour in its lower-case form when Text is #rgb, #rrggbb or one of the CSS colour names
// every browser knows, else "": the only colours a setting can put into the page.
std::string CanonicalColour(const std::string& Text);

// N in decimal with a comma between groups of three digits: 1234567 -> "1,234,567".
void AppendGrouped(std::string& Out, unsigned long long N);

inline std::string Grouped(unsigned long long N) {
  std::string Out;
  AppendGrouped(Out, N);
  return Out;
}

}  // namespace html

#endif  // LOGREPORT_HTMLTEXT_H

// Unicode white space, simple case mapping and simple case folding, with the semantics
// of Go's unicode and strings packages. One code point maps to one code point: no
// special casing (ß stays ß when upper-cased, no final-sigma rule, no locale).
#pragma once

#include <string>
#include <string_view>

namespace korvane::text {

// The Unicode version of the generated tables, for example "15.0.0".
std::string_view unicodeVersion();

// The White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not U+200B or U+FEFF.
bool isSpace(char32_t c);

// Simple mappings from UnicodeData.txt; c itself when it has none.
char32_t toUpper(char32_t c);
char32_t toLower(char32_t c);

// The simple case folding of c (CaseFolding.txt, status C and S): two code points are
// equal ignoring case exactly when their foldings are equal. This is the folded form,
// not the next member of the fold orbit as Go's unicode.SimpleFold returns.
char32_t simpleFold(char32_t c);

// s without leading and trailing white space. Ill-formed bytes are not white space and
// are kept as they are.
std::string trimSpace(std::string_view s);

// Every code point mapped by toUpper / toLower. As with Go's strings.ToUpper, ill-formed
// bytes come out as U+FFFD; ASCII-only text is mapped byte for byte.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

// Equal under simple case folding, code point by code point; ill-formed bytes read as
// U+FFFD (so any two of them compare equal, as in Go's strings.EqualFold).
bool equalFold(std::string_view a, std::string_view b);

// Every code point mapped by simpleFold: equalFold(a, b) exactly when the foldings of
// a and b are equal, so the folded text can key a set or a sort.
std::string foldCase(std::string_view s);

// A letter (general category L*) or a decimal digit (Nd), in any script.
bool isLetterOrDigit(char32_t c);

}  // namespace korvane::text

// UTF-8 decoding and encoding. Invalid input never fails: it reads as U+FFFD, one per
// byte that does not start a well-formed sequence (surrogates, overlong forms and code
// points above U+10FFFF are ill-formed), which is how Go's unicode/utf8 reads text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';
inline constexpr char32_t kMaxCodePoint = U'\U0010FFFF';

struct DecodedRune {
  char32_t codePoint;  // kReplacementChar when the bytes are ill-formed
  std::size_t size;    // bytes read: 1 to 4, 1 for an ill-formed byte, 0 for empty input
};

// The code point at the start of s.
DecodedRune decodeRune(std::string_view s);

// The code point that ends s: the last well-formed sequence when s ends with one,
// otherwise kReplacementChar for the last byte alone.
DecodedRune decodeLastRune(std::string_view s);

std::u32string decodeUtf8(std::string_view s);

// Appends the UTF-8 form of c; a surrogate or a value above U+10FFFF is written as U+FFFD.
void appendUtf8(std::string& out, char32_t c);

std::string encodeUtf8(std::u32string_view s);

// Code points in s, each ill-formed byte counting as one.
std::size_t codePointCount(std::string_view s);

}  // namespace korvane::text

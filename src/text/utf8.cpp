/*
 * Decodes UTF-8 by looking up the lead byte's length and second-byte bounds, then checking the
 * later bytes before a code point is returned. decodeLastRune finds a candidate start and lets
 * decodeRune judge it, so both agree on what is well-formed. The loops over text rely on
 * decodeRune returning a size of at least 1 for non-empty input.
 */
#include "text/utf8.h"

#include <cstdint>

namespace korvane::text {
namespace {

constexpr bool isContinuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Bounds of the second byte for a lead byte; the later bytes are always 0x80..0xBF.
// The narrowed ranges after E0, ED, F0 and F4 exclude overlong forms, surrogates and
// values past U+10FFFF.
struct LeadInfo {
  std::size_t size;  // 0: the byte cannot start a sequence
  std::uint8_t secondLo;
  std::uint8_t secondHi;
};

// 0x80..0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms, so they
// get size 0. The tests for 0xE0 and 0xED must stay ahead of b < 0xF0, which would give them the
// full second-byte range.
constexpr LeadInfo leadInfo(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr DecodedRune kInvalid{kReplacementChar, 1};

}  // namespace

DecodedRune decodeRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  const LeadInfo lead = leadInfo(b0);
  // The length check comes before s[1] is read, so a truncated sequence yields one invalid byte.
  if (lead.size == 0 || s.size() < lead.size) return kInvalid;
  const auto b1 = static_cast<std::uint8_t>(s[1]);
  if (b1 < lead.secondLo || b1 > lead.secondHi) return kInvalid;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for sizes 2, 3 and 4. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC.
  char32_t cp = b0 & (0x7F >> lead.size);
  cp = (cp << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < lead.size; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (!isContinuation(b)) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, lead.size};
}

DecodedRune decodeLastRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const std::size_t end = s.size();
  if (static_cast<std::uint8_t>(s[end - 1]) < 0x80) {
    return {static_cast<char32_t>(static_cast<std::uint8_t>(s[end - 1])), 1};
  }
  // Step back over continuation bytes to the nearest possible lead, at most 4 bytes.
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && isContinuation(static_cast<std::uint8_t>(s[start]))) --start;
  const DecodedRune r = decodeRune(s.substr(start));
  // In C3 A9 80 the walk back reaches C3, whose sequence ends after 2 bytes, not 3, so the final
  // 80 stands alone as invalid.
  if (start + r.size != end) return kInvalid;
  return r;
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  // An upper bound, since each code point consumes at least one byte.
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune r = decodeRune(s);
    out.push_back(r.codePoint);
    s.remove_prefix(r.size);
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > kMaxCodePoint || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  // Enough for ASCII; longer forms make the string grow.
  out.reserve(s.size());
  for (const char32_t c : s) appendUtf8(out, c);
  return out;
}

std::size_t codePointCount(std::string_view s) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
    } else {
      i += decodeRune(s.substr(i)).size;
    }
    ++count;
  }
  return count;
}

}  // namespace korvane::text

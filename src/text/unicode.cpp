/*
 * Answers questions about single code points and builds the string operations from them. ASCII is
 * settled by plain comparisons; above that, a binary search finds the one table range that could
 * hold the code point. The whole-string mappings share one loop that decodes, maps and encodes
 * again, while trimSpace and equalFold only narrow views of their input.
 */
#include "text/unicode.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "text/unicode_tables.h"
#include "text/utf8.h"

namespace korvane::text {
namespace {

constexpr bool isAsciiSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The table must be sorted by lo with disjoint ranges, or the search may settle on the wrong one.
template <typename Range>
const Range* findRange(std::span<const Range> table, char32_t c) {
  // The last range whose lo is not above c is the only one that can hold c.
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t value, const Range& r) { return value < r.lo; });
  // c lies below the first range, or the table is empty; stepping back would leave the table.
  if (it == table.begin()) return nullptr;
  --it;
  return c <= it->hi ? &*it : nullptr;
}

char32_t applyDelta(std::span<const tables::DeltaRange> table, char32_t c) {
  const tables::DeltaRange* r = findRange(table, c);
  // With lo U+0100 and stride 2, U+0102 is at offset 2 and is mapped, while U+0101 is at offset 1
  // and comes back unchanged.
  if (r == nullptr || (c - r->lo) % r->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r->delta);
}

template <typename Map>
std::string mapCodePoints(std::string_view s, Map map) {
  std::string out;
  // Only a first guess: an ill-formed byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.front());
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune r = decodeRune(s);
    appendUtf8(out, map(r.codePoint));
    s.remove_prefix(r.size);
  }
  return out;
}

}  // namespace

std::string_view unicodeVersion() {
  return tables::kUnicodeVersion;
}

bool isSpace(char32_t c) {
  if (c < 0x80) return isAsciiSpace(c);
  return findRange(tables::kWhiteSpace, c) != nullptr;
}

char32_t toUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
  return applyDelta(tables::kUpper, c);
}

char32_t toLower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return applyDelta(tables::kLower, c);
}

char32_t simpleFold(char32_t c) {
  if (c < 0x80) return toLower(c);
  return applyDelta(tables::kFold, c);
}

std::string trimSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune r = decodeRune(s);
    if (!isSpace(r.codePoint)) break;  // U+FFFD for an ill-formed byte: not space
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    const DecodedRune r = decodeLastRune(s);
    if (!isSpace(r.codePoint)) break;
    s.remove_suffix(r.size);
  }
  return std::string(s);
}

std::string toUpper(std::string_view s) {
  return mapCodePoints(s, [](char32_t c) { return toUpper(c); });
}

std::string toLower(std::string_view s) {
  return mapCodePoints(s, [](char32_t c) { return toLower(c); });
}

std::string foldCase(std::string_view s) {
  return mapCodePoints(s, [](char32_t c) { return simpleFold(c); });
}

bool isLetterOrDigit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return findRange(tables::kLetterOrDigit, c) != nullptr;
}

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const auto ca = static_cast<unsigned char>(a.front());
    const auto cb = static_cast<unsigned char>(b.front());
    // Both sides must be ASCII for this shortcut, since a letter can match a code point outside
    // ASCII: k equals U+212A, the Kelvin sign, which takes three bytes, so further down each view
    // advances by its own size.
    if (ca < 0x80 && cb < 0x80) {
      if (toLower(ca) != toLower(cb)) return false;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    const DecodedRune ra = decodeRune(a);
    const DecodedRune rb = decodeRune(b);
    if (ra.codePoint != rb.codePoint && simpleFold(ra.codePoint) != simpleFold(rb.codePoint)) {
      return false;
    }
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  // Text left over on one side makes the strings unequal, as with "ab" and "abc".
  return a.empty() && b.empty();
}

}  // namespace korvane::text

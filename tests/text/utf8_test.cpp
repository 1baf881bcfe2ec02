/*
 * Checks the UTF-8 functions from both ends: bytes to code points, code points to bytes, and the
 * last code point of a string. One table of byte strings and expected code points drives the
 * decoding, counting and round-trip tests, so a new row is checked by all three. Backward decoding
 * has its own cases and is then compared with the forward decoder on pseudo-random strings.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvane::text {
namespace {

constexpr char32_t R = kReplacementChar;

struct DecodeCase {
  // A plain literal stops at its first NUL when converted to std::string, so a row with an
  // embedded zero must pass its length.
  std::string bytes;
  std::u32string codePoints;
};

// Ill-formed input reads as one U+FFFD per byte that cannot start a well-formed sequence,
// never as one U+FFFD per maximal subpart.
const std::vector<DecodeCase> kDecodeCases = {
    {"", U""},
    {"abc", U"abc"},
    {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    {"\xC2\x80", U"\u0080"},
    {"\xC3\xA9", U"\u00E9"},
    {"\xDF\xBF", U"\u07FF"},
    {"\xE0\xA0\x80", U"\u0800"},
    {"\xE2\x82\xAC", U"\u20AC"},
    {"\xED\x9F\xBF", U"\uD7FF"},
    {"\xEE\x80\x80", U"\uE000"},
    {"\xEF\xBF\xBD", U"\uFFFD"},
    {"\xF0\x90\x80\x80", U"\U00010000"},
    {"\xF0\x9F\x98\x80", U"\U0001F600"},
    {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    {"\xFF", {R}},
    {"\x80", {R}},
    {"\xBF\x80", {R, R}},
    {"\xC0\xAF", {R, R}},                // overlong '/'
    {"\xC1\xBF", {R, R}},                // overlong U+007F
    {"\xE0\x80\xAF", {R, R, R}},         // overlong, three bytes
    {"\xE0\x9F\xBF", {R, R, R}},         // overlong U+07FF
    {"\xF0\x8F\xBF\xBF", {R, R, R, R}},  // overlong U+FFFF
    {"\xED\xA0\x80", {R, R, R}},         // surrogate U+D800
    {"\xED\xBF\xBF", {R, R, R}},         // surrogate U+DFFF
    {"\xF4\x90\x80\x80", {R, R, R, R}},  // U+110000
    {"\xF5\x80\x80\x80", {R, R, R, R}},
    {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
    {"\xE2\x82", {R, R}},         // truncated at the end
    {"\xE2\x82x", {R, R, U'x'}},  // truncated in the middle
    {"a\xF0\x9F\x98", {U'a', R, R, R}},
    {"\xC3\xA9\xC3", {U'\u00E9', R}},
    {"\xE2\xE2\x82\xAC", {R, U'\u20AC'}},
};

// In E0 80 AF, E0 needs a second byte of A0 to BF, so it fails alone; 80 and AF then fail as lone
// continuation bytes, giving three R.
TEST(Utf8, DecodesLikeGo) {
  for (const auto& c : kDecodeCases) {
    EXPECT_EQ(decodeUtf8(c.bytes), c.codePoints) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, CountsCodePointsLikeTheDecoder) {
  for (const auto& c : kDecodeCases) {
    EXPECT_EQ(codePointCount(c.bytes), c.codePoints.size()) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(codePointCount(std::string(70, 'x')), 70u);
  EXPECT_EQ(codePointCount("\xC3\xA9t\xC3\xA9"), 3u);  // "été": 5 bytes
}

TEST(Utf8, DecodeRuneReportsSize) {
  EXPECT_EQ(decodeRune("").size, 0u);
  EXPECT_EQ(decodeRune("\xF0\x9F\x98\x80z").size, 4u);
  // A broken sequence consumes only its first byte, so the next call starts at 9F; an empty input
  // above reports 0, which would stall a loop that doesn't check for the end.
  EXPECT_EQ(decodeRune("\xF0\x9F\x98z").size, 1u);
  EXPECT_EQ(decodeRune("\xF0\x9F\x98z").codePoint, R);
}

TEST(Utf8, EncodesAndReplacesInvalidCodePoints) {
  // Values sit on both sides of each length change: 0x7FF still fits two bytes (DF BF), 0x800
  // needs three. Surrogates and values above 0x10FFFF come out as the bytes of U+FFFD.
  const struct {
    char32_t codePoint;
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The existing "<" must survive, which shows that appendUtf8 adds to the string instead of
    // overwriting it.
    std::string out = "<";
    appendUtf8(out, c.codePoint);
    EXPECT_EQ(out, "<" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.codePoint);
  }
  EXPECT_EQ(encodeUtf8(U"A\u00E9\u20AC\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, WellFormedTextRoundTrips) {
  for (const auto& c : kDecodeCases) {
    // Replacement loses the original bytes: FF decodes to R, which encodes as EF BF BD. Only the
    // row that really holds U+FFFD can round-trip.
    if (c.codePoints.find(R) != std::u32string::npos && c.bytes != "\xEF\xBF\xBD") continue;
    EXPECT_EQ(encodeUtf8(decodeUtf8(c.bytes)), c.bytes) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, DecodeLastRune) {
  // Size tells the two R results apart: 0 for empty input, 1 for an ill-formed last byte.
  const struct {
    std::string bytes;
    char32_t codePoint;
    std::size_t size;
  } cases[] = {
      {"", R, 0},
      {"a", U'a', 1},
      {"a\xC3\xA9", U'\u00E9', 2},
      {"\xE3\x80\x80", U'\u3000', 3},
      {"x\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"a\xA9", R, 1},
      {"\xE2\x82", R, 1},
      {"\xC3", R, 1},
      {"\x80\x80\x80\x80\x80", R, 1},
      {"\xE2\x80\x80\x80", R, 1},  // U+2000 followed by a stray continuation byte
      {"\xED\xA0\x80", R, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune r = decodeLastRune(c.bytes);
    EXPECT_EQ(r.codePoint, c.codePoint) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.bytes);
  }
}

// Reading backwards must split any byte string exactly as reading forwards does, or
// trimming at the end would disagree with trimming at the start.
TEST(Utf8, BackwardDecodingMatchesForward) {
  // These bytes lie at the limits of the second-byte ranges, such as ED 9F (allowed) against ED A0
  // (surrogate), so short strings often hit both valid and broken sequences.
  const unsigned char alphabet[] = {'a',  0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC2, 0xC3, 0xDF,
                                    0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<int> length(0, 9);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (int i = length(rng); i > 0; --i) s.push_back(static_cast<char>(alphabet[pick(rng)]));
    std::u32string backward;
    // The loop ends only if decodeLastRune returns a size of at least 1 for non-empty input, and
    // never more than rest holds.
    for (std::string_view rest = s; !rest.empty();) {
      const DecodedRune r = decodeLastRune(rest);
      // Code points arrive last first, so each goes in at the front.
      backward.insert(backward.begin(), r.codePoint);
      rest.remove_suffix(r.size);
    }
    ASSERT_EQ(backward, decodeUtf8(s)) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace korvane::text

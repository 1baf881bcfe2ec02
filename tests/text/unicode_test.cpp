#include "text/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvane::text {
namespace {

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

TEST(Unicode, IsSpaceIsTheWhiteSpaceProperty) {
  for (char32_t c :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u2005', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(isSpace(c)) << hex(c);
  }
  // Zero-width space, BOM, Mongolian vowel separator (not space since Unicode 6.3), the
  // ASCII separators 0x1C..0x1F, and values that are not code points.
  for (char32_t c : {U'\0', U'a', U'\x08', U'\x0E', U'\x1C', U'\x1F', U'\u200B', U'\uFEFF',
                     U'\u180E', U'\u2060', U'\uFFFD', char32_t{0xD800}, char32_t{0x110000}}) {
    EXPECT_FALSE(isSpace(c)) << hex(c);
  }
}

TEST(Unicode, SimpleCaseMappings) {
  const struct {
    char32_t c, upper, lower;
  } cases[] = {
      {U'a', U'A', U'a'},
      {U'Z', U'Z', U'z'},
      {U'1', U'1', U'1'},
      {U'\u00DF', U'\u00DF', U'\u00DF'},  // ß has no one-code-point upper case
      {U'\u1E9E', U'\u1E9E', U'\u00DF'},  // ẞ
      {U'\u00FF', U'\u0178', U'\u00FF'},  // ÿ
      {U'\u0178', U'\u0178', U'\u00FF'},  // Ÿ
      {U'\u0100', U'\u0100', U'\u0101'},  // Ā: alternating pairs
      {U'\u012F', U'\u012E', U'\u012F'},
      {U'\u0130', U'\u0130', U'i'},  // İ lower-cases to plain i
      {U'\u0131', U'I', U'\u0131'},  // dotless ı upper-cases to plain I
      {U'i', U'I', U'i'},
      {U'\u017F', U'S', U'\u017F'},       // long s
      {U'\u00B5', U'\u039C', U'\u00B5'},  // micro sign
      {U'\u01C4', U'\u01C4', U'\u01C6'},  // Ǆ
      {U'\u01C5', U'\u01C4', U'\u01C6'},  // ǅ, title case
      {U'\u01C6', U'\u01C4', U'\u01C6'},  // ǆ
      {U'\u01F0', U'\u01F0', U'\u01F0'},  // ǰ: special casing only
      {U'\u03A3', U'\u03A3', U'\u03C3'},  // Σ
      {U'\u03C3', U'\u03A3', U'\u03C3'},  // σ
      {U'\u03C2', U'\u03A3', U'\u03C2'},  // final ς
      {U'\u10D0', U'\u1C90', U'\u10D0'},  // Georgian Mkhedruli to Mtavruli
      {U'\u13A0', U'\u13A0', U'\uAB70'},  // Cherokee
      {U'\uAB70', U'\u13A0', U'\uAB70'},
      {U'\u212A', U'\u212A', U'k'},                   // Kelvin sign
      {U'\u2170', U'\u2160', U'\u2170'},              // small roman numeral one
      {U'\u24B6', U'\u24B6', U'\u24D0'},              // circled A
      {U'\uFB00', U'\uFB00', U'\uFB00'},              // ﬀ ligature
      {U'\U00010400', U'\U00010400', U'\U00010428'},  // Deseret
      {U'\U00010428', U'\U00010400', U'\U00010428'},
      {U'\uFFFD', U'\uFFFD', U'\uFFFD'},
      {char32_t{0x110000}, char32_t{0x110000}, char32_t{0x110000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUpper(c.c), c.upper) << hex(c.c);
    EXPECT_EQ(toLower(c.c), c.lower) << hex(c.c);
  }
}

TEST(Unicode, SimpleFold) {
  const struct {
    char32_t c, folded;
  } cases[] = {
      {U'A', U'a'},           {U'a', U'a'},           {U'@', U'@'},
      {U'\u212A', U'k'},       // Kelvin sign
      {U'\u017F', U's'},       // long s
      {U'\u00DF', U'\u00DF'},  // ß: only a full folding (ss)
      {U'\u1E9E', U'\u00DF'},  // ẞ: simple folding to ß
      {U'\u03A3', U'\u03C3'}, {U'\u03C2', U'\u03C3'}, {U'\u01C4', U'\u01C6'},
      {U'\u01C5', U'\u01C6'}, {U'\u0130', U'\u0130'},  // İ: Turkic folding only
      {U'\u0131', U'\u0131'}, {U'\u00B5', U'\u03BC'}, {U'\u03D0', U'\u03B2'},  // ϐ
      {U'\u1E9B', U'\u1E61'}, {U'\u1C80', U'\u0432'}, {U'\u2126', U'\u03C9'},  // Ohm sign
      {U'\u212B', U'\u00E5'},                                                  // Angstrom sign
      {U'\u13A0', U'\u13A0'},  // Cherokee folds to upper case
      {U'\uAB70', U'\u13A0'}, {U'\u13F8', U'\u13F0'}, {U'\U00010400', U'\U00010428'},
      {U'\uFFFD', U'\uFFFD'},
  };
  for (const auto& c : cases) EXPECT_EQ(simpleFold(c.c), c.folded) << hex(c.c);
}

TEST(Unicode, TrimSpace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  a  b  ", "a  b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u0085z\u00A0", "z"},
      {"\xE3\x80\x80\xE6\x97\xA5\xE3\x80\x80", "\xE6\x97\xA5"},    // U+3000 around 日
      {"\xE2\x80\x80\xE2\x80\x8A", ""},                            // U+2000, U+200A
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B stays
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // BOM stays
      {"\xFFz ", "\xFFz"},
      {" \xFF ", "\xFF"},
      {" \xE3\x80 ", "\xE3\x80"},  // truncated U+3000 is not space
      {" \x80\xE3\x80\x80", "\x80"},
      {"x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},        // U+2000 then a stray byte
      {std::string("\0 a", 3), std::string("\0 a", 3)},  // NUL is not space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(Unicode, ToUpperAndToLowerStrings) {
  const struct {
    std::string in, upper, lower;
  } cases[] = {
      {"", "", ""},
      {"Hello, World 42", "HELLO, WORLD 42", "hello, world 42"},
      {"stra\u00DFe", "STRA\u00DFE", "stra\u00DFe"},  // ß stays
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCE\xA3\xCE\x91\xCE\xA3",
       "\xCF\x83\xCE\xB1\xCF\x83"},                                  // ΣΑΣ: no final-sigma rule
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},  // σς
      {"\xC7\x85ungla", "\xC7\x84UNGLA", "\xC7\x86ungla"},           // ǅungla
      {"\xC4\xB1 i \xC4\xB0", "I I \xC4\xB0", "\xC4\xB1 i i"},       // ı i İ
      {"\xE2\x84\xAA", "\xE2\x84\xAA", "k"},                         // Kelvin sign
      {"\u00E9cole", "\u00C9COLE", "\u00E9cole"},
      {"a\xFFz", "A\uFFFDZ", "a\uFFFDz"},  // ill-formed byte
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, 4 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUpper(c.in), c.upper) << testing::PrintToString(c.in);
    EXPECT_EQ(toLower(c.in), c.lower) << testing::PrintToString(c.in);
  }
}

TEST(Unicode, EqualFold) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"paths", "PATHS", true},
      {"a", "", false},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"k", "\xE2\x84\xAA", true},  // Kelvin sign
      {"K", "\xE2\x84\xAA", true},
      {"s", "\xC5\xBF", true},             // long s
      {"\xCF\x83", "\xCF\x82", true},      // σ ς
      {"\xCE\xA3", "\xCF\x82", true},      // Σ ς
      {"\xC7\x85", "\xC7\x86", true},      // ǅ ǆ
      {"\xC7\x84", "\xC7\x85", true},      // Ǆ ǅ
      {"\xC2\xB5", "\xCE\x9C", true},      // micro sign, Μ
      {"\xC3\x9F", "ss", false},           // no full folding
      {"\xC3\x9F", "\xE1\xBA\x9E", true},  // ß ẞ
      {"i", "\xC4\xB0", false},            // no Turkic folding
      {"I", "\xC4\xB1", false},
      {"\xC4\xB1", "\xC4\xB0", false},
      {"\u00C9COLE", "\u00E9cole", true},
      {"\xE1\x8E\xA0", "\xEA\xAD\xB0", true},  // Cherokee
      {"stra\u00DFe", "STRASSE", false},
      {"\xFF", "\xFE", true},  // both read as U+FFFD
      {"\xFF", "\xEF\xBF\xBD", true},
      {"a\xFF", "a", false},
      {"\xE2\x82", "\xEF\xBF\xBD", false},  // two U+FFFD against one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    EXPECT_EQ(equalFold(c.b, c.a), c.equal)
        << testing::PrintToString(c.b) << " vs " << testing::PrintToString(c.a);
    // The folded text keys sets, so it must agree with equalFold.
    EXPECT_EQ(foldCase(c.a) == foldCase(c.b), c.equal)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
  }
}

TEST(Unicode, IsLetterOrDigit) {
  // Letters of several scripts (ranges given as First/Last pairs included), decimal digits.
  for (char32_t c : {U'a', U'Z', U'0', U'9', U'\u00E9', U'\u00C9', U'\u00DF', U'\u0416', U'\u03A9',
                     U'\u05D0', U'\u0661', U'\u3042', U'\u4E00', U'\u9FA5', U'\uAC00', U'\uD7A3',
                     U'\uFF21', U'\U00020000'}) {
    EXPECT_TRUE(isLetterOrDigit(c)) << hex(c);
  }
  // Punctuation, symbols, marks, spaces, other numbers and values that are no code point.
  for (char32_t c : {char32_t{0}, U' ', U'(', U'*', U'[', U'_', U'-', U'\u00A0', U'\u00AB',
                     U'\u00B2', U'\u00BD', U'\u2122', U'\u2605', U'\u3010', U'\u0301', U'\uFFFD',
                     char32_t{0xD800}, char32_t{0x110000}}) {
    EXPECT_FALSE(isLetterOrDigit(c)) << hex(c);
  }
}

}  // namespace
}  // namespace korvane::text

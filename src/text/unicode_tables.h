// Range tables generated at build time by tools/gen_unicode_tables.py from Debian's
// unicode-data. Internal to korvane_text: use unicode.h.
#pragma once

#include <cstdint>
#include <span>

namespace korvane::text::tables {

struct CodePointRange {
  char32_t lo;
  char32_t hi;
};

// Maps lo, lo + stride, ... hi to code point + delta. Runs are sorted by lo and disjoint.
struct DeltaRange {
  char32_t lo;
  char32_t hi;
  std::int32_t delta;
  std::uint32_t stride;  // 1, or 2 for alternating upper/lower pairs
};

extern const char kUnicodeVersion[];
extern const std::span<const CodePointRange> kWhiteSpace;     // White_Space property
extern const std::span<const CodePointRange> kLetterOrDigit;  // general category L* or Nd
extern const std::span<const DeltaRange> kUpper;  // UnicodeData simple upper-case mapping
extern const std::span<const DeltaRange> kLower;  // UnicodeData simple lower-case mapping
extern const std::span<const DeltaRange> kFold;   // CaseFolding, status C and S

}  // namespace korvane::text::tables

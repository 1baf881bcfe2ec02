/*
 * Feeds checkIcon images built by pngImage, whole, cut short or with header bytes changed, and
 * compares each verdict with the one in the table. A second test pins down which strings pass
 * isIconId and isIconHash. The two tests share no state.
 */
#include "catalog/icon_check.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/icon_images.h"

namespace korvane::catalog {
namespace {

using test::pngImage;

TEST(CheckIcon, HostileImages) {
  std::string notIhdr = pngImage(64, 64);
  // The chunk type starts at byte 12, after the 8-byte signature and the 4-byte length.
  notIhdr.replace(12, 4, "tEXt");
  std::string longIhdr = pngImage(64, 64);
  // Lowest byte of the big-endian length, so the chunk claims 14 bytes instead of 13.
  longIhdr[11] = 14;
  // The cuts follow the layout of pngImage: 8 + 4 + 4 + 13 = 29 bytes end just before the CRC.
  const struct Case {
    const char* what;
    std::string bytes;
    IconVerdict verdict;
  } cases[] = {
      {"64 × 64", pngImage(64, 64), IconVerdict::Good},
      {"1 × 1", pngImage(1, 1), IconVerdict::Good},
      {"256 × 256", pngImage(256, 256), IconVerdict::Good},
      {"exactly the size cap", pngImage(64, 64, kMaxIconBytes), IconVerdict::Good},
      {"one byte past the cap", pngImage(64, 64, kMaxIconBytes + 1), IconVerdict::TooLarge},
      {"257 wide", pngImage(257, 64), IconVerdict::BadDimension},
      {"257 high", pngImage(64, 257), IconVerdict::BadDimension},
      {"0 wide", pngImage(0, 64), IconVerdict::BadDimension},
      {"4 billion high", pngImage(64, 0xFFFFFFFF), IconVerdict::BadDimension},
      {"empty", "", IconVerdict::NotPng},
      {"a GIF", "GIF89a\x40\x00\x40\x00" + std::string(40, '\0'), IconVerdict::NotPng},
      {"an HTML page", "<html><body>Not found</body></html>", IconVerdict::NotPng},
      {"signature cut", pngImage(64, 64).substr(0, 6), IconVerdict::NotPng},
      {"header cut", pngImage(64, 64).substr(0, 20), IconVerdict::BadHeader},
      {"header without its CRC", pngImage(64, 64).substr(0, 29), IconVerdict::BadHeader},
      {"first chunk not IHDR", notIhdr, IconVerdict::BadHeader},
      {"IHDR of the wrong length", longIhdr, IconVerdict::BadHeader},
  };
  for (const Case& c : cases) EXPECT_EQ(checkIcon(c.bytes), c.verdict) << c.what;
}

// An id is 10 to 25 ASCII digits, a hash exactly 32 hex digits of either case.
TEST(CheckIcon, OnlyIdsAndHashesGoIntoNames) {
  EXPECT_TRUE(isIconId("1234567890"));
  EXPECT_TRUE(isIconId(std::string(25, '9')));
  EXPECT_FALSE(isIconId("123456789"));
  EXPECT_FALSE(isIconId(std::string(26, '9')));
  // Sixteen characters is a good length, so the slashes, dots and letter must refuse it.
  EXPECT_FALSE(isIconId("12345678901/../x"));
  EXPECT_FALSE(isIconId("１２３４５６７８９０"));  // full-width digits
  EXPECT_TRUE(isIconHash("0123456789abcdefABCDEF0123456789"));
  EXPECT_FALSE(isIconHash("0123456789abcdefABCDEF012345678"));
  EXPECT_FALSE(isIconHash("0123456789abcdefABCDEF01234567890"));
  // This string and the next have the right length of 32 and one wrong character each.
  EXPECT_FALSE(isIconHash("a_0123456789abcdef0123456789abcd"));
  EXPECT_FALSE(isIconHash("0123456789abcdef0123456789abcde/"));
}

}  // namespace
}  // namespace korvane::catalog

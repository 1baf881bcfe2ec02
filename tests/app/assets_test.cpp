/*
 * Checks the logo files built into the program by reading their raw bytes. The PNG's fixed header
 * fields are read at their offsets without an image decoder, and the SVG is searched as plain
 * text.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "embedded/brand_png.h"
#include "embedded/brand_svg.h"

namespace korvane::app {
namespace {

// Each byte is widened before its shift; 00 00 02 00 gives 2 << 8 = 512.
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

TEST(Logo, PngIs512SquareWithAlpha) {
  auto png = embedded::brand_png();
  // The 8-byte signature and the 25-byte IHDR chunk make 33; stopping here keeps the reads below
  // inside the data.
  ASSERT_GT(png.size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(png.data()) + 12, 4), "IHDR");
  EXPECT_EQ(bigEndian32(png.data() + 16), 512u);
  EXPECT_EQ(bigEndian32(png.data() + 20), 512u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
}

TEST(Logo, SvgDeclaresItsRoleAndLabel) {
  auto svg = embedded::brand_svg();
  std::string_view text(reinterpret_cast<const char*>(svg.data()), svg.size());
  EXPECT_NE(text.find("viewBox=\"0 0 512 512\""), std::string_view::npos);
  EXPECT_NE(text.find("role=\"img\""), std::string_view::npos);
  EXPECT_NE(text.find("aria-label=\"Tessaly logo\""), std::string_view::npos);
}

}  // namespace
}  // namespace korvane::app

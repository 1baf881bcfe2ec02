// Icons for the icon tests: a PNG header of a chosen size, padded to a chosen
// length. The checks read the header only, as the browser decodes the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::catalog::test {

inline void appendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A PNG signature, an IHDR chunk for `width` × `height` and an IEND chunk,
// padded with zero bytes to at least `size` bytes.
inline std::string pngImage(std::uint32_t width, std::uint32_t height, std::size_t size = 0) {
  std::string png = "\x89PNG\r\n\x1a\n";
  appendBigEndian(png, 13);
  png += "IHDR";
  appendBigEndian(png, width);
  appendBigEndian(png, height);
  png += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  appendBigEndian(png, 0);                        // CRC, which the browser checks
  appendBigEndian(png, 0);
  png += "IEND";
  appendBigEndian(png, 0);
  if (png.size() < size) png.resize(size, '\0');
  return png;
}

// The same image with a byte of its own, so two icons never read the same.
inline std::string pngImageMarked(char mark, std::size_t size = 0) {
  std::string png = pngImage(64, 64, size);
  png.push_back(mark);
  return png;
}

}  // namespace korvane::catalog::test

#include "catalog/icon_check.h"

#include <algorithm>
#include <array>

namespace korvane::catalog {

namespace {

constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, chunk length, chunk type, the 13 bytes of IHDR and its CRC.
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 13 + 4;

std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

IconVerdict checkIcon(std::string_view bytes) {
  if (bytes.size() > kMaxIconBytes) return IconVerdict::TooLarge;
  if (bytes.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), bytes.begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return IconVerdict::NotPng;
  }
  if (bytes.size() < kHeaderBytes || bigEndian(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") {
    return IconVerdict::BadHeader;
  }
  const std::uint32_t width = bigEndian(bytes, 16);
  const std::uint32_t height = bigEndian(bytes, 20);
  if (width < 1 || width > kMaxIconSide || height < 1 || height > kMaxIconSide) {
    return IconVerdict::BadDimension;
  }
  return IconVerdict::Good;
}

bool isIconId(std::string_view id) {
  return id.size() >= 10 && id.size() <= 25 && std::all_of(id.begin(), id.end(), isDigit);
}

bool isIconHash(std::string_view hash) {
  return hash.size() == 32 && std::all_of(hash.begin(), hash.end(), isHexDigit);
}

}  // namespace korvane::catalog

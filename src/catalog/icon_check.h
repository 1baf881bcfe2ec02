// What an icon must be before Korvane keeps or serves it. Only the PNG header
// is read: the browser decodes the rest, and these bounds keep what it is handed
// small whatever a server or another program put there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::catalog {

inline constexpr std::size_t kMaxIconBytes = 256 * 1024;
inline constexpr std::uint32_t kMaxIconSide = 256;

enum class IconVerdict {
  Good,
  TooLarge,      // more than kMaxIconBytes
  NotPng,        // no PNG signature
  BadHeader,     // too short for a header, or the first chunk is not a whole IHDR
  BadDimension,  // a width or height of 0 or past kMaxIconSide
};

// A PNG signature, at most kMaxIconBytes, and an IHDR first chunk whose width
// and height are 1 to kMaxIconSide.
IconVerdict checkIcon(std::string_view bytes);

// An application id (10 to 25 ASCII digits) and an icon hash (32 hex digits):
// the only texts that go into an icon's file name and address.
bool isIconId(std::string_view id);
bool isIconHash(std::string_view hash);

}  // namespace korvane::catalog

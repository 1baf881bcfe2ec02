/*
 * One-shot hashing built on the streaming hasher, whichever system library backs it, and hex text
 * for bytes.
 */
#include "platform/sha256.h"

namespace korvane::platform {

Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first, so 0x0a gives "0a", keeping its leading zero.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace korvane::platform

// SHA-256 from the system's cryptography library (OpenSSL, or BCrypt on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace korvane::platform {

using Digest = std::array<std::uint8_t, 32>;

// Streaming hasher: feed bytes with update(), then take the digest once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest sha256(std::span<const std::uint8_t> bytes);

// 64 lower-case hexadecimal characters.
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace korvane::platform

// Cryptographically secure random bytes from the operating system.
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.h"

namespace korvane::platform {

Status secureRandom(std::span<std::uint8_t> out);

}  // namespace korvane::platform

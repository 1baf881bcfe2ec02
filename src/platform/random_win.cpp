/*
 * Fills the span from the system-preferred BCrypt generator, in pieces because a call takes its
 * length as a 32-bit ULONG.
 */
#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

#include "platform/random.h"

namespace korvane::platform {

Status secureRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // At most 1 GiB a call: 2.5 GiB takes three, and an empty span none.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char text[48];
      std::snprintf(text, sizeof text, "BCryptGenRandom: status 0x%08lx",
                    static_cast<unsigned long>(status));
      return fail(text);
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace korvane::platform

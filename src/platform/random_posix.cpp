/*
 * Fills the span from getrandom, looping because one call may deliver fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace korvane::platform {

Status secureRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal before any byte arrived is no failure; `done` still stands.
      if (errno == EINTR) continue;
      std::error_code cause(errno, std::generic_category());
      return fail("getrandom: " + cause.message(), cause);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace korvane::platform

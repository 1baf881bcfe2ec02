/*
 * Writes to standard error only when isatty confirms a terminal, resuming after partial writes and
 * signals.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace korvane::platform {

void writeToTerminal(std::string_view line) {
  if (::isatty(STDERR_FILENO) != 1) return;
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest silently.
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace korvane::platform

/*
 * Reads the /proc/self/exe link into a buffer that doubles until the whole path fits.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/program_folder.h"

namespace korvane::platform {

Result<std::string> executablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      std::error_code cause(errno, std::generic_category());
      return fail("readlink /proc/self/exe: " + cause.message(), cause);
    }
    // readlink cuts silently, so a result that fills the buffer (4096 of 4096) may be incomplete
    // and is read again.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace korvane::platform

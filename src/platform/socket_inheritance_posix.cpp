/*
 * Adds close-on-exec to a descriptor's flags, so that exec closes the child's copy.
 */
#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "platform/socket_inheritance.h"

namespace korvane::platform {

Status keepSocketFromChildren(NativeSocket socket) {
  const int fd = static_cast<int>(socket);
  const int flags = ::fcntl(fd, F_GETFD);
  // Other descriptor flags are kept; a failed read skips the write, leaving its errno for the
  // message.
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    std::error_code cause(errno, std::generic_category());
    return fail("fcntl FD_CLOEXEC: " + cause.message(), cause);
  }
  return {};
}

}  // namespace korvane::platform

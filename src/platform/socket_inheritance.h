// Sockets kept from child processes. Asio makes its sockets inheritable on both
// systems (a plain socket() and accept() on Linux, WSASocketW and AcceptEx on
// Windows), so a dummy or a browser started while Korvane runs would otherwise
// hold the listener after Korvane is gone, and the next start could not take the
// port back.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace korvane::platform {

// A socket as the system names it: a descriptor on POSIX, a SOCKET on Windows.
using NativeSocket = std::uintptr_t;

// Marks `socket` close-on-exec (POSIX) or not inheritable (Windows), for every
// child started from now on.
Status keepSocketFromChildren(NativeSocket socket);

}  // namespace korvane::platform

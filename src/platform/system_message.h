// The operating system's own text for one of its error codes, in UTF-8.
#pragma once

#include <string>

namespace korvane::platform {

// errno values on POSIX; GetLastError / WSAGetLastError values on Windows, whose
// messages the C++ and socket libraries would give in the ANSI code page.
std::string systemMessage(int code);

}  // namespace korvane::platform

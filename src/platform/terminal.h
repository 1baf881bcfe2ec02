// The terminal Korvane was started from, when there is one.
#pragma once

#include <string_view>

namespace korvane::platform {

// Writes `line` (UTF-8, its line end included) to standard error when that is a
// terminal a person reads (a console on Windows); writes nothing otherwise, so a
// redirected or absent standard error gets nothing.
void writeToTerminal(std::string_view line);

}  // namespace korvane::platform

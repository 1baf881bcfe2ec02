// Where the running executable lives.
#pragma once

#include <string>

#include "platform/error.h"

namespace korvane::platform {

// Full path of the running executable, in UTF-8.
Result<std::string> executablePath();

}  // namespace korvane::platform

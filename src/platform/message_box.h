// A warning a person must see when no page can show it: a message box on
// Windows, whose desktop program has no console; standard error elsewhere.
#pragma once

#include <string_view>

namespace korvane::platform {

// Shows `text` (UTF-8) under `title` with the warning icon and returns once it
// is dismissed; on POSIX writes the text to standard error and returns.
void showMessageBox(std::string_view title, std::string_view text);

}  // namespace korvane::platform

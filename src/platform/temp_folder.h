// Uniquely named folders in the user's temporary folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace korvane::platform {

// The user's temporary folder: TMPDIR or /tmp on POSIX, GetTempPathW on Windows.
Result<std::filesystem::path> temporaryFolder();

// Creates a new folder whose name is `prefix` followed by a unique rest, in the
// user's temporary folder (TMPDIR or /tmp on POSIX, GetTempPathW on Windows).
// Where permissions exist only the user may enter it.
Result<std::filesystem::path> makeTemporaryFolder(std::string_view prefix);

}  // namespace korvane::platform

// The long form of a path, so that two spellings of one place compare equal.
#pragma once

#include <filesystem>

namespace korvane::platform {

// `path` (absolute) with every level spelled by its long name. Windows gives
// files and folders a second, short name ("KORV~SL2"), and a program started
// through one reports its paths that way. Levels from the first one that cannot
// be looked up (a file removed since) stay as given. Elsewhere `path` itself.
std::filesystem::path longPathForm(const std::filesystem::path& path);

}  // namespace korvane::platform

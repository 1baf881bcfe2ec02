// What the POSIX file sources share: the kind of a mode, and the reading of an
// open folder listing (by path, or below an anchored folder).
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/file.h"

namespace korvane::platform {

EntryKind kindOfMode(mode_t mode);

// Hands each entry of the open listing `dir` ("." and ".." left out) to `visit`;
// `folder` names it in errors. The listing stays open.
Status readFolderListing(DIR* dir, const std::filesystem::path& folder,
                         const std::function<void(const FolderEntry&)>& visit);

}  // namespace korvane::platform

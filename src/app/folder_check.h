// Whether Korvane can keep its files in its program folder (a folder read-only
// by its attributes, on a read-only volume, or not the user's), and what a start
// says when it cannot: the page, the log and, with no page, a message box.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "platform/error.h"

namespace korvane::app {

// The check's own small file: "<prefix><random decimal>.tmp".
inline constexpr std::string_view kWriteCheckPrefix = ".korvane-write-check-";

// Creates, writes, flushes and removes a small file in `folder`, through the held
// folder. The first step that fails is the error.
Status checkFolderWritable(const std::filesystem::path& folder);

// The log's line for a folder where `error` stopped the check.
std::string unwritableFolderLine(const Error& error);

// Says the folder's trouble where no page can: a message box on Windows (on a
// thread of its own, so that no end waits for it to be dismissed), standard
// error elsewhere.
void warnUnwritableFolder(core::Language language);

}  // namespace korvane::app

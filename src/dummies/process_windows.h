// Closing every dummy window on the machine: the processes whose executable lies
// in a game folder below "games" and is a copy of the runner, whoever started
// them, then whatever the launcher still has in its running table.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/context.h"
#include "dummies/cleanup.h"
#include "platform/error.h"

namespace korvane::dummies {

// True when `path` (a full executable path, UTF-8) names a dummy location: a
// ".exe" file inside an application-id folder below "<programFolder>/games".
// Folders compare as the file system compares names (ignoring case on Windows
// only); the extension ignores case everywhere. Both paths are taken as spelled:
// the sweep gives their long forms.
bool underDummyGamesRoot(const std::filesystem::path& programFolder, std::string_view path);

struct DummySweep {
  int terminated = 0;
  // "Impossible de fermer le processus %d", one per dummy that would not end.
  std::vector<core::Message> failures;
};

// How the sweep takes a file's digest.
using FileDigest = std::function<Result<platform::Digest>(const std::filesystem::path&)>;

// Ends every process of the system that runs a runner copy from a dummy location.
// Each distinct executable is hashed once per call, through `digest`.
Result<DummySweep> terminateDummyProcesses(const core::Context& ctx,
                                           const FileDigest& digest = hashFile);

// "/api/close-windows", and the first step of the orderly shutdown: the sweep,
// then stopAll whatever the sweep gave.
core::ApiResult closeAllDummyWindows(core::Context& ctx);

}  // namespace korvane::dummies

// Writing dummies: copies of the template file placed where Discord expects a
// game's executable, below "games/<application id>/".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api.h"
#include "core/context.h"
#include "library/game_library.h"
#include "platform/error.h"
#include "platform/path_limits.h"

namespace korvane::dummies {

// "<programFolder>/games/<gamePath>" with the platform's separators.
using library::dummyPath;

// A copy's temporary file: "<prefix><random decimal>.tmp" beside the dummy.
inline constexpr std::string_view kCopyTemporaryPrefix = ".korvane-copy-";

// The refusal of a dummy path past `limits`, in Korvane's words; none when the
// path fits.
std::optional<core::Message> dummyPathRefusal(const std::filesystem::path& dummy,
                                              const platform::PathLimits& limits);

// Copies the template file to the dummy of `gamePath`. Returns true when it
// created the file, false when something already stands at that path. A path
// past `limits` is refused before anything is written: the system could not
// start the dummy from there.
Result<bool> copyRunner(const std::filesystem::path& programFolder, std::string_view gamePath,
                        const platform::PathLimits& limits = platform::kSystemPathLimits);

// "/api/games/add": writes one game's dummy and records its display name.
core::ApiResult addGame(core::Context& ctx, const core::Payload& request);

}  // namespace korvane::dummies

// Recognising dummies by content (file digests and the runner-copy test), and
// deleting them in batches.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/api.h"
#include "core/context.h"
#include "platform/error.h"
#include "platform/sha256.h"

namespace korvane::dummies {

// Deletion and rebranding take at most this many game paths per request.
inline constexpr std::size_t kMaxDummyBatch = 100;

// SHA-256 of a file, streamed.
Result<platform::Digest> hashFile(const std::filesystem::path& path);

// A runner copy: the same bytes as the template file, or the upstream runner.
bool trustedRunnerHash(const platform::Digest& fileDigest, const platform::Digest& templateDigest);

// The games root: "<programFolder>/games" with every link resolved, as an
// absolute path. A failed resolution is worded `resolveFailure` and its reason;
// a failure to make the result absolute is the reason alone.
Result<std::filesystem::path> gamesRoot(const std::filesystem::path& programFolder,
                                        std::string_view resolveFailure);

// Where the dummy at `dummy` really lies, links resolved, against the games root.
enum class DummyPlace { Inside, Unresolvable, NotAbsolute, Outside };
DummyPlace placeOfDummy(const std::filesystem::path& gamesRoot, const std::filesystem::path& dummy);

// Whether `gamePath` is in the running table, looked up under the state lock.
bool dummyRunning(core::Context& ctx, std::string_view gamePath);

// "/api/games/delete": removes the dummies of `paths` that are unchanged runner
// copies, with the folders that held nothing else up to their application-id
// folder. Lists, names and playtime of the deleted games stay.
core::ApiResult deleteDummyGames(core::Context& ctx, std::span<const std::string> paths);

}  // namespace korvane::dummies

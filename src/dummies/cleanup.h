// Recognising dummies by content (file digests and the runner-copy test), and
// deleting them in batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/context.h"
#include "platform/anchored_folder.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace korvane::dummies {

// Deletion and rebranding take at most this many game paths per request.
inline constexpr std::size_t kMaxDummyBatch = 100;

// Room above the runner's size before a file is surely no dummy.
inline constexpr std::uint64_t kDummySizeMargin = 64 * 1024;
// The largest file that can be a dummy: the runner and the margin. A larger file
// is a different program, and is never read.
extern const std::uint64_t kMaxDummySize;

// SHA-256 of a file, streamed.
Result<platform::Digest> hashFile(const std::filesystem::path& path);

// Hands the open dummy's bytes to `sink`, from where it stands to its end. False
// when it is larger than kMaxDummySize: before a byte is read when its handle
// tells so, and as soon as more than that has come when it grows meanwhile.
Result<bool> streamDummy(platform::AnchoredFile& file,
                         const std::function<void(std::span<const std::uint8_t>)>& sink);
// SHA-256 of an open dummy as streamDummy reads it; nothing when it is larger.
Result<std::optional<platform::Digest>> hashOpenDummy(platform::AnchoredFile& file);

// A runner copy: the same bytes as the template file, or the upstream runner.
bool trustedRunnerHash(const platform::Digest& fileDigest, const platform::Digest& templateDigest);

// The games folder, "<programFolder>/games", held open as the anchor below which
// every dummy is reached. Links to "games" itself are the user's and are
// followed; a failure is worded `openFailure` and its reason.
Result<platform::AnchoredFolder> openGamesFolder(const std::filesystem::path& programFolder,
                                                 core::MessageKey openFailure);

// Why a dummy could not be opened below the games folder.
enum class DummyFault {
  Outside,      // a folder level is a link (or a junction): it may lead anywhere
  Unreachable,  // a level or the file is missing, or the system refused a step
  NotRegular,   // the dummy itself is a link, a folder, a pipe, a device...
};

// A dummy opened below the games folder: the folders from the application-id
// folder down to its own, each opened from the one above, and the file itself.
struct OpenedDummy {
  std::vector<std::string> levels;                // the folder levels, id first
  std::vector<platform::AnchoredFolder> folders;  // folders[i] holds levels[i]
  std::string name;                               // the file's own name
  platform::AnchoredFile file;

  const platform::AnchoredFolder& folder() const { return folders.back(); }
};

// Opens the dummy of `gamePath` (two levels at least, "/" between them) below
// `games`, never through a link. `forRemoval` as AnchoredFolder::openFile.
std::expected<OpenedDummy, DummyFault> openDummy(const platform::AnchoredFolder& games,
                                                 std::string_view gamePath, bool forRemoval);

// The identities of the programs every process of the system is running, so a
// dummy started by hand counts as running too. Empty when the processes cannot
// be listed.
std::set<platform::FileIdentity> runningImages();

// Whether `gamePath` is in the running table, looked up under the state lock.
bool dummyRunning(core::Context& ctx, std::string_view gamePath);

// "/api/games/delete": removes the dummies of `paths` that are unchanged runner
// copies, with the folders that held nothing else up to their application-id
// folder. Lists, names and playtime of the deleted games stay.
core::ApiResult deleteDummyGames(core::Context& ctx, std::span<const std::string> paths);

}  // namespace korvane::dummies

#include "dummies/cleanup.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "dummies/runner_digests.h"
#include "dummies/runner_template.h"
#include "library/game_library.h"
#include "library/launch.h"
#include "library/library_index.h"
#include "platform/file.h"
#include "platform/process_list.h"

namespace korvane::dummies {

namespace fs = std::filesystem;

const std::uint64_t kMaxDummySize = kRunnerSize + kDummySizeMargin;

namespace {

// Per-path messages past this many are counted in `skipped` but not told.
constexpr std::size_t kMaxDeletionLines = 12;

// Removes the folders a deletion left empty, from the dummy's own folder up to
// and including its application-id folder, never above it. Each is removed from
// the folder held above it, so no swapped level can lead the removal elsewhere.
void removeEmptiedFolders(const platform::AnchoredFolder& games, OpenedDummy& dummy) {
  // With levels "123" and "bin", the first round drops the handle on "bin" and removes it from the
  // held "123"; the second drops "123" and removes it from `games`.
  while (!dummy.folders.empty()) {
    // Released first: Windows cannot remove a folder while it is held.
    dummy.folders.pop_back();
    const std::size_t level = dummy.folders.size();
    const platform::AnchoredFolder& parent = dummy.folders.empty() ? games : dummy.folders.back();
    auto removed = parent.removeEmptyFolder(dummy.levels[level]);
    // The first folder that still holds something, or cannot be removed, ends the climb, since its
    // parents cannot be empty either. The dummy is already gone, so this is not reported.
    if (!removed || !*removed) return;
  }
}

// The running programs, listed once per batch and only when a dummy gets that far.
class RunningImages {
 public:
  bool contains(const platform::AnchoredFile& file) {
    auto identity = file.identity();
    if (!identity) return false;
    // Listing every process is costly, so the first call fills the set and later calls in the
    // batch reuse it.
    if (!images_) images_ = runningImages();
    return images_->contains(*identity);
  }

 private:
  std::optional<std::set<platform::FileIdentity>> images_;
};

// Deletes the dummy of `gamePath`; the reason it stays otherwise.
std::optional<core::Message> deleteDummy(core::Context& ctx, const library::GameMap& games,
                                         const platform::AnchoredFolder& root,
                                         const platform::Digest& templateDigest,
                                         RunningImages& running, const std::string& gamePath) {
  if (!games.contains(gamePath))
    return core::Message(core::MessageKey::CleanupNotFound, {gamePath});
  auto dummy = openDummy(root, gamePath, true);
  if (!dummy) {
    switch (dummy.error()) {
      case DummyFault::Outside:
        return core::Message(core::MessageKey::OutsideGamesFolder, {gamePath});
      case DummyFault::Unreachable:
        return core::Message(core::MessageKey::CleanupUnreachable, {gamePath});
      case DummyFault::NotRegular:
        return core::Message(core::MessageKey::CleanupNotRegular, {gamePath});
    }
  }
  if (dummyRunning(ctx, gamePath) || running.contains(dummy->file))
    return core::Message(core::MessageKey::CleanupRunning, {gamePath});
  auto digest = hashOpenDummy(dummy->file);
  if (!digest || !*digest || !trustedRunnerHash(**digest, templateDigest))
    return core::Message(core::MessageKey::CleanupDifferentFile, {gamePath});

  // Only the very file that was hashed goes, from the folder that was checked.
  auto removed = dummy->folder().remove(dummy->file);
  // Whatever came of it, the library shows what is on the disk now.
  library::noteOwnWrite(ctx, gamePath);
  if (!removed || !*removed) {
    const Error error =
        removed ? platform::fileError("remove", library::dummyPath(ctx.programFolder, gamePath),
                                      std::make_error_code(std::errc::no_such_file_or_directory))
                : removed.error();
    return core::Message(core::MessageKey::CleanupRemoveFailed, {gamePath, error});
  }
  removeEmptiedFolders(root, *dummy);
  return std::nullopt;
}

}  // namespace

Result<platform::Digest> hashFile(const fs::path& path) {
  platform::Sha256 hasher;
  auto read = platform::streamFile(
      path, [&](std::span<const std::uint8_t> chunk) { hasher.update(chunk); });
  if (!read) return fail(read.error());
  return hasher.finish();
}

Result<bool> streamDummy(platform::AnchoredFile& file,
                         const std::function<void(std::span<const std::uint8_t>)>& sink) {
  // The size the open handle tells, not a path's: the very file that is read.
  auto size = file.size();
  if (!size) return fail(size.error());
  if (*size > kMaxDummySize) return false;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return true;
    total += *n;
    if (total > kMaxDummySize) return false;
    sink(std::span<const std::uint8_t>(buffer.data(), *n));
  }
}

Result<std::optional<platform::Digest>> hashOpenDummy(platform::AnchoredFile& file) {
  platform::Sha256 hasher;
  auto read = streamDummy(file, [&](std::span<const std::uint8_t> chunk) { hasher.update(chunk); });
  if (!read) return fail(read.error());
  if (!*read) return std::optional<platform::Digest>();
  return std::optional<platform::Digest>(hasher.finish());
}

bool trustedRunnerHash(const platform::Digest& fileDigest, const platform::Digest& templateDigest) {
  // The template's digest is compared as bytes, the upstream one as hexadecimal text, the form in
  // which its constant is kept.
  return fileDigest == templateDigest || platform::toHex(fileDigest) == kUpstreamRunnerDigest;
}

Result<platform::AnchoredFolder> openGamesFolder(const fs::path& programFolder,
                                                 core::MessageKey openFailure) {
  auto games = platform::AnchoredFolder::open(programFolder / "games");
  // The cause is passed along beside the new wording, so callers can still examine the system's
  // code.
  if (!games)
    return core::failWith(core::Message(openFailure, {games.error()}), games.error().cause);
  return games;
}

std::expected<OpenedDummy, DummyFault> openDummy(const platform::AnchoredFolder& games,
                                                 std::string_view gamePath, bool forRemoval) {
  OpenedDummy dummy;
  // Splits at each slash: "123/bin/game.exe" gives the levels "123" and "bin" and the name
  // "game.exe".
  for (std::size_t start = 0;;) {
    const std::size_t slash = gamePath.find('/', start);
    if (slash == std::string_view::npos) {
      dummy.name = std::string(gamePath.substr(start));
      break;
    }
    dummy.levels.emplace_back(gamePath.substr(start, slash - start));
    start = slash + 1;
  }
  // A path without a slash has no folder level, and folder() below would call back() on an empty
  // vector.
  if (dummy.levels.empty()) return std::unexpected(DummyFault::Unreachable);
  for (const std::string& level : dummy.levels) {
    // Looked up anew each round, because the push_back at the end of the loop may reallocate and
    // invalidate references into `folders`.
    const platform::AnchoredFolder& above = dummy.folders.empty() ? games : dummy.folders.back();
    platform::AnchorRefusal refusal = platform::AnchorRefusal::None;
    auto folder = above.openFolder(level, platform::MissingLevels::Fail, &refusal);
    if (!folder) {
      return std::unexpected(refusal == platform::AnchorRefusal::Link ? DummyFault::Outside
                                                                      : DummyFault::Unreachable);
    }
    dummy.folders.push_back(std::move(*folder));
  }
  platform::AnchorRefusal refusal = platform::AnchorRefusal::None;
  auto file = dummy.folder().openFile(dummy.name, forRemoval, &refusal);
  if (!file) {
    // A link here is the dummy itself, so it counts as not regular, whereas a link among the
    // folder levels above is reported as outside.
    const bool irregular =
        refusal == platform::AnchorRefusal::Link || refusal == platform::AnchorRefusal::NotRegular;
    return std::unexpected(irregular ? DummyFault::NotRegular : DummyFault::Unreachable);
  }
  dummy.file = std::move(*file);
  return dummy;
}

std::set<platform::FileIdentity> runningImages() {
  std::set<platform::FileIdentity> images;
  (void)platform::forEachProcess([&](platform::ListedProcess& process) {
    // A process whose image yields no identity is left out of the set.
    if (auto identity = platform::fileIdentity(platform::toPath(process.imagePath())))
      images.insert(*identity);
  });
  return images;
}

// The lock covers only this lookup, so it is not held while files are hashed or removed.
bool dummyRunning(core::Context& ctx, std::string_view gamePath) {
  std::lock_guard lock(ctx.stateLock);
  return library::isRunningLocked(ctx, gamePath);
}

core::ApiResult deleteDummyGames(core::Context& ctx, std::span<const std::string> paths) {
  if (paths.empty() || paths.size() > kMaxDummyBatch)
    return core::failure(core::MessageKey::CleanupBatch);
  // Without the template's digest the whole batch is refused before anything is deleted.
  auto templateDigest = hashFile(templateFilePath(ctx.programFolder));
  if (!templateDigest)
    return core::failure(
        core::Message(core::MessageKey::OriginalTemplateMissing, {templateDigest.error()}));
  auto root = openGamesFolder(ctx.programFolder, core::MessageKey::GamesFolderMissing);
  if (!root) return core::failure(root.error());
  // `games` refers into this snapshot, so the shared pointer must live as long as the loop.
  const std::shared_ptr<const library::LibrarySnapshot> library = library::currentLibrary(ctx);
  const library::GameMap& games = library->games;
  RunningImages running;

  int removed = 0;
  int skipped = 0;
  core::Json removedPaths = core::Json::array();
  std::vector<core::Message> details;
  std::set<std::string_view> taken;
  for (const std::string& gamePath : paths) {
    // A repeated path is neither processed nor counted again: "a", "a", "b" is two dummies. The
    // views point into `paths`, which outlives the set.
    if (!taken.insert(gamePath).second) continue;
    auto kept = deleteDummy(ctx, games, *root, *templateDigest, running, gamePath);
    if (kept) {
      ++skipped;
      // With 15 dummies kept, `skipped` says 15 and the details hold the first 12.
      if (details.size() < kMaxDeletionLines) details.push_back(std::move(*kept));
      continue;
    }
    ++removed;
    removedPaths.push_back(gamePath);
  }

  // The reply is a success even when every path was skipped; the two counts and the details tell
  // the difference.
  core::ApiResult result = core::success(core::Message(
      core::MessageKey::CleanupSummary, {std::to_string(removed), std::to_string(skipped)}));
  result.setDetails(std::move(details));
  core::Json state = core::Json::object();
  state["removed"] = removed;
  state["removedPaths"] = std::move(removedPaths);
  state["skipped"] = skipped;
  result.state = std::move(state);
  return result;
}

}  // namespace korvane::dummies

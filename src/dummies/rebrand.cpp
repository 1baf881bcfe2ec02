#include "dummies/rebrand.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "dummies/cleanup.h"
#include "dummies/runner_digests.h"
#include "library/game_library.h"
#include "library/library_index.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace korvane::dummies {

namespace {

// Per-path messages past this many are counted in `skipped` but not told.
constexpr std::size_t kMaxRebrandLines = 8;

std::size_t countOccurrences(std::span<const std::uint8_t> haystack, std::string_view needle,
                             std::size_t* first) {
  std::size_t count = 0;
  auto it = haystack.begin();
  for (;;) {
    it = std::search(it, haystack.end(), needle.begin(), needle.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (it == haystack.end()) return count;
    if (count++ == 0) *first = static_cast<std::size_t>(it - haystack.begin());
    it += static_cast<std::ptrdiff_t>(needle.size());
  }
}

// Two levels at least, an application id first, an ".exe" name last.
bool isDummyPath(std::string_view gamePath) {
  return !library::gameIDFromPath(gamePath).empty() && library::hasExeExtension(gamePath);
}

struct Outcome {
  bool converted = false;
  core::Message message;  // empty: skipped without a word
};

Outcome skipped(core::Message message = {}) {
  return Outcome{false, std::move(message)};
}

Outcome rebrandDummy(core::Context& ctx, const library::GameMap& games,
                     const platform::AnchoredFolder& root,
                     std::optional<std::set<platform::FileIdentity>>& images,
                     const std::string& gamePath) {
  if (!games.contains(gamePath) || !isDummyPath(gamePath)) return skipped();
  // Checked and acted on as one object: the file is read from the handle that
  // was checked, and the new bytes go to the folder that was checked.
  auto dummy = openDummy(root, gamePath, false);
  if (!dummy) return skipped();
  // A regular file: openDummy refuses links, folders, pipes and devices.
  auto info = dummy->file.info();
  if (!info) return skipped();
  if (dummyRunning(ctx, gamePath)) return skipped();
  // A copy started by hand runs as well, though the running table knows nothing of it.
  auto identity = dummy->file.identity();
  if (!identity) return skipped();
  if (!images) images = runningImages();
  if (images->contains(*identity)) return skipped();
  std::string content;
  auto read = streamDummy(dummy->file, [&](std::span<const std::uint8_t> chunk) {
    content.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  });
  if (!read) return skipped();
  if (!*read) return skipped(core::Message(core::MessageKey::RebrandDifferentFile, {gamePath}));
  // Closed before the rename: Windows cannot replace a file that is held open.
  dummy->file = platform::AnchoredFile();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  const std::string digest = platform::toHex(platform::sha256(bytes));
  if (digest == kBrandedRunnerDigest) return skipped();
  if (digest != kUpstreamRunnerDigest)
    return skipped(core::Message(core::MessageKey::RebrandDifferentFile, {gamePath}));

  auto branded = brandRunnerBytes(bytes);
  if (!branded)
    return skipped(core::Message(core::MessageKey::ItemFailure, {gamePath, branded.error()}));
  // Created exclusively in the dummy's own folder, so two conversions of one
  // dummy never share the file; it is removed on every way out that does not
  // put it in the dummy's place.
  const platform::AnchoredFolder& folder = dummy->folder();
  auto pending = folder.createTemporary(kRebrandTemporaryPrefix, 0600);
  if (!pending) return skipped();
  Status written = pending->writeAll(*branded);
  if (written) written = pending->sync();
  if (written) written = pending->setPermissions(info->permissions);
  if (!written)
    return skipped(core::Message(core::MessageKey::ItemFailure, {gamePath, written.error()}));
  auto placed = folder.place(*pending, dummy->name, platform::AnchoredFolder::Placement::Replace);
  library::noteOwnWrite(ctx, gamePath);
  if (!placed)
    return skipped(core::Message(core::MessageKey::ItemFailure, {gamePath, placed.error()}));
  return Outcome{true, {}};
}

}  // namespace

Result<Bytes> applyBrandTable(std::span<const std::uint8_t> input, std::span<const BrandRow> rows) {
  Bytes work(input.begin(), input.end());
  for (const auto& row : rows) {
    std::size_t at = 0;
    if (countOccurrences(work, row.search, &at) != 1)
      return core::failWith(core::MessageKey::WindowTemplateUnexpected);
    if (row.replacement.size() > row.search.size())
      return core::failWith(core::MessageKey::WindowTemplateUnexpected);
    std::fill_n(work.begin() + static_cast<std::ptrdiff_t>(at), row.search.size(), 0);
    std::copy(row.replacement.begin(), row.replacement.end(),
              work.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return work;
}

Result<Bytes> brandRunnerBytes(std::span<const std::uint8_t> input) {
  if (platform::toHex(platform::sha256(input)) != kUpstreamRunnerDigest) {
    return core::failWith(core::MessageKey::NotOriginalTemplate);
  }
  auto branded = applyBrandTable(input, kBrandTable);
  if (!branded) return branded;
  if (platform::toHex(platform::sha256(*branded)) != kBrandedRunnerDigest) {
    return core::failWith(core::MessageKey::RebrandedDigestUnexpected);
  }
  return branded;
}

core::ApiResult rebrandDummyGames(core::Context& ctx, std::span<const std::string> paths) {
  if (paths.empty() || paths.size() > kMaxDummyBatch)
    return core::failure(core::MessageKey::RebrandBatch);
  auto root = openGamesFolder(ctx.programFolder, core::MessageKey::GamesFolderInaccessible);
  if (!root) return core::failure(root.error());
  const std::shared_ptr<const library::LibrarySnapshot> library = library::currentLibrary(ctx);
  const library::GameMap& games = library->games;
  std::optional<std::set<platform::FileIdentity>> images;  // listed at the first candidate

  int rebranded = 0;
  int notConverted = 0;
  std::vector<core::Message> details;
  // A path named twice is looked at twice: the second time it is branded already.
  for (const std::string& gamePath : paths) {
    Outcome outcome = rebrandDummy(ctx, games, *root, images, gamePath);
    if (outcome.converted) {
      ++rebranded;
      continue;
    }
    ++notConverted;
    if (!outcome.message.empty() && details.size() < kMaxRebrandLines)
      details.push_back(std::move(outcome.message));
  }

  core::ApiResult result = core::success(core::Message(
      core::MessageKey::RebrandSummary, {std::to_string(rebranded), std::to_string(notConverted)}));
  result.setDetails(std::move(details));
  core::Json state = core::Json::object();
  state["rebranded"] = rebranded;
  state["skipped"] = notConverted;
  result.state = std::move(state);
  return result;
}

}  // namespace korvane::dummies

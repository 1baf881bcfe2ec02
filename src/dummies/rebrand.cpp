#include "dummies/rebrand.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dummies/cleanup.h"
#include "dummies/runner_digests.h"
#include "library/game_library.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace korvane::dummies {

namespace fs = std::filesystem;

namespace {

// Per-path messages past this many are counted in `skipped` but not told.
constexpr std::size_t kMaxRebrandLines = 8;

// The temporary file's name never ends in ".exe", so no scan takes it for a game.
constexpr std::string_view kRebrandTemporaryPrefix = ".korvane-rebrand-";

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
  std::string message;  // empty: skipped without a word
};

Outcome skipped(std::string message = {}) {
  return Outcome{false, std::move(message)};
}

Outcome rebrandDummy(core::Context& ctx, const library::GameMap& games, const fs::path& root,
                     const std::string& gamePath) {
  if (!games.contains(gamePath) || !isDummyPath(gamePath)) return skipped();
  const fs::path dummy = library::dummyPath(ctx.programFolder, gamePath);
  if (placeOfDummy(root, dummy) != DummyPlace::Inside) return skipped();
  auto info = platform::entryInfo(dummy, platform::Links::DoNotFollow);
  if (!info || info->kind != platform::EntryKind::File) return skipped();
  if (dummyRunning(ctx, gamePath)) return skipped();
  auto content = platform::readWholeFile(dummy);
  if (!content) return skipped();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content->data()),
                                            content->size());
  const std::string digest = platform::toHex(platform::sha256(bytes));
  if (digest == kBrandedRunnerDigest) return skipped();
  if (digest != kUpstreamRunnerDigest) return skipped("Fichier différent, conservé : " + gamePath);

  auto branded = brandRunnerBytes(bytes);
  if (!branded) return skipped(gamePath + " : " + branded.error().text);
  // Created exclusively, so two conversions of one dummy never share the file; it
  // is removed on every way out that does not put it in the dummy's place.
  auto pending = platform::PendingFile::create(dummy, 0600, kRebrandTemporaryPrefix);
  if (!pending) return skipped();
  Status written = pending->file().writeAll(*branded);
  if (written) written = pending->finish();
  if (written) written = platform::setPermissions(pending->temporaryPath(), info->permissions);
  if (!written) return skipped(gamePath + " : " + written.error().text);
  auto placed = pending->place(platform::PendingFile::Placement::Replace);
  if (!placed) return skipped(gamePath + " : " + placed.error().text);
  return Outcome{true, {}};
}

}  // namespace

Result<Bytes> applyBrandTable(std::span<const std::uint8_t> input, std::span<const BrandRow> rows) {
  Bytes work(input.begin(), input.end());
  for (const auto& row : rows) {
    std::size_t at = 0;
    if (countOccurrences(work, row.search, &at) != 1) return fail("modèle de fenêtre inattendu");
    if (row.replacement.size() > row.search.size()) return fail("modèle de fenêtre inattendu");
    std::fill_n(work.begin() + static_cast<std::ptrdiff_t>(at), row.search.size(), 0);
    std::copy(row.replacement.begin(), row.replacement.end(),
              work.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return work;
}

Result<Bytes> brandRunnerBytes(std::span<const std::uint8_t> input) {
  if (platform::toHex(platform::sha256(input)) != kUpstreamRunnerDigest) {
    return fail("ce fichier n’est pas le modèle d’origine reconnu");
  }
  auto branded = applyBrandTable(input, kBrandTable);
  if (!branded) return branded;
  if (platform::toHex(platform::sha256(*branded)) != kBrandedRunnerDigest) {
    return fail("empreinte du modèle rebrandé inattendue");
  }
  return branded;
}

core::ApiResult rebrandDummyGames(core::Context& ctx, std::span<const std::string> paths) {
  if (paths.empty() || paths.size() > kMaxDummyBatch)
    return core::failure("Sélectionne de 1 à 100 jeux par lot.");
  auto root = gamesRoot(ctx.programFolder, "Dossier games inaccessible : ");
  if (!root) return core::failure(root.error().text);
  const library::GameMap games = library::listGameMap(ctx.programFolder);

  int rebranded = 0;
  int notConverted = 0;
  std::vector<std::string> details;
  // A path named twice is looked at twice: the second time it is branded already.
  for (const std::string& gamePath : paths) {
    Outcome outcome = rebrandDummy(ctx, games, *root, gamePath);
    if (outcome.converted) {
      ++rebranded;
      continue;
    }
    ++notConverted;
    if (!outcome.message.empty() && details.size() < kMaxRebrandLines)
      details.push_back(std::move(outcome.message));
  }

  core::ApiResult result = core::success(std::to_string(rebranded) + " fichier(s) rebrandé(s), " +
                                         std::to_string(notConverted) + " ignoré(s).");
  result.details = std::move(details);
  core::Json state = core::Json::object();
  state["rebranded"] = rebranded;
  state["skipped"] = notConverted;
  result.state = std::move(state);
  return result;
}

}  // namespace korvane::dummies

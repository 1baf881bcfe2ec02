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
#include "platform/file.h"
#include "text/unicode.h"

namespace korvane::dummies {

namespace fs = std::filesystem;

namespace {

// Per-path messages past this many are counted in `skipped` but not told.
constexpr std::size_t kMaxDeletionLines = 12;

Result<fs::path> madeAbsolute(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(platform::fileError("abs", path, ec));
  return absolute;
}

bool sameName(const fs::path& a, const fs::path& b) {
  return platform::fileNamesIgnoreCase()
             ? text::equalFold(platform::fromPath(a), platform::fromPath(b))
             : a == b;
}

// True when `path` is `root` or lies below it, both absolute and without links.
// Where names ignore case, so does the comparison: one folder may be spelled two
// ways.
bool liesWithin(const fs::path& root, const fs::path& path) {
  const fs::path normalRoot = root.lexically_normal();
  const fs::path normalPath = path.lexically_normal();
  auto level = normalPath.begin();
  for (const auto& part : normalRoot) {
    if (part.empty()) continue;  // a trailing separator
    if (level == normalPath.end() || !sameName(part, *level)) return false;
    ++level;
  }
  return true;
}

bool sameFolder(const fs::path& a, const fs::path& b) {
  return text::equalFold(platform::fromPath(a.lexically_normal()),
                         platform::fromPath(b.lexically_normal()));
}

// Removes the folders a deletion left empty, from the dummy's own folder up to
// and including its application-id folder, never above it.
void removeEmptiedFolders(const fs::path& programFolder, std::string_view gamePath,
                          const fs::path& dummy) {
  const fs::path stop =
      programFolder / "games" / platform::toPath(library::gameIDFromPath(gamePath));
  fs::path folder = dummy.parent_path();
  for (;;) {
    // A link standing in for a folder is the user's own, whatever it points to.
    auto kind = platform::entryKind(folder, platform::Links::DoNotFollow);
    if (!kind || *kind != platform::EntryKind::Folder) return;
    auto removed = platform::removeEntry(folder);  // only ever an empty folder
    if (!removed || !*removed) return;
    if (sameFolder(folder, stop)) return;
    fs::path parent = folder.parent_path();
    if (parent == folder) return;
    folder = std::move(parent);
  }
}

// Deletes the dummy of `gamePath`; the reason it stays otherwise.
std::optional<std::string> deleteDummy(core::Context& ctx, const library::GameMap& games,
                                       const fs::path& root, const platform::Digest& templateDigest,
                                       const std::string& gamePath) {
  if (!games.contains(gamePath)) return "Introuvable : " + gamePath;
  const fs::path dummy = library::dummyPath(ctx.programFolder, gamePath);
  switch (placeOfDummy(root, dummy)) {
    case DummyPlace::Inside: break;
    case DummyPlace::Unresolvable: return "Inaccessible : " + gamePath;
    case DummyPlace::NotAbsolute: return "Chemin invalide : " + gamePath;
    case DummyPlace::Outside: return "Chemin hors du dossier games : " + gamePath;
  }
  auto kind = platform::entryKind(dummy, platform::Links::DoNotFollow);
  if (!kind || *kind != platform::EntryKind::File) return "Fichier non standard : " + gamePath;
  if (dummyRunning(ctx, gamePath)) return "En cours d’exécution : " + gamePath;
  auto digest = hashFile(dummy);
  if (!digest || !trustedRunnerHash(*digest, templateDigest))
    return "Exécutable différent du modèle, conservé : " + gamePath;

  auto removed = platform::removeEntry(dummy);
  if (!removed || !*removed) {
    const Error error =
        removed ? platform::fileError("remove", dummy,
                                      std::make_error_code(std::errc::no_such_file_or_directory))
                : removed.error();
    return "Suppression impossible (" + gamePath + ") : " + error.text;
  }
  removeEmptiedFolders(ctx.programFolder, gamePath, dummy);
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

bool trustedRunnerHash(const platform::Digest& fileDigest, const platform::Digest& templateDigest) {
  return fileDigest == templateDigest || platform::toHex(fileDigest) == kUpstreamRunnerDigest;
}

Result<fs::path> gamesRoot(const fs::path& programFolder, std::string_view resolveFailure) {
  auto resolved = platform::resolveLinks(programFolder / "games");
  if (!resolved) return fail(std::string(resolveFailure) + resolved.error().text);
  return madeAbsolute(*resolved);
}

DummyPlace placeOfDummy(const fs::path& gamesRoot, const fs::path& dummy) {
  auto resolved = platform::resolveLinks(dummy);
  if (!resolved) return DummyPlace::Unresolvable;
  auto absolute = madeAbsolute(*resolved);
  if (!absolute) return DummyPlace::NotAbsolute;
  return liesWithin(gamesRoot, *absolute) ? DummyPlace::Inside : DummyPlace::Outside;
}

bool dummyRunning(core::Context& ctx, std::string_view gamePath) {
  std::lock_guard lock(ctx.stateLock);
  return library::isRunningLocked(ctx, gamePath);
}

core::ApiResult deleteDummyGames(core::Context& ctx, std::span<const std::string> paths) {
  if (paths.empty() || paths.size() > kMaxDummyBatch)
    return core::failure("Le nettoyage traite entre 1 et 100 exécutables par lot.");
  auto templateDigest = hashFile(templateFilePath(ctx.programFolder));
  if (!templateDigest)
    return core::failure("Modèle original introuvable : " + templateDigest.error().text);
  auto root = gamesRoot(ctx.programFolder, "Dossier games introuvable : ");
  if (!root) return core::failure(root.error().text);
  const library::GameMap games = library::listGameMap(ctx.programFolder);

  int removed = 0;
  int skipped = 0;
  core::Json removedPaths = core::Json::array();
  std::vector<std::string> details;
  std::set<std::string_view> taken;
  for (const std::string& gamePath : paths) {
    if (!taken.insert(gamePath).second) continue;
    auto kept = deleteDummy(ctx, games, *root, *templateDigest, gamePath);
    if (kept) {
      ++skipped;
      if (details.size() < kMaxDeletionLines) details.push_back(std::move(*kept));
      continue;
    }
    ++removed;
    removedPaths.push_back(gamePath);
  }

  core::ApiResult result = core::success(
      std::to_string(removed) + " fichier(s) factice(s) supprimé(s), " + std::to_string(skipped) +
      " non supprimé(s). Les listes enregistrées sont conservées.");
  result.details = std::move(details);
  core::Json state = core::Json::object();
  state["removed"] = removed;
  state["removedPaths"] = std::move(removedPaths);
  state["skipped"] = skipped;
  result.state = std::move(state);
  return result;
}

}  // namespace korvane::dummies

#include "dummies/dummy_creation.h"

#include <vector>

#include "catalog/executable_path.h"
#include "dummies/runner_template.h"
#include "library/game_library.h"
#include "platform/file.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::dummies {

namespace fs = std::filesystem;

namespace {

// The game path only ever holds checked names, but a link placed inside "games"
// could still carry the new file elsewhere: no level below "games" may be one.
Status refuseLinksBelowGames(const fs::path& programFolder, std::string_view gamePath) {
  fs::path level = programFolder / "games";
  for (const auto& part : platform::toPath(gamePath)) {
    level /= part;
    if (platform::isLink(level)) {
      return fail("Chemin hors du dossier games : " + std::string(gamePath));
    }
  }
  return {};
}

}  // namespace

Result<bool> copyRunner(const fs::path& programFolder, std::string_view gamePath) {
  const fs::path target = dummyPath(programFolder, gamePath);
  auto existing = platform::entryKind(target, platform::Links::Follow);
  if (!existing) return fail(existing.error());
  if (*existing != platform::EntryKind::Missing) return false;
  if (auto contained = refuseLinksBelowGames(programFolder, gamePath); !contained) {
    return fail(contained.error());
  }

  auto source = platform::File::open(templateFilePath(programFolder), platform::OpenMode::Read);
  if (!source) {
    return fail("modèle data/src-win.exe introuvable : " + source.error().text,
                source.error().cause);
  }
  if (auto made = platform::makeDirectories(target.parent_path(), 0755); !made)
    return fail(made.error());

  // The copy is made under a temporary name and moved into place only when
  // complete, so a crash never leaves a truncated dummy under the game's name; the
  // move never replaces, so of two simultaneous adds exactly one creates the file.
  // 0755: on Linux a dummy that is not executable could never be launched.
  auto dest = platform::PendingFile::create(target, 0755);
  if (!dest) return fail(dest.error());

  bool copied = true;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = source->read(buffer);
    if (!n) {
      copied = false;
      break;
    }
    if (*n == 0) break;
    if (!dest->file().writeAll(std::span(buffer.data(), *n))) {
      copied = false;
      break;
    }
  }
  if (!copied || !dest->finish()) return fail("copie du modèle impossible");
  auto placed = dest->place(platform::PendingFile::Placement::NeverReplace);
  if (!placed) return fail(placed.error());
  return *placed;  // false: another request was first
}

core::ApiResult addGame(core::Context& ctx, const core::Payload& request) {
  const std::string name = text::trimSpace(request.name);
  const std::string id = text::trimSpace(request.id);
  if (!library::isNumeric(id)) {
    return core::failure("L'identifiant Discord doit contenir 10 à 25 chiffres.");
  }
  const std::size_t length = text::codePointCount(name);
  if (length < 2 || length > 90) return core::failure("Nom du jeu : 2 à 90 caractères.");

  auto exe = catalog::safeExecutablePath(request.exe);
  if (!exe) return core::failure(exe.error().text);
  // The checked path has no empty, "." or ".." level, so the join is already clean.
  const std::string gamePath = id + "/" + *exe;

  auto created = copyRunner(ctx.programFolder, gamePath);
  if (!created) return core::failure(created.error().text);
  // Where names ignore case, "dup.EXE" may have found "Dup.exe" (or an existing
  // "Bin" folder taken "bin"): the name goes under the path the library shows.
  const std::string recordedPath =
      platform::diskSpelling(ctx.programFolder / "games", gamePath).value_or(gamePath);

  Status saved;
  {
    std::lock_guard lock(ctx.stateLock);
    if (!ctx.config.aliases) ctx.config.aliases.emplace();
    (*ctx.config.aliases)[recordedPath] = name;
    saved = core::saveConfigLocked(ctx);
  }
  if (!saved) {
    return core::failure("Jeu créé, mais impossible d'enregistrer son nom : " + saved.error().text);
  }
  if (*created)
    return core::success("Jeu ajouté : " + name + ". Coche-le pour l'ajouter à une liste.");
  return core::success("Jeu déjà présent : nom enregistré, exécutable inchangé.");
}

}  // namespace korvane::dummies

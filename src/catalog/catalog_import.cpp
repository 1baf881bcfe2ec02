#include "catalog/catalog_import.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/executable_path.h"
#include "dummies/dummy_creation.h"
#include "platform/file.h"
#include "text/unicode.h"

namespace korvane::catalog {

namespace {

// Failures past this many are counted in the message but not told one by one.
constexpr std::size_t kMaxFailureLines = 8;

struct PlannedDummy {
  std::string gamePath;
  const DetectableGame* entry;
};

// The choices that name a catalog entry and one of its usable executables, once
// each ignoring letter case, in request order.
std::vector<PlannedDummy> planDummies(const LoadedCatalog& catalog,
                                      std::span<const core::CatalogChoice> choices) {
  std::unordered_map<std::string_view, std::size_t> byId;
  byId.reserve(catalog.games.size());
  for (std::size_t i = 0; i < catalog.games.size(); ++i) byId.emplace(catalog.games[i].id, i);

  std::vector<PlannedDummy> planned;
  for (const core::CatalogChoice& choice : choices) {
    const auto found = byId.find(choice.id);
    if (found == byId.end()) continue;
    auto exe = safeExecutablePath(choice.exe);
    if (!exe) continue;
    const auto& usable = catalog.usable[found->second];
    if (std::ranges::none_of(usable,
                             [&](const std::string& u) { return text::equalFold(u, *exe); }))
      continue;
    std::string gamePath = choice.id + "/" + *exe;
    if (std::ranges::any_of(
            planned, [&](const PlannedDummy& p) { return text::equalFold(p.gamePath, gamePath); }))
      continue;
    planned.push_back({std::move(gamePath), &catalog.games[found->second]});
  }
  return planned;
}

}  // namespace

core::ApiResult importCatalogGames(core::Context& ctx, CatalogCache& catalog,
                                   std::span<const core::CatalogChoice> choices) {
  if (choices.empty()) return core::failure("Sélectionne au moins un jeu dans le catalogue.");
  if (choices.size() > kMaxImportBatch)
    return core::failure("Importe au maximum 100 jeux à la fois.");
  if (auto ready = catalog.ensureCatalog(false); !ready) return core::failure(ready.error().text);
  // The loaded catalog is never changed, so the snapshot is read without the lock.
  const CatalogSnapshot snapshot = catalog.snapshot();
  const std::vector<PlannedDummy> planned =
      snapshot.catalog ? planDummies(*snapshot.catalog, choices) : std::vector<PlannedDummy>{};
  if (planned.empty())
    return core::failure("Aucun exécutable Windows valide dans cette sélection.");

  int added = 0;
  int existing = 0;
  core::Json acceptedIds = core::Json::array();
  std::vector<std::pair<std::string, std::string>> names;  // game path, catalog name
  std::vector<std::string> details;
  const auto games = ctx.programFolder / "games";
  for (const PlannedDummy& dummy : planned) {
    auto created = dummies::copyRunner(ctx.programFolder, dummy.gamePath);
    if (!created) {
      if (details.size() < kMaxFailureLines)
        details.push_back(dummy.entry->name + " : " + created.error().text);
      continue;
    }
    ++(*created ? added : existing);
    acceptedIds.push_back(dummy.entry->id);
    // Where names ignore case an existing dummy may be spelled otherwise: the name
    // goes under the path the library shows.
    names.emplace_back(platform::diskSpelling(games, dummy.gamePath).value_or(dummy.gamePath),
                       dummy.entry->name);
  }

  if (!names.empty()) {
    Status saved;
    {
      std::lock_guard lock(ctx.stateLock);
      if (!ctx.config.aliases) ctx.config.aliases.emplace();
      for (auto& [path, name] : names) (*ctx.config.aliases)[path] = name;
      saved = core::saveConfigLocked(ctx);
    }
    if (!saved) details.push_back("Enregistrement des noms : " + saved.error().text);
  }

  core::ApiResult result;
  result.ok = details.empty();
  result.message = std::to_string(added) + " nouveau(x) jeu(x) ajouté(s), " +
                   std::to_string(existing) + " déjà présent(s).";
  result.details = std::move(details);
  core::Json state = core::Json::object();
  state["added"] = added;
  state["existing"] = existing;
  state["accepted"] = added + existing;
  state["acceptedIds"] = std::move(acceptedIds);
  result.state = std::move(state);
  return result;
}

}  // namespace korvane::catalog

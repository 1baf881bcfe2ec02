/*
 * Filters import choices against the catalog and turns the accepted ones into library paths. A
 * choice that fails a check is dropped silently, so the result may be shorter than the request.
 * The returned entry pointers need the catalog to outlive them.
 */
#include "catalog/import_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "catalog/executable_path.h"
#include "text/unicode.h"

namespace korvane::catalog {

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
    // Keeps the request's spelling of the executable, not the catalog's. For one id,
    // "Bin\Game.exe" followed by "bin/game.exe" plans just "Bin/Game.exe".
    std::string gamePath = choice.id + "/" + *exe;
    if (std::ranges::any_of(
            planned, [&](const PlannedDummy& p) { return text::equalFold(p.gamePath, gamePath); }))
      continue;
    planned.push_back({std::move(gamePath), &catalog.games[found->second]});
  }
  return planned;
}

}  // namespace korvane::catalog

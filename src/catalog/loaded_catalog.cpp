#include "catalog/loaded_catalog.h"

#include <utility>

#include "catalog/executable_path.h"

namespace korvane::catalog {

LoadedCatalog::LoadedCatalog(std::vector<DetectableGame> entries) : games(std::move(entries)) {
  usable.reserve(games.size());
  for (const DetectableGame& game : games) {
    usable.push_back(usableExecutables(game));
    if (!usable.back().empty()) ++windowsCount;
  }
}

}  // namespace korvane::catalog

/*
 * Prepares a catalog for searching by computing its usable executables, lower-cased texts and name
 * order once, at construction. The derived vectors refer to entries by index, so reordering games
 * afterwards would break them.
 */
#include "catalog/loaded_catalog.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "catalog/executable_path.h"
#include "text/unicode.h"

namespace korvane::catalog {

LoadedCatalog::LoadedCatalog(std::vector<DetectableGame> entries) : games(std::move(entries)) {
  usable.reserve(games.size());
  lowerNames.reserve(games.size());
  lowerUsable.reserve(games.size());
  for (const DetectableGame& game : games) {
    usable.push_back(usableExecutables(game));
    if (!usable.back().empty()) ++windowsCount;
    lowerNames.push_back(text::toLower(game.name));
    std::vector<std::string>& lowered = lowerUsable.emplace_back();
    lowered.reserve(usable.back().size());
    for (const std::string& exe : usable.back()) lowered.push_back(text::toLower(exe));
  }
  byName.resize(games.size());
  std::iota(byName.begin(), byName.end(), std::uint32_t{0});
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(byName.begin(), byName.end(), [this](std::uint32_t a, std::uint32_t b) {
    if (int c = lowerNames[a].compare(lowerNames[b]); c != 0) return c < 0;
    return games[a].id < games[b].id;
  });
  // The inverse of byName: if byName is {2, 0, 1}, namePosition becomes {1, 2, 0}. A search can
  // thus walk entries in catalog order and still know each one's sorted place.
  namePosition.resize(games.size());
  for (std::uint32_t position = 0; position < byName.size(); ++position) {
    namePosition[byName[position]] = position;
  }
}

}  // namespace korvane::catalog

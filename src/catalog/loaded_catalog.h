// One catalog as loaded (from a download or the cache file), with what depends
// only on it computed once per load rather than on every search.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "catalog/detectable_game.h"

namespace korvane::catalog {

struct LoadedCatalog {
  explicit LoadedCatalog(std::vector<DetectableGame> entries);

  // In source order; never changed once loaded.
  std::vector<DetectableGame> games;
  // usableExecutables(games[i]), index for index.
  std::vector<std::vector<std::string>> usable;
  // Entries with at least one usable executable.
  std::size_t windowsCount = 0;
  // Further data that search derives from the entries belongs here, built in the
  // constructor, index for index with `games`.
};

}  // namespace korvane::catalog

// One catalog as loaded (from a download or the cache file), with what depends
// only on it computed once per load rather than on every search.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // What every search would otherwise redo, entry by entry: the names and usable
  // executables lower-cased (Unicode rules), index for index with `games`.
  std::vector<std::string> lowerNames;
  std::vector<std::vector<std::string>> lowerUsable;
  // Indices into `games` ordered by lower-cased name byte by byte, then by id as
  // text: the order within each rank of a search.
  std::vector<std::uint32_t> byName;
  // The inverse: where games[i] stands in `byName`.
  std::vector<std::uint32_t> namePosition;
};

}  // namespace korvane::catalog

// One catalog as loaded (from a download or the cache file), with what depends
// only on it computed once per load rather than on every search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/detectable_game.h"
#include "core/json_io.h"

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

  // Indices into `games` in name order: by nameSortKey(name), then by the
  // lower-cased name, then by id; and the inverse, where games[i] stands.
  std::vector<std::uint32_t> bySortKey;
  std::vector<std::uint32_t> sortKeyPosition;
  // Where each id stands in `games`; looked up with views as well.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept {
      return std::hash<std::string_view>{}(id);
    }
  };
  std::unordered_map<std::string, std::uint32_t, IdHash, std::equal_to<>> indexOfId;

  // Every theme of the catalog, by how many entries carry it (most first), then
  // by name ignoring case, then by bytes; the name as first spelled.
  struct Theme {
    std::string name;
    std::size_t count = 0;
  };
  std::vector<Theme> themes;
  // `themes` as the search reply gives it, made once.
  core::Json themesJson;
  // A theme's place in `themes` by its case-folded name.
  std::unordered_map<std::string, std::uint32_t> themeIndex;
  // games[i]'s themes as places in `themes`: themeOf[themeStart[i]] up to
  // themeOf[themeStart[i + 1]].
  std::vector<std::uint32_t> themeStart;
  std::vector<std::uint32_t> themeOf;
};

// What a name sorts under: a leading bracketed group ("(the) ", "[VR] ") and
// every other leading character that is not a letter or digit left out, the rest
// lower-cased. A name of nothing else keeps what follows its punctuation, or
// gives the empty key.
std::string nameSortKey(std::string_view name);

}  // namespace korvane::catalog

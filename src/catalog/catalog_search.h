// Catalog search: the entries that match the user's text, ranked, one page at a
// time, with the entries already in the library marked. Changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_cache.h"
#include "catalog/loaded_catalog.h"
#include "core/api.h"
#include "core/context.h"
#include "core/json_io.h"
#include "library/game_library.h"
#include "platform/local_time.h"

namespace korvane::catalog {

inline constexpr std::size_t kMaxQueryCodePoints = 100;
inline constexpr std::int64_t kDefaultPageSize = 36;
inline constexpr std::int64_t kMaxPageSize = 10000;

// One catalog entry as the page receives it.
struct CatalogItem {
  std::string id;
  std::string name;                      // as in the catalog
  std::vector<std::string> executables;  // usable ones; never null in JSON
  bool installed = false;
  std::string iconHash{};             // "" when the catalog gives none
  std::vector<std::string> themes{};  // as in the catalog

  core::Json toJson() const&;
  // The same, the texts moved into the tree.
  core::Json toJson() &&;
  bool operator==(const CatalogItem&) const = default;
};

enum class SortOrder : std::uint8_t { Relevance, Name, Playtime, Recent };

// The figure of each catalog entry that has one (seconds played, the last
// session's end), gathered record by record under the records' ids: ids the
// catalog lacks are left out. No table of id strings is made.
class EntryFigures {
 public:
  struct Figure {
    std::uint32_t index;  // in the catalog's `games`
    std::int64_t figure;
  };

  explicit EntryFigures(const LoadedCatalog& catalog) : catalog_(&catalog) {}

  // Adds `seconds` to the id's figure (0 to begin with), held at the bounds.
  void sum(std::string_view id, std::int64_t seconds);
  // Keeps the latest of the id's figures.
  void latest(std::string_view id, std::int64_t end);

  // One per entry, in no particular order.
  const std::vector<Figure>& figures() const { return figures_; }

 private:
  Figure* at(std::string_view id, std::int64_t first);

  const LoadedCatalog* catalog_;
  std::vector<Figure> figures_;
  // Where each entry's figure stands in `figures_`; sized at the first figure.
  std::vector<std::uint32_t> slot_;
};

// "relevance" (or ""), "name", "playtime", "recent"; nothing for anything else.
std::optional<SortOrder> sortOrderFromText(std::string_view text);

struct SearchFilters {
  // Lower-cased already; empty matches everything.
  std::string lowerQuery{};
  bool windowsOnly = false;
  bool onlyMissing = false;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  // Theme names, letter case ignored: an entry is kept when it has any of them.
  // Empty keeps every entry.
  std::vector<std::string> themes{};
  SortOrder sort = SortOrder::Relevance;
  // Playtime and Recent: the entries' figures, gathered over `catalog`; entries
  // with none come after, in name order.
  const EntryFigures* figures = nullptr;
};

struct SearchPage {
  struct Ranked {
    CatalogItem item;
    int rank = 0;  // 0 (best) to 3
  };
  std::vector<Ranked> games;
  std::size_t total = 0;    // matches before paging
  std::int64_t offset = 0;  // as corrected
  std::int64_t limit = 0;   // as corrected
};

// Ranks every entry of `catalog` against the filters: 0 for an empty query or
// the name itself, 1 for a name that begins with it, 2 for a name holding it, 3
// for a usable executable holding it. Relevance orders by rank, lower-cased name
// (bytes), then id (bytes); Name by the catalog's name order (nameSortKey);
// Playtime and Recent by the figure, highest first, then in name order. The page
// is cut after the page size and offset are corrected.
SearchPage searchCatalog(const LoadedCatalog& catalog, const library::InstalledIds& installedIds,
                         const SearchFilters& filters);

// "2026-12-20T06:01:02+01:00", or "...Z" at UTC.
std::string rfc3339(const platform::LocalTime& local);

// The route's operation: makes sure a catalog is there (downloading when due or
// when `force` asks), takes the library once (from ctx's index, where it has
// one, so that a search costs the catalog work only) and answers one page with
// the counts, the catalog's update time and whether the library's first scan
// still runs (only the ids read so far are marked installed then), and every
// theme of the catalog with its count. Takes the catalog's lock only inside
// `cache`, and the state lock only to read the playtime figures once for the
// playtime and recent orders. An unknown `sort` is refused before any of it.
core::ApiResult catalogSearch(CatalogCache& cache, core::Context& ctx,
                              const core::Payload& payload);
// The same with a walk of `programFolder`'s games folder and no playtime: the
// playtime and recent orders are then the name order.
core::ApiResult catalogSearch(CatalogCache& cache, const std::filesystem::path& programFolder,
                              const core::Payload& payload);

}  // namespace korvane::catalog

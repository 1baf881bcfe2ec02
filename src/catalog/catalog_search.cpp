#include "catalog/catalog_search.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "library/game_library.h"
#include "library/library_index.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::catalog {

namespace {

constexpr int kNoMatch = -1;

int rankOf(std::string_view lowerName, const std::vector<std::string>& lowerUsable,
           std::string_view query) {
  if (query.empty() || lowerName == query) return 0;
  if (lowerName.starts_with(query)) return 1;
  if (lowerName.find(query) != std::string_view::npos) return 2;
  for (const std::string& exe : lowerUsable) {
    if (exe.find(query) != std::string::npos) return 3;
  }
  return kNoMatch;
}

}  // namespace

core::Json CatalogItem::toJson() const {
  core::Json exes = core::Json::array();
  for (const std::string& exe : executables) exes.push_back(exe);
  return core::Json{
      {"id", id}, {"name", name}, {"executables", std::move(exes)}, {"installed", installed}};
}

SearchPage searchCatalog(const LoadedCatalog& catalog, const library::InstalledIds& installedIds,
                         const SearchFilters& filters) {
  // Entries are ranked in catalog order (memory order, which large catalogs
  // need), each rank noted at the entry's place in name order; reading those
  // places back rank by rank gives the sorted result without sorting.
  constexpr std::uint8_t kUnranked = 0xff;
  std::vector<std::uint8_t> rankAt(catalog.games.size(), kUnranked);
  std::array<std::size_t, 4> perRank{};
  const std::string_view query = filters.lowerQuery;
  for (std::size_t i = 0; i < catalog.games.size(); ++i) {
    if (filters.windowsOnly && catalog.usable[i].empty()) continue;
    if (filters.onlyMissing && installedIds.contains(catalog.games[i].id)) continue;
    const int rank = rankOf(catalog.lowerNames[i], catalog.lowerUsable[i], query);
    if (rank == kNoMatch) continue;
    rankAt[catalog.namePosition[i]] = static_cast<std::uint8_t>(rank);
    ++perRank[static_cast<std::size_t>(rank)];
  }

  SearchPage page;
  for (const std::size_t n : perRank) page.total += n;
  const auto total = static_cast<std::int64_t>(page.total);
  page.limit = filters.limit < 1 ? kDefaultPageSize : std::min(filters.limit, kMaxPageSize);
  page.offset = std::max<std::int64_t>(filters.offset, 0);
  // Past the end: the start of the last page (0 when nothing matched).
  if (page.offset >= total) page.offset = total == 0 ? 0 : (total - 1) / page.limit * page.limit;

  const std::int64_t end = std::min(total, page.offset + page.limit);
  page.games.reserve(static_cast<std::size_t>(end - page.offset));
  std::int64_t rankStart = 0;
  for (std::uint8_t rank = 0; rank < 4 && rankStart < end; ++rank) {
    const auto count = static_cast<std::int64_t>(perRank[rank]);
    if (rankStart + count > page.offset) {
      std::int64_t position = rankStart;
      for (std::size_t p = 0; p < rankAt.size() && position < end; ++p) {
        if (rankAt[p] != rank) continue;
        if (position++ < page.offset) continue;
        const std::uint32_t i = catalog.byName[p];
        const DetectableGame& game = catalog.games[i];
        page.games.push_back(
            {CatalogItem{game.id, game.name, catalog.usable[i], installedIds.contains(game.id)},
             rank});
      }
    }
    rankStart += count;
  }
  return page;
}

std::string rfc3339(const platform::LocalTime& local) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.year, local.month,
                local.day, local.hour, local.minute, local.second);
  std::string out = buffer;
  const long long offset = local.utcOffset.count();
  if (offset == 0) return out + "Z";
  const long long minutes = std::llabs(offset) / 60;
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + buffer;
}

namespace {

core::ApiResult searchWith(
    CatalogCache& cache, const core::Payload& payload,
    const std::function<std::shared_ptr<const library::LibrarySnapshot>()>& takeLibrary,
    const std::function<void(const std::string&)>& log = {}) {
  const std::string query = text::trimSpace(payload.query);
  if (text::codePointCount(query) > kMaxQueryCodePoints) {
    return core::failure(core::MessageKey::SearchTooLong);
  }
  if (Status ready = cache.ensureCatalog(payload.force, log); !ready) {
    return core::failure(core::Message(core::MessageKey::CatalogUnavailable, {ready.error()}));
  }
  const CatalogSnapshot snapshot = cache.snapshot();
  // The library is taken after the snapshot, outside every lock.
  const std::shared_ptr<const library::LibrarySnapshot> library = takeLibrary();

  const LoadedCatalog& catalog = *snapshot.catalog;
  const SearchPage page = searchCatalog(catalog, library->ids(),
                                        {.lowerQuery = text::toLower(query),
                                         .windowsOnly = payload.windowsOnly,
                                         .onlyMissing = payload.onlyMissing,
                                         .offset = payload.offset,
                                         .limit = payload.limit});

  core::Json games = core::Json::array();
  for (const SearchPage::Ranked& ranked : page.games) games.push_back(ranked.item.toJson());
  core::ApiResult result =
      core::success(core::Message(core::MessageKey::GamesFound, {std::to_string(page.total)}));
  result.state = core::Json{{"games", std::move(games)},
                            {"total", page.total},
                            {"catalogSize", catalog.games.size()},
                            {"windowsCount", catalog.windowsCount},
                            {"offset", page.offset},
                            {"limit", page.limit},
                            {"updatedAt", rfc3339(platform::toLocalTime(snapshot.loadedAt))},
                            {"scanning", library->scanning}};
  return result;
}

}  // namespace

core::ApiResult catalogSearch(CatalogCache& cache, core::Context& ctx,
                              const core::Payload& payload) {
  return searchWith(
      cache, payload, [&ctx] { return library::libraryKnownSoFar(ctx); },
      [&ctx](const std::string& line) { ctx.log.log(line); });
}

core::ApiResult catalogSearch(CatalogCache& cache, const std::filesystem::path& programFolder,
                              const core::Payload& payload) {
  return searchWith(cache, payload, [&programFolder] {
    return std::make_shared<const library::LibrarySnapshot>(library::listGameMap(programFolder));
  });
}

}  // namespace korvane::catalog

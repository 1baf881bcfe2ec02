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
#include "library/playtime.h"
#include "library/state.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::catalog {

namespace {

// Tested before a rank is narrowed to an unsigned byte, where -1 would become 0xff, the unranked
// mark.
constexpr int kNoMatch = -1;

// The tests run from best to worst, so the first hit decides. For the query "port", the name
// "port" gives 0, "portal" 1 and "airport" 2; another name gives 3 if an executable such as
// "bin/port.exe" holds it. Bytes are compared as they are, so both sides must be lower-cased
// beforehand.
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

core::Json CatalogItem::toJson() const& {
  return CatalogItem(*this).toJson();
}

core::Json CatalogItem::toJson() && {
  // Member by member: a brace list would build each pair as an array first.
  core::Json exes(core::Json::value_t::array);
  auto& exeList = exes.get_ref<core::Json::array_t&>();
  exeList.reserve(executables.size());
  for (std::string& exe : executables) exeList.emplace_back(std::move(exe));
  core::Json themeJson(core::Json::value_t::array);
  auto& themeList = themeJson.get_ref<core::Json::array_t&>();
  themeList.reserve(themes.size());
  for (std::string& theme : themes) themeList.emplace_back(std::move(theme));
  core::Json out(core::Json::value_t::object);
  auto& members = out.get_ref<core::Json::object_t&>();
  members.reserve(6);
  members.emplace("id", std::move(id));
  members.emplace("name", std::move(name));
  members.emplace("executables", std::move(exes));
  members.emplace("installed", installed);
  members.emplace("iconHash", std::move(iconHash));
  members.emplace("themes", std::move(themeJson));
  return out;
}

EntryFigures::Figure* EntryFigures::at(std::string_view id, std::int64_t first) {
  const auto found = catalog_->indexOfId.find(id);
  if (found == catalog_->indexOfId.end()) return nullptr;
  constexpr std::uint32_t kNone = UINT32_MAX;
  if (slot_.empty()) slot_.assign(catalog_->games.size(), kNone);
  std::uint32_t& slot = slot_[found->second];
  if (slot == kNone) {
    slot = static_cast<std::uint32_t>(figures_.size());
    figures_.push_back({found->second, first});
  }
  return &figures_[slot];
}

void EntryFigures::sum(std::string_view id, std::int64_t seconds) {
  if (Figure* f = at(id, 0)) f->figure = library::saturatingAdd(f->figure, seconds);
}

void EntryFigures::latest(std::string_view id, std::int64_t end) {
  if (Figure* f = at(id, end)) f->figure = std::max(f->figure, end);
}

std::optional<SortOrder> sortOrderFromText(std::string_view text) {
  if (text.empty() || text == "relevance") return SortOrder::Relevance;
  if (text == "name") return SortOrder::Name;
  if (text == "playtime") return SortOrder::Playtime;
  if (text == "recent") return SortOrder::Recent;
  return std::nullopt;
}

namespace {

// Which entries the filters other than the query keep.
class EntryFilter {
 public:
  EntryFilter(const LoadedCatalog& catalog, const library::InstalledIds& installedIds,
              const SearchFilters& filters)
      : catalog_(catalog), installedIds_(installedIds), filters_(filters) {
    if (filters.themes.empty()) return;
    themed_ = true;
    wanted_.assign(catalog.themes.size(), false);
    for (const std::string& name : filters.themes) {
      const auto found = catalog.themeIndex.find(text::foldCase(name));
      if (found != catalog.themeIndex.end()) wanted_[found->second] = true;
    }
  }

  bool keeps(std::size_t i) const {
    if (filters_.windowsOnly && catalog_.usable[i].empty()) return false;
    if (filters_.onlyMissing && installedIds_.contains(catalog_.games[i].id)) return false;
    if (!themed_) return true;
    for (std::uint32_t t = catalog_.themeStart[i]; t < catalog_.themeStart[i + 1]; ++t) {
      if (wanted_[catalog_.themeOf[t]]) return true;
    }
    return false;
  }

 private:
  const LoadedCatalog& catalog_;
  const library::InstalledIds& installedIds_;
  const SearchFilters& filters_;
  bool themed_ = false;
  std::vector<bool> wanted_;
};

SearchPage::Ranked rankedItem(const LoadedCatalog& catalog,
                              const library::InstalledIds& installedIds, std::uint32_t i,
                              int rank) {
  const DetectableGame& game = catalog.games[i];
  return {CatalogItem{game.id, game.name, catalog.usable[i], installedIds.contains(game.id),
                      game.iconHash, game.themes},
          rank};
}

// The page's bounds once the total is known.
void correctPaging(SearchPage& page, const SearchFilters& filters) {
  const auto total = static_cast<std::int64_t>(page.total);
  page.limit = filters.limit < 1 ? kDefaultPageSize : std::min(filters.limit, kMaxPageSize);
  page.offset = std::max<std::int64_t>(filters.offset, 0);
  // Past the end: the start of the last page (0 when nothing matched).
  if (page.offset >= total) page.offset = total == 0 ? 0 : (total - 1) / page.limit * page.limit;
}

constexpr std::uint8_t kUnranked = 0xff;

SearchPage byRelevance(const LoadedCatalog& catalog, const library::InstalledIds& installedIds,
                       const SearchFilters& filters, const EntryFilter& filter) {
  // Entries are ranked in catalog order (memory order, which large catalogs
  // need), each rank noted at the entry's place in name order; reading those
  // places back rank by rank gives the sorted result without sorting.
  std::vector<std::uint8_t> rankAt(catalog.games.size(), kUnranked);
  std::array<std::size_t, 4> perRank{};
  const std::string_view query = filters.lowerQuery;
  for (std::size_t i = 0; i < catalog.games.size(); ++i) {
    if (!filter.keeps(i)) continue;
    const int rank = rankOf(catalog.lowerNames[i], catalog.lowerUsable[i], query);
    if (rank == kNoMatch) continue;
    rankAt[catalog.namePosition[i]] = static_cast<std::uint8_t>(rank);
    ++perRank[static_cast<std::size_t>(rank)];
  }

  SearchPage page;
  for (const std::size_t n : perRank) page.total += n;
  correctPaging(page, filters);
  const auto total = static_cast<std::int64_t>(page.total);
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
        page.games.push_back(rankedItem(catalog, installedIds, catalog.byName[p], rank));
      }
    }
    rankStart += count;
  }
  return page;
}

// Name, Playtime and Recent: the entries with a figure first (highest first,
// then in name order), then the others in name order.
SearchPage byFigureThenName(const LoadedCatalog& catalog, const library::InstalledIds& installedIds,
                            const SearchFilters& filters, const EntryFilter& filter) {
  // Each kept entry's rank noted at its place in name order, as above.
  std::vector<std::uint8_t> rankAt(catalog.games.size(), kUnranked);
  SearchPage page;
  const std::string_view query = filters.lowerQuery;
  for (std::size_t i = 0; i < catalog.games.size(); ++i) {
    if (!filter.keeps(i)) continue;
    const int rank = rankOf(catalog.lowerNames[i], catalog.lowerUsable[i], query);
    if (rank == kNoMatch) continue;
    rankAt[catalog.sortKeyPosition[i]] = static_cast<std::uint8_t>(rank);
    ++page.total;
  }

  // Few ids have a figure: they are looked up, not every entry.
  struct Figured {
    std::int64_t figure;
    std::uint32_t position;
  };
  std::vector<Figured> figured;
  if (filters.sort != SortOrder::Name && filters.figures != nullptr) {
    for (const auto& [index, figure] : filters.figures->figures()) {
      const std::uint32_t position = catalog.sortKeyPosition[index];
      if (rankAt[position] != kUnranked) figured.push_back({figure, position});
    }
    std::sort(figured.begin(), figured.end(), [](const Figured& a, const Figured& b) {
      if (a.figure != b.figure) return a.figure > b.figure;
      return a.position < b.position;
    });
  }

  correctPaging(page, filters);
  const std::int64_t end =
      std::min(static_cast<std::int64_t>(page.total), page.offset + page.limit);
  page.games.reserve(static_cast<std::size_t>(end - page.offset));
  std::int64_t position = 0;
  for (const Figured& f : figured) {
    if (position >= end) break;
    if (position++ < page.offset) continue;
    page.games.push_back(
        rankedItem(catalog, installedIds, catalog.bySortKey[f.position], rankAt[f.position]));
  }
  // The others: figured entries are left out of this walk.
  for (const Figured& f : figured) rankAt[f.position] = kUnranked;
  for (std::size_t p = 0; p < rankAt.size() && position < end; ++p) {
    if (rankAt[p] == kUnranked) continue;
    if (position++ < page.offset) continue;
    page.games.push_back(rankedItem(catalog, installedIds, catalog.bySortKey[p], rankAt[p]));
  }
  return page;
}

}  // namespace

SearchPage searchCatalog(const LoadedCatalog& catalog, const library::InstalledIds& installedIds,
                         const SearchFilters& filters) {
  const EntryFilter filter(catalog, installedIds, filters);
  if (filters.sort == SortOrder::Relevance) {
    return byRelevance(catalog, installedIds, filters, filter);
  }
  return byFigureThenName(catalog, installedIds, filters, filter);
}

std::string rfc3339(const platform::LocalTime& local) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.year, local.month,
                local.day, local.hour, local.minute, local.second);
  std::string out = buffer;
  const long long offset = local.utcOffset.count();
  if (offset == 0) return out + "Z";
  // The sign is written separately, so the split works on the absolute value: -5400 gives 90
  // minutes, hence "-01:30".
  const long long minutes = std::llabs(offset) / 60;
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + buffer;
}

namespace {

// Adds the figures a sort order needs, under the catalog's ids; none for the
// others.
using TakeFigures = std::function<void(SortOrder, EntryFigures&)>;

core::ApiResult searchWith(
    CatalogCache& cache, const core::Payload& payload,
    const std::function<std::shared_ptr<const library::LibrarySnapshot>()>& takeLibrary,
    const TakeFigures& takeFigures, const std::function<void(const std::string&)>& log = {}) {
  const std::string query = text::trimSpace(payload.query);
  if (text::codePointCount(query) > kMaxQueryCodePoints) {
    return core::failure(core::MessageKey::SearchTooLong);
  }
  const std::optional<SortOrder> sort = sortOrderFromText(payload.sort);
  if (!sort) return core::failure(core::Message(core::MessageKey::SortUnknown, {payload.sort}));
  if (Status ready = cache.ensureCatalog(payload.force, log); !ready) {
    return core::failure(core::Message(core::MessageKey::CatalogUnavailable, {ready.error()}));
  }
  const CatalogSnapshot snapshot = cache.snapshot();
  // The library is taken after the snapshot, outside every lock.
  const std::shared_ptr<const library::LibrarySnapshot> library = takeLibrary();

  const LoadedCatalog& catalog = *snapshot.catalog;
  EntryFigures figures(catalog);
  takeFigures(*sort, figures);

  SearchPage page = searchCatalog(catalog, library->ids(),
                                  {.lowerQuery = text::toLower(query),
                                   .windowsOnly = payload.windowsOnly,
                                   .onlyMissing = payload.onlyMissing,
                                   .offset = payload.offset,
                                   .limit = payload.limit,
                                   .themes = payload.themes,
                                   .sort = *sort,
                                   .figures = &figures});

  core::Json games = core::Json::array();
  auto& gameList = games.get_ref<core::Json::array_t&>();
  gameList.reserve(page.games.size());
  for (SearchPage::Ranked& ranked : page.games) gameList.push_back(std::move(ranked.item).toJson());
  core::ApiResult result =
      core::success(core::Message(core::MessageKey::GamesFound, {std::to_string(page.total)}));
  result.state = core::Json{{"games", std::move(games)},
                            {"total", page.total},
                            {"catalogSize", catalog.games.size()},
                            {"windowsCount", catalog.windowsCount},
                            {"offset", page.offset},
                            {"limit", page.limit},
                            {"updatedAt", rfc3339(platform::toLocalTime(snapshot.loadedAt))},
                            {"scanning", library->scanning},
                            {"themes", catalog.themesJson}};
  return result;
}

}  // namespace

core::ApiResult catalogSearch(CatalogCache& cache, core::Context& ctx,
                              const core::Payload& payload) {
  // Taken once per search, under the state lock as every read of the
  // configuration, and only for the orders that need them.
  const TakeFigures figures = [&ctx](SortOrder sort, EntryFigures& into) {
    if (sort != SortOrder::Playtime && sort != SortOrder::Recent) return;
    std::lock_guard lock(ctx.stateLock);
    if (sort == SortOrder::Playtime) {
      library::forEachPlaytimeLocked(
          ctx, ctx.now(), [&into](std::string_view id, std::int64_t s) { into.sum(id, s); });
    } else if (ctx.config.playtime) {
      library::forEachLastEnded(
          *ctx.config.playtime,
          [&into](std::string_view id, std::int64_t at) { into.latest(id, at); });
    }
  };
  return searchWith(
      cache, payload, [&ctx] { return library::libraryKnownSoFar(ctx); }, figures,
      [&ctx](const std::string& line) { ctx.log.log(line); });
}

core::ApiResult catalogSearch(CatalogCache& cache, const std::filesystem::path& programFolder,
                              const core::Payload& payload) {
  return searchWith(
      cache, payload,
      [&programFolder] {
        return std::make_shared<const library::LibrarySnapshot>(
            library::listGameMap(programFolder));
      },
      [](SortOrder, EntryFigures&) {});
}

}  // namespace korvane::catalog

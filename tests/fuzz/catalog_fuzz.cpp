// A catalog body from anywhere, then a search with any filters and an import of
// any choices: every entry has a numeric id of its own, the search keeps its
// order and counts, and every planned dummy lies below games/<id>.
//
// Input: the catalog body, then optionally a NUL byte and the bytes that pick
// the filters, the installed ids and the choices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "catalog/catalog_parser.h"
#include "catalog/catalog_search.h"
#include "catalog/executable_path.h"
#include "catalog/import_plan.h"
#include "catalog/loaded_catalog.h"
#include "fuzz/fuzz_check.h"
#include "library/game_library.h"
#include "text/unicode.h"

namespace {

using namespace korvane;
using catalog::LoadedCatalog;

void checkEntries(const LoadedCatalog& loaded) {
  std::set<std::string> ids;
  for (std::size_t i = 0; i < loaded.games.size(); ++i) {
    const catalog::DetectableGame& game = loaded.games[i];
    FUZZ_CHECK(library::isNumeric(game.id), game.id);
    FUZZ_CHECK(ids.insert(game.id).second, game.id);
    FUZZ_CHECK(!text::trimSpace(game.name).empty(), game.id);
    for (const catalog::DetectableExe& exe : game.executables)
      FUZZ_CHECK(!exe.name.empty(), game.id);
    FUZZ_CHECK(loaded.usable[i] == catalog::usableExecutables(game), game.id);
    std::set<std::string> lowered;
    for (const std::string& exe : loaded.usable[i]) {
      const auto again = catalog::safeExecutablePath(exe);
      FUZZ_CHECK(again && *again == exe, exe);
      FUZZ_CHECK(lowered.insert(text::toLower(exe)).second, exe);
    }
  }
  const auto windows =
      std::ranges::count_if(loaded.usable, [](const auto& u) { return !u.empty(); });
  FUZZ_CHECK(static_cast<std::size_t>(windows) == loaded.windowsCount, "windowsCount");
}

// The rank the search should give, worked out here from the raw entry.
int expectedRank(const catalog::DetectableGame& game, const std::vector<std::string>& usable,
                 const std::string& query) {
  const std::string name = text::toLower(game.name);
  if (query.empty() || name == query) return 0;
  if (name.starts_with(query)) return 1;
  if (name.find(query) != std::string::npos) return 2;
  for (const std::string& exe : usable) {
    if (text::toLower(exe).find(query) != std::string::npos) return 3;
  }
  return -1;
}

void checkSearch(const LoadedCatalog& loaded, const std::set<std::string>& installed,
                 const catalog::SearchFilters& filters) {
  const catalog::SearchPage page = catalog::searchCatalog(loaded, installed, filters);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < loaded.games.size(); ++i) {
    const auto& game = loaded.games[i];
    if (filters.windowsOnly && loaded.usable[i].empty()) continue;
    if (filters.onlyMissing && installed.contains(game.id)) continue;
    if (expectedRank(game, loaded.usable[i], filters.lowerQuery) >= 0) ++matches;
  }
  FUZZ_CHECK(page.total == matches, filters.lowerQuery);
  FUZZ_CHECK(page.limit >= 1 && page.limit <= catalog::kMaxPageSize, "limit");
  FUZZ_CHECK(page.limit == (filters.limit < 1 ? catalog::kDefaultPageSize
                                              : std::min(filters.limit, catalog::kMaxPageSize)),
             "limit");
  const auto total = static_cast<std::int64_t>(page.total);
  FUZZ_CHECK(page.offset >= 0 && (total == 0 ? page.offset == 0 : page.offset < total), "offset");
  FUZZ_CHECK(
      page.games.size() == static_cast<std::size_t>(std::min(page.limit, total - page.offset)),
      "page size");

  const catalog::SearchPage::Ranked* previous = nullptr;
  for (const catalog::SearchPage::Ranked& ranked : page.games) {
    const auto it = std::ranges::find(loaded.games, ranked.item.id, &catalog::DetectableGame::id);
    FUZZ_CHECK(it != loaded.games.end(), ranked.item.id);
    const auto i = static_cast<std::size_t>(it - loaded.games.begin());
    FUZZ_CHECK(ranked.item.name == it->name, ranked.item.id);
    FUZZ_CHECK(ranked.item.executables == loaded.usable[i], ranked.item.id);
    FUZZ_CHECK(ranked.item.installed == installed.contains(it->id), ranked.item.id);
    FUZZ_CHECK(!filters.windowsOnly || !ranked.item.executables.empty(), ranked.item.id);
    FUZZ_CHECK(!filters.onlyMissing || !ranked.item.installed, ranked.item.id);
    FUZZ_CHECK(ranked.rank == expectedRank(*it, loaded.usable[i], filters.lowerQuery),
               ranked.item.id);
    if (previous) {
      const std::string a = text::toLower(previous->item.name);
      const std::string b = text::toLower(ranked.item.name);
      const bool ordered = previous->rank != ranked.rank
                               ? previous->rank < ranked.rank
                               : (a != b ? a < b : previous->item.id < ranked.item.id);
      FUZZ_CHECK(ordered, ranked.item.id);
    }
    previous = &ranked;
  }
}

void checkPlan(const LoadedCatalog& loaded, const std::vector<core::CatalogChoice>& choices) {
  const std::vector<catalog::PlannedDummy> planned = catalog::planDummies(loaded, choices);
  FUZZ_CHECK(planned.size() <= choices.size(), "plan");
  const std::filesystem::path program = "/korvane";
  for (std::size_t n = 0; n < planned.size(); ++n) {
    const catalog::PlannedDummy& dummy = planned[n];
    const std::string& id = dummy.entry->id;
    FUZZ_CHECK(library::isNumeric(id), id);
    FUZZ_CHECK(dummy.gamePath.starts_with(id + "/"), dummy.gamePath);
    const std::string exe = dummy.gamePath.substr(id.size() + 1);
    const auto safe = catalog::safeExecutablePath(exe);
    FUZZ_CHECK(safe && *safe == exe, dummy.gamePath);
    const auto i = static_cast<std::size_t>(dummy.entry - loaded.games.data());
    FUZZ_CHECK(i < loaded.games.size(), dummy.gamePath);
    FUZZ_CHECK(std::ranges::any_of(loaded.usable[i],
                                   [&](const std::string& u) { return text::equalFold(u, exe); }),
               dummy.gamePath);
    FUZZ_CHECK(library::gameIDFromPath(dummy.gamePath) == id, dummy.gamePath);
    FUZZ_CHECK(
        fuzz::staysBelow(program / "games" / id, library::dummyPath(program, dummy.gamePath)),
        dummy.gamePath);
    for (std::size_t m = 0; m < n; ++m) {
      FUZZ_CHECK(!text::equalFold(planned[m].gamePath, dummy.gamePath), dummy.gamePath);
    }
  }
}

// A choice that names an entry and one of its executables, spelled as the page
// might or not, or plain fuzz.
core::CatalogChoice pickChoice(FuzzedDataProvider& in, const LoadedCatalog& loaded) {
  core::CatalogChoice choice;
  if (loaded.games.empty() || in.ConsumeBool()) {
    choice.id = in.ConsumeRandomLengthString(30);
    choice.exe = in.ConsumeRandomLengthString(80);
    return choice;
  }
  const auto i = in.ConsumeIntegralInRange<std::size_t>(0, loaded.games.size() - 1);
  const auto& game = loaded.games[i];
  choice.id = game.id;
  if (!game.executables.empty() && in.ConsumeBool()) {
    choice.exe =
        game.executables[in.ConsumeIntegralInRange<std::size_t>(0, game.executables.size() - 1)]
            .name;
  } else {
    choice.exe = in.ConsumeRandomLengthString(80);
  }
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: choice.exe = text::toUpper(choice.exe); break;
    case 1: std::ranges::replace(choice.exe, '/', '\\'); break;
    case 2: choice.exe = " " + choice.exe + "\t"; break;
    default: break;
  }
  return choice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view body = input.substr(0, split);
  const std::string_view tail =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  auto parsed = catalog::parseCatalog(body);
  if (!parsed) return 0;
  const LoadedCatalog loaded(std::move(*parsed));
  checkEntries(loaded);

  FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
  std::set<std::string> installed;
  for (std::size_t i = 0; i < loaded.games.size(); ++i) {
    if (in.ConsumeBool()) installed.insert(loaded.games[i].id);
  }
  catalog::SearchFilters filters;
  filters.windowsOnly = in.ConsumeBool();
  filters.onlyMissing = in.ConsumeBool();
  filters.offset = in.ConsumeIntegral<std::int64_t>();
  filters.limit = in.ConsumeIntegral<std::int64_t>();
  filters.lowerQuery = text::toLower(text::trimSpace(in.ConsumeRandomLengthString(120)));
  checkSearch(loaded, installed, filters);

  std::vector<core::CatalogChoice> choices;
  const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 100);
  for (std::size_t n = 0; n < count && in.remaining_bytes() > 0; ++n) {
    choices.push_back(pickChoice(in, loaded));
  }
  // Without a tail, the usable executables of the first entries, as the page sends them.
  if (tail.empty()) {
    for (std::size_t i = 0; i < loaded.games.size() && choices.size() < 100; ++i) {
      for (const std::string& exe : loaded.usable[i]) choices.push_back({loaded.games[i].id, exe});
    }
  }
  checkPlan(loaded, choices);
  return 0;
}

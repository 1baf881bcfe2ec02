// A catalog body from anywhere, then a search with any filters and an import of
// any choices: every entry has a numeric id of its own, the search keeps its
// order and counts, and every planned dummy lies below games/<id>.
//
// Input: the catalog body, then optionally a NUL byte and the bytes that pick
// the filters, the installed ids and the choices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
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
#include "core/json_io.h"
#include "fuzz/fuzz_check.h"
#include "library/game_library.h"
#include "text/unicode.h"

namespace {

using namespace korvane;
using catalog::LoadedCatalog;

// Holds the rules the later checks lean on: ids are unique, and loaded.usable runs parallel to
// loaded.games, so one index serves both.
void checkEntries(const LoadedCatalog& loaded) {
  std::set<std::string> ids;
  for (std::size_t i = 0; i < loaded.games.size(); ++i) {
    const catalog::DetectableGame& game = loaded.games[i];
    FUZZ_CHECK(library::isNumeric(game.id), game.id);
    FUZZ_CHECK(ids.insert(game.id).second, game.id);
    FUZZ_CHECK(!text::trimSpace(game.name).empty(), game.id);
    for (const catalog::DetectableExe& exe : game.executables)
      FUZZ_CHECK(!exe.name.empty(), game.id);
    // The stored list must equal a fresh computation from the raw entry, so the two cannot drift
    // apart.
    FUZZ_CHECK(loaded.usable[i] == catalog::usableExecutables(game), game.id);
    std::set<std::string> lowered;
    for (const std::string& exe : loaded.usable[i]) {
      // A usable path is already in its final form: putting it through the path rules again must
      // succeed and change nothing.
      const auto again = catalog::safeExecutablePath(exe);
      FUZZ_CHECK(again && *again == exe, exe);
      // Windows file names ignore case, so "Game.exe" and "game.exe" in one entry would name the
      // same file.
      FUZZ_CHECK(lowered.insert(text::toLower(exe)).second, exe);
    }
  }
  const auto windows =
      std::ranges::count_if(loaded.usable, [](const auto& u) { return !u.empty(); });
  // windowsCount counts entries with at least one usable executable, not the executables
  // themselves.
  FUZZ_CHECK(static_cast<std::size_t>(windows) == loaded.windowsCount, "windowsCount");
}

// The catalog the body should give, worked out here from the whole document
// rather than by the parser's single pass. Nothing when the document is out of
// this model's reach: a very large number as id (its literal text is lost in a
// tree), or two members of one object whose names are equal ignoring case (the
// tree keeps one).
struct Expected {
  // When set, the parser must refuse the body; games stays empty and is not compared.
  bool fails = false;
  std::vector<catalog::DetectableGame> games;
};

// True when some object of the document names two members alike ignoring case;
// read as the text goes, since the tree keeps one member per name.
bool hasTwinMembers(std::string_view body) {
  // `text` may point into `repaired`, so `repaired` has to live until the parse is over.
  const auto repaired = core::repairJsonText(body);
  const std::string_view text = repaired ? std::string_view(*repaired) : body;
  // A stack with one list of names per open object, innermost last. {"id":1,"ID":2} has twins;
  // {"id":1,"x":{"ID":2}} has none, since the inner name goes to its own list.
  std::vector<std::vector<std::string>> objects;
  bool twins = false;
  try {
    (void)core::Json::parse(
        text.begin(), text.end(), [&](int, core::Json::parse_event_t event, core::Json& value) {
          using E = core::Json::parse_event_t;
          if (event == E::object_start) objects.emplace_back();
          if (event == E::object_end) objects.pop_back();
          if (event == E::key) {
            const auto key = value.get<std::string>();
            twins = twins || std::ranges::any_of(objects.back(), [&](const std::string& k) {
                      return text::equalFold(k, key);
                    });
            objects.back().push_back(key);
          }
          // Returning false would discard the value, and the end of a discarded object is not
          // reported, so pushes and pops would no longer pair up.
          return true;
        });
  } catch (const core::Json::exception&) {
  }
  // If the parse stopped with an exception, the answer rests on the names read up to that point.
  return twins;
}

// Tells a missing member (nullptr) from one that is present but null (a pointer to a null value);
// callers treat the two differently for "id". The pointer goes into `object`, which must outlive
// it.
const core::Json* member(const core::Json& object, std::string_view name) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (text::equalFold(it.key(), name)) return &it.value();
  }
  return nullptr;
}

// Has three answers: a failure, a list of games, or nothing when the model cannot tell. The rules
// are applied in document order, because the result is compared with the parser's as a whole,
// order included.
std::optional<Expected> expectedCatalog(std::string_view body) {
  const auto doc = core::parseJsonDocument(body);
  // Comes before the twin check, so a malformed body is still expected to fail even if it also
  // repeats a name.
  if (!doc) return Expected{.fails = true};
  if (hasTwinMembers(body)) return std::nullopt;
  const core::Json* list = nullptr;
  if (doc->is_array()) {
    list = &*doc;
  } else if (doc->is_object()) {
    const core::Json* apps = member(*doc, "applications");
    const core::Json* games = member(*doc, "games");
    for (const core::Json* m : {apps, games}) {
      // Both members are checked even though one list at most is read:
      // {"applications":[{}],"games":5} fails as a whole.
      if (m && !m->is_null() && !m->is_array()) return Expected{.fails = true};
    }
    // An empty "applications" gives way to "games"; with neither usable, the list stays null and
    // the catalog is empty rather than an error.
    list = apps && apps->is_array() && !apps->empty() ? apps : games;
    if (list && list->is_null()) list = nullptr;
  } else if (!doc->is_null()) {
    // A bare string, number or boolean is refused, while a document that is just null passes as an
    // empty catalog.
    return Expected{.fails = true};
  }
  Expected out;
  if (!list) return out;
  std::set<std::string> seen;
  for (const core::Json& entry : *list) {
    if (!entry.is_object()) continue;
    std::string id;
    const core::Json* idValue = member(entry, "id");
    if (!idValue) continue;
    if (idValue->is_string()) {
      id = idValue->get<std::string>();
    } else if (idValue->is_number_float()) {
      // Below 64 bits, a number read as a float was written with a point, an
      // exponent or a sign: never an id. Above, only its literal text can tell.
      if (idValue->get<double>() < 1.8e19) continue;
      // Gives up on the whole document, not just this entry, since the comparison is of complete
      // lists. 20000000000000000000 ends here: it exceeds 64 bits and is held as the double 2e19.
      return std::nullopt;
    } else if (idValue->is_number_unsigned()) {
      // Has to be tested before the signed case, because is_number_integer is true for unsigned
      // values too, and an id above 9223372036854775807 does not fit std::int64_t.
      id = std::to_string(idValue->get<std::uint64_t>());
    } else if (idValue->is_number_integer()) {
      id = std::to_string(idValue->get<std::int64_t>());
    } else if (!idValue->is_null()) {
      // Booleans, arrays and objects drop the entry here. A null id goes on with `id` empty and is
      // left to the isNumeric test below.
      continue;
    }
    std::string name;
    // A missing or null name leaves `name` empty, which the blank test below drops; a name of
    // another type drops the entry at once.
    if (const core::Json* n = member(entry, "name"); n && !n->is_null()) {
      if (!n->is_string()) continue;
      name = n->get<std::string>();
    }
    // The insertion stands last so that a rejected entry does not claim its id: if id "7" comes
    // first with a blank name and then with the name "A", the second is kept. Among valid entries
    // the first wins.
    if (!library::isNumeric(id) || text::trimSpace(name).empty() || !seen.insert(id).second)
      continue;
    catalog::DetectableGame game{id, name, {}, {}, {}};
    // Executables that are missing or not an array count as none; the game itself stays in the
    // catalog.
    const core::Json* exes = member(entry, "executables");
    for (const core::Json& exe : exes && exes->is_array() ? *exes : core::Json::array()) {
      // A bare string is an executable without a system. An empty one falls through to the object
      // test and is skipped.
      if (exe.is_string() && !exe.get<std::string>().empty()) {
        game.executables.push_back({exe.get<std::string>(), ""});
        continue;
      }
      if (!exe.is_object()) continue;
      const core::Json* exeName = member(exe, "name");
      const core::Json* os = member(exe, "os");
      if (!exeName || !exeName->is_string() || exeName->get<std::string>().empty()) continue;
      // A missing or null "os" becomes "", but one of another type drops this executable, though
      // not the game.
      if (os && !os->is_null() && !os->is_string()) continue;
      game.executables.push_back(
          {exeName->get<std::string>(), os && os->is_string() ? os->get<std::string>() : ""});
    }
    if (const core::Json* hash = member(entry, "icon_hash"); hash && hash->is_string()) {
      const std::string h = hash->get<std::string>();
      // Anything but exactly 32 hexadecimal digits leaves iconHash empty without rejecting the
      // entry.
      if (h.size() == 32 && h.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        game.iconHash = h;
    }
    const core::Json* themes = member(entry, "themes");
    for (const core::Json& theme : themes && themes->is_array() ? *themes : core::Json::array()) {
      if (!theme.is_string() || text::trimSpace(theme.get<std::string>()).empty()) continue;
      const std::string t = theme.get<std::string>();
      // The first spelling wins: "Action" followed by "ACTION" keeps "Action". The theme is stored
      // as written, not trimmed.
      if (std::ranges::none_of(game.themes,
                               [&](const std::string& seen) { return text::equalFold(seen, t); }))
        game.themes.push_back(t);
    }
    out.games.push_back(std::move(game));
  }
  return out;
}

// The rank the search should give, worked out here from the raw entry.
int expectedRank(const catalog::DetectableGame& game, const std::vector<std::string>& usable,
                 const std::string& query) {
  // Expects `query` in lower case already. For the name "Half Moon", "half moon" ranks 0, "half" 1
  // and "moon" 2; a query found just in a usable path ranks 3, and -1 means no match.
  const std::string name = text::toLower(game.name);
  if (query.empty() || name == query) return 0;
  if (name.starts_with(query)) return 1;
  if (name.find(query) != std::string::npos) return 2;
  for (const std::string& exe : usable) {
    if (text::toLower(exe).find(query) != std::string::npos) return 3;
  }
  return -1;
}

// Counts the matches over the whole catalog first, then checks the returned page row by row
// against the raw entries, so both the totals and the paging are covered.
void checkSearch(const LoadedCatalog& loaded, const library::InstalledIds& installed,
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
  // A limit below 1 means the default size rather than an empty page; one that is too large is cut
  // to the maximum.
  FUZZ_CHECK(page.limit == (filters.limit < 1 ? catalog::kDefaultPageSize
                                              : std::min(filters.limit, catalog::kMaxPageSize)),
             "limit");
  // Made signed so that it can be compared with, and subtracted from, the signed offset and limit.
  const auto total = static_cast<std::int64_t>(page.total);
  FUZZ_CHECK(page.offset >= 0 && (total == 0 ? page.offset == 0 : page.offset < total), "offset");
  // The last page may be short: with 7 matches, limit 3 and offset 6, it holds min(3, 7 - 6) = 1
  // row.
  FUZZ_CHECK(
      page.games.size() == static_cast<std::size_t>(std::min(page.limit, total - page.offset)),
      "page size");

  const catalog::SearchPage::Ranked* previous = nullptr;
  for (const catalog::SearchPage::Ranked& ranked : page.games) {
    // Ids are unique by checkEntries, so the first hit is the entry this row came from, and its
    // position also indexes loaded.usable.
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
    // Order is by rank, then lower-case name, then id compared as text, so "10" comes before "9".
    // The comparison is strict, so a row that appears twice in succession fails as well.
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
  // Planning may drop choices but must not add any.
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
    // The entry pointer must lead into loaded.games itself, not to a copy, for this difference to
    // be an index. The bound is checked before usable[i] is read.
    const auto i = static_cast<std::size_t>(dummy.entry - loaded.games.data());
    FUZZ_CHECK(i < loaded.games.size(), dummy.gamePath);
    // Case is ignored because a choice may arrive in another case than the catalog's, as
    // pickChoice produces.
    FUZZ_CHECK(std::ranges::any_of(loaded.usable[i],
                                   [&](const std::string& u) { return text::equalFold(u, exe); }),
               dummy.gamePath);
    FUZZ_CHECK(library::gameIDFromPath(dummy.gamePath) == id, dummy.gamePath);
    FUZZ_CHECK(
        fuzz::staysBelow(program / "games" / id, library::dummyPath(program, dummy.gamePath)),
        dummy.gamePath);
    // Two planned paths that differ just in case would be one file on Windows, so they count as
    // duplicates.
    for (std::size_t m = 0; m < n; ++m) {
      FUZZ_CHECK(!text::equalFold(planned[m].gamePath, dummy.gamePath), dummy.gamePath);
    }
  }
}

// A choice that names an entry and one of its executables, spelled as the page
// might or not, or plain fuzz.
core::CatalogChoice pickChoice(FuzzedDataProvider& in, const LoadedCatalog& loaded) {
  core::CatalogChoice choice;
  // An empty catalog must take this branch: the range below ends at size() - 1, which would wrap
  // around for size 0.
  if (loaded.games.empty() || in.ConsumeBool()) {
    choice.id = in.ConsumeRandomLengthString(30);
    choice.exe = in.ConsumeRandomLengthString(80);
    return choice;
  }
  const auto i = in.ConsumeIntegralInRange<std::size_t>(0, loaded.games.size() - 1);
  const auto& game = loaded.games[i];
  choice.id = game.id;
  if (!game.executables.empty() && in.ConsumeBool()) {
    // Drawn from the raw executables, not the usable ones, so names the path rules refuse also
    // reach planDummies.
    choice.exe =
        game.executables[in.ConsumeIntegralInRange<std::size_t>(0, game.executables.size() - 1)]
            .name;
  } else {
    choice.exe = in.ConsumeRandomLengthString(80);
  }
  // Changes the spelling of the path: upper case, backslashes or surrounding blanks; the value 3
  // leaves it as it is.
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: choice.exe = text::toUpper(choice.exe); break;
    case 1: std::ranges::replace(choice.exe, '/', '\\'); break;
    case 2: choice.exe = " " + choice.exe + "\t"; break;
    default: break;
  }
  return choice;
}

}  // namespace

// Parsing is checked against the model first; a refused body ends the run there. An accepted one
// goes through the entry checks, then the search, then the plan, which both rely on those entry
// checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  // Without a NUL, `split` is npos and the body is the whole input. "[]", NUL, "ab" gives the body
  // "[]" and the tail "ab".
  const std::string_view body = input.substr(0, split);
  const std::string_view tail =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  auto parsed = catalog::parseCatalog(body);
  // Runs whether or not the parser accepted the body, so a wrong refusal is caught as well as a
  // wrong acceptance. It has to come before `parsed` is moved from.
  if (const auto expected = expectedCatalog(body)) {
    FUZZ_CHECK(expected->fails == !parsed.has_value(), body);
    if (parsed) FUZZ_CHECK(*parsed == expected->games, body);
  }
  if (!parsed) return 0;
  const LoadedCatalog loaded(std::move(*parsed));
  checkEntries(loaded);

  // Once the bytes run out, the provider gives false, empty strings and the lowest value of a
  // range. With no tail, both filters are off, and offset and limit are the lowest std::int64_t,
  // which also tests their clamping.
  FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
  library::InstalledIds installed;
  for (std::size_t i = 0; i < loaded.games.size(); ++i) {
    if (in.ConsumeBool()) installed.insert(loaded.games[i].id);
  }
  catalog::SearchFilters filters;
  filters.windowsOnly = in.ConsumeBool();
  filters.onlyMissing = in.ConsumeBool();
  filters.offset = in.ConsumeIntegral<std::int64_t>();
  filters.limit = in.ConsumeIntegral<std::int64_t>();
  // Trimmed and lowered here because expectedRank compares it with lower-case names as it stands.
  filters.lowerQuery = text::toLower(text::trimSpace(in.ConsumeRandomLengthString(120)));
  checkSearch(loaded, installed, filters);

  std::vector<core::CatalogChoice> choices;
  const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 100);
  // Stops when the bytes run out, since further choices would all be drawn from the provider's
  // fallback values.
  for (std::size_t n = 0; n < count && in.remaining_bytes() > 0; ++n) {
    choices.push_back(pickChoice(in, loaded));
  }
  // Without a tail, the usable executables of the first entries, as the page sends them.
  if (tail.empty()) {
    // The limit of 100 is tested between entries, so the last entry taken still adds its whole
    // list and may go past it.
    for (std::size_t i = 0; i < loaded.games.size() && choices.size() < 100; ++i) {
      for (const std::string& exe : loaded.usable[i]) choices.push_back({loaded.games[i].id, exe});
    }
  }
  checkPlan(loaded, choices);
  return 0;
}

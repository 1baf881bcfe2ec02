#include "catalog/catalog_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/program_folder.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/process_wait.h"
#include "support/temp_folder.h"

namespace korvane::catalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DetectableGame entry(std::string id, std::string name, std::vector<DetectableExe> exes = {}) {
  return {std::move(id), std::move(name), std::move(exes), {}, {}};
}
DetectableExe win(std::string path) {
  return {std::move(path), "win32"};
}

// (name, rank) of every entry of the page, in order.
using Hits = std::vector<std::pair<std::string, int>>;
// Keeps the original case of the name, so that "Orbit" and "ORBIT" stay distinguishable when their
// order is compared.
Hits hits(const SearchPage& page) {
  Hits out;
  for (const auto& r : page.games) out.emplace_back(r.item.name, r.rank);
  return out;
}

// The expected ranks are 0 for a name equal to the query, 1 for a name that starts with it, 2 for
// a name that holds it further on, and 3 when only an executable path holds it. Rank sorts first,
// then the lower-cased name, then the id. So "Orbit Rush" (1) precedes "Final Orbit" (2), and
// "Orbit" precedes "ORBIT" because its id starts with "1" and the other with "2", although the
// second id is the smaller number.
TEST(SearchRanking, RanksAndOrders) {
  const LoadedCatalog catalog({
      entry("1000000000000000001", "Orbit", {win("orbit.exe")}),
      entry("1000000000000000002", "Orbit Rush", {win("rush.exe")}),
      entry("1000000000000000003", "Final Orbit", {win("final.exe")}),
      // Only its executable matches, in the normalised form.
      entry("1000000000000000004", "Star Drift", {win("bin\\Orbit.exe")}),
      // Its only executable is not a Windows one, so it matches nothing.
      entry("1000000000000000005", "Nebula", {{"orbit.exe", "darwin"}}),
      // Same lower-cased name as "Orbit": ids compare as text, not as numbers.
      entry("200000000000000000", "ORBIT", {win("orbit2.exe")}),
      entry("1000000000000000007", "Zorbit", {win("z.exe")}),
      entry("1000000000000000008", "Élan", {win("e.exe")}),
  });
  struct Case {
    const char* query;  // as searchCatalog receives it: lower-cased
    Hits expected;
  };
  // Backslashes are turned into slashes in the stored paths but not in the query, which is why
  // bin/orbit finds "Star Drift" and bin\orbit finds nothing. An empty query gives every entry
  // rank 0, so the name alone decides the order, and "Nebula" appears although it has no Windows
  // executable.
  const Case cases[] = {
      {"orbit",
       {{"Orbit", 0},
        {"ORBIT", 0},
        {"Orbit Rush", 1},
        {"Final Orbit", 2},
        {"Zorbit", 2},
        {"Star Drift", 3}}},
      {"orbit r", {{"Orbit Rush", 1}}},
      {"bin/orbit", {{"Star Drift", 3}}},
      {"bin\\orbit", {}},
      // No accent folding; the name itself is lower-cased by Unicode rules.
      {"elan", {}},
      {"élan", {{"Élan", 0}}},
      // Names in byte order: "é" comes after every ASCII letter.
      {"",
       {{"Final Orbit", 0},
        {"Nebula", 0},
        {"Orbit", 0},
        {"ORBIT", 0},
        {"Orbit Rush", 0},
        {"Star Drift", 0},
        {"Zorbit", 0},
        {"Élan", 0}}},
      {"rush.exe", {{"Orbit Rush", 3}}},
  };
  for (const Case& c : cases) {
    // No limit is given, so the default page must hold the whole result, eight entries at the
    // longest. Only then can total be compared with the length of the expected list.
    const SearchPage page = searchCatalog(catalog, {}, {.lowerQuery = c.query});
    EXPECT_EQ(hits(page), c.expected) << "query " << c.query;
    EXPECT_EQ(page.total, c.expected.size()) << "query " << c.query;
  }
}

TEST(SearchPaging, CorrectsPageSizeAndOffset) {
  std::vector<DetectableGame> games;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    // Zero padding makes the byte order of the names equal to their numeric order, so the entry at
    // position 72 of the full list is "Game 072".
    std::snprintf(name, sizeof name, "Game %03d", i);
    games.push_back(entry(std::to_string(1000000000000000000LL + i), name, {win("g.exe")}));
  }
  const LoadedCatalog catalog(std::move(games));
  struct Case {
    const char* query;
    std::int64_t offset, limit;
    // The values the page reports back after correction, which may differ from those requested.
    std::int64_t usedOffset, usedLimit;
    std::size_t count;
    const char* first;  // nullptr: an empty page
  };
  // A limit of zero or less becomes 36, and one above 10000 becomes 10000. A negative offset
  // becomes 0. An offset at or past the end moves to the start of the last page: with 100 games,
  // offset 500 and limit 36, that is 99 / 36 = 2 whole pages, so offset 72 with 28 games left.
  // Offset 100 already counts as past the end, hence 50 for a limit of 50 and 0 for a limit of
  // 100. A query without hits always reports offset 0.
  const Case cases[] = {
      {"", 0, 0, 0, 36, 36, "Game 000"},
      {"", 0, -5, 0, 36, 36, "Game 000"},
      {"", 0, 1, 0, 1, 1, "Game 000"},
      {"", 0, 20000, 0, 10000, 100, "Game 000"},
      {"", 0, 10000, 0, 10000, 100, "Game 000"},
      {"", -3, 10, 0, 10, 10, "Game 000"},
      {"", 500, 36, 72, 36, 28, "Game 072"},
      {"", 100, 50, 50, 50, 50, "Game 050"},
      {"", 100, 100, 0, 100, 100, "Game 000"},
      // An offset inside the list is kept even off a page boundary.
      {"", 99, 36, 99, 36, 1, "Game 099"},
      {"game 05", 3, 4, 3, 4, 4, "Game 053"},
      {"nothing", 72, 36, 0, 36, 0, nullptr},
  };
  for (const Case& c : cases) {
    const SearchPage page =
        searchCatalog(catalog, {}, {.lowerQuery = c.query, .offset = c.offset, .limit = c.limit});
    const std::string where = std::string(c.query) + " offset " + std::to_string(c.offset) +
                              " limit " + std::to_string(c.limit);
    EXPECT_EQ(page.offset, c.usedOffset) << where;
    EXPECT_EQ(page.limit, c.usedLimit) << where;
    // Must stop the test on a mismatch, because front() below needs a page that is not empty.
    ASSERT_EQ(page.games.size(), c.count) << where;
    if (c.first) {
      EXPECT_EQ(page.games.front().item.name, c.first) << where;
    }
  }
}

DetectableGame themed(std::string id, std::string name, std::vector<std::string> themes = {}) {
  DetectableGame game = entry(std::move(id), std::move(name), {win("g.exe")});
  game.themes = std::move(themes);
  return game;
}

std::vector<std::string> names(const SearchPage& page) {
  std::vector<std::string> out;
  for (const auto& r : page.games) out.push_back(r.item.name);
  return out;
}

TEST(SearchThemes, TheTableAndTheFilter) {
  const LoadedCatalog catalog({
      themed("1000000000000000001", "A", {"Horror", "action"}),
      themed("1000000000000000002", "B", {"Action", "Fantasy"}),
      themed("1000000000000000003", "C", {"fantasy", "Puzzle"}),
      themed("1000000000000000004", "D", {"Action", "HORROR"}),
      themed("1000000000000000005", "E"),
      themed("1000000000000000006", "F", {"\u00c9b\u00e8ne", "zen2", "Zen"}),
  });
  // By count, then by name ignoring case; each spelled as first met.
  std::vector<std::pair<std::string, std::size_t>> table;
  for (const auto& theme : catalog.themes) table.emplace_back(theme.name, theme.count);
  EXPECT_EQ(table, (std::vector<std::pair<std::string, std::size_t>>{{"action", 3},
                                                                     {"Fantasy", 2},
                                                                     {"Horror", 2},
                                                                     {"Puzzle", 1},
                                                                     {"Zen", 1},
                                                                     {"zen2", 1},
                                                                     {"\u00c9b\u00e8ne", 1}}));
  struct Case {
    std::vector<std::string> themes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {"A", "B", "C", "D", "E", "F"}},
      {{"ACTION"}, {"A", "B", "D"}},
      {{"horror", "Puzzle"}, {"A", "C", "D"}},
      {{"\u00e9B\u00c8NE"}, {"F"}},
      {{"Nope", "fantasy"}, {"B", "C"}},
      {{"Nope"}, {}},
      {{""}, {}},
  };
  for (const Case& c : cases) {
    for (const SortOrder sort : {SortOrder::Relevance, SortOrder::Name}) {
      const SearchPage page = searchCatalog(catalog, {}, {.themes = c.themes, .sort = sort});
      EXPECT_EQ(names(page), c.expected) << testing::PrintToString(c.themes);
      EXPECT_EQ(page.total, c.expected.size()) << testing::PrintToString(c.themes);
    }
  }
  // With the other filters: all must keep the entry.
  const SearchPage page =
      searchCatalog(catalog, {"1000000000000000002"},
                    {.lowerQuery = "d", .onlyMissing = true, .themes = {"action"}});
  EXPECT_EQ(names(page), std::vector<std::string>{"D"});
}

TEST(SearchSort, NamesSortFromTheirFirstLetterOrDigit) {
  const std::pair<const char*, const char*> cases[] = {
      {"(the) Gnorp Apologue", "gnorp apologue"},
      {"*NEW* EPIC SCUFFED BHOP", "new* epic scuffed bhop"},
      {"[VR] Moonlight Drifters", "moonlight drifters"},
      {"  (the) Spaced", "spaced"},
      {"...And Then It Rained", "and then it rained"},
      {"7 Days Below", "7 days below"},
      {"\u00c9lys\u00e9e Tactics", "elysee tactics"},        // accents read as their letter
      {"\u300c\u00c5ngstr\u00f6m\u300d", "angstrom\u300d"},  // other punctuation too
      {"\u01fa Stra\u00dfe \u00c6ther", "a stra\u00dfe \u00e6ther"},  // through two levels; no base
      {"\u0395\u0301\u03bb", "\u03b5\u0301\u03bb"},  // an accent written apart stays
      {"Half-Life (2)", "half-life (2)"},            // only a leading group
      {"(unclosed name", "unclosed name"},
      {"(VR)", "vr)"},                // nothing after the group: only its punctuation goes
      {"[1] [2] Three", "2] three"},  // one group, then punctuation as any
      {"???", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(nameSortKey(name), key) << name;
}

TEST(SearchSort, EachOrderAndItsPaging) {
  const LoadedCatalog catalog({
      themed("1000000000000000001", "(the) Gnorp Apologue"),
      themed("1000000000000000002", "*NEW* EPIC SCUFFED BHOP"),
      themed("1000000000000000003", "Zeta"),
      themed("1000000000000000004", "alpha"),
      themed("1000000000000000005", "Beta"),
      themed("1000000000000000006", "[VR] Moon"),
      themed("1000000000000000007", "\u00d1and\u00fa"),
      themed("1000000000000000008", "10 Birds"),
  });
  // An id the catalog lacks counts for nothing.
  EntryFigures seconds(catalog);
  for (const auto& [id, figure] :
       std::map<std::string, std::int64_t>{{"1000000000000000002", 500},
                                           {"1000000000000000005", 500},
                                           {"1000000000000000003", 10},
                                           {"1000000000000000004", 0},
                                           {"9999999999999999999", 1000}})
    seconds.sum(id, figure);
  EntryFigures ended(catalog);
  for (const auto& [id, figure] : std::map<std::string, std::int64_t>{
           {"1000000000000000007", 1700000000}, {"1000000000000000001", 1600000000}})
    ended.latest(id, figure);
  struct Case {
    const char* what;
    SortOrder sort;
    const EntryFigures* figures;
    const char* query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"relevance: the lower-cased names byte by byte",
       SortOrder::Relevance,
       nullptr,
       "",
       {"(the) Gnorp Apologue", "*NEW* EPIC SCUFFED BHOP", "10 Birds", "[VR] Moon", "alpha", "Beta",
        "Zeta", "\u00d1and\u00fa"}},
      {"name: from the first letter or digit, \u00d1 under N",
       SortOrder::Name,
       nullptr,
       "",
       {"10 Birds", "alpha", "Beta", "(the) Gnorp Apologue", "[VR] Moon", "\u00d1and\u00fa",
        "*NEW* EPIC SCUFFED BHOP", "Zeta"}},
      {"playtime: most first, ties and the unplayed in name order",
       SortOrder::Playtime,
       &seconds,
       "",
       {"Beta", "*NEW* EPIC SCUFFED BHOP", "Zeta", "alpha", "10 Birds", "(the) Gnorp Apologue",
        "[VR] Moon", "\u00d1and\u00fa"}},
      {"recent: latest first, the never ended in name order",
       SortOrder::Recent,
       &ended,
       "",
       {"\u00d1and\u00fa", "(the) Gnorp Apologue", "10 Birds", "alpha", "Beta", "[VR] Moon",
        "*NEW* EPIC SCUFFED BHOP", "Zeta"}},
      {"playtime with no figures is the name order",
       SortOrder::Playtime,
       nullptr,
       "",
       {"10 Birds", "alpha", "Beta", "(the) Gnorp Apologue", "[VR] Moon", "\u00d1and\u00fa",
        "*NEW* EPIC SCUFFED BHOP", "Zeta"}},
      {"the query still filters",
       SortOrder::Playtime,
       &seconds,
       "a",
       {"Beta", "Zeta", "alpha", "(the) Gnorp Apologue", "\u00d1and\u00fa"}},
      {"name order with a query",
       SortOrder::Name,
       nullptr,
       "a",
       {"alpha", "Beta", "(the) Gnorp Apologue", "\u00d1and\u00fa", "Zeta"}},
  };
  for (const Case& c : cases) {
    const SearchPage whole =
        searchCatalog(catalog, {}, {.lowerQuery = c.query, .sort = c.sort, .figures = c.figures});
    EXPECT_EQ(names(whole), c.expected) << c.what;
    EXPECT_EQ(whole.total, c.expected.size()) << c.what;
    // Page by page, three at a time, the same order; past the end, the last page.
    std::vector<std::string> paged;
    for (std::int64_t offset = 0; offset < 9; offset += 3) {
      const SearchPage page = searchCatalog(catalog, {},
                                            {.lowerQuery = c.query,
                                             .offset = offset,
                                             .limit = 3,
                                             .sort = c.sort,
                                             .figures = c.figures});
      EXPECT_EQ(page.total, c.expected.size()) << c.what;
      if (page.offset == offset) {
        const std::vector<std::string> got = names(page);
        paged.insert(paged.end(), got.begin(), got.end());
      }
    }
    EXPECT_EQ(paged, c.expected) << c.what;
    const SearchPage past = searchCatalog(
        catalog, {},
        {.lowerQuery = c.query, .offset = 50, .limit = 3, .sort = c.sort, .figures = c.figures});
    const auto last = static_cast<std::ptrdiff_t>((c.expected.size() - 1) / 3 * 3);
    EXPECT_EQ(names(past), std::vector<std::string>(c.expected.begin() + last, c.expected.end()))
        << c.what;
  }
}

TEST(SearchTime, Rfc3339WithZoneOffset) {
  struct Case {
    int offsetSeconds;
    const char* expected;
  };
  // The clock fields are printed as they are; the offset only decides the suffix, with "Z" for
  // zero. The case of -12600 seconds has to give -03:30, so hours and minutes both come from the
  // magnitude and the sign is written once.
  const Case cases[] = {
      {0, "2026-01-02T03:04:05Z"},
      {3600, "2026-01-02T03:04:05+01:00"},
      {-(3 * 3600 + 30 * 60), "2026-01-02T03:04:05-03:30"},
      {5 * 3600 + 45 * 60, "2026-01-02T03:04:05+05:45"},
      {-10 * 3600, "2026-01-02T03:04:05-10:00"},
  };
  for (const Case& c : cases) {
    const platform::LocalTime local{2026, 1, 2, 3, 4, 5, std::chrono::seconds(c.offsetSeconds)};
    EXPECT_EQ(rfc3339(local), c.expected);
  }
}

// The instant an RFC 3339 text with whole seconds names.
std::chrono::sys_seconds parseRfc3339(const std::string& text) {
  // The zone hours and minutes stay 0 when the text ends in "Z", so the offset worked out below is
  // then zero.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
  char sign = 'Z';
  // The %c takes the zone character. A text ending in "Z" stops there with seven fields read,
  // while one ending in "+01:00" gives nine.
  const int read = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &y, &mo, &d, &h,
                               &mi, &s, &sign, &oh, &om);
  // sscanf ignores whatever follows the last field, so the length is checked as well: 20
  // characters with "Z", 25 with a numeric zone.
  EXPECT_TRUE((read == 7 && sign == 'Z' && text.size() == 20) ||
              (read == 9 && (sign == '+' || sign == '-') && text.size() == 25))
      << text;
  const auto offset = std::chrono::hours(oh) + std::chrono::minutes(om);
  const auto local = std::chrono::sys_days(std::chrono::year(y) / mo / d) + std::chrono::hours(h) +
                     std::chrono::minutes(mi) + std::chrono::seconds(s);
  // Local time is UTC plus the zone offset, so the offset is taken off again: 03:04:05+01:00 is
  // 02:04:05 UTC, and 03:04:05-03:30 is 06:34:05 UTC.
  return sign == '-' ? local + offset : local - offset;
}

// A program folder with a cache file and catalog sources that refuse every
// connection: searches answer from the file, or not at all.
class SearchOperation : public ::testing::Test {
 protected:
  SearchOperation() {
    CatalogCache::Seams seams;
    seams.programFolder = folder_.path();
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(korvane::test::closedLoopbackPort());
    // Four separate addresses on the one closed port, so that a failed download has four failures
    // to report.
    seams.sources.urls = {closed + "/1", closed + "/2", closed + "/3", closed + "/4"};
    seams.sources.timeout = 3s;
    cache_ = std::make_unique<CatalogCache>(std::move(seams));
  }

  // The cache file, modified `age` ago (whole seconds); returns that time.
  WallClock::time_point writeCacheFile(const std::string& body, WallClock::duration age) {
    const fs::path file = folder_.path() / kCatalogCacheFile;
    korvane::test::spit(file, body);
    // Cut to whole seconds because the reply gives the time as text without fractions. The
    // returned value can then be compared for equality.
    const auto modified = std::chrono::floor<std::chrono::seconds>(WallClock::now() - age);
    // Comes after the write, which would itself set the modification time to now.
    fs::last_write_time(file, std::chrono::file_clock::from_sys(modified));
    return modified;
  }
  // The path is relative to the "games" folder and begins with the id of the game, as in
  // "1000000000000000003/Charlie.exe".
  void addDummy(const std::string& gamePath) {
    const fs::path file = folder_.path() / "games" / fs::path(gamePath);
    fs::create_directories(file.parent_path());
    korvane::test::spit(file, "MZ");
  }
  core::ApiResult search(const std::string& body) {
    auto payload = core::decodePayload(body);
    // An ASSERT cannot be used in a function that returns a value. A body that does not decode is
    // therefore recorded as a failure, and the search goes on with an empty payload.
    EXPECT_TRUE(payload) << body;
    return catalogSearch(*cache_, folder_.path(), payload ? *payload : core::Payload{});
  }
  // The names of the reply's games, each with "*" when marked installed and "!"
  // when its executables are an empty array.
  static std::vector<std::string> marked(const core::ApiResult& r) {
    std::vector<std::string> out;
    // A reply without state gives an empty list, which looks like a search without hits, so
    // callers check the state first.
    if (!r.state) return out;
    for (const auto& g : (*r.state)["games"]) {
      std::string name = g["name"];
      if (g["installed"] == true) name += "*";
      // JSON null is not equal to an empty array, so the mark also proves that the member is an
      // array. It is appended after the other one, which gives "Delta*!".
      if (g["executables"] == core::Json::array()) name += "!";
      out.push_back(name);
    }
    return out;
  }

  // Declared before cache_, so it exists when the constructor passes its path on, and it is
  // destroyed only after the cache.
  korvane::test::TempFolder folder_;
  std::unique_ptr<CatalogCache> cache_;
};

TEST_F(SearchOperation, ReplyCarriesThePageTheCountsAndTheFileTime) {
  const auto modified = writeCacheFile(
      R"([{"id":"1000000000000000001","name":"Orbit","executables":[{"name":"Orbit.exe","os":"win32"}],
           "icon_hash":"0123456789abcdef0123456789ABCDEF","themes":["Action","Science fiction"]},
          {"id":"1000000000000000002","name":"Sun","executables":[{"name":"bin\\orbit.exe"}]},
          {"id":"1000000000000000003","name":"Moon","executables":[],"themes":["action"]}])",
      2h);
  const core::ApiResult r =
      search(R"({"query":"  ORBIT \t","offset":0,"limit":0,"windowsOnly":false})");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "2 jeu(x) trouvé(s) dans le catalogue Discord.");
  EXPECT_TRUE(r.details.empty());
  ASSERT_TRUE(r.state);
  std::vector<std::string> keys;
  for (const auto& item : r.state->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"games", "total", "catalogSize", "windowsCount",
                                            "offset", "limit", "updatedAt", "scanning", "themes"}));
  EXPECT_EQ((*r.state)["games"], core::Json::parse(R"([
              {"id":"1000000000000000001","name":"Orbit","executables":["Orbit.exe"],"installed":false,
               "iconHash":"0123456789abcdef0123456789ABCDEF","themes":["Action","Science fiction"]},
              {"id":"1000000000000000002","name":"Sun","executables":["bin/orbit.exe"],"installed":false,
               "iconHash":"","themes":[]}])"));
  // Every theme of the catalog, whatever the query kept, spelled as first met.
  EXPECT_EQ((*r.state)["themes"], core::Json::parse(R"([{"name":"Action","count":2},
              {"name":"Science fiction","count":1}])"));
  EXPECT_EQ((*r.state)["total"], 2);
  EXPECT_EQ((*r.state)["catalogSize"], 3);
  EXPECT_EQ((*r.state)["windowsCount"], 2);
  EXPECT_EQ((*r.state)["offset"], 0);
  EXPECT_EQ((*r.state)["limit"], 36);
  const std::string updatedAt = (*r.state)["updatedAt"];
  EXPECT_EQ(parseRfc3339(updatedAt), modified) << updatedAt;
  EXPECT_EQ((*r.state)["scanning"], false);
}

TEST_F(SearchOperation, FiltersMarksAndCounts) {
  writeCacheFile(
      R"([{"id":"1000000000000000001","name":"Alpha","executables":[{"name":"a.exe","os":"win32"}]},
          {"id":"1000000000000000002","name":"Bravo","executables":[{"name":"Bravo.app","os":"darwin"}]},
          {"id":"1000000000000000003","name":"Charlie","executables":[{"name":"c/c.exe"}]},
          {"id":"1000000000000000004","name":"Delta"}])",
      1h);
  // An .exe file anywhere below the folder of the game marks it as installed. It need not be a
  // listed executable (Charlie lists c/c.exe), may lie deeper, and may be written .EXE; Delta is
  // marked although it lists none.
  addDummy("1000000000000000003/Charlie.exe");
  addDummy("1000000000000000004/bin/DELTA.EXE");
  addDummy("1000000000000000001/notes.txt");  // not a dummy
  struct Case {
    const char* body;
    std::vector<std::string> expected;
  };
  // windowsOnly removes Bravo, whose executable is for darwin, and Delta, which has none.
  // onlyMissing removes the two games with a dummy. Both together leave Alpha.
  const Case cases[] = {
      {R"({})", {"Alpha", "Bravo!", "Charlie*", "Delta*!"}},
      {R"({"windowsOnly":true})", {"Alpha", "Charlie*"}},
      {R"({"onlyMissing":true})", {"Alpha", "Bravo!"}},
      {R"({"windowsOnly":true,"onlyMissing":true})", {"Alpha"}},
      {R"({"query":"c.exe"})", {"Charlie*"}},
      {R"({"query":"zzz","windowsOnly":true,"offset":72})", {}},
  };
  for (const Case& c : cases) {
    const core::ApiResult r = search(c.body);
    ASSERT_TRUE(r.ok && r.state) << c.body << ": " << r.message;
    EXPECT_EQ(marked(r), c.expected) << c.body;
    // The total is counted after the filters, while the catalog size and the Windows count below
    // stay the same for every request.
    EXPECT_EQ((*r.state)["total"], c.expected.size()) << c.body;
    EXPECT_EQ((*r.state)["catalogSize"], 4) << c.body;
    EXPECT_EQ((*r.state)["windowsCount"], 2) << c.body;
    // Also holds for the request with offset 72, which has no hits and so falls back to 0.
    EXPECT_EQ((*r.state)["offset"], 0) << c.body;
  }
}

TEST_F(SearchOperation, QueryOfMoreThanHundredCharactersIsRefused) {
  writeCacheFile(R"([{"id":"1000000000000000001","name":"Orbit"}])", 1h);
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";  // 100 characters, 200 bytes
  struct Case {
    std::string query;
    bool accepted;
  };
  // The limit applies after trimming: the second query is sent with 104 characters and has 100
  // left. The third has 101 characters, one too many.
  const Case cases[] = {
      {hundred, true},
      {"  " + hundred + "\t ", true},
      {hundred + "e", false},
      {std::string(101, 'o'), false},
  };
  for (const Case& c : cases) {
    const core::ApiResult r = search(core::Json{{"query", c.query}}.dump());
    EXPECT_EQ(r.ok, c.accepted) << c.query;
    if (c.accepted) {
      // The only game is "Orbit", so an accepted query reports zero hits. That message shows the
      // search really ran.
      EXPECT_EQ(r.message, "0 jeu(x) trouvé(s) dans le catalogue Discord.");
    } else {
      EXPECT_EQ(r.message, "Recherche limitée à 100 caractères.");
      EXPECT_FALSE(r.state);
    }
  }
}

TEST_F(SearchOperation, WithoutCatalogTheDownloadErrorIsShown) {
  // No cache file was written, so only the four refused sources remain. Four failures joined by ";
  // " give the three semicolons counted below, which requires that no single failure text contains
  // one.
  const core::ApiResult r = search(R"({"query":"orbit"})");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.state);
  // Only the two ends of the message are fixed; the text between them comes from the failed
  // connections.
  EXPECT_TRUE(r.message.starts_with("impossible de récupérer la liste Discord : ")) << r.message;
  EXPECT_TRUE(r.message.ends_with(". L'ajout manuel reste disponible.")) << r.message;
  // One failure per source, joined by "; ".
  EXPECT_EQ(std::count(r.message.begin(), r.message.end(), ';'), 3) << r.message;
}

// The real catalog as a cache file. The expected values are fixed here, so the
// Windows build, run under wine, must give exactly what the native build gives.
TEST_F(SearchOperation, RealCatalogGivesSensibleResults) {
  writeCacheFile(korvane::test::slurp(KORVANE_CATALOG_FIXTURE), 3h);
  struct Case {
    const char* body;
    int total;
    int offset;
    std::vector<std::string> first;  // names of the first entries of the page
  };
  // The "Portal" case shows all the ranks in one page: the exact name, six names that start with
  // it, two that hold it further on, and three found by path alone, 12 in total. "javaw" finds its
  // two games by path only.
  const Case cases[] = {
      {R"({"query":"Portal","windowsOnly":true,"limit":60})",
       12,
       0,
       {"Portal", "Portal 2", "Portal 2 - The Final Hours", "Portal Knights", "Portal Stories: VR",
        "Portal: Prelude RTX", "Portal: Revolution", "Bridge Constructor Portal",
        "ZanZarah: The Hidden Portal", "Splitgate", "Splitgate 2", "傳送地下城"}},
      {R"({"query":" LEAGUE OF LEGENDS ","windowsOnly":true,"limit":60})",
       7,
       0,
       {"League of Legends", "Bandle Tale: A League of Legends Story",
        "CONVERGENCE: A League of Legends Story™"}},
      {R"({"query":"Minecraft","windowsOnly":true,"limit":60})",
       5,
       0,
       {"Minecraft", "Minecraft Dungeons", "Minecraft Legends", "Minecraft: Story Mode",
        "Minecraft: Story Mode - Season Two"}},
      {R"({"query":"counter-strike","limit":60})",
       4,
       0,
       {"Counter-Strike 2", "Counter-Strike Nexon: Studio", "Counter-Strike: Global Offensive",
        "Counter-Strike: Source"}},
      {R"({"query":"gta","limit":3})", 11, 0, {"GTA San Andreas", "GTA Vice City", "GTAIII"}},
      {R"({"query":"javaw","limit":60})", 2, 0, {"Minecraft", "Spiral Knights"}},
      {R"({"query":"POKÉMON","limit":60})", 1, 0, {"Pokémon Trading Card Game Online"}},
      {R"({"query":"Ü","limit":60})", 2, 0, {"Pompacı Simülasyonu", "Fungiman"}},
      {R"({"query":"","windowsOnly":true,"limit":3})",
       9693,
       0,
       {"(the) Gnorp Apologue", "*NEW* EPIC SCUFFED BHOP SIMULATOR 2023 (POG CHAMP)",
        "*NEW* SCUFFED BHOP SIMULATION 2026 GOTY EDITION"}},
      // A bulk read past the end lands on the last page of 1000.
      {R"({"query":"","offset":99999,"limit":1000})", 9730, 9000, {}},
  };
  for (const Case& c : cases) {
    const core::ApiResult r = search(c.body);
    ASSERT_TRUE(r.ok && r.state) << r.message;
    const core::Json& state = *r.state;
    EXPECT_EQ(state["total"], c.total) << c.body;
    EXPECT_EQ(state["catalogSize"], 9730) << c.body;
    EXPECT_EQ(state["windowsCount"], 9693) << c.body;
    EXPECT_EQ(state["offset"], c.offset) << c.body;
    // The page holds the limit or what is left after the offset, whichever is less: min(3, 11) = 3
    // for "gta", and min(1000, 9730 - 9000) = 730 for the bulk read.
    const std::size_t expectedSize = std::min<std::size_t>(
        state["limit"].get<std::size_t>(), static_cast<std::size_t>(c.total - c.offset));
    ASSERT_EQ(state["games"].size(), expectedSize) << c.body;
    std::vector<std::string> names;
    // Reads only as many names as the case lists. The size check above keeps the index in range,
    // as no list is longer than its page; an empty list leaves the names unchecked.
    for (std::size_t i = 0; i < c.first.size(); ++i) names.push_back(state["games"][i]["name"]);
    EXPECT_EQ(names, c.first) << c.body;
  }
}

TEST_F(SearchOperation, AnUnknownOrderIsRefusedInBothLanguages) {
  writeCacheFile(korvane::test::slurp(KORVANE_THEMES_FIXTURE), 1h);
  for (const char* sort : {"popular", "NAME", " name", "Relevance"}) {
    core::ApiResult r = search(std::string(R"({"sort":")") + sort + R"("})");
    EXPECT_FALSE(r.ok) << sort;
    EXPECT_FALSE(r.state) << sort;
    EXPECT_EQ(r.message, std::string("Ordre de tri inconnu : « ") + sort +
                             " ». Ordres possibles : relevance, name, playtime, recent.");
    core::sayIn(r, core::Language::English);
    EXPECT_EQ(r.message, std::string("Unknown sort order: “") + sort +
                             "”. Possible orders: relevance, name, playtime, recent.");
  }
  for (const char* sort : {"", "relevance", "name", "playtime", "recent"}) {
    EXPECT_TRUE(search(std::string(R"({"sort":")") + sort + R"("})").ok) << sort;
  }
}

TEST_F(SearchOperation, ThemesAndNameOrderOnTheSmallCatalog) {
  writeCacheFile(korvane::test::slurp(KORVANE_THEMES_FIXTURE), 1h);
  const core::ApiResult r = search(R"({"sort":"name","themes":["action","HORROR"],"limit":60})");
  ASSERT_TRUE(r.ok && r.state) << r.message;
  std::vector<std::string> got;
  for (const auto& g : (*r.state)["games"]) got.push_back(g["name"]);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "7 Days Below", "Beyond the Veil", "(the) Gnorp Apologue", "Kingdom of Ash",
                     "[VR] Moonlight Drifters", "*NEW* EPIC SCUFFED BHOP", "Zombie Harbor"}));
  EXPECT_EQ((*r.state)["total"], 7);
  EXPECT_EQ((*r.state)["catalogSize"], 12);
  EXPECT_EQ((*r.state)["themes"], core::Json::parse(R"([{"name":"Action","count":6},
      {"name":"Fantasy","count":4},{"name":"Horror","count":3},{"name":"Science fiction","count":3},
      {"name":"Puzzle","count":2},{"name":"Strategy","count":1},{"name":"Survival","count":1}])"));
  EXPECT_EQ((*r.state)["games"][0]["themes"],
            core::Json::parse(R"(["Horror","Action","Survival"])"));
  EXPECT_EQ((*r.state)["games"][0]["iconHash"].get<std::string>().size(), 32u);
}

// Playtime and recent take their figures from the configuration: each id's
// records summed (or their latest end), the running dummies' unbooked seconds too.
TEST_F(SearchOperation, PlaytimeAndRecentComeFromTheConfiguration) {
  writeCacheFile(korvane::test::slurp(KORVANE_THEMES_FIXTURE), 1h);
  core::Context ctx;
  ctx.programFolder = folder_.path();
  const core::Instant t0 = core::Instant{} + std::chrono::hours(1);
  ctx.now = [t0] { return t0 + std::chrono::seconds(700); };
  const std::string zombie = "1124567890123496295", ash = "1124567890123535890",
                    gnorp = "1124567890123456700";
  ctx.config.playtime = {{zombie + "/a.exe", {300, 300, 1, 1700000000}},
                         {zombie + "/b.exe", {300, 300, 1, 1500000000}},
                         {ash + "/k.exe", {500, 500, 1, 1600000000}},
                         {gnorp + "/g.exe", {0, 0, 0, 0}}};
  auto order = [&](const char* body) {
    const core::ApiResult r = catalogSearch(*cache_, ctx, *core::decodePayload(body));
    EXPECT_TRUE(r.ok && r.state) << r.message;
    std::vector<std::string> got;
    if (r.state) {
      for (const auto& g : (*r.state)["games"]) got.push_back(g["name"]);
    }
    return got;
  };
  EXPECT_EQ(order(R"({"sort":"playtime","limit":4})"),
            (std::vector<std::string>{"Zombie Harbor", "Kingdom of Ash", "(the) Gnorp Apologue",
                                      "1000 Sunsets"}));
  EXPECT_EQ(order(R"({"sort":"recent","limit":3})"),
            (std::vector<std::string>{"Zombie Harbor", "Kingdom of Ash", "1000 Sunsets"}));
  // A running session's seconds count before they are booked.
  // Any started process will do: only whether there is one counts.
  auto self = platform::executablePath();
  ASSERT_TRUE(self) << self.error().text;
  auto child = platform::Process::start(*self, {"--gtest_filter=-*"});
  ASSERT_TRUE(child) << child.error().text;
  auto process = std::make_shared<platform::Process>(std::move(*child));
  ctx.running[ash + "/k.exe"] = core::RunningGame{process, t0, t0};
  EXPECT_EQ(order(R"({"sort":"playtime","limit":2})"),
            (std::vector<std::string>{"Kingdom of Ash", "Zombie Harbor"}));
  ctx.running.clear();
  auto ended = korvane::test::waitWithin(*process, 10s);
  EXPECT_TRUE(ended) << ended.error().text;
}

}  // namespace
}  // namespace korvane::catalog

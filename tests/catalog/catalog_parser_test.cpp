#include "catalog/catalog_parser.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "catalog/executable_path.h"
#include "catalog/loaded_catalog.h"
#include "support/files.h"

namespace korvane::catalog {
namespace {

using Games = std::vector<DetectableGame>;

DetectableGame game(std::string id, std::string name, std::vector<DetectableExe> exes = {}) {
  return {std::move(id), std::move(name), std::move(exes), {}, {}};
}

struct ParseCase {
  const char* what;
  std::string body;
  Games expected;
};

TEST(ParseCatalog, Cases) {
  // Two valid entries that are spliced into many bodies. Their different ids and names show which
  // array or element a result came from.
  const std::string a = R"({"id":"1111111111","name":"A"})";
  const std::string b = R"({"id":"2222222222","name":"B"})";
  // The id cases fix the accepted length: 9 and 26 digits are dropped, 10 and 25 are kept. A JSON
  // number must keep its exact digits, so an id of 25 digits cannot pass through a 64-bit integer
  // or a double. In the case of mixed executables, three of eleven elements survive: a number as
  // "os" drops c.exe, while a null "os" keeps d.exe with an empty label. A bad executable never
  // drops its game, but a bad id or a blank name does.
  const std::vector<ParseCase> cases = {
      {"empty array", "[]", {}},
      {"null top level", " null ", {}},
      {"array", "[" + a + "," + b + "]", {game("1111111111", "A"), game("2222222222", "B")}},
      {"object, applications",
       R"({"applications":[)" + a + R"(],"games":[)" + b + "]}",
       {game("1111111111", "A")}},
      {"object, applications empty",
       R"({"applications":[],"games":[)" + b + "]}",
       {game("2222222222", "B")}},
      {"object, applications of only bad elements",
       R"({"games":[)" + b + R"(],"applications":[5]})",
       {}},
      {"object, member named twice",
       R"({"games":[)" + a + R"(],"games":[)" + b + "]}",
       {game("2222222222", "B")}},
      {"object, names in any case, others ignored",
       R"({"x":{"games":[1]},"GAMES":[)" + b + "]}",
       {game("2222222222", "B")}},
      {"object without members", "{}", {}},
      {"id as a number keeps its digits",
       R"([{"id":1234567890123456789,"name":"N"}])",
       {game("1234567890123456789", "N")}},
      {"id beyond 64 bits",
       R"([{"id":1234567890123456789012345,"name":"N"}])",
       {game("1234567890123456789012345", "N")}},
      {"ids that are no application id",
       R"([{"id":"123456789","name":"9"},{"id":"12345678901234567890123456","name":"26"},)"
       R"({"id":"12345678901x","name":"x"},{"id":-12345678901,"name":"-"},)"
       R"({"id":1e12,"name":"e"},{"id":12345678901.0,"name":"f"},{"id":null,"name":"n"},)"
       R"({"id":true,"name":"t"},{"id":["1234567890"],"name":"l"},{"name":"missing"},)"
       R"({"id":"1234567890","name":"10"}])",
       {game("1234567890", "10")}},
      {"names",
       R"([{"id":"1000000001","name":"  "},{"id":"1000000002","name":"\u00a0\u3000"},)"
       R"({"id":"1000000003","name":5},{"id":"1000000004","name":null},)"
       R"({"id":"1000000005","name":{"x":1}},{"id":"1000000006","name":" Padded "}])",
       {game("1000000006", " Padded ")}},
      {"first of an id wins",
       R"([{"id":"3333333333","name":"First","executables":["a.exe"]},)"
       R"({"id":"3333333333","name":"Second","executables":["b.exe"]}])",
       {game("3333333333", "First", {{"a.exe", ""}})}},
      {"a dropped entry does not claim its id",
       R"([{"id":"3333333333","name":" "},{"id":"3333333333","name":"Kept"}])",
       {game("3333333333", "Kept")}},
      {"executables of every shape",
       R"([{"id":"4444444444","name":"E","executables":["a.exe",{"name":"b.exe","os":"win32"},)"
       R"({"os":"win32"},"",{"name":"c.exe","os":5},{"name":7},3,null,["x.exe"],)"
       R"({"name":"","os":"win32"},{"NAME":"d.exe","os":null,"extra":{"name":"z.exe"}}]}])",
       {game("4444444444", "E", {{"a.exe", ""}, {"b.exe", "win32"}, {"d.exe", ""}})}},
      {"executables that are no array",
       R"([{"id":"5555555551","name":"S","executables":"a.exe"},)"
       R"({"id":"5555555552","name":"O","executables":{"name":"a.exe"}},)"
       R"({"id":"5555555553","name":"N","executables":null}])",
       {game("5555555551", "S"), game("5555555552", "O"), game("5555555553", "N")}},
      {"elements that are no entry",
       "[1,\"x\",[" + a + "],null,true," + b + "]",
       {game("2222222222", "B")}},
      {"nested members do not reach the entry",
       R"([{"id":"6666666666","name":"A","aliases":[{"id":"7777777777","name":"B"}],)"
       R"("extra":{"id":"8888888888","name":"C","executables":["c.exe"]}}])",
       {game("6666666666", "A")}},
      {"the last of a member wins, null keeps a name",
       R"([{"id":"1","id":"9999999999","name":"A","name":null,"executables":["a.exe"],)"
       R"("executables":["b.exe"]}])",
       {game("9999999999", "A", {{"b.exe", ""}})}},
      {"ill-formed text in one entry",
       "[{\"id\":\"1212121212\",\"name\":\"Caf\xE9\"},"
       R"({"id":"1313131313","name":"x\ud800y"},)" +
           b + "]",
       {game("1212121212", "Caf\uFFFD"), game("1313131313", "x\uFFFDy"), game("2222222222", "B")}},
  };
  for (const ParseCase& c : cases) {
    auto parsed = parseCatalog(c.body);
    // Ends the whole test on a failed parse, because the next line dereferences the result. A mere
    // difference in records lets the later cases run.
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().text;
    EXPECT_EQ(*parsed, c.expected) << c.what;
  }
}

// The icon name and the themes of one entry; a bad one never costs the entry.
TEST(ParseCatalog, IconHashAndThemes) {
  const std::string hash = "0123456789abcdefABCDEF0123456789";
  struct Case {
    const char* what;
    std::string members;  // what follows "id" and "name" in the entry
    std::string iconHash;
    std::vector<std::string> themes;
  };
  const std::vector<Case> cases = {
      {"a good hash, as spelled", R"("icon_hash":")" + hash + R"(")", hash, {}},
      {"31 digits", R"("icon_hash":")" + hash.substr(1) + R"(")", "", {}},
      {"33 digits", R"("icon_hash":")" + hash + R"(0")", "", {}},
      {"not hex", R"("icon_hash":"0123456789abcdefABCDEF012345678g")", "", {}},
      {"spaces around", R"("icon_hash":" )" + hash + R"( ")", "", {}},
      {"a number", R"("icon_hash":12345678901234567890123456789012)", "", {}},
      {"null", R"("icon_hash":null)", "", {}},
      {"an object", R"("icon_hash":{"hash":")" + hash + R"("})", "", {}},
      {"the last one wins", R"("icon_hash":")" + hash + R"(","icon_hash":"x")", "", {}},
      {"the member name in any case", R"("Icon_Hash":")" + hash + R"(")", hash, {}},
      {"themes in source order",
       R"("themes":["Horror","Action","Science fiction"])",
       "",
       {"Horror", "Action", "Science fiction"}},
      {"non-strings and blanks left out",
       R"("themes":[1,null,true,"",["Action"],{"name":"Action"}," ","Fantasy"])",
       "",
       {"Fantasy"}},
      {"a duplicate in other case keeps the first spelling",
       R"("themes":["Action","ACTION","action","Épique","éPIQUE"])",
       "",
       {"Action", "Épique"}},
      {"a string", R"("themes":"Action")", "", {}},
      {"an object", R"("themes":{"0":"Action"})", "", {}},
      {"null", R"("themes":null)", "", {}},
      {"the last list wins", R"("themes":["Action"],"themes":["Horror"])", "", {"Horror"}},
      {"a bad list after a good one", R"("themes":["Action"],"themes":5)", "", {}},
  };
  for (const Case& c : cases) {
    const std::string body = R"([{"id":"1234567890","name":"G",)" + c.members +
                             R"(},{"id":"2345678901","name":"Next","themes":["Next"]}])";
    auto parsed = parseCatalog(body);
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().text;
    ASSERT_EQ(parsed->size(), 2u) << c.what;
    EXPECT_EQ((*parsed)[0].iconHash, c.iconHash) << c.what;
    EXPECT_EQ((*parsed)[0].themes, c.themes) << c.what;
    EXPECT_EQ((*parsed)[1].themes, std::vector<std::string>{"Next"}) << c.what;
  }
}

TEST(ParseCatalog, FixtureWithThemesAndIcons) {
  auto parsed = parseCatalog(korvane::test::slurp(KORVANE_THEMES_FIXTURE));
  ASSERT_TRUE(parsed) << parsed.error().text;
  ASSERT_EQ(parsed->size(), 12u);
  const DetectableGame& gnorp = (*parsed)[0];
  EXPECT_EQ(gnorp.name, "(the) Gnorp Apologue");
  EXPECT_EQ(gnorp.iconHash.size(), 32u);
  EXPECT_EQ(gnorp.themes, (std::vector<std::string>{"Action", "Fantasy"}));
  std::size_t withIcon = 0;
  for (const DetectableGame& g : *parsed) withIcon += g.iconHash.empty() ? 0 : 1;
  EXPECT_EQ(withIcon, 11u);  // one entry's hash is malformed on purpose
}

// The counterpart of the bodies above that succeed with an empty list, such as "null" and "{}".
// Failure is for text that is not exactly one JSON value ("[1] x", "[]]"), for a top-level scalar,
// and for a "games" or "applications" member that is not an array.
TEST(ParseCatalog, UnreadableTopLevelFails) {
  for (const char* body :
       {"", "   ", "{", "[1,", "5", "\"text\"", "true", "[1] x", "[]]", R"({"applications":5})",
        R"({"games":{}})", R"({"games":"[]"})", R"([{"id": }])"}) {
    auto parsed = parseCatalog(body);
    EXPECT_FALSE(parsed) << body;
    // EXPECT_FALSE does not stop the test, so this guard keeps error() from being read on a result
    // that holds a value.
    if (!parsed) {
      EXPECT_FALSE(parsed.error().text.empty()) << body;
    }
  }
}

TEST(ParseCatalog, RealCatalogReadsLikeADocumentReader) {
  const std::string body = korvane::test::slurp(KORVANE_CATALOG_FIXTURE);
  auto parsed = parseCatalog(body);
  ASSERT_TRUE(parsed) << parsed.error().text;
  ASSERT_EQ(parsed->size(), 9730u);

  // Every entry of the fixture is valid, so a document reader gives the same records.
  const auto document = nlohmann::json::parse(body);
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const auto& entry = document[i];
    const DetectableGame& got = (*parsed)[i];
    ASSERT_EQ(got.id, entry["id"].get<std::string>()) << i;
    ASSERT_EQ(got.name, entry["name"].get<std::string>()) << i;
    ASSERT_EQ(got.executables.size(), entry["executables"].size()) << got.name;
    for (std::size_t k = 0; k < got.executables.size(); ++k) {
      EXPECT_EQ(got.executables[k].name, entry["executables"][k]["name"].get<std::string>());
      EXPECT_EQ(got.executables[k].os, entry["executables"][k]["os"].get<std::string>());
    }
    // The fixture predates icons; its themes lists hold no twins.
    EXPECT_EQ(got.iconHash, "") << got.name;
    EXPECT_EQ(got.themes, entry.value("themes", std::vector<std::string>{})) << got.name;
  }

  const DetectableGame& moveOrDie = (*parsed)[1];
  EXPECT_EQ(moveOrDie.name, "Move or Die");
  EXPECT_EQ(usableExecutables(moveOrDie),
            std::vector<std::string>{"move or die/love/win/love.exe"});

  const LoadedCatalog loaded(std::move(*parsed));
  ASSERT_EQ(loaded.usable.size(), loaded.games.size());
  EXPECT_EQ(loaded.usable[1], std::vector<std::string>{"move or die/love/win/love.exe"});
  std::size_t withUsable = 0;
  for (const auto& game : loaded.games) withUsable += usableExecutables(game).empty() ? 0 : 1;
  EXPECT_EQ(loaded.windowsCount, withUsable);
  EXPECT_GT(loaded.windowsCount, 9000u);
}

}  // namespace
}  // namespace korvane::catalog

#include "catalog/catalog_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_bodies.h"
#include "library/game_library.h"
#include "platform/file.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::catalog {
namespace {

namespace fs = std::filesystem;
using core::CatalogChoice;
using korvane::test::slurp;
using korvane::test::spit;

constexpr const char* kAlpha = "1111111111";
constexpr const char* kBeta = "2222222222";
constexpr const char* kNothingValid = "Aucun exécutable Windows valide dans cette sélection.";

// Alpha has two Windows executables and a macOS one, Beta one; "Jeu 0" to "Jeu 19"
// (ids 3000000000 + i) one each.
std::string smallCatalog() {
  // Executables appear in both forms the import has to read, objects with an "os" and bare
  // strings; the cases below accept a bare string as a Windows executable. So few entries are
  // enough for a cache file, though not for a download.
  core::Json games = core::Json::array();
  games.push_back({{"id", kAlpha},
                   {"name", "Alpha"},
                   {"executables",
                    {{{"name", "bin\\Alpha.exe"}, {"os", "win32"}},
                     "Other.exe",
                     {{"name", "mac.exe"}, {"os", "darwin"}}}}});
  games.push_back({{"id", kBeta}, {"name", "Beta & Co"}, {"executables", {"beta.exe"}}});
  for (int i = 0; i < 20; ++i) {
    // The LL keeps the sum in 64 bits, as 3000000000 does not fit a signed 32-bit int.
    games.push_back({{"id", std::to_string(3000000000LL + i)},
                     {"name", "Jeu " + std::to_string(i)},
                     {"executables", {"g.exe"}}});
  }
  return games.dump();
}

// A program folder with a template file and a fresh cache file; no source answers.
struct ImportFolder {
  // Must stay ahead of the catalog member, whose initializer already asks for this folder's path.
  korvane::test::TempFolder temp;
  core::Context ctx;
  // Built before the constructor's body writes the cache file, so the tests rely on the file being
  // read at first use, not at construction.
  CatalogCache catalog{
      CatalogCache::Seams{.programFolder = temp.path(), .sources = test::unreachableSources()}};

  explicit ImportFolder(bool withTemplate = true) {
    ctx.programFolder = temp.path();
    spit(temp.path() / kCatalogCacheFile, smallCatalog());
    if (withTemplate) {
      fs::create_directories(temp.path() / "data");
      // Marks the content: a dummy made from the template reads "RUNNER", one placed by a test
      // reads "older".
      spit(temp.path() / "data" / "src-win.exe", "RUNNER");
    }
  }
  fs::path dummy(const std::string& gamePath) const {
    return library::dummyPath(temp.path(), gamePath);
  }
  void placeDummy(const std::string& gamePath, const std::string& content) const {
    // A failed ASSERT leaves only this helper; the test is marked as failed but goes on.
    ASSERT_TRUE(platform::makeDirectories(dummy(gamePath).parent_path()));
    spit(dummy(gamePath), content);
  }
  // Every regular file below "games", as game paths.
  std::vector<std::string> gameFiles() const {
    // With the error code, a missing "games" folder gives an empty list instead of an exception,
    // which is what refused imports are compared with.
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path() / "games", ec)) {
      if (entry.is_regular_file()) {
        files.push_back(entry.path().lexically_relative(temp.path() / "games").generic_string());
      }
    }
    // Directory order is unspecified, so the paths are sorted and expected lists must be written
    // in sorted order.
    std::ranges::sort(files);
    return files;
  }
  core::ApiResult import(const std::vector<CatalogChoice>& choices) {
    return importCatalogGames(ctx, catalog, choices);
  }
};

std::string counts(int added, int existing) {
  return std::to_string(added) + " nouveau(x) jeu(x) ajouté(s), " + std::to_string(existing) +
         " déjà présent(s).";
}

// The ids stand one per accepted dummy, in the order of the choices, so an id with two executables
// appears twice. "accepted" counts new and existing dummies alike.
core::Json stateOf(int added, int existing, std::vector<std::string> ids) {
  core::Json state = core::Json::object();
  state["added"] = added;
  state["existing"] = existing;
  state["accepted"] = added + existing;
  state["acceptedIds"] = ids;
  return state;
}

TEST(ImportCatalogGames, ChoicesAgainstTheCatalog) {
  struct Case {
    const char* what;
    std::vector<CatalogChoice> choices;
    std::string message;
    std::vector<std::string> files;  // game paths created; none for a refusal
    std::vector<std::string> acceptedIds;
  };
  // A hundred equal choices pass and make one dummy. The list of 101 also holds just two different
  // choices but is refused, so the limit applies before duplicates are dropped.
  const std::vector<CatalogChoice> hundred(100, {kBeta, "beta.exe"});
  std::vector<CatalogChoice> hundredAndOne(100, {kBeta, "beta.exe"});
  hundredAndOne.push_back({kAlpha, "Other.exe"});
  // The path is trimmed and its backslashes become slashes, while the id must match exactly. "
  // BIN\ALPHA.EXE " thus matches the catalog's "bin\Alpha.exe" and is created as "BIN/ALPHA.EXE".
  // Of two spellings that differ only in case, the first one names the file.
  const std::vector<Case> cases = {
      {"empty batch", {}, "Sélectionne au moins un jeu dans le catalogue.", {}, {}},
      {"101 choices refused whole",
       hundredAndOne,
       "Importe au maximum 100 jeux à la fois.",
       {},
       {}},
      {"100 choices", hundred, counts(1, 0), {"2222222222/beta.exe"}, {kBeta}},
      {"unknown id", {{"9999999999", "beta.exe"}}, kNothingValid, {}, {}},
      {"id not trimmed", {{" 2222222222", "beta.exe"}}, kNothingValid, {}, {}},
      {"exe of another entry", {{kAlpha, "beta.exe"}}, kNothingValid, {}, {}},
      {"macOS executable", {{kAlpha, "mac.exe"}}, kNothingValid, {}, {}},
      {"invalid path", {{kAlpha, "../Other.exe"}}, kNothingValid, {}, {}},
      {"skipped choices are not reported",
       {{"9999999999", "x.exe"}, {kBeta, "beta.exe"}, {kAlpha, "nothing.exe"}},
       counts(1, 0),
       {"2222222222/beta.exe"},
       {kBeta}},
      {"matched ignoring case, created as sent",
       {{kAlpha, " BIN\\ALPHA.EXE "}},
       counts(1, 0),
       {"1111111111/BIN/ALPHA.EXE"},
       {kAlpha}},
      {"case duplicates make one dummy",
       {{kAlpha, "bin/Alpha.exe"}, {kAlpha, "Bin\\alpha.EXE"}},
       counts(1, 0),
       {"1111111111/bin/Alpha.exe"},
       {kAlpha}},
      {"two executables of one id",
       {{kAlpha, "bin/Alpha.exe"}, {kBeta, "beta.exe"}, {kAlpha, "other.exe"}},
       counts(3, 0),
       {"1111111111/bin/Alpha.exe", "1111111111/other.exe", "2222222222/beta.exe"},
       {kAlpha, kBeta, kAlpha}},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no dummy or saved name carries over and turns an added
    // game into an existing one.
    ImportFolder folder;
    const core::ApiResult result = folder.import(c.choices);
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_TRUE(result.details.empty()) << c.what;
    EXPECT_EQ(folder.gameFiles(), c.files) << c.what;
    // A refusal leaves no trace: no state in the reply, no dummy and no configuration file.
    if (c.files.empty()) {
      EXPECT_FALSE(result.ok) << c.what;
      EXPECT_FALSE(result.state) << c.what;
      EXPECT_FALSE(fs::exists(folder.temp.path() / "listes-jeux.json")) << c.what;
      continue;
    }
    EXPECT_TRUE(result.ok) << c.what;
    ASSERT_TRUE(result.state) << c.what;
    // Every file starts out missing, so the number of files is also the number added.
    EXPECT_EQ(*result.state, stateOf(static_cast<int>(c.files.size()), 0, c.acceptedIds)) << c.what;
    // Each dummy carries its catalog name, saved.
    for (const std::string& path : c.files) {
      EXPECT_EQ(slurp(folder.dummy(path)), "RUNNER") << c.what;
      const std::string name = path.starts_with(kAlpha) ? "Alpha" : "Beta & Co";
      EXPECT_EQ(folder.ctx.config.aliases->at(path), name) << c.what << " " << path;
    }
    // Equal sizes rule out names recorded for choices that were skipped.
    EXPECT_EQ(folder.ctx.config.aliases->size(), c.files.size()) << c.what;
  }
}

TEST(ImportCatalogGames, NamesAreSavedOnceForTheBatch) {
  ImportFolder folder;
  // Saved before the import so that there is a file to back up, and a name of another game that
  // must survive.
  folder.ctx.config.aliases->emplace("2222222222/beta.exe", "Mon Beta");
  ASSERT_TRUE(core::saveConfigLocked(folder.ctx));
  const std::string before = slurp(folder.temp.path() / "listes-jeux.json");

  // Two new names are needed to tell one save for the batch from one per name: a second save would
  // push the first one's result into the backup.
  const auto result = folder.import({{kAlpha, "Other.exe"}, {kAlpha, "bin/Alpha.exe"}});
  ASSERT_TRUE(result.ok) << result.message;
  // One save: the backup generation is the file from before the import.
  EXPECT_EQ(slurp(folder.temp.path() / "listes-jeux.json.bak"), before);
  const std::string saved = slurp(folder.temp.path() / "listes-jeux.json");
  EXPECT_NE(saved.find(R"("1111111111/Other.exe": "Alpha")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("1111111111/bin/Alpha.exe": "Alpha")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("2222222222/beta.exe": "Mon Beta")"), std::string::npos) << saved;
}

TEST(ImportCatalogGames, ExistingDummyIsCountedKeptAndRenamedBack) {
  ImportFolder folder;
  // Content that differs from the template shows whether the import leaves a present dummy alone.
  folder.placeDummy("2222222222/beta.exe", "older");
  folder.ctx.config.aliases->emplace("2222222222/beta.exe", "Mon Beta");
  const auto result = folder.import({{kBeta, "beta.exe"}, {kAlpha, "Other.exe"}});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, counts(1, 1));
  // New and existing dummies share one list of ids, still in the order chosen.
  EXPECT_EQ(*result.state, stateOf(1, 1, {kBeta, kAlpha}));
  EXPECT_EQ(slurp(folder.dummy("2222222222/beta.exe")), "older");
  // Choosing a game again puts the catalog's name back over the user's own, even though the file
  // itself is kept.
  EXPECT_EQ(folder.ctx.config.aliases->at("2222222222/beta.exe"), "Beta & Co");
}

TEST(ImportCatalogGames, NameGoesUnderThePathAsTheDiskSpellsIt) {
  ImportFolder folder;
  folder.placeDummy("1111111111/Bin/alpha.exe", "older");
  const auto result = folder.import({{kAlpha, "bin/Alpha.exe"}});
  ASSERT_TRUE(result.ok) << result.message;
  const auto& aliases = *folder.ctx.config.aliases;
  // One name either way: a second entry under the other spelling would name a path that is not the
  // dummy's.
  ASSERT_EQ(aliases.size(), 1u);
  // Where case is ignored, the placed file is the chosen one, so it counts as existing and its
  // spelling on disk becomes the key. Elsewhere the two are different files and a new dummy is
  // made.
  if (platform::fileNamesIgnoreCase()) {
    EXPECT_EQ(result.message, counts(0, 1));
    EXPECT_EQ(aliases.begin()->first, "1111111111/Bin/alpha.exe");
  } else {
    EXPECT_EQ(result.message, counts(1, 0));
    EXPECT_EQ(aliases.begin()->first, "1111111111/bin/Alpha.exe");
  }
}

TEST(ImportCatalogGames, DummiesPastTheWindowsPathLimitAreToldAndTheOthersMade) {
  ImportFolder folder;
  folder.ctx.pathLimits = platform::kWindowsPathLimits;
  const std::size_t limit = platform::kWindowsPathLimits.whole;
  // One catalog entry per length, its dummy that long.
  struct Case {
    int overLimit;
    bool made;
  };
  const Case cases[] = {{-1, true}, {0, true}, {1, false}, {2, false}};
  core::Json games = core::Json::array();
  std::vector<CatalogChoice> choices;
  std::vector<std::string> made, madeIds, refusals;
  for (const Case& c : cases) {
    const std::string id = std::to_string(4000000000LL + limit + c.overLimit);
    const std::size_t length = limit + c.overLimit;
    const std::size_t base = folder.dummy(id + "/a.exe").native().size() - 5;
    const std::string exe = std::string(length - base - 4, 'a') + ".exe";
    ASSERT_EQ(folder.dummy(id + "/" + exe).native().size(), length);
    const std::string name = "Long " + std::to_string(length);
    games.push_back({{"id", id}, {"name", name}, {"executables", {exe}}});
    choices.push_back({id, exe});
    if (c.made) {
      made.push_back(id + "/" + exe);
      madeIds.push_back(id);
    } else {
      refusals.push_back(name + " : chemin de " + std::to_string(length) +
                         " caractères, au plus 259 sous Windows (dossier de Korvane trop "
                         "profond) : " +
                         platform::fromPath(folder.dummy(id + "/" + exe)));
    }
  }
  spit(folder.temp.path() / kCatalogCacheFile, games.dump());

  const auto result = folder.import(choices);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, counts(2, 0));
  EXPECT_EQ(result.details, refusals);
  EXPECT_EQ(*result.state, stateOf(2, 0, madeIds));
  EXPECT_EQ(folder.gameFiles(), made);
  // Nothing at all for the refused ones, not even their folder.
  for (const CatalogChoice& choice : choices) {
    EXPECT_EQ(fs::exists(folder.temp.path() / "games" / choice.id),
              std::ranges::find(madeIds, choice.id) != madeIds.end())
        << choice.id;
  }
  EXPECT_EQ(folder.ctx.config.aliases->size(), 2u);
}

std::vector<CatalogChoice> twentyGames() {
  std::vector<CatalogChoice> choices;
  // Must stay in step with the ids and the executable that smallCatalog() gives these games.
  for (int i = 0; i < 20; ++i) choices.push_back({std::to_string(3000000000LL + i), "g.exe"});
  return choices;
}

TEST(ImportCatalogGames, MissingTemplateGivesEightLines) {
  ImportFolder folder(false);
  const auto result = folder.import(twentyGames());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, counts(0, 0));
  // All twenty choices fail, but only the first eight are reported, in the order chosen.
  ASSERT_EQ(result.details.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(result.details[i].starts_with("Jeu " + std::to_string(i) +
                                              " : modèle data/src-win.exe introuvable : "))
        << result.details[i];
  }
  // Failed choices count neither as added nor as existing. The state is still there, unlike after
  // a refusal.
  EXPECT_EQ(*result.state, stateOf(0, 0, {}));
  EXPECT_TRUE(folder.gameFiles().empty());
  // No name to record, nothing saved.
  EXPECT_FALSE(fs::exists(folder.temp.path() / "listes-jeux.json"));
}

TEST(ImportCatalogGames, FailedSaveKeepsTheDummiesAndAddsItsLineAfterTheEight) {
  ImportFolder folder(false);
  // Present dummies need no template; the twenty others fail.
  folder.placeDummy("1111111111/Other.exe", "older");
  // A directory under the temporary file's name makes the save fail while the rest of the folder
  // stays writable.
  fs::create_directory(folder.temp.path() / "listes-jeux.json.tmp");
  std::vector<CatalogChoice> choices = twentyGames();
  choices.push_back({kAlpha, "Other.exe"});

  const auto result = folder.import(choices);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, counts(0, 1));
  // Eight lines for the twenty failed games, then one for the save, which the limit of eight must
  // not swallow.
  ASSERT_EQ(result.details.size(), 9u);
  EXPECT_TRUE(result.details[8].starts_with("Enregistrement des noms : ")) << result.details[8];
  // Longer than the label alone, so a reason follows it.
  EXPECT_GT(result.details[8].size(), std::string("Enregistrement des noms : ").size());
  EXPECT_EQ(*result.state, stateOf(0, 1, {kAlpha}));
  // The name stays in memory although it did not reach the disk.
  EXPECT_EQ(folder.ctx.config.aliases->at("1111111111/Other.exe"), "Alpha");
}

TEST(ImportCatalogGames, FailedSaveStillCountsCreatedDummies) {
  ImportFolder folder;
  fs::create_directory(folder.temp.path() / "listes-jeux.json.tmp");
  const auto result = folder.import({{kAlpha, "Other.exe"}, {kBeta, "beta.exe"}});
  // The failed save alone turns the result to false, while message, state and files still report
  // both dummies as created.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, counts(2, 0));
  ASSERT_EQ(result.details.size(), 1u);
  EXPECT_TRUE(result.details[0].starts_with("Enregistrement des noms : ")) << result.details[0];
  EXPECT_EQ(*result.state, stateOf(2, 0, {kAlpha, kBeta}));
  EXPECT_EQ(folder.gameFiles(),
            (std::vector<std::string>{"1111111111/Other.exe", "2222222222/beta.exe"}));
}

TEST(ImportCatalogGames, WithoutAnyCatalogTheDownloadErrorIsTheMessage) {
  ImportFolder folder;
  // The import now has to download, and no source answers.
  fs::remove(folder.temp.path() / kCatalogCacheFile);
  const auto result = folder.import({{kBeta, "beta.exe"}});
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.message.starts_with("impossible de récupérer la liste Discord : "))
      << result.message;
  // No state at all, since the import ended before looking at any choice; a missing template gives
  // a state with zeros instead.
  EXPECT_FALSE(result.state);
  EXPECT_TRUE(folder.gameFiles().empty());
}

}  // namespace
}  // namespace korvane::catalog

/*
 * Checks the life of the configuration file listes-jeux.json: encoding and decoding, saving
 * through a temporary file with one backup, and recovery at load. A load takes the main file if it
 * decodes, otherwise the backup, and keeps unreadable ones aside under an ".illisible-" name. A
 * save writes the temporary file first and moves a good main file to the backup. The Context
 * carries the folder, the log and the configuration from a load to the saves after it. Tests that
 * touch the disk work in temporary folders of their own, so they can run in any order.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "core/context.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::core {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

// profiles and aliases are written even when empty; playtime, language and iconDownloads appear
// once they hold a value.
TEST(ConfigFile, EmptyConfigWritesListsAndNamesOnly) {
  EXPECT_EQ(encodeConfig(Config::empty()), "{\n  \"profiles\": [],\n  \"aliases\": {}\n}\n");
}

TEST(ConfigFile, FullConfigKeepsKeyOrderSortedMapsAndEscapes) {
  Config c = Config::empty();
  // These paths are out of order and must stay so, because a list keeps its order. The aliases
  // below, added with 2234567890 first, must instead come out sorted by key.
  c.profiles->push_back(
      {"Soirée <co-op> & amis", std::vector<std::string>{"1234567890/b.exe", "1234567890/a.exe"}});
  // No list at all is written as null, which is distinct from an empty list.
  c.profiles->push_back({"vide", std::nullopt});
  (*c.aliases)["2234567890/x.exe"] = "Zed\u2028Line";
  (*c.aliases)["1234567890/a.exe"] = "Alpha";
  // playtime is absent in an empty configuration and has to be created before it is indexed.
  c.playtime.emplace();
  (*c.playtime)["1234567890/a.exe"] = {120, 60, 2, 0};  // never ended: no lastEnded
  (*c.playtime)["1234567890/b.exe"] = {30, 30, 1, 1767225600};
  c.language = "en";
  // false is a stored choice, so it has to be written; left out, it would read back as no choice.
  c.iconDownloads = false;

  const std::string expected =
      "{\n"
      "  \"profiles\": [\n"
      "    {\n"
      "      \"name\": \"Soirée \\u003cco-op\\u003e \\u0026 amis\",\n"
      "      \"paths\": [\n"
      "        \"1234567890/b.exe\",\n"
      "        \"1234567890/a.exe\"\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"name\": \"vide\",\n"
      "      \"paths\": null\n"
      "    }\n"
      "  ],\n"
      "  \"aliases\": {\n"
      "    \"1234567890/a.exe\": \"Alpha\",\n"
      "    \"2234567890/x.exe\": \"Zed\\u2028Line\"\n"
      "  },\n"
      "  \"playtime\": {\n"
      "    \"1234567890/a.exe\": {\n"
      "      \"totalSeconds\": 120,\n"
      "      \"lastSeconds\": 60,\n"
      "      \"sessions\": 2\n"
      "    },\n"
      "    \"1234567890/b.exe\": {\n"
      "      \"totalSeconds\": 30,\n"
      "      \"lastSeconds\": 30,\n"
      "      \"sessions\": 1,\n"
      "      \"lastEnded\": 1767225600\n"
      "    }\n"
      "  },\n"
      "  \"language\": \"en\",\n"
      "  \"iconDownloads\": false\n"
      "}\n";
  const std::string encoded = encodeConfig(c);
  EXPECT_EQ(encoded, expected);

  // Reading the file back and writing it again gives the same bytes.
  auto decoded = decodeConfig(encoded);
  // The lines below dereference decoded, so a failed decode has to end the test here.
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ((*decoded->profiles)[0].name, "Soirée <co-op> & amis");
  EXPECT_EQ(decoded->playtime->at("1234567890/b.exe").lastEnded, 1767225600);
  EXPECT_EQ(decoded->iconDownloads, std::optional<bool>(false));
  EXPECT_EQ(encodeConfig(*decoded), expected);
}

TEST(ConfigFile, DecodeRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::string reencoded;  // checked when ok
  };
  // What null, missing or unknown members should be written back as: the two empty containers and
  // nothing else.
  const std::string emptyFile = "{\n  \"profiles\": [],\n  \"aliases\": {}\n}\n";
  // Keys match in any case but types are strict, as for request bodies: the string "5" is not
  // turned into a number. Unlike a request body, the text must end with the document, so "{} x" is
  // refused.
  const Case cases[] = {
      {"null lists", R"({"profiles": null, "aliases": null})", true, emptyFile},
      {"missing aliases", R"({"profiles": []})", true, emptyFile},
      {"null document", "null", true, emptyFile},
      {"keys in any case",
       R"({"PROFILES": [{"NAME": "a", "Paths": ["1234567890/a.exe"]}], "Language": "fr"})", true,
       "{\n  \"profiles\": [\n    {\n      \"name\": \"a\",\n      \"paths\": [\n"
       "        \"1234567890/a.exe\"\n      ]\n    }\n  ],\n  \"aliases\": {},\n"
       "  \"language\": \"fr\"\n}\n"},
      {"null language keeps empty", R"({"language": null})", true, emptyFile},
      {"unknown keys ignored", R"({"other": {"x": [1, 2]}})", true, emptyFile},
      {"string for a number", R"({"playtime": {"1234567890/a.exe": {"totalSeconds": "5"}}})", false,
       ""},
      {"fraction for an integer", R"({"playtime": {"1234567890/a.exe": {"sessions": 1.5}}})", false,
       ""},
      {"number for a name", R"({"profiles": [{"name": 3}]})", false, ""},
      {"a record without lastEnded reads as never ended",
       R"({"playtime": {"1234567890/a.exe": {"totalSeconds": 5, "lastSeconds": 5, "sessions": 1}}})",
       true,
       "{\n  \"profiles\": [],\n  \"aliases\": {},\n  \"playtime\": {\n"
       "    \"1234567890/a.exe\": {\n      \"totalSeconds\": 5,\n      \"lastSeconds\": 5,\n"
       "      \"sessions\": 1\n    }\n  }\n}\n"},
      {"lastEnded read in any case",
       R"({"playtime": {"1234567890/a.exe": {"LASTENDED": 1700000000}}})", true,
       "{\n  \"profiles\": [],\n  \"aliases\": {},\n  \"playtime\": {\n"
       "    \"1234567890/a.exe\": {\n      \"totalSeconds\": 0,\n      \"lastSeconds\": 0,\n"
       "      \"sessions\": 0,\n      \"lastEnded\": 1700000000\n    }\n  }\n}\n"},
      {"string for lastEnded", R"({"playtime": {"1234567890/a.exe": {"lastEnded": "1"}}})", false,
       ""},
      {"icon downloads on is kept", R"({"iconDownloads": true})", true,
       "{\n  \"profiles\": [],\n  \"aliases\": {},\n  \"iconDownloads\": true\n}\n"},
      {"null icon downloads is no choice", R"({"iconDownloads": null})", true, emptyFile},
      {"string for icon downloads", R"({"iconDownloads": "off"})", false, ""},
      {"array document", "[]", false, ""},
      {"trailing garbage", "{} x", false, ""},
      {"syntax error", R"({"profiles": [)", false, ""},
  };
  for (const auto& c : cases) {
    auto decoded = decodeConfig(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.name;
    if (decoded && c.ok) {
      // Writing the result again compares the whole configuration at once, including members that
      // should have stayed absent.
      EXPECT_EQ(encodeConfig(*decoded), c.reencoded) << c.name;
    }
  }
}

// One wrong type, in totalSeconds, sinks the whole file: the valid profile and alias beside it
// must not be loaded. A partly read configuration could be written back by a later save, and the
// rest would be lost.
TEST(ConfigFile, InvalidFileIsLoggedAndNothingOfItKept) {
  test::TempFolder folder;
  spit(folder.path() / "listes-jeux.json",
       R"({"profiles": [{"name": "kept?", "paths": []}], "aliases": {"1234567890/a.exe": "A"},)"
       R"( "playtime": {"1234567890/a.exe": {"totalSeconds": "oops"}}})");
  Context ctx;
  ctx.programFolder = folder.path();
  ASSERT_TRUE(ctx.log.open(folder.path() / "korvane.log"));
  loadConfig(ctx);
  // Closed first, because the log is read back from disk below.
  ctx.log.close();
  EXPECT_EQ(ctx.config.profiles->size(), 0u);
  EXPECT_EQ(ctx.config.aliases->size(), 0u);
  EXPECT_NE(slurp(folder.path() / "korvane.log").find("Config invalide: "), std::string::npos);
}

// Read without the state lock by the busy reply, so kept beside the setting.
TEST(ConfigFile, TheLoadedLanguageIsMirroredForReadersWithoutTheLock) {
  // The third file names no language, which counts as French in the mirror.
  for (const auto& [file, language] :
       {std::pair<const char*, Language>{R"({"language": "en"})", Language::English},
        {R"({"language": "fr"})", Language::French},
        {R"({})", Language::French}}) {
    test::TempFolder folder;
    spit(folder.path() / "listes-jeux.json", file);
    Context ctx;
    ctx.programFolder = folder.path();
    // Start from the other language, so that the check fails if loadConfig leaves the mirror
    // alone.
    ctx.storedLanguage = language == Language::English ? Language::French : Language::English;
    loadConfig(ctx);
    EXPECT_EQ(ctx.storedLanguage.load(), language) << file;
  }
}

// Having neither file nor backup is an ordinary first start, not an error, hence the empty log.
TEST(ConfigFile, MissingFileLoadsEmptyWithoutLogLine) {
  test::TempFolder folder;
  Context ctx;
  ctx.programFolder = folder.path();
  ASSERT_TRUE(ctx.log.open(folder.path() / "korvane.log"));
  loadConfig(ctx);
  ctx.log.close();
  // Playtime stays absent until its first use creates it.
  EXPECT_EQ(ctx.config, Config::empty());
  EXPECT_EQ(slurp(folder.path() / "korvane.log"), "");
}

// Two saves show the shift: after the first there is a main file and no backup, after the second
// the main file holds Second and the backup Premier.
TEST(ConfigFile, SavesRotateOneBackupGeneration) {
  test::TempFolder folder;
  const fs::path current = folder.path() / "listes-jeux.json";
  Config first = Config::empty();
  (*first.aliases)["1234567890/a.exe"] = "Premier";
  Config second = Config::empty();
  (*second.aliases)["1234567890/a.exe"] = "Second";

  // No file yet: the move to the backup finds nothing, which is fine.
  ASSERT_TRUE(saveConfigFile(folder.path(), first));
  EXPECT_EQ(slurp(current), encodeConfig(first));
  EXPECT_FALSE(fs::exists(folder.path() / "listes-jeux.json.bak"));

  ASSERT_TRUE(saveConfigFile(folder.path(), second));
  EXPECT_EQ(slurp(current), encodeConfig(second));
  EXPECT_EQ(slurp(folder.path() / "listes-jeux.json.bak"), encodeConfig(first));
  EXPECT_FALSE(fs::exists(folder.path() / "listes-jeux.json.tmp"));
#ifndef _WIN32
  // Mode 0600: the owner may read and write, others nothing. The mask leaves the set-id and sticky
  // bits out of the comparison.
  EXPECT_EQ(fs::status(current).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(ConfigFile, FailedSaveLeavesPreviousFileInPlace) {
  test::TempFolder folder;
  Config first = Config::empty();
  (*first.aliases)["1234567890/a.exe"] = "Premier";
  ASSERT_TRUE(saveConfigFile(folder.path(), first));
  // A folder where the temporary file belongs makes the write fail.
  fs::create_directory(folder.path() / "listes-jeux.json.tmp");
  Config second = Config::empty();
  // The temporary file must be written before the main file is moved, otherwise this failure would
  // already have taken the main file away. The folder in the way is empty, and
  // std::filesystem::remove deletes empty folders, so clearing the name with it would let the save
  // succeed and break this test.
  EXPECT_FALSE(saveConfigFile(folder.path(), second));
  EXPECT_EQ(slurp(folder.path() / "listes-jeux.json"), encodeConfig(first));
}

#ifndef _WIN32
// A link planted at the temporary name leads nowhere: the save writes a file of
// its own, what the link led to stays as it was, and so do later saves.
TEST(ConfigFile, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
  test::TempFolder folder;
  test::TempFolder outside;
  const fs::path victim = outside.path() / "precious.txt";
  spit(victim, "precious");
  const fs::path current = folder.path() / "listes-jeux.json";
  for (const char* alias : {"Premier", "Second"}) {
    // Planted again on each round, since a save ends with the temporary name gone. The second
    // round also has a main file to move to the backup.
    fs::create_symlink(victim, folder.path() / "listes-jeux.json.tmp");
    Config c = Config::empty();
    (*c.aliases)["1234567890/a.exe"] = alias;
    ASSERT_TRUE(saveConfigFile(folder.path(), c)) << alias;
    EXPECT_EQ(slurp(victim), "precious") << alias;
    // symlink_status looks at the name itself; status would follow a link and report the regular
    // file behind it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(current))) << alias;
    EXPECT_EQ(slurp(current), encodeConfig(c)) << alias;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "listes-jeux.json.tmp"))) << alias;
  }
}
#endif

// Files of a program folder other than the log, by name, with their content.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  // The map sorts by name, which the test with two invalid files in one second relies on to tell
  // them apart.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "korvane.log") files[name] = slurp(entry.path());
  }
  return files;
}

// Loads the configuration of `folder` as start-up does; returns the log's text.
std::string loadLogged(Context& ctx, const fs::path& folder) {
  ctx.programFolder = folder;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_TRUE(ctx.log.open(folder / "korvane.log"));
  loadConfig(ctx);
  ctx.log.close();
  std::string log = slurp(folder / "korvane.log");
  // Removed so that a second load in the same folder returns its own lines alone.
  fs::remove(folder / "korvane.log");
  return log;
}

// Text of a valid file with a single alias. The tests tell main from backup, and older from newer,
// by that alias.
std::string fileNaming(const char* alias) {
  Config c = Config::empty();
  (*c.aliases)["1234567890/a.exe"] = alias;
  return encodeConfig(c);
}

TEST(ConfigFile, LoadFallsBackToTheBackupAndKeepsUnreadableFilesAside) {
  // A marker for having no file at all, which is a different case from a file that is empty or
  // invalid.
  const std::string kMissing = "<missing>";
  // Well-formed JSON with a wrong type here, JSON cut off in the middle below, so both ways of
  // failing are tried.
  const std::string invalidMain = R"({"profiles": [{"name": 3}]})";
  const std::string invalidBak = "{\"aliases\": ";
  struct Case {
    const char* what;
    std::string main;
    std::string bak;
    std::string alias;  // of 1234567890/a.exe after loading, "" for none
    std::vector<std::string> logged;
    std::vector<std::string> keptAside;  // contents kept under ".illisible-" names
  };
  // The main file wins if it decodes, else the backup is used, else the configuration stays empty.
  // Take an invalid main file and a valid backup: the number 3 as a name fails to decode, that
  // text is kept aside, then the backup gives the alias Bak and the restore is logged. An invalid
  // backup is kept aside in the same way, so two invalid files leave two kept ones.
  const Case cases[] = {
      {"main missing, no backup", kMissing, kMissing, "", {}, {}},
      {"main valid wins over the backup", fileNaming("Main"), fileNaming("Bak"), "Main", {}, {}},
      {"main missing, backup valid",
       kMissing,
       fileNaming("Bak"),
       "Bak",
       {"Config restaurée depuis listes-jeux.json.bak"},
       {}},
      {"main invalid, backup valid",
       invalidMain,
       fileNaming("Bak"),
       "Bak",
       {"Config invalide: ", "Config illisible conservée sous ",
        "Config restaurée depuis listes-jeux.json.bak"},
       {invalidMain}},
      {"main invalid, no backup",
       invalidMain,
       kMissing,
       "",
       {"Config invalide: ", "Config illisible conservée sous "},
       {invalidMain}},
      {"both invalid",
       invalidMain,
       invalidBak,
       "",
       {"Config invalide: ", "Config illisible conservée sous "},
       {invalidMain, invalidBak}},
      {"main missing, backup invalid",
       kMissing,
       invalidBak,
       "",
       {"Config invalide: ", "Config illisible conservée sous "},
       {invalidBak}},
      // Saved from an editor in a legacy code page: one bad string, not a bad file.
      {"ill-formed UTF-8 reads as U+FFFD",
       "{\"aliases\": {\"1234567890/a.exe\": \"Caf\xE9\"}}",
       kMissing,
       "Caf\uFFFD",
       {},
       {}},
      {"lone surrogate reads as U+FFFD",
       R"({"aliases": {"1234567890/a.exe": "x\uD800y"}})",
       kMissing,
       "x\uFFFDy",
       {},
       {}},
  };
  for (const auto& c : cases) {
    test::TempFolder folder;
    if (c.main != kMissing) spit(folder.path() / "listes-jeux.json", c.main);
    if (c.bak != kMissing) spit(folder.path() / "listes-jeux.json.bak", c.bak);
    Context ctx;
    const std::string log = loadLogged(ctx, folder.path());
    const auto& aliases = *ctx.config.aliases;
    EXPECT_EQ(aliases.contains("1234567890/a.exe") ? aliases.at("1234567890/a.exe") : "", c.alias)
        << c.what;
    for (const auto& line : c.logged) {
      // Fragments are searched for, since the lines go on with details such as a path. Further
      // lines are tolerated here; the log has to be empty where none are listed.
      EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << " in\n" << log;
    }
    if (c.logged.empty()) {
      EXPECT_EQ(log, "") << c.what;
    }

    std::vector<std::string> keptAside;
    for (const auto& [name, content] : filesIn(folder.path())) {
      if (name.find(".illisible-") == std::string::npos) continue;
      keptAside.push_back(content);
      // The logged name is the file's.
      EXPECT_NE(log.find((folder.path() / name).string() + "\n"), std::string::npos) << c.what;
    }
    std::vector<std::string> expected = c.keptAside;
    std::sort(expected.begin(), expected.end());
    // The files arrive in name order and the table lists the main file first, so both sides are
    // sorted before they are compared.
    std::sort(keptAside.begin(), keptAside.end());
    EXPECT_EQ(keptAside, expected) << c.what;
    // Loading touches neither the main file nor the backup.
    if (c.main != kMissing) {
      // This holds for an invalid main file too: after the load its content is found under both
      // its own name and the kept one.
      EXPECT_EQ(slurp(folder.path() / "listes-jeux.json"), c.main) << c.what;
    }
    if (c.bak != kMissing) {
      EXPECT_EQ(slurp(folder.path() / "listes-jeux.json.bak"), c.bak) << c.what;
    }
  }
}

TEST(ConfigFile, InvalidFileNeverReplacesTheGoodBackupNorIsOverwritten) {
  test::TempFolder folder;
  const std::string invalidMain = "{\"aliases\": {\"1234567890/a.exe\": 5}}";
  const fs::path current = folder.path() / "listes-jeux.json";
  const fs::path backup = folder.path() / "listes-jeux.json.bak";
  spit(current, invalidMain);
  spit(backup, fileNaming("Bak"));

  Context ctx;
  loadLogged(ctx, folder.path());
  std::string keptName;
  for (const auto& [name, content] : filesIn(folder.path())) {
    if (name.find(".illisible-") != std::string::npos) keptName = name;
  }
  // With an empty name, the check near the end would read the folder instead of a file.
  ASSERT_NE(keptName, "");

  // saveConfigLocked expects its caller to hold stateLock; this one guard covers the edits and the
  // saves down to the end of the test.
  std::lock_guard lock(ctx.stateLock);
  (*ctx.config.aliases)["1234567890/a.exe"] = "First";
  // The main file is invalid and the configuration came from the backup, so this save replaces the
  // main file without moving it: the backup stays Bak and the main file becomes First.
  ASSERT_TRUE(saveConfigLocked(ctx));
  // The invalid file is aside already; the backup stays the last good generation.
  EXPECT_EQ(slurp(backup), fileNaming("Bak"));
  EXPECT_EQ(slurp(current), fileNaming("First"));

  (*ctx.config.aliases)["1234567890/a.exe"] = "Second";
  // The main file is good again, so now it moves: the backup becomes First and the main file
  // Second.
  ASSERT_TRUE(saveConfigLocked(ctx));
  EXPECT_EQ(slurp(backup), fileNaming("First"));
  EXPECT_EQ(slurp(current), fileNaming("Second"));
  // More saves push older generations out of the backup, yet must neither touch the kept file nor
  // leave new files behind.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(saveConfigLocked(ctx));
  EXPECT_EQ(slurp(folder.path() / keptName), invalidMain);
  EXPECT_EQ(filesIn(folder.path()).size(), 3u) << "main, backup and the kept file only";
}

TEST(ConfigFile, TwoInvalidFilesWithinOneSecondAreBothKeptAside) {
  using std::chrono::system_clock;
  test::TempFolder folder;
  const fs::path current = folder.path() / "listes-jeux.json";
  const std::string first = R"({"aliases": 1})";
  const std::string second = R"({"profiles": [{"name": 2}]})";
  // Begin just after a second starts, so both loads (milliseconds) fall within it.
  const auto into = system_clock::now().time_since_epoch() % std::chrono::seconds(1);
  // For example, 700 ms into a second it sleeps for 300 ms. Up to 200 ms in, at least 800 ms are
  // left and it goes on at once.
  if (into > std::chrono::milliseconds(200))
    std::this_thread::sleep_for(std::chrono::seconds(1) - into);
  const auto began = std::chrono::floor<std::chrono::seconds>(system_clock::now());

  std::vector<std::string> logs;
  for (const std::string* content : {&first, &second}) {
    // A new file under the name, as an editor's save or Korvane's own makes it: the
    // one kept aside is another name of the file it replaces.
    spit(folder.path() / "edited", *content);
    // Writing into the existing file instead would change the first kept one as well, and the
    // check of its content would fail.
    fs::rename(folder.path() / "edited", current);
    Context ctx;
    logs.push_back(loadLogged(ctx, folder.path()));
  }
  // Taken after both loads: on a slow machine the second may have turned meanwhile, and then the
  // numbered name is not checked, though both files must still be there.
  const bool oneSecond = std::chrono::floor<std::chrono::seconds>(system_clock::now()) == began;

  std::map<std::string, std::string> kept;
  for (const auto& [name, content] : filesIn(folder.path())) {
    if (name.find(".illisible-") != std::string::npos) kept[name] = content;
  }
  // ASSERT, because the next lines dereference the first and second entries of the map.
  ASSERT_EQ(kept.size(), 2u) << logs[0] << logs[1];
  // A name sorts before the same name with "-2" added, so the file kept by the first load comes
  // first.
  const auto& [firstName, firstContent] = *kept.begin();
  const auto& [secondName, secondContent] = *std::next(kept.begin());
  EXPECT_EQ(firstContent, first);
  EXPECT_EQ(secondContent, second);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(logs[i].find("Config illisible conservée sous "), std::string::npos) << logs[i];
  }
  // Within one second the two names share their time and the second is numbered.
  if (oneSecond) {
    EXPECT_EQ(secondName, firstName + "-2");
  }
}

// The load takes Bak from the backup and the save writes New as the main file. With no main file
// to move, the backup must keep Bak, the one earlier generation there is.
TEST(ConfigFile, SaveWithoutMainFileLeavesTheBackupAlone) {
  test::TempFolder folder;
  spit(folder.path() / "listes-jeux.json.bak", fileNaming("Bak"));
  Context ctx;
  loadLogged(ctx, folder.path());
  std::lock_guard lock(ctx.stateLock);
  (*ctx.config.aliases)["1234567890/a.exe"] = "New";
  ASSERT_TRUE(saveConfigLocked(ctx));
  EXPECT_EQ(slurp(folder.path() / "listes-jeux.json"), fileNaming("New"));
  EXPECT_EQ(slurp(folder.path() / "listes-jeux.json.bak"), fileNaming("Bak"));
}

TEST(ConfigFile, ContextSaveThenLoadRoundTrips) {
  test::TempFolder folder;
  // A fresh Context already holds an empty aliases map, so it can be indexed below without a load.
  Context ctx;
  ctx.programFolder = folder.path();
  {
    std::lock_guard lock(ctx.stateLock);
    (*ctx.config.aliases)["1234567890/a.exe"] = "Tom & Jerry";
    ASSERT_TRUE(saveConfigLocked(ctx));
  }
  EXPECT_NE(slurp(folder.path() / "listes-jeux.json").find("Tom \\u0026 Jerry"), std::string::npos);
  // A second Context, so that the alias has to come from the file and not from memory.
  Context reloaded;
  reloaded.programFolder = folder.path();
  loadConfig(reloaded);
  EXPECT_EQ((*reloaded.config.aliases)["1234567890/a.exe"], "Tom & Jerry");
}

}  // namespace
}  // namespace korvane::core

#include "core/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/context.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::core {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

TEST(ConfigFile, EmptyConfigWritesListsAndNamesOnly) {
  EXPECT_EQ(encodeConfig(Config::empty()), "{\n  \"profiles\": [],\n  \"aliases\": {}\n}\n");
}

TEST(ConfigFile, FullConfigKeepsKeyOrderSortedMapsAndEscapes) {
  Config c = Config::empty();
  c.profiles->push_back(
      {"Soirée <co-op> & amis", std::vector<std::string>{"1234567890/b.exe", "1234567890/a.exe"}});
  c.profiles->push_back({"vide", std::nullopt});
  (*c.aliases)["2234567890/x.exe"] = "Zed\u2028Line";
  (*c.aliases)["1234567890/a.exe"] = "Alpha";
  c.playtime.emplace();
  (*c.playtime)["1234567890/a.exe"] = {120, 60, 2};
  c.language = "en";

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
      "    }\n"
      "  },\n"
      "  \"language\": \"en\"\n"
      "}\n";
  const std::string encoded = encodeConfig(c);
  EXPECT_EQ(encoded, expected);

  // Reading the file back and writing it again gives the same bytes.
  auto decoded = decodeConfig(encoded);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ((*decoded->profiles)[0].name, "Soirée <co-op> & amis");
  EXPECT_EQ(encodeConfig(*decoded), expected);
}

TEST(ConfigFile, DecodeRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::string reencoded;  // checked when ok
  };
  const std::string emptyFile = "{\n  \"profiles\": [],\n  \"aliases\": {}\n}\n";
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
      {"array document", "[]", false, ""},
      {"trailing garbage", "{} x", false, ""},
      {"syntax error", R"({"profiles": [)", false, ""},
  };
  for (const auto& c : cases) {
    auto decoded = decodeConfig(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.name;
    if (decoded && c.ok) {
      EXPECT_EQ(encodeConfig(*decoded), c.reencoded) << c.name;
    }
  }
}

TEST(ConfigFile, InvalidFileIsLoggedAndNothingOfItKept) {
  test::TempFolder folder;
  spit(folder.path() / "listes-jeux.json",
       R"({"profiles": [{"name": "kept?", "paths": []}], "aliases": {"1234567890/a.exe": "A"},)"
       R"( "playtime": {"1234567890/a.exe": {"totalSeconds": "oops"}}})");
  Context ctx;
  ctx.programFolder = folder.path();
  ASSERT_TRUE(ctx.log.open(folder.path() / "korvane.log"));
  loadConfig(ctx);
  ctx.log.close();
  EXPECT_EQ(ctx.config.profiles->size(), 0u);
  EXPECT_EQ(ctx.config.aliases->size(), 0u);
  EXPECT_NE(slurp(folder.path() / "korvane.log").find("Config invalide: "), std::string::npos);
}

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
  EXPECT_FALSE(saveConfigFile(folder.path(), second));
  EXPECT_EQ(slurp(folder.path() / "listes-jeux.json"), encodeConfig(first));
}

TEST(ConfigFile, ContextSaveThenLoadRoundTrips) {
  test::TempFolder folder;
  Context ctx;
  ctx.programFolder = folder.path();
  {
    std::lock_guard lock(ctx.stateLock);
    (*ctx.config.aliases)["1234567890/a.exe"] = "Tom & Jerry";
    ASSERT_TRUE(saveConfigLocked(ctx));
  }
  EXPECT_NE(slurp(folder.path() / "listes-jeux.json").find("Tom \\u0026 Jerry"), std::string::npos);
  Context reloaded;
  reloaded.programFolder = folder.path();
  loadConfig(reloaded);
  EXPECT_EQ((*reloaded.config.aliases)["1234567890/a.exe"], "Tom & Jerry");
}

}  // namespace
}  // namespace korvane::core

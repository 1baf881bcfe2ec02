/*
 * Builds small games trees on disk, scans them with listGameMap and compares the resulting map,
 * whose keys are paths below games, with hand-written tables. The naming and id rules behind that
 * map are then called directly, without files, so a failing scan can be narrowed to one rule. Each
 * test that touches the disk has its own temporary folder, so tests share no state and can run in
 * any order. The link and permission tests depend on the platform, and skip themselves where the
 * system cannot set up the situation.
 */
#include "library/game_library.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/known_game_names.h"
#include "platform/file.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace korvane::library {
namespace {

namespace fs = std::filesystem;
using platform::toPath;

// Creates "<program folder>/games/<relative>" (UTF-8, "/" separators) as a small file.
void makeGameFile(const fs::path& programFolder, const std::string& relative) {
  // toPath matters on Windows, where a path built from a plain std::string is read in the system's
  // narrow encoding and "élan" would become another name.
  fs::path file = programFolder / toPath("games/" + relative);
  fs::create_directories(file.parent_path());
  // The unnamed stream is destroyed at the end of this statement, so the file is closed before
  // anything looks at it. Two bytes suffice because the scan does not need a runnable program.
  std::ofstream(file, std::ios::binary) << "MZ";
  // A fatal assertion leaves only this helper, which must return void for it; the calling test
  // carries on with the failure recorded.
  ASSERT_TRUE(fs::is_regular_file(file)) << relative;
}

// `file` is at once the path to create, the expected map key and the expected Game::path, so it
// uses "/" on every platform. `detail` is the same path without the id, its levels joined by " /
// ".
struct ScanCase {
  std::string file;  // below games
  std::string name;
  std::string detail;
};

TEST(ListGameMap, NamesAndDetailsOfEachKindOfPath) {
  // A folder names the game unless it is generic. In "bin/win64/foo_bar.exe" both folders are
  // generic, so the file name gives "Foo Bar"; "Binaries" is not on the list and wins over
  // foo.exe. "super.game.exe" loses two suffixes, ".exe" and then ".game", and ends as "Super".
  const std::vector<ScanCase> cases = {
      {"363445589247131650/Player.exe", "Roblox", "Player.exe"},
      {"1234567890/Cool_Game-Win64-Shipping.exe", "Cool Game", "Cool_Game-Win64-Shipping.exe"},
      {"1234567891/my game/bin/mygame.exe", "My Game", "my game / bin / mygame.exe"},
      {"1234567892/bin/win64/foo_bar.exe", "Foo Bar", "bin / win64 / foo_bar.exe"},
      {"1234567893/Binaries/Win64/foo.exe", "Binaries", "Binaries / Win64 / foo.exe"},
      {"1234567894/super.game.exe", "Super", "super.game.exe"},
      {"1234567895/GAME.EXE", "GAME", "GAME.EXE"},
      {"1234567896/.exe", "Jeu sans nom", ".exe"},
      {"1234567897/Win64-Shipping.exe", "Jeu sans nom", "Win64-Shipping.exe"},
      // A known id wins even under a folder that would name the game.
      {"1124357914048610400/Some Studio/run.exe", "Füngiman", "Some Studio / run.exe"},
      {"1234567898/x64/a.exe", "X64", "x64 / a.exe"},
      {"1234567899/win32/a.exe", "Win32", "win32 / a.exe"},
      {"2234567890/Steam/real_name.exe", "Real Name", "Steam / real_name.exe"},
      {"2234567891/foo__bar.exe", "Foo  Bar", "foo__bar.exe"},
      {"2234567892/mcGame.exe", "McGame", "mcGame.exe"},
      {"2234567893/Mixed.ExE", "Mixed", "Mixed.ExE"},
      // Non-ASCII file and folder names survive the scan on every platform.
      {"2234567894/élan vital/ß.exe", "Élan Vital", "élan vital / ß.exe"},
      {"2234567895/ärger.exe", "Ärger", "ärger.exe"},
      {"1234567890123456789012345/a.exe", "A", "a.exe"},
  };
  test::TempFolder program;
  // All cases share one program folder, each under a different id, so a single scan has to keep
  // them apart.
  for (const ScanCase& c : cases) makeGameFile(program.path(), c.file);

  GameMap games = listGameMap(program.path());
  // Equal sizes, together with the lookups below, rule out extra entries as well as missing ones.
  ASSERT_EQ(games.size(), cases.size());
  for (const ScanCase& c : cases) {
    auto it = games.find(c.file);
    ASSERT_NE(it, games.end()) << c.file;
    EXPECT_EQ(it->second.path, c.file);
    EXPECT_EQ(it->second.name, c.name) << c.file;
    EXPECT_EQ(it->second.detail, c.detail) << c.file;
    // The scan is given only a folder, so play state stays at its defaults.
    EXPECT_FALSE(it->second.running);
    EXPECT_EQ(it->second.sessions, 0);
  }
}

TEST(ListGameMap, LeavesOutWhatIsNoDummy) {
  test::TempFolder program;
  makeGameFile(program.path(), "foo.exe");                           // directly in the root
  makeGameFile(program.path(), "abc/foo.exe");                       // first level no id
  makeGameFile(program.path(), "123456789/foo.exe");                 // 9 digits
  makeGameFile(program.path(), "12345678901234567890123456/a.exe");  // 26 digits
  // Ten characters, so the length fits and only the letter disqualifies it.
  makeGameFile(program.path(), "12345678a0/foo.exe");
  makeGameFile(program.path(), "1234567890/game.exe.bak");
  makeGameFile(program.path(), "1234567890/game");
  makeGameFile(program.path(), "1234567890/notes.txt");
  // The one valid file shares its id folder with rejected ones, so skipping the whole folder would
  // fail the test too.
  makeGameFile(program.path(), "1234567890/kept.exe");
  // The name ends in .exe, but a directory is no game.
  fs::create_directories(program.path() / "games" / "1234567890" / "folder.exe");

  GameMap games = listGameMap(program.path());
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games.begin()->first, "1234567890/kept.exe");
}

TEST(ListGameMap, NoGamesFolderGivesEmptyLibrary) {
  test::TempFolder program;
  EXPECT_TRUE(listGameMap(program.path()).empty());
  // A program folder that does not exist at all also gives an empty map, not an error.
  EXPECT_TRUE(listGameMap(program.path() / "missing").empty());
}

#ifndef _WIN32
// Every link leads to an .exe, so following any of them would add an entry and break the count of
// one.
TEST(ListGameMap, DoesNotFollowSymbolicLinks) {
  test::TempFolder program;
  test::TempFolder outside;
  fs::create_directories(outside.path() / "sub");
  std::ofstream(outside.path() / "sub" / "escape.exe") << "MZ";
  std::ofstream(outside.path() / "file.exe") << "MZ";
  makeGameFile(program.path(), "1234567890/real.exe");
  fs::path id = program.path() / "games" / "1234567890";
  fs::create_directory_symlink(outside.path() / "sub", id / "linked");
  fs::create_symlink(outside.path() / "file.exe", id / "link.exe");
  // Here the link itself carries a valid id, which covers the top level of the walk and not just
  // the levels below an id.
  fs::create_directory_symlink(outside.path() / "sub", program.path() / "games" / "2234567890");

  GameMap games = listGameMap(program.path());
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games.begin()->first, "1234567890/real.exe");
}

TEST(ListGameMap, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
  // Permission bits do not stop root, so the folder would be read and the expected count would be
  // wrong.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  test::TempFolder program;
  makeGameFile(program.path(), "1234567890/locked/a.exe");
  makeGameFile(program.path(), "2234567890/b.exe");
  fs::path locked = program.path() / "games" / "1234567890" / "locked";
  fs::permissions(locked, fs::perms::none);
  GameMap games = listGameMap(program.path());
  // Access comes back before the assertions, since a fatal one returns at once and the folder must
  // be readable to be removed.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games.begin()->first, "2234567890/b.exe");
}
#endif

#ifdef _WIN32
TEST(ListGameMap, LinkedFoldersAreNotFollowedOnWindows) {
  test::TempFolder program;
  test::TempFolder outside;
  fs::create_directories(outside.path() / "sub");
  std::ofstream(outside.path() / "sub" / "escaped.exe") << "MZ";
  makeGameFile(program.path(), "1234567890/real.exe");
  const fs::path link = program.path() / "games" / "1234567890" / "linked";
  // Windows may refuse links to an ordinary account, which says nothing about the scan, so the
  // test skips. isLink is asked only after a reported success.
  if (!::CreateSymbolicLinkW(link.c_str(), (outside.path() / "sub").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !platform::isLink(link)) {
    // Wine answers success without making the link.
    GTEST_SKIP() << "this system does not let the test make a folder link";
  }
  GameMap games = listGameMap(program.path());
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games.begin()->first, "1234567890/real.exe");
}
#endif

TEST(Game, JsonKeysInOrder) {
  // The values are set by position, so reordering the members of Game changes what this line
  // means. The numbers all differ, so two swapped fields show in the text.
  Game g{"1234567890/a b.exe", "A <B>", "a b.exe", true, 5, 600, 30, 2, 1767225600};
  EXPECT_EQ(core::writeJson(g.toJson()),
            "{\"path\":\"1234567890/a b.exe\",\"name\":\"A \\u003cB\\u003e\",\"detail\":\"a "
            "b.exe\",\"running\":true,\"sessionSeconds\":5,\"totalSeconds\":600,"
            "\"lastSeconds\":30,\"sessions\":2,\"lastEnded\":1767225600}");
}

TEST(IsNumeric, TenToTwentyFiveAsciiDigits) {
  struct Case {
    std::string text;
    bool id;
  };
  // Lengths 9, 10, 25 and 26 pin both bounds. The other non-empty rejects have a fitting length,
  // so only their characters fail: the ten Arabic-Indic digits take 20 bytes in UTF-8, within 10
  // to 25.
  const std::vector<Case> cases = {
      {"123456789", false},
      {"1234567890", true},
      {"1234567890123456789012345", true},
      {"12345678901234567890123456", false},
      {"", false},
      {"12345678901x", false},
      {"-123456789", false},
      {" 1234567890", false},
      {"١٢٣٤٥٦٧٨٩٠", false},  // Arabic-Indic digits are no id
  };
  for (const Case& c : cases) EXPECT_EQ(isNumeric(c.text), c.id) << c.text;
}

TEST(GameIDFromPath, FirstLevelWhenItIsAnId) {
  struct Case {
    std::string path;
    std::string id;
  };
  // Both separators end the first level, and one must be present: the bare id gives nothing, while
  // the same id with a trailing "/" is accepted. An id at a deeper level does not count.
  const std::vector<Case> cases = {
      {"1234567890\\sub\\a.exe", "1234567890"},
      {"1234567890/a.exe", "1234567890"},
      {"1234567890", ""},
      {"1234567890/", "1234567890"},
      {"abc/1234567890/a.exe", ""},
      {"123456789/a.exe", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(gameIDFromPath(c.path), c.id) << c.path;
}

// The known table comes first, then a folder that is not generic, then the file name, then the
// fixed fallback. "CLIENT" is passed over because the generic list ignores letter case.
TEST(AutoName, RulesInOrder) {
  using Levels = std::vector<std::string>;
  EXPECT_EQ(autoName("363445589247131650", Levels{"x", "y.exe"}), "Roblox");
  EXPECT_EQ(autoName("1234567890", Levels{"my game", "bin", "x.exe"}), "My Game");
  EXPECT_EQ(autoName("1234567890", Levels{"CLIENT", "real_name.exe"}), "Real Name");
  EXPECT_EQ(autoName("1234567890", Levels{"only.exe"}), "Only");
  EXPECT_EQ(autoName("1234567890", Levels{}), "Jeu sans nom");
}

TEST(IsGeneric, OnlyTheFixedList) {
  for (const char* name :
       {"bin", "BIN", "Win64", "steam", "Launcher", "client", "game", "Content"}) {
    EXPECT_TRUE(isGeneric(name)) << name;
  }
  // Whole names are compared, without trimming. The first three look generic but are not, which is
  // why the scan above yields games called "Binaries", "X64" and "Win32".
  for (const char* name : {"Binaries", "x64", "win32", "bins", "games", " bin", ""}) {
    EXPECT_FALSE(isGeneric(name)) << name;
  }
}

TEST(Prettify, Steps) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Runs of spaces are not collapsed, so "x-Win64-Shipping-y" keeps two. In ".hidden" the suffix
  // starts at the first character, leaving nothing, hence the fallback. U+00A0 is trimmed at the
  // start, while U+3000 inside stays and begins a new word. The \xFF literal is split because a
  // hex escape would otherwise swallow the "b" that follows.
  const std::vector<Case> cases = {
      {"foo__bar", "Foo  Bar"},
      {"mcGame", "McGame"},
      {"a.b.c", "A.b"},
      {"dir.v2/name", "Dir.v2/name"},  // the dot before the last slash is no extension
      {"dir\\name.exe", "Dir\\name"},
      {"Game win64 shipping", "Game"},
      {"Game WIN64 SHIPPING", "Game WIN64 SHIPPING"},  // only the two spellings go
      {"x-Win64-Shipping-y", "X  Y"},
      {"   ", "Jeu sans nom"},
      {"", "Jeu sans nom"},
      {".hidden", "Jeu sans nom"},
      {"\u00A0élan\u3000ωmega", "Élan\u3000Ωmega"},
      {"ß straße", "ß Straße"},  // no special casing
      {"1st place", "1st Place"},
      {"a\xFF"
       "b c",
       "A\xFF"
       "b C"},  // ill-formed bytes kept as they are
  };
  for (const Case& c : cases) EXPECT_EQ(prettify(c.in), c.out) << c.in;
}

TEST(KnownGameNames, TableAsBuiltIn) {
  const auto& known = knownGameNames();
  // The exact count must change with every entry added to or removed from the table.
  EXPECT_EQ(known.size(), 82u);
  // Names may repeat under different ids, as "Star Wars Battlefront" does. "skate." keeps its
  // small first letter, which prettify would capitalise.
  const std::vector<std::pair<std::string, std::string>> samples = {
      {"363445589247131650", "Roblox"},
      {"1124357914048610400", "Füngiman"},
      {"1416171554890580200", "skate."},
      {"492113873508368400", "ABZÛ"},
      {"363412167934083100", "Star Wars Battlefront"},
      {"788507043358834700", "Star Wars Battlefront"},
      {"363429717698936800", "Star Wars Battlefront II"},
      {"1220537550809337900", "Dragon's Dogma 2"},
      {"443159611479031800", "No Man's Sky"},
      {"1067552066454696000", "Snap"},
      {"905961880789590000", "Forza Horizon 5"},
      {"356875762940379140", "World of Warcraft PTR"},
  };
  for (const auto& [id, name] : samples) {
    auto it = known.find(id);
    ASSERT_NE(it, known.end()) << id;
    EXPECT_EQ(it->second, name) << id;
  }
  for (const auto& [id, name] : known) {
    // A key that is no valid id could never match, since the scan accepts only such ids as first
    // level.
    EXPECT_TRUE(isNumeric(id)) << id;
    EXPECT_FALSE(name.empty()) << id;
  }
}

}  // namespace
}  // namespace korvane::library

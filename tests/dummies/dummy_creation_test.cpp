#include "dummies/dummy_creation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "library/game_library.h"
#include "platform/file.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::dummies {
namespace {

namespace fs = std::filesystem;
using test::slurp;

// A program folder with a small template file.
struct Folder {
  test::TempFolder temp;
  core::Context ctx;
  // Without a template the data folder is missing too, which lets a test plant something else
  // under the template's name.
  Folder(bool withTemplate = true) {
    ctx.programFolder = temp.path();
    if (withTemplate) {
      fs::create_directories(temp.path() / "data");
      // The stream is a temporary and closes at the end of this statement, so the content is
      // written before a test copies the file.
      std::ofstream(temp.path() / "data" / "src-win.exe", std::ios::binary) << "RUNNER";
    }
  }
  fs::path games() const { return temp.path() / "games"; }
  // The content of every file below "games", temporary ones included.
  std::vector<std::string> gameFiles() const {
    std::vector<std::string> files;
    // With the error code, a missing games folder gives an empty range instead of an exception, so
    // the list is simply empty.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(games(), ec)) {
      if (entry.is_regular_file()) files.push_back(slurp(entry.path()));
    }
    return files;
  }
};

core::Payload request(std::string id, std::string exe, std::string name) {
  core::Payload p;
  p.id = std::move(id);
  p.exe = std::move(exe);
  p.name = std::move(name);
  return p;
}

// n counts repetitions, not bytes: 90 times "é" is 180 bytes in UTF-8 but 90 code points. That is
// how the name cases show which of the two is limited.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AddGame, RequestChecks) {
  struct Case {
    const char* what;
    core::Payload request;
    bool ok;
    // Left empty where only the outcome matters; the message is then not compared.
    std::string message;
  };
  const std::string idError = "L'identifiant Discord doit contenir 10 à 25 chiffres.";
  const std::string nameError = "Nom du jeu : 2 à 90 caractères.";
  const Case cases[] = {
      {"trimmed id with a leading zero", request(" 0123456789\t", "a.exe", "Jeu"), true,
       "Jeu ajouté : Jeu. Coche-le pour l'ajouter à une liste."},
      {"25 digits", request(std::string(25, '7'), "a.exe", "Jeu"), true, ""},
      {"9 digits", request("123456789", "a.exe", "Jeu"), false, idError},
      {"26 digits", request(std::string(26, '7'), "a.exe", "Jeu"), false, idError},
      {"non-ASCII digits", request("١٢٣٤٥٦٧٨٩٠", "a.exe", "Jeu"), false, idError},
      {"letters", request("12345abcde", "a.exe", "Jeu"), false, idError},
      {"id checked before the name", request("1", "a.exe", ""), false, idError},
      {"two letters with spaces", request("1234567890", "a.exe", "  ab \u3000"), true,
       "Jeu ajouté : ab. Coche-le pour l'ajouter à une liste."},
      {"one letter", request("1234567890", "a.exe", " a "), false, nameError},
      {"90 code points", request("1234567890", "a.exe", repeat("é", 90)), true, ""},
      {"91 code points", request("1234567890", "a.exe", repeat("é", 91)), false, nameError},
      {"exe rule error passed through", request("1234567890", "../a.exe", "Jeu"), false,
       "chemin d'exécutable invalide"},
      {"exe without .exe", request("1234567890", "bin/game", "Jeu"), false,
       "le chemin doit finir par .exe"},
      {"spaces around exe trimmed by the rule", request("1234567890", "  a.exe  ", "Jeu"), true,
       ""},
      {"several dots in the name", request("1234567890", "bin/Game.x64.exe", "Jeu"), true,
       "Jeu ajouté : Jeu. Coche-le pour l'ajouter à une liste."},
  };
  for (const auto& c : cases) {
    // A new folder for each case, since many share the same id and exe and would otherwise meet
    // the dummy of an earlier case.
    Folder folder;
    auto result = addGame(folder.ctx, c.request);
    EXPECT_EQ(result.ok, c.ok) << c.what << ": " << result.message;
    if (!c.message.empty()) {
      EXPECT_EQ(result.message, c.message) << c.what;
    }
    EXPECT_TRUE(result.details.empty());
    EXPECT_FALSE(result.state);
    if (!c.ok) {
      // Checks come before any writing, so a refused request must not even create the games
      // folder.
      EXPECT_FALSE(fs::exists(folder.games())) << c.what;
    } else {
      // Exactly one file is expected, so a temporary copy left behind would fail here too.
      EXPECT_EQ(folder.gameFiles(), std::vector<std::string>{"RUNNER"}) << c.what;
    }
  }
}

TEST(AddGame, WritesTheDummyAndSavesItsName) {
  Folder folder;
  auto result = addGame(folder.ctx, request("1234567890", "bin\\Game.exe", "Mon <jeu>"));
  ASSERT_TRUE(result.ok) << result.message;
  // Backslashes in the request give the same game path as slashes.
  EXPECT_EQ(slurp(folder.games() / "1234567890" / "bin" / "Game.exe"), "RUNNER");
  EXPECT_EQ((*folder.ctx.config.aliases)["1234567890/bin/Game.exe"], "Mon <jeu>");
  EXPECT_NE(slurp(folder.temp.path() / "listes-jeux.json")
                .find("\"1234567890/bin/Game.exe\": \"Mon \\u003cjeu\\u003e\""),
            std::string::npos);
#ifndef _WIN32
  // Executable, or Linux could never launch it.
  const auto mask = fs::perms(::umask(0));
  ::umask(static_cast<mode_t>(mask));
  // The umask can be read only by setting it, hence the two calls above. The expected mode is 0755
  // without the masked bits: 0755 under umask 022, 0700 under 077.
  EXPECT_EQ(
      fs::status(folder.games() / "1234567890" / "bin" / "Game.exe").permissions() & fs::perms::all,
      fs::perms(0755) & ~mask);
#endif
}

TEST(AddGame, ExistingDummyKeepsItsFileAndTakesTheNewName) {
  Folder folder;
  fs::create_directories(folder.games() / "1234567890");
  // Different from the template's content, so an overwritten file would be noticed.
  std::ofstream(folder.games() / "1234567890" / "a.exe") << "older";
  auto result = addGame(folder.ctx, request("1234567890", "a.exe", "Nouveau nom"));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Jeu déjà présent : nom enregistré, exécutable inchangé.");
  EXPECT_EQ(slurp(folder.games() / "1234567890" / "a.exe"), "older");
  EXPECT_EQ((*folder.ctx.config.aliases)["1234567890/a.exe"], "Nouveau nom");
}

TEST(AddGame, NameGoesUnderThePathTheLibraryShows) {
  Folder folder;
  fs::create_directories(folder.games() / "1234567890" / "Bin");
  std::ofstream(folder.games() / "1234567890" / "Bin" / "Dup.exe") << "older";
  // Selects the expected results below, because the same two requests reach existing entries on
  // one kind of file system and create new ones on the other.
  const bool fold = platform::fileNamesIgnoreCase();

  // Where names ignore case this finds the existing file; elsewhere it is a new one.
  auto again = addGame(folder.ctx, request("1234567890", "bin/dup.EXE", "Même jeu"));
  ASSERT_TRUE(again.ok) << again.message;
  EXPECT_EQ(again.message, fold ? "Jeu déjà présent : nom enregistré, exécutable inchangé."
                                : "Jeu ajouté : Même jeu. Coche-le pour l'ajouter à une liste.");
  // A new file in an existing folder spelled otherwise lands in that folder.
  auto beside = addGame(folder.ctx, request("1234567890", "BIN/new.exe", "Voisin"));
  ASSERT_TRUE(beside.ok) << beside.message;

  const library::GameMap games = library::listGameMap(folder.temp.path());
  const auto& aliases = *folder.ctx.config.aliases;
  // One alias for each request; a second spelling stored beside the right one would raise the
  // count.
  EXPECT_EQ(aliases.size(), 2u);
  // A name stored under a key that the library does not list would belong to no game, so each
  // alias key must be found there.
  for (const auto& [path, name] : aliases) {
    EXPECT_TRUE(games.contains(path)) << path << " is no library path";
  }
  EXPECT_EQ(aliases.at(fold ? "1234567890/Bin/Dup.exe" : "1234567890/bin/dup.EXE"), "Même jeu");
  EXPECT_EQ(aliases.at(fold ? "1234567890/Bin/new.exe" : "1234567890/BIN/new.exe"), "Voisin");
  // Holds in both cases: the file is either found and kept, or left alone beside the new
  // bin/dup.EXE.
  EXPECT_EQ(slurp(folder.games() / "1234567890" / "Bin" / "Dup.exe"), "older");
}

TEST(AddGame, DummyPastThreeHundredCharactersIsCreatedAndListed) {
  Folder folder;
  // A program folder in a long user folder, and a catalog path near the 220-byte cap.
  folder.ctx.programFolder = folder.temp.path() / platform::toPath(std::string(70, 'K'));
  fs::path data = folder.ctx.programFolder / "data";
  ASSERT_TRUE(platform::makeDirectories(data));
  fs::copy_file(folder.temp.path() / "data" / "src-win.exe", data / "src-win.exe");
  const std::string exe =
      repeat("a", 60) + "/" + repeat("b", 60) + "/" + repeat("é", 30) + "/Long Game.exe";
  const std::string gamePath = "1234567890/" + exe;
  const fs::path dummy = dummyPath(folder.ctx.programFolder, gamePath);
  ASSERT_GT(dummy.native().size(), 300u) << platform::fromPath(dummy);
  // The file layer's reach, whatever the system could start from there.
  folder.ctx.pathLimits = {};

  auto added = addGame(folder.ctx, request("1234567890", exe, "Jeu long"));
  ASSERT_TRUE(added.ok) << added.message;
  EXPECT_EQ(added.message, "Jeu ajouté : Jeu long. Coche-le pour l'ajouter à une liste.");
  EXPECT_EQ(platform::readWholeFile(dummy).value_or(""), "RUNNER");
  auto again = copyRunner(folder.ctx.programFolder, gamePath, {});
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE(*again);

  const library::GameMap games = library::listGameMap(folder.ctx.programFolder);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games.begin()->first, gamePath);
  EXPECT_EQ(games.begin()->second.detail, repeat("a", 60) + " / " + repeat("b", 60) + " / " +
                                              repeat("é", 30) + " / Long Game.exe");
  EXPECT_EQ((*folder.ctx.config.aliases)[gamePath], "Jeu long");
}

// An executable name that makes the dummy of `id` exactly `length` long.
std::string exeForLength(const fs::path& programFolder, const std::string& id, std::size_t length) {
  const std::size_t base = dummyPath(programFolder, id + "/a.exe").native().size() - 5;
  return std::string(length - base - 4, 'a') + ".exe";
}

TEST(AddGame, DummyPastTheWindowsPathLimitIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    int overLimit;
    bool added;
  };
  const Case cases[] = {{-2, true}, {-1, true}, {0, true}, {1, false}, {2, false}};
  const std::size_t limit = platform::kWindowsPathLimits.whole;
  for (const Case& c : cases) {
    Folder folder;
    folder.ctx.pathLimits = platform::kWindowsPathLimits;
    const std::size_t length = limit + c.overLimit;
    const std::string exe = exeForLength(folder.temp.path(), "1234567890", length);
    const fs::path dummy = dummyPath(folder.temp.path(), "1234567890/" + exe);
    ASSERT_EQ(dummy.native().size(), length);

    auto result = addGame(folder.ctx, request("1234567890", exe, "Jeu"));
    EXPECT_EQ(result.ok, c.added) << length << ": " << result.message;
    EXPECT_TRUE(result.details.empty());
    if (c.added) {
      EXPECT_EQ(platform::readWholeFile(dummy).value_or(""), "RUNNER") << length;
      continue;
    }
    EXPECT_EQ(result.message, "chemin de " + std::to_string(length) +
                                  " caractères, au plus 259 sous Windows (dossier de Korvane trop "
                                  "profond) : " +
                                  platform::fromPath(dummy));
    EXPECT_EQ(result.wording.render(core::Language::English),
              "path of " + std::to_string(length) +
                  " characters, at most 259 on Windows (Korvane’s folder is too deep): " +
                  platform::fromPath(dummy));
    EXPECT_FALSE(fs::exists(folder.games())) << length;
    EXPECT_FALSE(fs::exists(folder.temp.path() / "listes-jeux.json")) << length;
    EXPECT_TRUE(folder.ctx.config.aliases->empty()) << length;
  }
}

// Whatever occupies the dummy's path counts as present, even a folder. It is not replaced, and the
// name is still accepted.
TEST(AddGame, FolderAtTheDummyPathCountsAsPresent) {
  Folder folder;
  fs::create_directories(folder.games() / "1234567890" / "a.exe");
  auto result = addGame(folder.ctx, request("1234567890", "a.exe", "Jeu"));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Jeu déjà présent : nom enregistré, exécutable inchangé.");
  EXPECT_TRUE(fs::is_directory(folder.games() / "1234567890" / "a.exe"));
}

TEST(AddGame, MissingTemplateCreatesNoFolder) {
  Folder folder(false);
  // The path has a bin level, so creating folders before finding the template missing would leave
  // them behind.
  auto result = addGame(folder.ctx, request("1234567890", "bin/a.exe", "Jeu"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message.rfind("modèle data/src-win.exe introuvable : ", 0), 0u)
      << result.message;
  EXPECT_GT(result.message.size(), std::string("modèle data/src-win.exe introuvable : ").size());
  EXPECT_FALSE(fs::exists(folder.games()));
  // Without a dummy the name is not kept in memory either, unlike after a failed save.
  EXPECT_TRUE(folder.ctx.config.aliases->empty());
}

// The template is needed only for a new copy, so its absence must not stop an existing game from
// being renamed.
TEST(AddGame, ExistingDummyTakesTheNameWhenTheTemplateIsMissing) {
  Folder folder(false);
  fs::create_directories(folder.games() / "1234567890");
  std::ofstream(folder.games() / "1234567890" / "a.exe") << "older";
  auto result = addGame(folder.ctx, request("1234567890", "a.exe", "Nom"));
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Jeu déjà présent : nom enregistré, exécutable inchangé.");
  EXPECT_EQ((*folder.ctx.config.aliases)["1234567890/a.exe"], "Nom");
}

#ifndef _WIN32
TEST(CopyRunner, FailedCopyLeavesNeitherTheDummyNorATemporaryFile) {
  Folder folder(false);
  // Opens like a file on POSIX, then fails at the first read.
  fs::create_directories(folder.temp.path() / "data" / "src-win.exe");
  auto created = copyRunner(folder.temp.path(), "1234567890/bin/a.exe");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, "copie du modèle impossible");
  // The target folders are made before the copy fails and remain. is_empty throws if bin is
  // missing, so this checks that too.
  EXPECT_TRUE(fs::is_empty(folder.games() / "1234567890" / "bin"));
}
#endif

TEST(AddGame, FailedSaveKeepsTheNameInMemory) {
  Folder folder;
  // A folder under the name of the temporary save file makes the save fail after the dummy has
  // been created.
  fs::create_directory(folder.temp.path() / "listes-jeux.json.tmp");
  auto result = addGame(folder.ctx, request("1234567890", "a.exe", "Jeu"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message.rfind("Jeu créé, mais impossible d'enregistrer son nom : ", 0), 0u);
  EXPECT_TRUE(fs::exists(folder.games() / "1234567890" / "a.exe"));
  // Nothing is rolled back: the answer is not ok, but both the dummy and its name in memory stay.
  EXPECT_EQ((*folder.ctx.config.aliases)["1234567890/a.exe"], "Jeu");
}

TEST(CopyRunner, ConcurrentCopiesOfOneGameCreateItOnce) {
  Folder folder;
  // Two threads may happen not to collide in a single round, so there are twenty, each with a file
  // name of its own.
  for (int round = 0; round < 20; ++round) {
    const std::string path = "1234567890/r" + std::to_string(round) + ".exe";
    // launch::async forces a separate thread; a deferred call would run inside get, and the copies
    // would follow one another.
    auto a = std::async(std::launch::async, [&] { return copyRunner(folder.temp.path(), path); });
    auto b = std::async(std::launch::async, [&] { return copyRunner(folder.temp.path(), path); });
    auto ra = a.get();
    auto rb = b.get();
    // Losing the race is no error. Both calls succeed, and only their values differ.
    ASSERT_TRUE(ra && rb);
    EXPECT_NE(*ra, *rb) << "exactly one of the two creates the file";
    EXPECT_EQ(slurp(dummyPath(folder.temp.path(), path)), "RUNNER");
  }
  // The loser's temporary file is gone too.
  EXPECT_EQ(folder.gameFiles().size(), 20u);
}

#ifndef _WIN32
TEST(CopyRunner, NeverWritesThroughALinkInsideGames) {
  struct Case {
    const char* what;
    std::string gamePath;
    // Plants the link below "games", given the outside folder.
    std::function<void(const fs::path& games, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"the id folder a link", "1234567890/a.exe",
       [](const fs::path& games, const fs::path& outside) {
         fs::create_directory_symlink(outside, games / "1234567890");
       }},
      {"a deeper level a link", "1234567890/bin/x64/a.exe",
       [](const fs::path& games, const fs::path& outside) {
         // The id folder is real and the link sits one level deeper, so checking the first level
         // alone would not be enough.
         fs::create_directories(games / "1234567890");
         fs::create_directory_symlink(outside, games / "1234567890" / "bin");
       }},
      {"a link to a missing file at the dummy's name", "1234567890/a.exe",
       [](const fs::path& games, const fs::path& outside) {
         fs::create_directories(games / "1234567890");
         // An existence test that follows the link reports nothing here, and a plain write would
         // create a.exe in the outside folder.
         fs::create_symlink(outside / "a.exe", games / "1234567890" / "a.exe");
       }},
  };
  for (const auto& c : cases) {
    Folder folder;
    test::TempFolder outside;
    fs::create_directories(folder.games());
    c.plant(folder.games(), outside.path());
    auto created = copyRunner(folder.temp.path(), c.gamePath);
    ASSERT_FALSE(created) << c.what;
    EXPECT_EQ(created.error().text, "Chemin hors du dossier games : " + c.gamePath) << c.what;
    // Covers folders and temporary files as well as the dummy: nothing may appear on the far side
    // of the link.
    EXPECT_TRUE(fs::is_empty(outside.path())) << c.what;
    EXPECT_TRUE(folder.gameFiles().empty()) << c.what;
  }
}

TEST(CopyRunner, AGamesFolderThatIsALinkStillWorks) {
  Folder folder;
  test::TempFolder real;
  // Only levels below games are barred from being links; games itself may lead elsewhere, and the
  // dummy is then written to the real folder.
  fs::create_directory_symlink(real.path(), folder.games());
  auto created = copyRunner(folder.temp.path(), "1234567890/bin/a.exe");
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_TRUE(*created);
  EXPECT_EQ(slurp(real.path() / "1234567890" / "bin" / "a.exe"), "RUNNER");
  EXPECT_TRUE(fs::is_symlink(folder.games()));
}
#endif

}  // namespace
}  // namespace korvane::dummies

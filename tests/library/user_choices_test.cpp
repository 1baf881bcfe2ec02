#include "library/user_choices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::library {
namespace {

namespace fs = std::filesystem;

using Lists = std::vector<core::Profile>;
using Paths = std::vector<std::string>;

// Library paths are relative to the games folder and use forward slashes; the cases below show
// that the same path spelled with backslashes is not found.
const std::string kA = "1111111111/a.exe";
const std::string kB = "2222222222/sub/b.exe";

// n counts copies of s, not bytes: repeat("é", 70) is 70 characters but 140 bytes in UTF-8, which
// is how the cases tell a character limit from a byte limit.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A program folder with two dummies and no configuration file yet.
struct Choices : ::testing::Test {
  test::TempFolder folder;
  core::Context ctx;

  // The parent folders are made first because an ofstream does not create them. The temporary
  // stream closes at the end of its statement, so both files are complete before a test body runs.
  Choices() {
    ctx.programFolder = folder.path();
    for (const std::string& game : {kA, kB}) {
      fs::path file = folder.path() / platform::toPath("games/" + game);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << "MZ";
    }
  }

  fs::path configFile() const { return folder.path() / "listes-jeux.json"; }

  // True when a later start would read back the lists, names and language in memory.
  bool fileMatchesMemory() const {
    auto decoded = core::decodeConfig(test::slurp(configFile()));
    EXPECT_TRUE(decoded) << decoded.error().text;
    // EXPECT_TRUE does not stop the function, so decoded is tested again before it is
    // dereferenced.
    return decoded && decoded->profiles == ctx.config.profiles &&
           decoded->aliases == ctx.config.aliases && decoded->language == ctx.config.language;
  }

  // The outcome, and the file matching memory after a change or absent after a refusal.
  void expectOutcome(const core::ApiResult& r, bool ok, const std::string& message,
                     const std::string& what) {
    EXPECT_EQ(r.ok, ok) << what;
    EXPECT_EQ(r.message, message) << what;
    EXPECT_TRUE(r.details.empty()) << what;
    EXPECT_FALSE(r.state) << what;
    if (ok) {
      EXPECT_TRUE(fileMatchesMemory()) << what;
    } else {
      // Only meaningful when the file was removed before the call; a file left by an earlier
      // accepted case would fail this.
      EXPECT_FALSE(fs::exists(configFile())) << what;
    }
  }
};

core::Payload listRequest(std::string name, Paths paths) {
  core::Payload p;
  p.name = std::move(name);
  p.paths = std::move(paths);
  return p;
}

TEST_F(Choices, SavingAList) {
  const std::string nameError = "Nom de liste obligatoire (70 caractères maximum).";
  const std::string pathError = "Sélectionne au moins un jeu avant d’enregistrer la liste.";
  const std::string saved = "Liste enregistrée.";
  // "Matin" has no path list at all, which is not the same as an empty one, and it has to come
  // through saves of other lists unchanged, in memory and in the file.
  const Lists start = {{"Soir", Paths{kA}}, {"Élan", Paths{kA}}, {"Matin", std::nullopt}};
  struct Case {
    std::string what;
    core::Payload request;
    std::string message;
    Lists after;  // empty: unchanged
  };
  const std::string seventy = repeat("é", 70);
  // The name is trimmed before it is measured: two spaces, 70 "é" and one space make 73
  // characters, yet the name is accepted and stored as 70. A match that ignores case keeps its
  // position but takes the new spelling and paths, so " SOIR " with kB turns the first entry into
  // "SOIR" holding only kB.
  const Case cases[] = {
      {"only spaces", listRequest(" \t\u3000 ", {kA}), nameError, {}},
      {"70 characters and spaces",
       listRequest("  " + seventy + " ", {kA}),
       saved,
       {{"Soir", Paths{kA}}, {"Élan", Paths{kA}}, {"Matin", std::nullopt}, {seventy, Paths{kA}}}},
      {"71 characters", listRequest(repeat("x", 71), {kA}), nameError, {}},
      {"name checked before paths", listRequest("", {}), nameError, {}},
      {"no paths", listRequest("Nuit", {}), pathError, {}},
      {"no library path",
       listRequest("Nuit", {"1111111111\\a.exe", "3333333333/c.exe"}),
       pathError,
       {}},
      {"repeats and strangers dropped, first order kept",
       listRequest("Nuit", {kB, "9999999999/x.exe", kA, kB}),
       saved,
       {{"Soir", Paths{kA}},
        {"Élan", Paths{kA}},
        {"Matin", std::nullopt},
        {"Nuit", Paths{kB, kA}}}},
      {"same name in other case replaces in place",
       listRequest(" SOIR ", {kB}),
       saved,
       {{"SOIR", Paths{kB}}, {"Élan", Paths{kA}}, {"Matin", std::nullopt}}},
      {"case folded beyond ASCII",
       listRequest("éLAN", {kA, kB}),
       saved,
       {{"Soir", Paths{kA}}, {"éLAN", Paths{kA, kB}}, {"Matin", std::nullopt}}},
  };
  for (const Case& c : cases) {
    fs::remove(configFile());
    ctx.config.profiles = start;
    core::ApiResult r = saveProfile(ctx, c.request);
    // The expected message also gives the expected ok flag, as the success text is the same for
    // each accepted case.
    expectOutcome(r, c.message == saved, c.message, c.what);
    // An empty after can stand for "unchanged" because no case here expects the lists to end up
    // empty.
    EXPECT_EQ(*ctx.config.profiles, c.after.empty() ? start : c.after) << c.what;
  }
}

TEST_F(Choices, DeletingAList) {
  // "Soir" is there twice on purpose. saveProfile would replace the first instead of adding a
  // second, so the duplicate is set directly in memory.
  const Lists start = {{"Soir", Paths{kA}}, {"Matin", Paths{kB}}, {"Soir", Paths{kB}}};
  struct Case {
    std::string name;
    std::string message;
    Lists after;
  };
  // Deleting neither trims nor folds case, unlike saving: "soir" and " Soir" both miss.
  const Case cases[] = {
      {"Soir", "Liste supprimée.", {{"Matin", Paths{kB}}}},  // every exact match goes
      {"soir", "Liste introuvable.", start},
      {" Soir", "Liste introuvable.", start},
      {"", "Liste introuvable.", start},
  };
  for (const Case& c : cases) {
    fs::remove(configFile());
    ctx.config.profiles = start;
    core::Payload p;
    p.name = c.name;
    core::ApiResult r = deleteProfile(ctx, p);
    expectOutcome(r, c.message == "Liste supprimée.", c.message, c.name);
    EXPECT_EQ(*ctx.config.profiles, c.after) << c.name;
  }
}

TEST_F(Choices, RenamingAGame) {
  using Aliases = std::map<std::string, std::string>;
  const Aliases start = {{kB, "Ancien"}};
  struct Case {
    std::string what;
    std::string path;
    std::string alias;
    std::string message;
    // Here an empty map means just that, no alias left, so refused cases spell out start.
    Aliases after;
  };
  // The length is measured before trimming, the reverse of list names: 79 letters and two spaces
  // make 81 and are refused. The library lookup comes before the length check, so an unknown path
  // with 81 letters reports the missing game.
  const Case cases[] = {
      {"trimmed", kA, "  Nouveau\t", "Nom modifié.", {{kA, "Nouveau"}, {kB, "Ancien"}}},
      {"80 characters",
       kA,
       repeat("ß", 80),
       "Nom modifié.",
       {{kA, repeat("ß", 80)}, {kB, "Ancien"}}},
      {"81 characters", kA, repeat("a", 81), "Nom trop long.", start},
      {"79 characters and two spaces", kA, " " + repeat("a", 79) + " ", "Nom trop long.", start},
      {"only spaces remove the alias", kB, "   ", "Nom modifié.", {}},
      {"empty removes the alias", kB, "", "Nom modifié.", {}},
      {"not in the library, even when too long", "3333333333/c.exe", repeat("a", 81),
       "Jeu introuvable.", start},
      {"paths match exactly", "2222222222\\sub\\b.exe", "X", "Jeu introuvable.", start},
  };
  for (const Case& c : cases) {
    fs::remove(configFile());
    ctx.config.aliases = start;
    core::Payload p;
    p.path = c.path;
    p.alias = c.alias;
    core::ApiResult r = renameGame(ctx, p);
    expectOutcome(r, c.message == "Nom modifié.", c.message, c.what);
    EXPECT_EQ(*ctx.config.aliases, c.after) << c.what;
  }
}

TEST_F(Choices, SettingTheLanguage) {
  struct Case {
    std::string sent;
    std::string stored;  // empty: refused
  };
  // Outer spaces and case are forgiven, so " EN " is stored as "en", but an inner space is not
  // removed and "f r" is refused.
  const Case cases[] = {{" EN ", "en"}, {"Fr", "fr"}, {"de", ""}, {"", ""}, {"f r", ""}};
  for (const Case& c : cases) {
    fs::remove(configFile());
    ctx.config.language = "";
    core::Payload p;
    p.language = c.sent;
    core::ApiResult r = setLanguage(ctx, p);
    expectOutcome(r, !c.stored.empty(), c.stored.empty() ? "Langue non prise en charge." : "",
                  c.sent);
    EXPECT_EQ(ctx.config.language, c.stored) << c.sent;
  }
}

TEST_F(Choices, SwitchingIconDownloads) {
  struct Case {
    const char* what;
    bool sent, enabled;
    std::optional<bool> before, after;
    const char* message;
  };
  const Case cases[] = {
      {"off", true, false, std::nullopt, false, "Téléchargement des icônes désactivé."},
      {"on again", true, true, false, true, "Téléchargement des icônes activé."},
      {"on when on", true, true, true, true, "Téléchargement des icônes activé."},
      {"no choice sent", false, false, true, true, "Requête invalide."},
  };
  for (const Case& c : cases) {
    fs::remove(configFile());
    ctx.config.iconDownloads = c.before;
    core::Payload p;
    p.enabled = c.enabled;
    p.enabledSent = c.sent;
    core::ApiResult r = setIconDownloads(ctx, p);
    EXPECT_EQ(r.ok, c.sent) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(ctx.config.iconDownloads, c.after) << c.what;
    // Saved at once, or not touched at all.
    EXPECT_EQ(fs::exists(configFile()), c.sent) << c.what;
    if (c.sent) {
      EXPECT_TRUE(fileMatchesMemory()) << c.what;
    }
  }
  core::Payload off;
  off.enabledSent = true;
  core::ApiResult r = setIconDownloads(ctx, off);
  core::sayIn(r, core::Language::English);
  EXPECT_EQ(r.message, "Icon downloads off.");
  off.enabled = true;
  r = setIconDownloads(ctx, off);
  core::sayIn(r, core::Language::English);
  EXPECT_EQ(r.message, "Icon downloads on.");
}

TEST_F(Choices, AFailedSaveKeepsTheChangeInMemory) {
  // Nothing can be written where the temporary file should go.
  fs::create_directory(folder.path() / "listes-jeux.json.tmp");
  auto saveError = [&] {
    std::lock_guard lock(ctx.stateLock);
    auto saved = core::saveConfigLocked(ctx);
    EXPECT_FALSE(saved);
    return saved ? std::string() : saved.error().text;
  };
  ctx.config.profiles = Lists{{"Soir", Paths{kA}}};

  core::ApiResult r = saveProfile(ctx, listRequest("Nuit", {kB}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Impossible d’enregistrer la liste : " + saveError());
  EXPECT_EQ(*ctx.config.profiles, (Lists{{"Soir", Paths{kA}}, {"Nuit", Paths{kB}}}));

  r = deleteProfile(ctx, listRequest("Soir", {}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, saveError());
  EXPECT_EQ(*ctx.config.profiles, (Lists{{"Nuit", Paths{kB}}}));

  core::Payload rename;
  rename.path = kA;
  rename.alias = "Nouveau";
  r = renameGame(ctx, rename);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, saveError());
  EXPECT_EQ(ctx.config.aliases->at(kA), "Nouveau");

  core::Payload language;
  language.language = "en";
  r = setLanguage(ctx, language);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Impossible d’enregistrer la langue : " + saveError());
  EXPECT_EQ(ctx.config.language, "en");

  core::Payload icons;
  icons.enabledSent = true;
  r = setIconDownloads(ctx, icons);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, saveError());
  EXPECT_EQ(ctx.config.iconDownloads, std::optional<bool>(false));

  EXPECT_FALSE(fs::exists(configFile()));
  // The next save that works writes every change.
  fs::remove(folder.path() / "listes-jeux.json.tmp");
  r = setLanguage(ctx, language);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(fileMatchesMemory());
}

}  // namespace
}  // namespace korvane::library

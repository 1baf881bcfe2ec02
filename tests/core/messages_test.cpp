/*
 * Checks the message table and the values that render from it in French and English. The first
 * tests walk the table itself: row order, matching places in both languages, exact French wording
 * and plural choices. The next ones follow errors, whether built from a message, from plain text
 * or by a real platform failure, as they are turned back into a Message and rendered. The last one
 * has sayIn rewrite the strings of an ApiResult. No state is shared between tests, and the two
 * that touch the disk remove their temporary folder before they look at the error.
 */
#include "core/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/api.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/program_folder.h"
#include "platform/temp_folder.h"

namespace korvane::core {
namespace {

using K = MessageKey;

// The places a text fills: "0", "1|game|games"…, each once, in order of first use.
std::vector<std::string> placesOf(std::string_view text) {
  // The text between the braces is taken as it stands, so "{0} in {1|game|games}" gives "0" and
  // "1|game|games", and "{}" gives an empty string. Nothing is checked here: judging the form of a
  // place is left to the table test.
  std::vector<std::string> places;
  // The next search starts one character after the last '{', not after its '}'. A brace inside a
  // place therefore shows up as a place of its own: "{0{1}" gives "0{1" and "1", and the first of
  // these fails the size check on French texts.
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    // The marker is chosen to fail the table test in either language: it is longer than the one
    // character a French place may have, and it does not start with a digit as an English one
    // must.
    if (close == std::string_view::npos) {
      places.push_back("unclosed");
      break;
    }
    places.emplace_back(text.substr(open + 1, close - open - 1));
  }
  return places;
}

// Argument numbers used by a text's places.
std::set<char> argumentsOf(std::string_view text) {
  std::set<char> args;
  // The first character stands for the argument, so "1" in French and "1|game|games" in English
  // count as the same. The set drops repeats and order, which lets a translation move or reuse an
  // argument. An empty place becomes '?', so it can't vanish from the comparison.
  for (const std::string& place : placesOf(text)) args.insert(place.empty() ? '?' : place[0]);
  return args;
}

TEST(MessageTable, EveryKeyHasItsRowWithBothLanguagesFillingTheSamePlaces) {
  const auto table = messageTable();
  ASSERT_FALSE(table.empty());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const MessageEntry& e = table[i];
    SCOPED_TRACE(std::string(e.name));
    // A key's numeric value has to be the index of its row. A key added in the middle of the enum
    // therefore needs its row at the same spot in the table, or this fails for the rows that no
    // longer line up.
    EXPECT_EQ(static_cast<std::size_t>(e.key), i);
    // Addresses are compared, so the lookup must hand back the row in the table itself and not an
    // equal copy.
    EXPECT_EQ(&messageEntry(e.key), &e);
    EXPECT_TRUE(names.insert(e.name).second) << "name given twice";
    EXPECT_FALSE(e.french.empty());
    EXPECT_FALSE(e.english.empty());
    // Catches a row whose French was pasted into the English column.
    EXPECT_NE(e.french, e.english);
    // Both say every argument; plural choices only where English has them.
    EXPECT_EQ(argumentsOf(e.french), argumentsOf(e.english));
    // One character leaves room for an argument number only, so a French text can't carry a plural
    // choice.
    for (const std::string& place : placesOf(e.french)) EXPECT_EQ(place.size(), 1u) << place;
    for (const std::string& place : placesOf(e.english)) {
      ASSERT_FALSE(place.empty());
      EXPECT_TRUE(place[0] >= '0' && place[0] <= '9') << place;
      // A lone digit is a plain argument. Whatever is longer has to be a plural choice, and the
      // checks below take it apart.
      if (place.size() == 1) continue;
      // {n|one|other}: two forms, neither empty.
      const std::size_t second = place.find('|', 2);
      EXPECT_EQ(place[1], '|') << place;
      // Stops the test here because npos + 1 wraps to 0, which would make the position checks
      // below meaningless.
      ASSERT_NE(second, std::string::npos) << place;
      // In "1|game|games" the second bar is at 6, so the first form fills positions 2 to 5. In
      // "1||games" it is at 2, which leaves that form empty.
      EXPECT_GT(second, 2u) << place;
      // "1|game|" has its second bar at 6 and a size of 7, so the second form would start past the
      // end.
      EXPECT_LT(second + 1, place.size()) << place;
      EXPECT_EQ(place.find('|', second + 1), std::string::npos) << place;
    }
  }
}

// Each key in French exactly as Korvane has always written it, with its
// arguments in place.
TEST(MessageTable, FrenchIsTheTextKorvaneHasAlwaysWritten) {
  struct Case {
    MessageKey key;
    std::vector<Message> args;
    const char* french;
  };
  // Four different values, so that swapped arguments show: ImportSummary with {n, m} must read 3
  // added and 7 present, not the reverse. Counts are passed as text, like the other arguments.
  const std::string a = "A", b = "B", n = "3", m = "7";
  // A new key needs a row here as well as in the table; the count after the loop enforces it. The
  // expected strings are spelled out and not taken from the table, so a change of wording there
  // has to be made here on purpose.
  const Case cases[] = {
      {K::SearchTooLong, {}, "Recherche limitée à 100 caractères."},
      {K::CatalogUnavailable, {a}, "A. L'ajout manuel reste disponible."},
      {K::CatalogUnreachable, {a}, "impossible de récupérer la liste Discord : A"},
      {K::CatalogTooLarge, {}, "fichier trop volumineux ou connexion interrompue"},
      {K::CatalogUnusable, {}, "réponse incomplète ou format invalide"},
      {K::GamesFound, {n}, "3 jeu(x) trouvé(s) dans le catalogue Discord."},
      {K::SortUnknown,
       {a},
       "Ordre de tri inconnu : « A ». Ordres possibles : relevance, name, playtime, recent."},
      {K::ImportNothingSelected, {}, "Sélectionne au moins un jeu dans le catalogue."},
      {K::ImportTooMany, {}, "Importe au maximum 100 jeux à la fois."},
      {K::ImportNoExecutable, {}, "Aucun exécutable Windows valide dans cette sélection."},
      {K::ImportSummary, {n, m}, "3 nouveau(x) jeu(x) ajouté(s), 7 déjà présent(s)."},
      {K::NamesNotSaved, {a}, "Enregistrement des noms : A"},
      {K::ItemFailure, {a, b}, "A : B"},
      {K::LaunchNothingAvailable, {}, "Aucun jeu disponible dans cette sélection."},
      {K::Launched, {n}, "3 jeu(x) lancé(s)"},
      {K::AlsoAlreadyActive, {n}, ", 3 déjà actif(s)"},
      {K::AlsoErrors, {n}, ", 3 erreur(s)"},
      {K::StopRequested, {n}, "Arrêt demandé pour 3 jeu(x)."},
      {K::TimerMinutesInvalid,
       {},
       "Durée invalide : un nombre entier de minutes de 0 à 1440 est attendu (0 = sans limite)."},
      {K::AlsoStoppingIn, {n}, ", arrêt dans 3 min"},
      {K::TimerSet, {n, m, b}, "Minuteur de 3 min pour 7 jeu(x)B."},
      {K::TimerCleared, {n, b}, "Minuteur retiré pour 3 jeu(x)B."},
      {K::AlsoNotRunning, {n}, ", 3 non lancé(s)"},
      {K::ListNameRequired, {}, "Nom de liste obligatoire (70 caractères maximum)."},
      {K::ListNeedsGames, {}, "Sélectionne au moins un jeu avant d’enregistrer la liste."},
      {K::ListNotSaved, {a}, "Impossible d’enregistrer la liste : A"},
      {K::ListSaved, {}, "Liste enregistrée."},
      {K::ListNotFound, {}, "Liste introuvable."},
      {K::ListDeleted, {}, "Liste supprimée."},
      {K::GameNotFound, {}, "Jeu introuvable."},
      {K::NameTooLong, {}, "Nom trop long."},
      {K::NameChanged, {}, "Nom modifié."},
      {K::LanguageUnsupported, {}, "Langue non prise en charge."},
      {K::LanguageNotSaved, {a}, "Impossible d’enregistrer la langue : A"},
      {K::IconDownloadsOn, {}, "Téléchargement des icônes activé."},
      {K::IconDownloadsOff, {}, "Téléchargement des icônes désactivé."},
      {K::SaveFailed, {a}, "sauvegarde impossible : A"},
      {K::WindowIdInvalid, {}, "Identifiant de fenêtre invalide."},
      {K::Quitting, {}, "Le lanceur va se fermer et arrêter les jeux lancés depuis celui-ci."},
      {K::RequestInvalid, {}, "Requête invalide."},
      {K::DiscordIdDigits, {}, "L'identifiant Discord doit contenir 10 à 25 chiffres."},
      {K::GameNameLength, {}, "Nom du jeu : 2 à 90 caractères."},
      {K::ExecutableInvalid, {}, "chemin d'exécutable invalide"},
      {K::ExecutableForbiddenCharacter, {}, "caractère interdit"},
      {K::ExecutableReservedName, {}, "nom Windows réservé"},
      {K::ExecutableNotExe, {}, "le chemin doit finir par .exe"},
      {K::TemplateFileMissing, {a}, "modèle data/src-win.exe introuvable : A"},
      {K::OutsideGamesFolder, {a}, "Chemin hors du dossier games : A"},
      {K::TemplateCopyFailed, {}, "copie du modèle impossible"},
      {K::DummyPathTooLong,
       {n, m, a},
       "chemin de 3 caractères, au plus 7 sous Windows (dossier de Korvane trop profond) : A"},
      {K::DummyNameTooLong,
       {n, m, a},
       "nom trop long pour le système de fichiers (3, au plus 7) : A"},
      {K::GameNameNotSaved, {a}, "Jeu créé, mais impossible d'enregistrer son nom : A"},
      {K::GameAdded, {a}, "Jeu ajouté : A. Coche-le pour l'ajouter à une liste."},
      {K::GameAlreadyPresent, {}, "Jeu déjà présent : nom enregistré, exécutable inchangé."},
      {K::RebrandBatch, {}, "Sélectionne de 1 à 100 jeux par lot."},
      {K::GamesFolderInaccessible, {a}, "Dossier games inaccessible : A"},
      {K::RebrandSummary, {n, m}, "3 fichier(s) rebrandé(s), 7 ignoré(s)."},
      {K::RebrandDifferentFile, {a}, "Fichier différent, conservé : A"},
      {K::WindowTemplateUnexpected, {}, "modèle de fenêtre inattendu"},
      {K::NotOriginalTemplate, {}, "ce fichier n’est pas le modèle d’origine reconnu"},
      {K::RebrandedDigestUnexpected, {}, "empreinte du modèle rebrandé inattendue"},
      {K::CleanupBatch, {}, "Le nettoyage traite entre 1 et 100 exécutables par lot."},
      {K::OriginalTemplateMissing, {a}, "Modèle original introuvable : A"},
      {K::GamesFolderMissing, {a}, "Dossier games introuvable : A"},
      {K::CleanupNotFound, {a}, "Introuvable : A"},
      {K::CleanupUnreachable, {a}, "Inaccessible : A"},
      {K::CleanupNotRegular, {a}, "Fichier non standard : A"},
      {K::CleanupRunning, {a}, "En cours d’exécution : A"},
      {K::CleanupDifferentFile, {a}, "Exécutable différent du modèle, conservé : A"},
      {K::CleanupRemoveFailed, {a, b}, "Suppression impossible (A) : B"},
      {K::CleanupSummary,
       {n, m},
       "3 fichier(s) factice(s) supprimé(s), 7 non supprimé(s). Les listes enregistrées sont "
       "conservées."},
      {K::InspectWindowsFailed, {a}, "Impossible d’inspecter les autres fenêtres : A"},
      {K::TemplateUnreadable, {a}, "modèle data/src-win.exe inaccessible : A"},
      {K::ProcessListFailed, {a}, "énumération des processus impossible : A"},
      {K::ProcessNotClosed, {n}, "Impossible de fermer le processus 3"},
      {K::WindowsClosed, {n}, "3 fenêtre(s) de jeux factices fermée(s)."},
      {K::FolderUnwritable,
       {},
       "Korvane ne peut rien enregistrer dans son dossier. Déplace le dossier de Korvane dans un "
       "dossier à toi, par exemple Documents."},
      {K::ServerBusy, {}, "Serveur occupé, réessayez."},
      {K::WorkingFolderTooLong,
       {a, n, b},
       "start A: dossier de travail trop long pour Windows (3 caractères, au plus 258, et sans nom "
       "court) : B"},
      {K::NameInvalid, {a}, "find A: nom invalide"},
  };
  std::set<MessageKey> seen;
  for (const Case& c : cases) {
    const Message message(c.key, c.args);
    // french() and render(Language::French) are two ways to the same text and must agree. The
    // row's name is printed because the texts alone don't tell which key failed.
    EXPECT_EQ(message.french(), c.french) << messageEntry(c.key).name;
    EXPECT_EQ(message.render(Language::French), c.french);
    seen.insert(c.key);
  }
  // The set counts distinct keys, so a case listed twice can't make up for a missing one.
  EXPECT_EQ(seen.size(), messageTable().size()) << "a key without its French case here";
}

TEST(MessageTable, CountsReadInBothLanguages) {
  struct Case {
    Message message;
    const char* french;
    const char* english;
  };
  // Builds a launch summary from parts, as a count followed by optional additions. The parts are
  // joined without a separator, because the "Also" texts bring their own comma: launched(1, 2, 1)
  // gives "Launched 1 game" + ", 2 already running" + ", 1 error". A zero count of active games or
  // errors leaves its part out, while a zero launch count is still said.
  auto launched = [](int count, int active, int errors) {
    std::vector<Message> parts{Message(K::Launched, {std::to_string(count)})};
    // The vector is named in full because emplace_back can't deduce a type from a bare braced
    // list.
    if (active > 0)
      parts.emplace_back(K::AlsoAlreadyActive, std::vector<Message>{std::to_string(active)});
    if (errors > 0) parts.emplace_back(K::AlsoErrors, std::vector<Message>{std::to_string(errors)});
    return Message::joined(std::move(parts));
  };
  // English takes the singular for the count 1 as a whole, not for numbers that end in 1: 0, 11
  // and 21 all read as plural. French keeps its "(s)" whatever the count. An empty Message() as
  // the last argument of TimerSet or TimerCleared fills its place with nothing, so the sentence
  // closes right after the game count; with AlsoNotRunning in that place, the addition lands
  // before the full stop.
  const Case cases[] = {
      {launched(0, 0, 0), "0 jeu(x) lancé(s)", "Launched 0 games"},
      {launched(1, 0, 0), "1 jeu(x) lancé(s)", "Launched 1 game"},
      {launched(3, 0, 0), "3 jeu(x) lancé(s)", "Launched 3 games"},
      {launched(1, 2, 1), "1 jeu(x) lancé(s), 2 déjà actif(s), 1 erreur(s)",
       "Launched 1 game, 2 already running, 1 error"},
      {launched(0, 1, 11), "0 jeu(x) lancé(s), 1 déjà actif(s), 11 erreur(s)",
       "Launched 0 games, 1 already running, 11 errors"},
      {Message(K::StopRequested, {std::string("0")}), "Arrêt demandé pour 0 jeu(x).",
       "Stop requested for 0 games."},
      {Message(K::StopRequested, {std::string("1")}), "Arrêt demandé pour 1 jeu(x).",
       "Stop requested for 1 game."},
      {Message(K::StopRequested, {std::string("100")}), "Arrêt demandé pour 100 jeu(x).",
       "Stop requested for 100 games."},
      {Message::joined({Message(K::Launched, {std::string("2")}),
                        Message(K::AlsoStoppingIn, {std::string("15")})}),
       "2 jeu(x) lancé(s), arrêt dans 15 min", "Launched 2 games, stopping in 15 min"},
      {Message(K::TimerSet, {std::string("15"), std::string("1"), Message()}),
       "Minuteur de 15 min pour 1 jeu(x).", "Timer set to 15 min for 1 game."},
      {Message(K::TimerSet, {std::string("15"), std::string("1"),
                             Message(K::AlsoNotRunning, {std::string("1")})}),
       "Minuteur de 15 min pour 1 jeu(x), 1 non lancé(s).",
       "Timer set to 15 min for 1 game, 1 not running."},
      {Message(K::TimerCleared, {std::string("2"), Message()}), "Minuteur retiré pour 2 jeu(x).",
       "Timer cleared for 2 games."},
      {Message(K::TimerCleared, {std::string("0"), Message(K::AlsoNotRunning, {std::string("3")})}),
       "Minuteur retiré pour 0 jeu(x), 3 non lancé(s).",
       "Timer cleared for 0 games, 3 not running."},
      {Message(K::ImportSummary, {std::string("1"), std::string("0")}),
       "1 nouveau(x) jeu(x) ajouté(s), 0 déjà présent(s).", "Added 1 new game, 0 already present."},
      {Message(K::ImportSummary, {std::string("21"), std::string("1")}),
       "21 nouveau(x) jeu(x) ajouté(s), 1 déjà présent(s).",
       "Added 21 new games, 1 already present."},
      {Message(K::GamesFound, {std::string("9730")}),
       "9730 jeu(x) trouvé(s) dans le catalogue Discord.",
       "9730 games found in the Discord catalog."},
      {Message(K::WindowsClosed, {std::string("1")}), "1 fenêtre(s) de jeux factices fermée(s).",
       "Closed 1 dummy game window."},
      {Message(K::CleanupSummary, {std::string("1"), std::string("2")}),
       "1 fichier(s) factice(s) supprimé(s), 2 non supprimé(s). Les listes enregistrées sont "
       "conservées.",
       "1 dummy file deleted, 2 not deleted. Saved lists are kept."},
      // An argument that is itself a keyed text is said in the same language.
      {Message(K::ItemFailure, {std::string("bin/a.exe"), Message(K::WindowTemplateUnexpected)}),
       "bin/a.exe : modèle de fenêtre inattendu", "bin/a.exe: unexpected window template"},
  };
  for (const Case& c : cases) {
    // The same object is rendered in both languages, so a Message holds its key and arguments and
    // not a finished text.
    EXPECT_EQ(c.message.render(Language::French), c.french);
    EXPECT_EQ(c.message.render(Language::English), c.english);
  }
}

TEST(MessageTable, TheStoredLanguageChoosesEnglishOnlyForEn) {
  EXPECT_EQ(languageFromSetting("en"), Language::English);
  EXPECT_EQ(languageFromSetting("fr"), Language::French);
  // A setting that is empty falls back to French, as does one that is not exactly "en".
  EXPECT_EQ(languageFromSetting(""), Language::French);
  EXPECT_EQ(languageFromSetting("EN"), Language::French);  // stored lower-cased, never so
}

TEST(Message, AnErrorKeepsKorvanesWordingAndTheSystemsWordsAsTheyAre) {
  // The keyed message gives the words, the error code gives the kind of failure. The two are
  // independent: the argument text is not what makes isNotFound() true.
  auto own = failWith(Message(K::TemplateFileMissing, {std::string("No such file or directory")}),
                      std::make_error_code(std::errc::no_such_file_or_directory));
  // The error's own text is French from the moment it is made. English is had only by turning the
  // error back into a Message.
  EXPECT_EQ(own.error().text, "modèle data/src-win.exe introuvable : No such file or directory");
  EXPECT_TRUE(own.error().isNotFound());
  // Copied along as errors are.
  const Error copied = own.error();
  // The key and arguments survive the copy of the error. The sentence is said in English, while
  // the system's words inside it are an argument and pass through unchanged.
  EXPECT_EQ(Message(copied).render(Language::English),
            "Template data/src-win.exe not found: No such file or directory");

  // An error made from plain text has no key to look up, so both languages give that same text
  // back.
  const Error system("open /x: Permission denied");
  EXPECT_EQ(Message(system).render(Language::English), "open /x: Permission denied");
  EXPECT_EQ(Message(system).render(Language::French), "open /x: Permission denied");
}

// platform/ has no table: it names the words, and the table says them.
TEST(Message, AnErrorInThePlatformsOwnWordsIsSaidFromTheTable) {
  // `args` are plain strings here, in the order in which the table's text numbers its places.
  // `french` plays two parts: it is the text the error is made with and the text the table must
  // produce.
  struct Case {
    PlatformWords words;
    std::vector<std::string> args;
    const char* french;
    const char* english;
  };
  const Case cases[] = {
      {PlatformWords::WorkingFolderTooLong,
       {"C:/k/r.exe", "301", "C:/k/games"},
       "start C:/k/r.exe: dossier de travail trop long pour Windows (301 caractères, au plus 258, "
       "et sans nom court) : C:/k/games",
       "start C:/k/r.exe: working folder too long for Windows (301 characters, at most 258, and no "
       "short name): C:/k/games"},
      {PlatformWords::NameInvalid,
       {"C:/k/a*"},
       "find C:/k/a*: nom invalide",
       "find C:/k/a*: invalid name"},
  };
  for (const Case& c : cases) {
    // The French text is handed in ready-made, next to the words and arguments. Comparing it with
    // the rendered one shows that the platform's sentence and the table's row are the same, down
    // to the spacing before the colon.
    const Error error = failInOwnWords(c.words, c.args, c.french).error();
    EXPECT_EQ(Message(error).render(Language::French), error.text);
    EXPECT_EQ(Message(error).render(Language::English), c.english);
  }
}

// The platform's own French, as it writes it for the log, is the table's.
TEST(Message, ThePlatformsFrenchForAnInvalidNameIsTheTables) {
  const auto folder = platform::makeTemporaryFolder("korvane-messages-");
  ASSERT_TRUE(folder) << folder.error().text;
  // Windows doesn't allow '*' in a file name, so there the lookup fails with the error under test.
  const auto spelled = platform::diskSpelling(*folder, "a*");
  (void)platform::removeTree(*folder);
  // The folder is already gone at this point: GTEST_SKIP returns from the test, so a removal
  // placed after it would not run.
  if (spelled) GTEST_SKIP() << "this platform keeps every name as it is given";
  EXPECT_EQ(spelled.error().platformWords, PlatformWords::NameInvalid);
  // This error was worded by the platform code itself and not by the test, so a change of its
  // French without the matching change in the table fails here.
  EXPECT_EQ(Message(spelled.error()).render(Language::French), spelled.error().text);
  EXPECT_EQ(Message(spelled.error()).render(Language::English),
            "find " + platform::fromPath(*folder / "a*") + ": invalid name");
}

TEST(Message, ThePlatformsFrenchForATooLongWorkingFolderIsTheTables) {
  const auto folder = platform::makeTemporaryFolder("korvane-messages-");
  ASSERT_TRUE(folder) << folder.error().text;
  // Forty levels of twenty characters: too long for Windows even in short names.
  std::filesystem::path deep = *folder;
  // Counting from 10000 keeps each number at five digits, so a level is 15 + 5 = 20 characters and
  // forty of them with separators add 840. Cut to short names of eight characters they would still
  // add about 360, more than the 258 allowed.
  for (int level = 0; level < 40; ++level)
    deep /= "a-folder-named-" + std::to_string(10000 + level);
  ASSERT_TRUE(platform::makeDirectories(deep));
  // The test program starts itself, the one executable sure to exist here. With --gtest_list_tests
  // it prints the test names and exits, so no test runs a second time where the start succeeds.
  const auto self = platform::executablePath();
  ASSERT_TRUE(self) << self.error().text;
  auto started = platform::Process::start(*self, {"--gtest_list_tests"}, platform::fromPath(deep));
  // Waiting comes before the removal, because the child has the deep folder as its working folder
  // until it ends.
  if (started) (void)started->wait();
  (void)platform::removeTree(*folder);
  if (started) GTEST_SKIP() << "this platform starts a program in any folder";
  ASSERT_EQ(started.error().platformWords, PlatformWords::WorkingFolderTooLong)
      << started.error().text;
  EXPECT_EQ(Message(started.error()).render(Language::French), started.error().text);
  const std::string english = Message(started.error()).render(Language::English);
  // The number of characters depends on where the temporary folder lies, so only the text before
  // and after it is compared.
  EXPECT_TRUE(english.starts_with("start " + *self + ": working folder too long for Windows ("))
      << english;
  EXPECT_TRUE(english.ends_with(" characters, at most 258, and no short name): " +
                                platform::fromPath(deep)))
      << english;
}

TEST(ApiResultWording, SaidAgainInEnglishAndLeftFrenchOtherwise) {
  // The result is made with a keyed message, yet its `message` string is French at once, before
  // any language is chosen.
  ApiResult result = success(Message(K::StopRequested, {std::string("1")}));
  // One keyed detail and one in plain words, to show that sayIn handles each entry by itself and
  // keeps their order.
  result.setDetails({Message(K::CleanupRunning, {std::string("1/a.exe")}),
                     Message(std::string("the system's words"))});
  EXPECT_EQ(result.message, "Arrêt demandé pour 1 jeu(x).");
  EXPECT_EQ(result.details,
            (std::vector<std::string>{"En cours d’exécution : 1/a.exe", "the system's words"}));

  ApiResult french = result;
  // Done on a copy, so that the English check below starts from a result sayIn has not touched.
  sayIn(french, Language::French);
  EXPECT_EQ(french.message, result.message);
  EXPECT_EQ(french.details, result.details);

  // The strings are replaced in place. "Running: 1/a.exe" comes from the key kept beside the
  // French text; the plain detail has none and stays as it was.
  sayIn(result, Language::English);
  EXPECT_EQ(result.message, "Stop requested for 1 game.");
  EXPECT_EQ(result.details, (std::vector<std::string>{"Running: 1/a.exe", "the system's words"}));
  EXPECT_TRUE(result.ok);

  // A result made from plain text has nothing to say again.
  ApiResult plain = failure(std::string("texte"));
  // With no key to render from, sayIn must keep the text and not blank it.
  sayIn(plain, Language::English);
  EXPECT_EQ(plain.message, "texte");
  ApiResult silent = success();
  sayIn(silent, Language::English);
  // A success without a message must not gain an empty "message" field by being said in another
  // language.
  EXPECT_EQ(toJson(silent).dump(), R"({"ok":true})");
}

}  // namespace
}  // namespace korvane::core

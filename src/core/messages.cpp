#include "core/messages.h"

#include <array>
#include <cstddef>
#include <optional>

namespace korvane::core {

namespace {

using K = MessageKey;

// French first, as Korvane has always said it (plural marks in parentheses,
// typographic apostrophes where they have always been); English beside it.
constexpr MessageEntry kTable[] = {
    {K::SearchTooLong, "SearchTooLong", "Recherche limitée à 100 caractères.",
     "Search is limited to 100 characters."},
    {K::CatalogUnavailable, "CatalogUnavailable", "{0}. L'ajout manuel reste disponible.",
     "{0}. You can still add a game by hand."},
    {K::CatalogUnreachable, "CatalogUnreachable", "impossible de récupérer la liste Discord : {0}",
     "Could not download the Discord catalog: {0}"},
    {K::CatalogTooLarge, "CatalogTooLarge", "fichier trop volumineux ou connexion interrompue",
     "file too large or connection interrupted"},
    {K::CatalogUnusable, "CatalogUnusable", "réponse incomplète ou format invalide",
     "incomplete reply or invalid format"},
    {K::GamesFound, "GamesFound", "{0} jeu(x) trouvé(s) dans le catalogue Discord.",
     "{0} {0|game|games} found in the Discord catalog."},
    {K::SortUnknown, "SortUnknown",
     "Ordre de tri inconnu : « {0} ». Ordres possibles : relevance, name, playtime, recent.",
     "Unknown sort order: “{0}”. Possible orders: relevance, name, playtime, recent."},

    {K::ImportNothingSelected, "ImportNothingSelected",
     "Sélectionne au moins un jeu dans le catalogue.",
     "Select at least one game from the catalog."},
    {K::ImportTooMany, "ImportTooMany", "Importe au maximum 100 jeux à la fois.",
     "Import at most 100 games at a time."},
    {K::ImportNoExecutable, "ImportNoExecutable",
     "Aucun exécutable Windows valide dans cette sélection.",
     "No valid Windows executable in this selection."},
    {K::ImportSummary, "ImportSummary", "{0} nouveau(x) jeu(x) ajouté(s), {1} déjà présent(s).",
     "Added {0} new {0|game|games}, {1} already present."},
    {K::NamesNotSaved, "NamesNotSaved", "Enregistrement des noms : {0}", "Saving the names: {0}"},

    {K::ItemFailure, "ItemFailure", "{0} : {1}", "{0}: {1}"},

    {K::LaunchNothingAvailable, "LaunchNothingAvailable",
     "Aucun jeu disponible dans cette sélection.", "No game available in this selection."},
    {K::Launched, "Launched", "{0} jeu(x) lancé(s)", "Launched {0} {0|game|games}"},
    {K::AlsoAlreadyActive, "AlsoAlreadyActive", ", {0} déjà actif(s)", ", {0} already running"},
    {K::AlsoErrors, "AlsoErrors", ", {0} erreur(s)", ", {0} {0|error|errors}"},
    {K::StopRequested, "StopRequested", "Arrêt demandé pour {0} jeu(x).",
     "Stop requested for {0} {0|game|games}."},

    {K::TimerMinutesInvalid, "TimerMinutesInvalid",
     "Durée invalide : un nombre entier de minutes de 0 à 1440 est attendu (0 = sans limite).",
     "Invalid duration: expected a whole number of minutes from 0 to 1440 (0 = no limit)."},
    {K::AlsoStoppingIn, "AlsoStoppingIn", ", arrêt dans {0} min", ", stopping in {0} min"},
    // {2}: AlsoNotRunning or nothing, before the full stop.
    {K::TimerSet, "TimerSet", "Minuteur de {0} min pour {1} jeu(x){2}.",
     "Timer set to {0} min for {1} {1|game|games}{2}."},
    {K::TimerCleared, "TimerCleared", "Minuteur retiré pour {0} jeu(x){1}.",
     "Timer cleared for {0} {0|game|games}{1}."},
    {K::AlsoNotRunning, "AlsoNotRunning", ", {0} non lancé(s)", ", {0} not running"},

    {K::ListNameRequired, "ListNameRequired", "Nom de liste obligatoire (70 caractères maximum).",
     "A list name is required (70 characters at most)."},
    {K::ListNeedsGames, "ListNeedsGames",
     "Sélectionne au moins un jeu avant d’enregistrer la liste.",
     "Select at least one game before saving the list."},
    {K::ListNotSaved, "ListNotSaved", "Impossible d’enregistrer la liste : {0}",
     "Could not save the list: {0}"},
    {K::ListSaved, "ListSaved", "Liste enregistrée.", "List saved."},
    {K::ListNotFound, "ListNotFound", "Liste introuvable.", "List not found."},
    {K::ListDeleted, "ListDeleted", "Liste supprimée.", "List deleted."},
    {K::GameNotFound, "GameNotFound", "Jeu introuvable.", "Game not found."},
    {K::NameTooLong, "NameTooLong", "Nom trop long.", "Name too long."},
    {K::NameChanged, "NameChanged", "Nom modifié.", "Name changed."},
    {K::LanguageUnsupported, "LanguageUnsupported", "Langue non prise en charge.",
     "Language not supported."},
    {K::LanguageNotSaved, "LanguageNotSaved", "Impossible d’enregistrer la langue : {0}",
     "Could not save the language: {0}"},
    {K::IconDownloadsOn, "IconDownloadsOn", "Téléchargement des icônes activé.",
     "Icon downloads on."},
    {K::IconDownloadsOff, "IconDownloadsOff", "Téléchargement des icônes désactivé.",
     "Icon downloads off."},
    {K::SaveFailed, "SaveFailed", "sauvegarde impossible : {0}", "could not save: {0}"},

    {K::WindowIdInvalid, "WindowIdInvalid", "Identifiant de fenêtre invalide.",
     "Invalid window id."},
    {K::Quitting, "Quitting", "Le lanceur va se fermer et arrêter les jeux lancés depuis celui-ci.",
     "The launcher is closing and will stop the games it started."},
    {K::RequestInvalid, "RequestInvalid", "Requête invalide.", "Invalid request."},

    {K::DiscordIdDigits, "DiscordIdDigits", "L'identifiant Discord doit contenir 10 à 25 chiffres.",
     "The Discord ID must have 10 to 25 digits."},
    {K::GameNameLength, "GameNameLength", "Nom du jeu : 2 à 90 caractères.",
     "Game name: 2 to 90 characters."},
    {K::ExecutableInvalid, "ExecutableInvalid", "chemin d'exécutable invalide",
     "Invalid executable path"},
    {K::ExecutableForbiddenCharacter, "ExecutableForbiddenCharacter", "caractère interdit",
     "Forbidden character in the executable path"},
    {K::ExecutableReservedName, "ExecutableReservedName", "nom Windows réservé",
     "Reserved Windows name in the executable path"},
    {K::ExecutableNotExe, "ExecutableNotExe", "le chemin doit finir par .exe",
     "The path must end in .exe"},
    {K::TemplateFileMissing, "TemplateFileMissing", "modèle data/src-win.exe introuvable : {0}",
     "Template data/src-win.exe not found: {0}"},
    {K::OutsideGamesFolder, "OutsideGamesFolder", "Chemin hors du dossier games : {0}",
     "Path outside the games folder: {0}"},
    {K::TemplateCopyFailed, "TemplateCopyFailed", "copie du modèle impossible",
     "Could not copy the template"},
    // Launching reads a longer path in the same words: "chemin de 272 caractères".
    {K::DummyPathTooLong, "DummyPathTooLong",
     "chemin de {0} caractères, au plus {1} sous Windows (dossier de Korvane trop profond) : {2}",
     "path of {0} characters, at most {1} on Windows (Korvane’s folder is too deep): {2}"},
    {K::DummyNameTooLong, "DummyNameTooLong",
     "nom trop long pour le système de fichiers ({0}, au plus {1}) : {2}",
     "name too long for the file system ({0}, at most {1}): {2}"},
    {K::GameNameNotSaved, "GameNameNotSaved",
     "Jeu créé, mais impossible d'enregistrer son nom : {0}",
     "Game created, but its name could not be saved: {0}"},
    {K::GameAdded, "GameAdded", "Jeu ajouté : {0}. Coche-le pour l'ajouter à une liste.",
     "Game added: {0}. Tick it to add it to a list."},
    {K::GameAlreadyPresent, "GameAlreadyPresent",
     "Jeu déjà présent : nom enregistré, exécutable inchangé.",
     "Game already present: name saved, executable unchanged."},

    {K::RebrandBatch, "RebrandBatch", "Sélectionne de 1 à 100 jeux par lot.",
     "Select 1 to 100 games per batch."},
    {K::GamesFolderInaccessible, "GamesFolderInaccessible", "Dossier games inaccessible : {0}",
     "Cannot open the games folder: {0}"},
    {K::RebrandSummary, "RebrandSummary", "{0} fichier(s) rebrandé(s), {1} ignoré(s).",
     "{0} {0|file|files} rebranded, {1} skipped."},
    {K::RebrandDifferentFile, "RebrandDifferentFile", "Fichier différent, conservé : {0}",
     "Different file, kept: {0}"},
    {K::WindowTemplateUnexpected, "WindowTemplateUnexpected", "modèle de fenêtre inattendu",
     "unexpected window template"},
    {K::NotOriginalTemplate, "NotOriginalTemplate",
     "ce fichier n’est pas le modèle d’origine reconnu",
     "this file is not the recognised original template"},
    {K::RebrandedDigestUnexpected, "RebrandedDigestUnexpected",
     "empreinte du modèle rebrandé inattendue", "unexpected digest of the rebranded template"},

    {K::CleanupBatch, "CleanupBatch", "Le nettoyage traite entre 1 et 100 exécutables par lot.",
     "Cleanup takes 1 to 100 executables per batch."},
    {K::OriginalTemplateMissing, "OriginalTemplateMissing", "Modèle original introuvable : {0}",
     "Original template not found: {0}"},
    {K::GamesFolderMissing, "GamesFolderMissing", "Dossier games introuvable : {0}",
     "Games folder not found: {0}"},
    {K::CleanupNotFound, "CleanupNotFound", "Introuvable : {0}", "Not found: {0}"},
    {K::CleanupUnreachable, "CleanupUnreachable", "Inaccessible : {0}", "Cannot be reached: {0}"},
    {K::CleanupNotRegular, "CleanupNotRegular", "Fichier non standard : {0}",
     "Not a regular file: {0}"},
    {K::CleanupRunning, "CleanupRunning", "En cours d’exécution : {0}", "Running: {0}"},
    {K::CleanupDifferentFile, "CleanupDifferentFile",
     "Exécutable différent du modèle, conservé : {0}",
     "Executable differs from the template, kept: {0}"},
    {K::CleanupRemoveFailed, "CleanupRemoveFailed", "Suppression impossible ({0}) : {1}",
     "Could not delete {0}: {1}"},
    {K::CleanupSummary, "CleanupSummary",
     "{0} fichier(s) factice(s) supprimé(s), {1} non supprimé(s). Les listes enregistrées sont "
     "conservées.",
     "{0} dummy {0|file|files} deleted, {1} not deleted. Saved lists are kept."},

    {K::InspectWindowsFailed, "InspectWindowsFailed",
     "Impossible d’inspecter les autres fenêtres : {0}",
     "Could not inspect the other windows: {0}"},
    {K::TemplateUnreadable, "TemplateUnreadable", "modèle data/src-win.exe inaccessible : {0}",
     "template data/src-win.exe cannot be read: {0}"},
    {K::ProcessListFailed, "ProcessListFailed", "énumération des processus impossible : {0}",
     "could not list the processes: {0}"},
    {K::ProcessNotClosed, "ProcessNotClosed", "Impossible de fermer le processus {0}",
     "Could not close process {0}"},
    {K::WindowsClosed, "WindowsClosed", "{0} fenêtre(s) de jeux factices fermée(s).",
     "Closed {0} dummy game {0|window|windows}."},

    {K::FolderUnwritable, "FolderUnwritable",
     "Korvane ne peut rien enregistrer dans son dossier. Déplace le dossier de Korvane dans un "
     "dossier à toi, par exemple Documents.",
     "Korvane cannot save anything in its folder. Move Korvane’s folder into a folder of your "
     "own, for example Documents."},

    {K::ServerBusy, "ServerBusy", "Serveur occupé, réessayez.", "Server busy, try again."},
    // Written by platform/ too, in French, for the log: the two must agree.
    {K::WorkingFolderTooLong, "WorkingFolderTooLong",
     "start {0}: dossier de travail trop long pour Windows ({1} caractères, au plus 258, et sans "
     "nom court) : {2}",
     "start {0}: working folder too long for Windows ({1} characters, at most 258, and no short "
     "name): {2}"},
    {K::NameInvalid, "NameInvalid", "find {0}: nom invalide", "find {0}: invalid name"},
};

constexpr bool tableFollowsKeys() {
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    if (static_cast<std::size_t>(kTable[i].key) != i) return false;
  }
  return true;
}
static_assert(tableFollowsKeys(), "the table lists every key once, in the order of MessageKey");
static_assert(std::size(kTable) == static_cast<std::size_t>(K::NameInvalid) + 1,
              "every key has its row");

// `text` with its {…} places filled from `args`, each said in `language`.
std::string fill(std::string_view text, const std::vector<Message>& args, Language language) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      out += text[i];
      continue;
    }
    const std::size_t close = text.find('}', i);
    const std::string_view place =
        close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
    // With no closing brace, nothing between the braces or no digit first, this is not a place:
    // the brace is copied as ordinary text and the scan goes on with the character after it.
    if (place.empty() || place[0] < '0' || place[0] > '9') {
      out += text[i];
      continue;
    }
    // Moved before the branches below, so that whichever of them continues, the loop's own step
    // lands just after the closing brace and nothing of the place is copied.
    i = close;
    // Only the first character is read as the index, so a text can name arguments 0 to 9.
    const auto index = static_cast<std::size_t>(place[0] - '0');
    // An argument may be a keyed message itself, and then rendering it comes back to this
    // function. TimerSet with 30, 2 and an AlsoNotRunning of 1 reads "Timer set to 30 min for 2
    // games, 1 not running." An argument that was not given reads as nothing, so without the third
    // the text ends in "2 games."
    const std::string arg = index < args.size() ? args[index].render(language) : std::string();
    const std::size_t bar = place.find('|');
    if (bar == std::string_view::npos) {
      out += arg;
      continue;
    }
    const std::string_view forms = place.substr(bar + 1);
    const std::size_t second = forms.find('|');
    // A place with a single form, such as {0|game}, puts nothing in.
    if (second == std::string_view::npos) continue;
    // For "game|games" `second` is 4: the argument "1" takes the text before it, "game", and
    // everything else, "0" included, takes the text after it, "games". The rendered text is
    // compared, not a number, so a count has to render as bare digits. The count is not written
    // here, which is why the table puts {0} in front.
    out += arg == "1" ? forms.substr(0, second) : forms.substr(second + 1);
  }
  return out;
}

}  // namespace

// The match is exact: "EN", "en-US" and an empty setting all give French.
Language languageFromSetting(std::string_view setting) {
  return setting == "en" ? Language::English : Language::French;
}

// The table has static storage, so the span stays valid for the whole run.
std::span<const MessageEntry> messageTable() {
  return kTable;
}

// A direct index without a range check. It relies on the two static_asserts above and on `key`
// being a declared MessageKey, not a number cast to one.
const MessageEntry& messageEntry(MessageKey key) {
  return kTable[static_cast<std::size_t>(key)];
}

Message::Message(const Error& error) {
  if (error.wording) {
    *this = *error.wording;
    return;
  }
  std::optional<MessageKey> key;
  switch (error.platformWords) {
    case PlatformWords::WorkingFolderTooLong: key = K::WorkingFolderTooLong; break;
    case PlatformWords::NameInvalid: key = K::NameInvalid; break;
    case PlatformWords::None: break;
  }
  if (!key) {
    plain_ = error.text;
    return;
  }
  kind_ = Kind::Keyed;
  key_ = *key;
  parts_.assign(error.platformArgs.begin(), error.platformArgs.end());
}

// The parts are put together without a separator, so each has to bring its own. That is why texts
// such as AlsoErrors begin with a comma: Launched of 3 followed by AlsoErrors of 1 reads "Launched
// 3 games, 1 error". No parts give an empty string.
Message Message::joined(std::vector<Message> parts) {
  Message m;
  m.kind_ = Kind::Joined;
  m.parts_ = std::move(parts);
  return m;
}

std::string Message::render(Language language) const {
  switch (kind_) {
    case Kind::Plain: return plain_;
    case Kind::Keyed: {
      const MessageEntry& entry = messageEntry(key_);
      // `parts_` serves two kinds: here it holds the arguments by index, for Joined the pieces in
      // order. A language other than English falls to the French text.
      return fill(language == Language::English ? entry.english : entry.french, parts_, language);
    }
    case Kind::Joined: {
      std::string out;
      for (const Message& part : parts_) out += part.render(language);
      return out;
    }
  }
  // Reached only if kind_ holds none of the values above; it gives the function a result on that
  // path too.
  return plain_;
}

// Gives the error two forms of the same message: the text from french() for code that reads only
// Error::text, and the Message itself for code that renders it in a chosen language. `cause` goes
// into the error alongside.
std::unexpected<Error> failWith(Message message, std::error_code cause) {
  Error error(message.french(), cause);
  // The message is moved from here, so french() has to be called before this line. Copies of the
  // error share this one Message, which is const so that none can change it for the others.
  error.wording = std::make_shared<const Message>(std::move(message));
  return std::unexpected<Error>(std::move(error));
}

}  // namespace korvane::core

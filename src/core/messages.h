// Every text the server says to the user, in French and English, by key. A reply
// keeps its texts by key and arguments, so it can be written in the stored
// language when it is sent. Log lines are not taken from here: they stay French.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace korvane::core {

enum class Language { French, English };

// The configuration's `language`: "en" is English, anything else (the empty
// text of a user who never chose) French.
Language languageFromSetting(std::string_view setting);

enum class MessageKey : std::uint16_t {
  // Catalog search and download
  SearchTooLong,
  CatalogUnavailable,
  CatalogUnreachable,
  CatalogTooLarge,
  CatalogUnusable,
  GamesFound,
  SortUnknown,
  // Catalog import
  ImportNothingSelected,
  ImportTooMany,
  ImportNoExecutable,
  ImportSummary,
  NamesNotSaved,
  // One line of details: an item and what happened to it
  ItemFailure,
  // Launching and stopping
  LaunchNothingAvailable,
  Launched,
  AlsoAlreadyActive,
  AlsoErrors,
  StopRequested,
  // Timed sessions
  TimerMinutesInvalid,
  AlsoStoppingIn,
  TimerSet,
  TimerCleared,
  AlsoNotRunning,
  // Lists, names and language
  ListNameRequired,
  ListNeedsGames,
  ListNotSaved,
  ListSaved,
  ListNotFound,
  ListDeleted,
  GameNotFound,
  NameTooLong,
  NameChanged,
  LanguageUnsupported,
  LanguageNotSaved,
  IconDownloadsOn,
  IconDownloadsOff,
  SaveFailed,
  // Interface windows and quitting
  WindowIdInvalid,
  Quitting,
  RequestInvalid,
  // Dummy creation and the executable path rules
  DiscordIdDigits,
  GameNameLength,
  ExecutableInvalid,
  ExecutableForbiddenCharacter,
  ExecutableReservedName,
  ExecutableNotExe,
  TemplateFileMissing,
  OutsideGamesFolder,
  TemplateCopyFailed,
  DummyPathTooLong,
  DummyNameTooLong,
  GameNameNotSaved,
  GameAdded,
  GameAlreadyPresent,
  // Rebranding
  RebrandBatch,
  GamesFolderInaccessible,
  RebrandSummary,
  RebrandDifferentFile,
  WindowTemplateUnexpected,
  NotOriginalTemplate,
  RebrandedDigestUnexpected,
  // Deletion
  CleanupBatch,
  OriginalTemplateMissing,
  GamesFolderMissing,
  CleanupNotFound,
  CleanupUnreachable,
  CleanupNotRegular,
  CleanupRunning,
  CleanupDifferentFile,
  CleanupRemoveFailed,
  CleanupSummary,
  // Closing the dummy windows
  InspectWindowsFailed,
  TemplateUnreadable,
  ProcessListFailed,
  ProcessNotClosed,
  WindowsClosed,
  // The program folder
  FolderUnwritable,
  // The server and the platform layer
  ServerBusy,
  WorkingFolderTooLong,
  NameInvalid,
};

// One row of the table. In a text, {0}, {1}… stand for the arguments; {0|a|b}
// reads a when argument 0 is the number 1 and b otherwise (English plurals:
// "1 game", "0 games", "3 games").
struct MessageEntry {
  MessageKey key;
  std::string_view name;
  std::string_view french;
  std::string_view english;
};

// The whole table, in the order of MessageKey.
std::span<const MessageEntry> messageTable();
const MessageEntry& messageEntry(MessageKey key);

// A text to show the user: a key of the table with its arguments, a plain text
// (a name, a path, a number, the system's own words), or texts in a row.
class Message {
 public:
  Message() = default;
  // The three below are implicit on purpose: arguments read {name, error}.
  // A plain text, said the same in every language. Not from a literal: a
  // literal is a Korvane text and belongs in the table.
  Message(std::string plain) : plain_(std::move(plain)) {}
  Message(MessageKey key, std::vector<Message> args = {})
      : kind_(Kind::Keyed), key_(key), parts_(std::move(args)) {}
  // Korvane's own wording of the error when it has one (from core's subsystems
  // or from platform/), else its text.
  Message(const Error& error);

  static Message joined(std::vector<Message> parts);

  std::string render(Language language) const;
  std::string french() const { return render(Language::French); }
  bool empty() const { return kind_ == Kind::Plain && plain_.empty(); }

 private:
  enum class Kind { Plain, Keyed, Joined };
  Kind kind_ = Kind::Plain;
  MessageKey key_{};
  std::string plain_;
  std::vector<Message> parts_;
};

// An error in Korvane's own words: its text is the French, and the message goes
// with it so that a reply can say it in English.
std::unexpected<Error> failWith(Message message, std::error_code cause = {});

}  // namespace korvane::core

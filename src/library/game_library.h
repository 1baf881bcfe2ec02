// The game library: every dummy executable below "<program folder>/games" whose
// first folder level is a Discord application id, rebuilt from disk on each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/config.h"
#include "core/json_io.h"

namespace korvane::library {

// One library entry. The scan fills path, name and detail; the state snapshot
// fills the rest.
struct Game {
  // Path relative to "games" with "/" separators; its first level is the id.
  std::string path;
  // Automatic name from the scan, replaced by the user's alias where one is set.
  std::string name;
  // The levels after the id joined by " / ", file name included.
  std::string detail;
  bool running = false;
  std::int64_t sessionSeconds = 0;
  std::int64_t totalSeconds = 0;
  std::int64_t lastSeconds = 0;
  std::int64_t sessions = 0;
  // Unix seconds when its last session ended; 0 for never.
  std::int64_t lastEnded = 0;

  core::Json toJson() const;
  bool operator==(const Game&) const = default;
};

// Keyed by Game::path.
using GameMap = std::map<std::string, Game>;

// Application ids that have a dummy: the first level of library paths.
using InstalledIds = std::unordered_set<std::string>;

// "<programFolder>/games/<gamePath>" with the platform's separators: the dummy
// of a library path.
std::filesystem::path dummyPath(const std::filesystem::path& programFolder,
                                std::string_view gamePath);

// Walks "<programFolder>/games" without following links. Never fails: whatever
// cannot be read is left out, and a missing folder gives an empty library.
GameMap listGameMap(const std::filesystem::path& programFolder);

// The entry the scan makes for the executable at `path` (relative to "games",
// "/" between levels); nothing when its first level is no id or nothing follows it.
std::optional<Game> scannedGame(std::string path);

// `path` with every backslash turned into "/", as the scan spells library paths.
std::string slashPath(std::string_view path);

// The requested paths that are keys of `games`, each once, in the order of its
// first occurrence; the others are dropped. Matching is byte for byte.
std::vector<std::string> uniquePaths(const GameMap& games, std::span<const std::string> paths);

// The name shown for a game and passed to its dummy: the alias `config` holds for
// its path when set and not empty, otherwise the automatic name.
const std::string& displayName(const core::Config& config, const Game& game);

// True for an application id: 10 to 25 ASCII digits. Ids stay text.
bool isNumeric(std::string_view text);

// True when the text after the last "." is ".exe", ignoring case. On a whole path
// a separator after that dot makes it false, as it should.
bool hasExeExtension(std::string_view name);

// The id that a library path starts with (either slash), or "" when the first
// level is no id or nothing follows it.
std::string gameIDFromPath(std::string_view path);
// The same, read in place: a view into `path`.
std::string_view gameIDInPath(std::string_view path);

// The automatic display name of the game `id` whose executable lies at `levels`
// (sub-folders, then the file name) below the id folder.
std::string autoName(std::string_view id, std::span<const std::string> levels);

// True for a folder name that says nothing about the game ("bin", "win64", ...).
bool isGeneric(std::string_view folderName);

// A display name made from a folder or file name; never empty.
std::string prettify(std::string_view name);

}  // namespace korvane::library

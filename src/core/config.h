// The configuration record and its file, "listes-jeux.json": named lists, display
// names, playtime and the interface language.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace korvane::core {

struct Profile {
  std::string name;
  // Absent only for a list read with "paths" missing or null; written back as null.
  std::optional<std::vector<std::string>> paths;

  bool operator==(const Profile&) const = default;
};

struct PlaytimeStats {
  std::int64_t totalSeconds = 0;
  std::int64_t lastSeconds = 0;
  std::int64_t sessions = 0;
  // Unix seconds (wall clock) when the last session ended; 0 for never, and
  // then left out of the file, which older versions wrote without it.
  std::int64_t lastEnded = 0;

  bool operator==(const PlaytimeStats&) const = default;
};

struct Config {
  std::optional<std::vector<Profile>> profiles;
  std::optional<std::map<std::string, std::string>> aliases;
  std::optional<std::map<std::string, PlaytimeStats>> playtime;
  std::string language;
  // Whether icons may be fetched; absent until the user chooses (then on).
  std::optional<bool> iconDownloads;

  // Lists and names present and empty, playtime absent: the start value.
  static Config empty();
  bool operator==(const Config&) const = default;
};

inline constexpr std::string_view kConfigFileName = "listes-jeux.json";

// The file's exact text: two-space indentation, keys in record order, map keys
// sorted by bytes, HTML-sensitive characters escaped, one final line end.
std::string encodeConfig(const Config& config);

// Decodes a whole file. Keys match without regard to case, null makes a list or
// map absent, a value of the wrong type anywhere fails the whole decode. Absent
// lists and maps are then made empty.
Result<Config> decodeConfig(std::string_view text);

// Writes the file crash-safely in `folder`: "<name>.tmp" (0600) flushed to the disk,
// the current file linked (or copied) to "<name>.bak" when `backupCurrent`, then the
// temporary file renamed over the current one in one step. The current name is
// never absent, whenever the process dies.
Status saveConfigFile(const std::filesystem::path& folder, const Config& config,
                      bool backupCurrent = true);

}  // namespace korvane::core

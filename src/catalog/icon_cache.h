// Discord's icons as kept in "icons/" next to Korvane's other files, one file
// "<id>-<icon_hash>.png" per application, bounded in total.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/anchored_folder.h"
#include "platform/error.h"

namespace korvane::catalog {

inline constexpr const char* kIconFolder = "icons";
// The temporary name of an icon being written: ".korvane-icon-<decimal>.tmp".
inline constexpr std::string_view kIconTemporaryPrefix = ".korvane-icon-";
inline constexpr std::uint64_t kIconCacheBytes = std::uint64_t{20} << 20;

// "<id>-<hash>.png".
std::string iconFileName(std::string_view id, std::string_view hash);

class IconCache {
 public:
  struct Seams {
    // Where "icons/" lives; empty when the program folder is unknown (nothing is kept).
    std::filesystem::path programFolder;
    std::uint64_t maxBytes = kIconCacheBytes;
  };

  explicit IconCache(Seams seams);

  // The icon of `id` under `hash` when its file is there and passes checkIcon; a
  // use, for the order of removal. A file that fails the checks is removed.
  std::optional<std::string> read(std::string_view id, std::string_view hash);

  // Keeps `bytes`, which must pass checkIcon, as the icon of `id` under `hash`:
  // written whole under a temporary name, then moved into place. The file of an
  // older hash of `id` goes, then the least recently used icons until the total
  // is within the bound again.
  Status store(std::string_view id, std::string_view hash, std::string_view bytes);

 private:
  struct Kept {
    std::string hash;
    std::uint64_t bytes = 0;
    std::uint64_t lastUse = 0;
  };

  // "icons/" below the program folder, never through a link.
  Result<platform::AnchoredFolder> openIcons(platform::MissingLevels missing) const;
  void seedLocked();
  void forgetLocked(const std::string& id);
  void evictLocked(const platform::AnchoredFolder& icons, const std::string& keep);

  const Seams seams_;
  // Guards everything below, and every step in the folder: no two writers or a
  // reader and a writer of this process meet on one file.
  std::mutex lock_;
  bool seeded_ = false;
  std::map<std::string, Kept, std::less<>> kept_;  // by id
  std::uint64_t total_ = 0;
  // Counts uses; seeded from the files' modification times, oldest first.
  std::uint64_t uses_ = 0;
};

}  // namespace korvane::catalog

// The one catalog of the process, its copy on disk and when to download again.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "catalog/catalog_download.h"
#include "catalog/loaded_catalog.h"
#include "platform/error.h"

namespace korvane::catalog {

inline constexpr const char* kCatalogCacheFile = "catalogue-discord-cache.json";

using WallClock = std::chrono::system_clock;

// What a reader works on after ensureCatalog: the catalog (shared, never changed)
// and when it was current.
struct CatalogSnapshot {
  std::shared_ptr<const LoadedCatalog> catalog;
  WallClock::time_point loadedAt;
};

class CatalogCache {
 public:
  struct Seams {
    // Where the cache file lives; empty when the program folder is unknown.
    std::filesystem::path programFolder;
    CatalogSources sources = discordCatalogSources();
    std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
  };

  explicit CatalogCache(Seams seams);

  // Makes sure a catalog is in memory: read from the cache file at first use,
  // downloaded when older than 24 hours (at most once an hour) or when `force`
  // asks. Fails, with the download's error, only when no catalog is available.
  // Holds the catalog lock throughout, downloads included.
  // With `log`, each source of a download that fails is told on its own line.
  Status ensureCatalog(bool force, const std::function<void(const std::string&)>& log = {});

  // The catalog in memory (null before one is loaded) and its `loadedAt`. Never
  // waits for a download under way: the catalog loaded before it is given.
  CatalogSnapshot snapshot() const;

 private:
  void readCacheFileLocked();
  void writeCacheFileLocked(const std::string& body) const;

  const Seams seams_;
  void publishLocked(std::shared_ptr<const LoadedCatalog> catalog, WallClock::time_point loadedAt);

  // The catalog lock: guards the three members below.
  mutable std::mutex lock_;
  // Held, inside the catalog lock, only to change the two members below, and
  // alone to read them from outside it.
  mutable std::mutex publishLock_;
  std::shared_ptr<const LoadedCatalog> catalog_;
  WallClock::time_point loadedAt_{};
  WallClock::time_point lastAttempt_{};
};

}  // namespace korvane::catalog

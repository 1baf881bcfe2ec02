#include "catalog/catalog_cache.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "catalog/catalog_parser.h"
#include "platform/file.h"
#include "platform/file_time.h"

namespace korvane::catalog {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// True when `then` lies from 0 to less than `span` before `now`. A time in the
// future (a clock set back since) counts as old, so it never postpones a
// download for good.
bool lessThanAgo(WallClock::time_point then, WallClock::time_point now, WallClock::duration span) {
  // Compared, not subtracted: the age of a date at either end of the clock's
  // range does not fit its count.
  return then <= now && then > now - span;
}

// The whole file when it holds from 1 byte to kMaxCatalogBytes.
std::optional<std::string> readCacheBody(const fs::path& path) {
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return std::nullopt;
  std::string body;
  std::array<std::uint8_t, 1 << 16> chunk;
  for (;;) {
    auto got = file->read(chunk);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    body.append(reinterpret_cast<const char*>(chunk.data()), *got);
    if (body.size() > kMaxCatalogBytes) return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  return body;
}

// The file's modification time on the wall clock. A date past what the clock can
// count (2262 with nanoseconds) is the future all the same: it reads as the
// clock's last whole second, so the file is used and refreshed like any other
// file dated after now, never ignored. One before what it counts reads as its
// first second, which is old like any past date.
std::optional<WallClock::time_point> modificationTime(const fs::path& path) {
  const auto modified = platform::modificationTime(path);
  if (!modified) return std::nullopt;
  const auto latest = std::chrono::floor<std::chrono::seconds>(WallClock::time_point::max());
  const auto earliest = std::chrono::ceil<std::chrono::seconds>(WallClock::time_point::min());
  if (*modified >= latest) return latest;
  if (*modified <= earliest) return earliest;
  return std::chrono::time_point_cast<WallClock::duration>(*modified);
}

}  // namespace

CatalogCache::CatalogCache(Seams seams) : seams_(std::move(seams)) {}

Status CatalogCache::ensureCatalog(bool force, const std::function<void(const std::string&)>& log) {
  std::lock_guard lock(lock_);
  if (!catalog_ && !seams_.programFolder.empty()) readCacheFileLocked();

  const auto now = seams_.now();
  if (!force && catalog_ &&
      (lessThanAgo(loadedAt_, now, 24h) || lessThanAgo(lastAttempt_, now, 1h))) {
    return {};
  }

  lastAttempt_ = now;
  auto downloaded = fetchCatalog(seams_.sources, log);
  if (!downloaded) {
    // An older catalog stays in use, silently, while every source fails.
    if (!catalog_) return fail(downloaded.error());
    return {};
  }
  writeCacheFileLocked(downloaded->body);
  publishLocked(std::make_shared<const LoadedCatalog>(std::move(downloaded->games)), seams_.now());
  return {};
}

CatalogSnapshot CatalogCache::snapshot() const {
  std::lock_guard lock(publishLock_);
  return {catalog_, loadedAt_};
}

void CatalogCache::publishLocked(std::shared_ptr<const LoadedCatalog> catalog,
                                 WallClock::time_point loadedAt) {
  std::lock_guard lock(publishLock_);
  catalog_ = std::move(catalog);
  loadedAt_ = loadedAt;
}

void CatalogCache::readCacheFileLocked() {
  // Any failure here leaves the catalog empty, without a word: the file is only a
  // copy of an earlier download.
  const fs::path path = seams_.programFolder / kCatalogCacheFile;
  auto body = readCacheBody(path);
  if (!body) return;
  const auto modified = modificationTime(path);
  if (!modified) return;
  auto games = parseCatalog(*body);
  if (!games || games->empty()) return;
  publishLocked(std::make_shared<const LoadedCatalog>(std::move(*games)), *modified);
}

void CatalogCache::writeCacheFileLocked(const std::string& body) const {
  if (seams_.programFolder.empty()) return;
  const fs::path folder = seams_.programFolder;
  const fs::path target = folder / kCatalogCacheFile;
  const fs::path temporary = folder / (std::string(kCatalogCacheFile) + ".tmp");

  // A leftover of an interrupted write (or anything else under that name) goes
  // first, so the new file is ours alone, created owner-only.
  (void)platform::removeEntry(temporary);
  const Status written =
      platform::writeFlushedFile(temporary, body, platform::OpenMode::CreateExclusive, 0600);
  // Failures leave the previous cache file as it was; the catalog in memory is
  // used all the same.
  if (written && platform::renameReplace(temporary, target)) {
    (void)platform::syncFolder(folder);
    return;
  }
  (void)platform::removeEntry(temporary);
}

}  // namespace korvane::catalog

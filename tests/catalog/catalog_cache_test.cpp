#include "catalog/catalog_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_bodies.h"
#include "support/eventually.h"
#include "support/file_times.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace korvane::catalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvane::test::LoopbackServer;
using korvane::test::reply;
using korvane::test::SeenRequest;
using test::catalogBody;

// One reason per source, in a text the tests expect only when neither the file nor the download
// gave a catalog.
constexpr const char* kOffline =
    "impossible de récupérer la liste Discord : HTTP 404; HTTP 404; HTTP 404; HTTP 404";

// Four sources on one loopback server that serve `body`, or answer 404 while
// offline; the clock is the test's.
class CacheTest : public ::testing::Test {
 protected:
  // Runs on the server's side while the test goes on, which is why the switches it reads are
  // atomic. served_ is not, and no test changes it after construction.
  CacheTest()
      : server_([this](const SeenRequest&) {
          std::this_thread::sleep_for(delay_.load());
          return online_ ? reply(200, served_) : reply(404, "");
        }) {}

  // The clock reads now_ through the fixture, so moving now_ also moves the time of caches built
  // earlier.
  CatalogCache::Seams seams() {
    CatalogCache::Seams s;
    s.programFolder = folder_.path();
    s.sources.urls = {server_.url("/1"), server_.url("/2"), server_.url("/3"), server_.url("/4")};
    s.sources.timeout = 5s;
    s.now = [this] { return now_.load(); };
    return s;
  }
  fs::path cacheFile() const { return folder_.path() / "catalogue-discord-cache.json"; }
  // The date is set after the content, since writing would reset it to the present. A negative age
  // dates the file ahead of the test's clock.
  void writeCacheFile(const std::string& body, WallClock::duration age) {
    korvane::test::spit(cacheFile(), body);
    fs::last_write_time(cacheFile(), std::chrono::file_clock::from_sys(now_.load() - age));
  }
  // Counts since the fixture was built, not since the last call; tests that loop over cases
  // compare against a count taken beforehand.
  std::size_t requests() const { return server_.requests().size(); }
  static std::size_t size(const CatalogSnapshot& s) {
    return s.catalog ? s.catalog->games.size() : 0;
  }

  korvane::test::TempFolder folder_;
  std::atomic<bool> online_{false};
  std::atomic<std::chrono::milliseconds> delay_{0ms};
  std::string served_ = catalogBody(1000);
  // Whole seconds, as file times keep them everywhere.
  std::atomic<WallClock::time_point> now_{
      std::chrono::floor<std::chrono::seconds>(WallClock::now())};
  // Declared last: it starts after the members its handler reads exist, and is destroyed before
  // them.
  LoopbackServer server_;
};

TEST_F(CacheTest, RecentCacheFileIsUsedWithoutRequest) {
  writeCacheFile(catalogBody(10), 2h);
  CatalogCache cache(seams());
  ASSERT_TRUE(cache.ensureCatalog(false));
  EXPECT_EQ(requests(), 0u);
  const CatalogSnapshot snap = cache.snapshot();
  EXPECT_EQ(size(snap), 10u);  // a cache needs one entry, a download 1000
  // The load time is the file's date, not the moment it was read; otherwise a restart would make
  // an old catalog look fresh.
  EXPECT_EQ(snap.loadedAt, now_.load() - 2h);
}

TEST_F(CacheTest, ASnapshotNeverWaitsForADownloadUnderWay) {
  writeCacheFile(catalogBody(10), 2h);
  CatalogCache cache(seams());
  ASSERT_TRUE(cache.ensureCatalog(false));
  online_ = true;
  delay_ = 2s;
  auto download = std::async(std::launch::async, [&cache] { return cache.ensureCatalog(true); });
  ASSERT_TRUE(korvane::test::eventually([this] { return requests() == 1; }));
  // The catalog loaded before, while the download still holds the catalog lock.
  EXPECT_EQ(size(cache.snapshot()), 10u);
  EXPECT_NE(download.wait_for(0s), std::future_status::ready);
  ASSERT_EQ(download.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(download.get());
  EXPECT_EQ(size(cache.snapshot()), 1000u);
}

TEST_F(CacheTest, OldCacheFileOfflineIsTriedOnceAnHour) {
  writeCacheFile(catalogBody(10), 72h);
  CatalogCache cache(seams());
  ASSERT_TRUE(cache.ensureCatalog(false));
  // The file is too old to spare the requests, yet when all four fail it still serves, so the call
  // succeeds.
  EXPECT_EQ(requests(), 4u);
  EXPECT_EQ(size(cache.snapshot()), 10u);
  EXPECT_EQ(cache.snapshot().loadedAt, now_.load() - 72h);

  // The hour counts from the failed attempt: 59 minutes later the total stays at 4, and at exactly
  // 60 minutes four more requests bring it to 8.
  now_ = now_.load() + 59min;
  ASSERT_TRUE(cache.ensureCatalog(false));
  EXPECT_EQ(requests(), 4u);
  now_ = now_.load() + 1min;
  ASSERT_TRUE(cache.ensureCatalog(false));
  EXPECT_EQ(requests(), 8u);

  // A forced refresh asks at once; failing, it keeps the older catalog.
  ASSERT_TRUE(cache.ensureCatalog(true));
  EXPECT_EQ(requests(), 12u);
  EXPECT_EQ(size(cache.snapshot()), 10u);
  // The clock has moved 60 minutes since the file was dated 72 hours back. Failed attempts must
  // leave that date alone.
  EXPECT_EQ(cache.snapshot().loadedAt, now_.load() - 60min - 72h);
}

TEST_F(CacheTest, WithoutAnyCatalogEveryUseTriesAndFails) {
  CatalogCache cache(seams());
  // The hourly pause holds only while there is a catalog to fall back on. The clock stands still
  // here, yet the second round asks again: 4 requests, then 8.
  for (std::size_t round = 1; round <= 2; ++round) {
    auto result = cache.ensureCatalog(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, kOffline);
    EXPECT_EQ(requests(), 4 * round);
  }
  EXPECT_EQ(cache.snapshot().catalog, nullptr);
}

TEST_F(CacheTest, UnusableCacheFilesAreIgnored) {
  const std::string one = catalogBody(1);
  struct Case {
    const char* what;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"past 64 MiB", test::paddedTo(one, kMaxCatalogBytes + 1)},
      {"no entries", "[]"},
      {"not JSON", "{\"applications\":"},
  };
  // Each file is only an hour old, so age cannot be why it is passed over; the offline error shows
  // that the sources were asked instead.
  for (const Case& c : cases) {
    writeCacheFile(c.body, 1h);
    CatalogCache cache(seams());
    auto result = cache.ensureCatalog(false);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().text, kOffline) << c.what;
  }
  // The largest file still read.
  writeCacheFile(test::paddedTo(one, kMaxCatalogBytes), 1h);
  CatalogCache cache(seams());
  // The sources are still offline, so success can only come from the file, one byte shorter than
  // the one refused above.
  EXPECT_TRUE(cache.ensureCatalog(false));
  EXPECT_EQ(size(cache.snapshot()), 1u);
}

TEST_F(CacheTest, CacheFileDatedInTheFutureIsRefreshed) {
  writeCacheFile(catalogBody(10), -24h);
  online_ = true;
  CatalogCache cache(seams());
  ASSERT_TRUE(cache.ensureCatalog(false));
  // The first source serves, so one request is enough; 1000 entries instead of 10 show that the
  // download replaced the file's catalog.
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(size(cache.snapshot()), 1000u);
}

TEST_F(CacheTest, CacheFileDatedPastTheClocksRangeIsUsedAndRefreshedLikeAnyFutureDate) {
  using namespace std::chrono;
  const std::string cached = catalogBody(10);
  struct Case {
    const char* what;
    sys_days date;
  };
  // A signed 64-bit count of nanoseconds since 1970 ends on 11 April 2262, so the later dates do
  // not fit a clock that counts that way. The first case starts from midnight and adds two days,
  // which puts it more than 24 hours ahead at any time of day.
  const std::vector<Case> cases = {
      {"tomorrow", floor<days>(now_.load()) + days(2)},
      {"just past the nanosecond count", year(2262) / April / 12},
      {"2263", year(2263) / January / 1},
      {"past the C++ file clock", year(2500) / June / 1},
      {"3000", year(3000) / January / 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    online_ = false;
    korvane::test::spit(cacheFile(), cached);
    ASSERT_TRUE(
        korvane::test::setModifiedAt(cacheFile(), sys_seconds(c.date).time_since_epoch().count()));
    // The server and its count are shared by all cases, so each one measures from here.
    const std::size_t before = requests();

    CatalogCache cache(seams());
    // Used at once, and refreshed at once since it is not from the past.
    ASSERT_TRUE(cache.ensureCatalog(false));
    EXPECT_EQ(requests(), before + 4);
    EXPECT_EQ(size(cache.snapshot()), 10u);
    // Only the order is checked, not the exact date, which may lie outside what the clock can
    // hold.
    EXPECT_GT(cache.snapshot().loadedAt, now_.load());
    // Tried again once an hour, as long as the date lies ahead.
    const auto start = now_.load();
    now_ = start + 59min;
    ASSERT_TRUE(cache.ensureCatalog(false));
    EXPECT_EQ(requests(), before + 4);
    now_ = start + 60min;
    ASSERT_TRUE(cache.ensureCatalog(false));
    EXPECT_EQ(requests(), before + 8);
    // The file stays as it was while every source fails.
    EXPECT_EQ(korvane::test::slurp(cacheFile()), cached);

    online_ = true;
    // Has to be forced: the last failed attempt was at this same clock time, so an ordinary use
    // would not ask before another hour.
    ASSERT_TRUE(cache.ensureCatalog(true));
    EXPECT_EQ(requests(), before + 9);
    EXPECT_EQ(size(cache.snapshot()), 1000u);
    // The download's time replaces the future date, which ends the hourly retries.
    EXPECT_EQ(cache.snapshot().loadedAt, now_.load());
    // Gives the next case the same starting time, two days before the first date in the table.
    now_ = start;
  }
}

// Before what the wall clock counts (1677) where the file system keeps such
// dates; ext4 keeps them as 1901.
TEST_F(CacheTest, CacheFileDatedCenturiesAgoIsOld) {
  using namespace std::chrono;
  // The first date lies before the range of a nanosecond clock and the second inside it; both must
  // come out as old, not wrap round into the future.
  for (const sys_days date : {sys_days(year(1650) / May / 1), sys_days(year(1700) / May / 1)}) {
    korvane::test::spit(cacheFile(), catalogBody(10));
    ASSERT_TRUE(
        korvane::test::setModifiedAt(cacheFile(), sys_seconds(date).time_since_epoch().count()));
    const std::size_t before = requests();
    CatalogCache cache(seams());
    ASSERT_TRUE(cache.ensureCatalog(false));
    EXPECT_EQ(requests(), before + 4);
    EXPECT_EQ(size(cache.snapshot()), 10u);
    EXPECT_LT(cache.snapshot().loadedAt, now_.load() - 24h);
    // Tried again once an hour, as for any old catalog.
    now_ = now_.load() + 59min;
    ASSERT_TRUE(cache.ensureCatalog(false));
    EXPECT_EQ(requests(), before + 4);
    // The clock is not set back afterwards. The next date gets a cache of its own, with no earlier
    // attempt to wait for.
    now_ = now_.load() + 1min;
    ASSERT_TRUE(cache.ensureCatalog(false));
    EXPECT_EQ(requests(), before + 8);
  }
}

TEST_F(CacheTest, DownloadIsKeptByteForByte) {
  online_ = true;
  // Left over from an interrupted write, and not the owner's alone.
  korvane::test::spit(cacheFile().string() + ".tmp", "stale");
  // If the leftover were reused with its permissions, the finished cache file would be open to
  // everyone; the permission check below would show it.
  fs::permissions(cacheFile().string() + ".tmp", fs::perms::all);
  CatalogCache cache(seams());
  ASSERT_TRUE(cache.ensureCatalog(false));
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(korvane::test::slurp(cacheFile()), served_);
  EXPECT_FALSE(fs::exists(cacheFile().string() + ".tmp"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(cacheFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(size(cache.snapshot()), 1000u);
  EXPECT_EQ(cache.snapshot().loadedAt, now_.load());

  // Fresh now: no request unless forced.
  now_ = now_.load() + 23h;
  // 23 hours is still within the day a catalog counts as fresh.
  ASSERT_TRUE(cache.ensureCatalog(false));
  EXPECT_EQ(requests(), 1u);
  ASSERT_TRUE(cache.ensureCatalog(true));
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(cache.snapshot().loadedAt, now_.load());

  // A later start reads what was kept.
  CatalogCache later(seams());
  ASSERT_TRUE(later.ensureCatalog(false));
  EXPECT_EQ(requests(), 2u);
  // The later cache made no request, so its entries can only come from the file; equal lists show
  // that nothing was lost on the way through it.
  EXPECT_EQ(later.snapshot().catalog->games, cache.snapshot().catalog->games);
}

TEST_F(CacheTest, CacheThatCannotBeReplacedLeavesNoTemporaryFile) {
  online_ = true;
  // A directory with something in it stands where the file should go, so the finished temporary
  // file cannot take its place.
  fs::create_directories(cacheFile() / "in-the-way");
  CatalogCache cache(seams());
  ASSERT_TRUE(cache.ensureCatalog(false));
  EXPECT_EQ(size(cache.snapshot()), 1000u);  // used in memory all the same
  EXPECT_FALSE(fs::exists(cacheFile().string() + ".tmp"));
  EXPECT_TRUE(fs::is_directory(cacheFile()));
}

TEST_F(CacheTest, ConcurrentUsesShareOneDownload) {
  online_ = true;
  delay_ = 300ms;  // the second use comes while the first downloads
  CatalogCache cache(seams());
  auto first = std::async(std::launch::async, [&] { return cache.ensureCatalog(false); });
  auto second = std::async(std::launch::async, [&] { return cache.ensureCatalog(false); });
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // Holds even if the two uses do not overlap: the later one then finds a fresh catalog in memory.
  EXPECT_EQ(requests(), 1u);
}

}  // namespace
}  // namespace korvane::catalog

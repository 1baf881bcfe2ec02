#include "catalog/icon_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalog/icon_check.h"
#include "catalog/icon_images.h"
#include "support/file_times.h"
#include "support/files.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include "support/wine_links.h"
#endif

namespace korvane::catalog {
namespace {

namespace fs = std::filesystem;
using korvane::test::slurp;
using korvane::test::spit;
using test::pngImage;
using test::pngImageMarked;

constexpr const char* kId = "1000000000000000001";
constexpr const char* kHashA = "0123456789abcdef0123456789abcdef";
constexpr const char* kHashB = "fedcba9876543210fedcba9876543210";

std::string hashOf(char c) {
  return std::string(32, c);
}

std::string idOf(int n) {
  return std::to_string(1000000000000000000LL + n);
}

// The names in `folder`, or none when it is not there.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class IconCacheTest : public ::testing::Test {
 protected:
  void TearDown() override {
#ifdef _WIN32
    for (const auto& at : links_) korvane::test::removeUnixLink(at);
#endif
  }

  fs::path icons() const {
    return program_.path() / kIconFolder;
  }

  // A link the way this system lets a test make one; false where it cannot.
  bool plantLink(const fs::path& target, const fs::path& at) {
#ifdef _WIN32
    if (!korvane::test::plantUnixLink(target, at)) return false;
    links_.push_back(at);
    return true;
#else
    std::error_code ec;
    fs::create_symlink(target, at, ec);
    return !ec;
#endif
  }

  korvane::test::TempFolder program_;
  korvane::test::TempFolder outside_;
  std::vector<fs::path> links_;
};

TEST_F(IconCacheTest, KeepsAnIconWholeUnderItsNameAndServesIt) {
  IconCache cache({.programFolder = program_.path()});
  EXPECT_FALSE(cache.read(kId, kHashA));
  const std::string icon = pngImageMarked('a', 4000);
  ASSERT_TRUE(cache.store(kId, kHashA, icon));
  // Nothing but the icon: the temporary file went into place.
  EXPECT_EQ(namesIn(icons()), std::set<std::string>{std::string(kId) + "-" + kHashA + ".png"});
  EXPECT_EQ(slurp(icons() / iconFileName(kId, kHashA)), icon);
  EXPECT_EQ(cache.read(kId, kHashA), icon);
  // Another hash of the same id is another icon.
  EXPECT_FALSE(cache.read(kId, kHashB));
}

TEST_F(IconCacheTest, RefusesWhatTheChecksRefuse) {
  IconCache cache({.programFolder = program_.path()});
  EXPECT_FALSE(cache.store(kId, kHashA, pngImage(257, 64)));
  EXPECT_FALSE(cache.store(kId, kHashA, "<html>"));
  EXPECT_FALSE(cache.store("12345", kHashA, pngImage(64, 64)));
  EXPECT_FALSE(cache.store(kId, "../../escape", pngImage(64, 64)));
  EXPECT_EQ(namesIn(icons()), std::set<std::string>{});
}

TEST_F(IconCacheTest, ANewHashReplacesTheOldFileOfThatId) {
  IconCache cache({.programFolder = program_.path()});
  ASSERT_TRUE(cache.store(kId, kHashA, pngImageMarked('a')));
  ASSERT_TRUE(cache.store(idOf(7), kHashA, pngImageMarked('o')));
  ASSERT_TRUE(cache.store(kId, kHashB, pngImageMarked('b')));
  EXPECT_EQ(namesIn(icons()),
            (std::set<std::string>{iconFileName(kId, kHashB), iconFileName(idOf(7), kHashA)}));
  EXPECT_FALSE(cache.read(kId, kHashA));
  EXPECT_EQ(cache.read(kId, kHashB), pngImageMarked('b'));
}

TEST_F(IconCacheTest, PastItsBoundTheLeastRecentlyUsedGoFirst) {
  const std::size_t size = 10000;
  // Room for three icons, not four.
  IconCache cache({.programFolder = program_.path(), .maxBytes = 3 * size + size / 2});
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(cache.store(idOf(i), hashOf('a'), pngImage(64, 64, size)));
  // 0 used last, so 1 is the oldest use now.
  ASSERT_TRUE(cache.read(idOf(0), hashOf('a')));
  ASSERT_TRUE(cache.store(idOf(3), hashOf('a'), pngImage(64, 64, size)));
  EXPECT_EQ(namesIn(icons()), (std::set<std::string>{iconFileName(idOf(0), hashOf('a')),
                                                     iconFileName(idOf(2), hashOf('a')),
                                                     iconFileName(idOf(3), hashOf('a'))}));
  ASSERT_TRUE(cache.store(idOf(4), hashOf('a'), pngImage(64, 64, size)));
  EXPECT_EQ(namesIn(icons()), (std::set<std::string>{iconFileName(idOf(0), hashOf('a')),
                                                     iconFileName(idOf(3), hashOf('a')),
                                                     iconFileName(idOf(4), hashOf('a'))}));
}

TEST_F(IconCacheTest, AtStartTheFilesTimesTellWhatWasUsedLast) {
  const std::size_t size = 10000;
  fs::create_directories(icons());
  // Written in one order, dated in another: the dates count.
  const std::int64_t dates[] = {1'700'000'300, 1'700'000'100, 1'700'000'200};
  for (int i = 0; i < 3; ++i) {
    const fs::path file = icons() / iconFileName(idOf(i), hashOf('a'));
    spit(file, pngImage(64, 64, size));
    ASSERT_TRUE(korvane::test::setModifiedAt(file, dates[i]));
  }
  // Not an icon's name: never counted, never removed.
  spit(icons() / "notes.txt", std::string(size, 'x'));
  IconCache cache({.programFolder = program_.path(), .maxBytes = 3 * size + size / 2});
  ASSERT_TRUE(cache.store(idOf(3), hashOf('a'), pngImage(64, 64, size)));
  EXPECT_EQ(
      namesIn(icons()),
      (std::set<std::string>{iconFileName(idOf(0), hashOf('a')), iconFileName(idOf(2), hashOf('a')),
                             iconFileName(idOf(3), hashOf('a')), "notes.txt"}));
}

TEST_F(IconCacheTest, AFileChangedByAnotherProgramIsCheckedAgainBeforeUse) {
  IconCache cache({.programFolder = program_.path()});
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a PNG", "GIF89a"},
      {"too large", pngImage(64, 64, kMaxIconBytes + 1)},
      {"too wide", pngImage(4096, 64)},
      {"cut", pngImage(64, 64).substr(0, 12)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cache.store(kId, kHashA, pngImage(64, 64)));
    spit(icons() / iconFileName(kId, kHashA), c.bytes);
    EXPECT_FALSE(cache.read(kId, kHashA)) << c.what;
    // Gone, so a later ask downloads it again.
    EXPECT_EQ(namesIn(icons()), std::set<std::string>{}) << c.what;
  }
}

TEST_F(IconCacheTest, ALinkAtTheIconsFolderIsNeverWrittenThroughNorRead) {
  spit(outside_.path() / iconFileName(kId, kHashA), pngImage(64, 64));
  if (!plantLink(outside_.path(), icons())) GTEST_SKIP() << "no links here";
  IconCache cache({.programFolder = program_.path()});
  EXPECT_FALSE(cache.read(kId, kHashA));
  EXPECT_FALSE(cache.store(idOf(5), kHashA, pngImage(64, 64)));
  EXPECT_EQ(namesIn(outside_.path()), std::set<std::string>{iconFileName(kId, kHashA)});
}

TEST_F(IconCacheTest, ALinkAtAnIconsNameIsReplacedNeverWrittenThrough) {
  fs::create_directories(icons());
  const fs::path victim = outside_.path() / "victim.png";
  spit(victim, pngImage(64, 64));
  if (!plantLink(victim, icons() / iconFileName(kId, kHashA))) GTEST_SKIP() << "no links here";
  IconCache cache({.programFolder = program_.path()});
  // Never read through it.
  EXPECT_FALSE(cache.read(kId, kHashA));
  ASSERT_TRUE(cache.store(kId, kHashA, pngImageMarked('n')));
  EXPECT_EQ(slurp(victim), pngImage(64, 64));
  EXPECT_EQ(cache.read(kId, kHashA), pngImageMarked('n'));
}

}  // namespace
}  // namespace korvane::catalog

/*
 * Tests that the write check tells a usable folder from a missing one and leaves other files
 * alone. Where the folder exists, the names left in it are compared as a whole, so a forgotten
 * check file and a wrongly deleted file both show.
 */
#include "app/folder_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;

// Lists direct entries only; the set makes the comparison independent of the directory's order.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(FolderCheck, AWritableFolderPassesAndKeepsNothingButWhatWasThere) {
  test::TempFolder folder;
  test::spit(folder.path() / "listes-jeux.json", "{}");
  ASSERT_TRUE(checkFolderWritable(folder.path()));
  EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"listes-jeux.json"});
}

TEST(FolderCheck, TheCheckAKilledRunLeftGoesAndLookalikesStay) {
  test::TempFolder folder;
  const std::string prefix(kWriteCheckPrefix);
  test::spit(folder.path() / (prefix + "8123456789.tmp"), "korvane\n");
  // Not the form the check's own files take: someone else's.
  test::spit(folder.path() / (prefix + "notes.tmp"), "mine");
  // Digits alone are not enough: 0123 stays, while 8123456789 above goes.
  test::spit(folder.path() / (prefix + "0123.tmp"), "mine");
  ASSERT_TRUE(checkFolderWritable(folder.path()));
  EXPECT_EQ(namesIn(folder.path()),
            (std::set<std::string>{prefix + "notes.tmp", prefix + "0123.tmp"}));
}

TEST(FolderCheck, AMissingFolderFails) {
  test::TempFolder folder;
  EXPECT_FALSE(checkFolderWritable(folder.path() / "absent"));
}

}  // namespace
}  // namespace korvane::app

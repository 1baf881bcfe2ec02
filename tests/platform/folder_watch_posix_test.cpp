#include "platform/folder_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// "a-b" sorts between "a" and "a/b": forgetting "a" must go past it to "a/b",
// and leave "a-b" itself followed.
TEST(FolderWatch, ForgettingAFolderForgetsAllBelowItAndNoSibling) {
  korvane::test::TempFolder temp;
  const fs::path root = temp.path() / "games";
  for (const char* folder : {"a/b", "a-b", "a0"}) fs::create_directories(root / folder);
  auto watch = FolderWatch::open(root);
  ASSERT_TRUE(watch) << watch.error().text;
  for (const char* folder : {"a", "a-b", "a/b", "a0"})
    ASSERT_TRUE(watch->watchFolder(folder)) << folder;
  watch->forgetFolder("a");

  for (const char* file : {"a/new.exe", "a/b/new.exe", "a-b/new.exe", "a0/new.exe"})
    korvane::test::spit(root / file, "x");
  // The system queued the events as the files were made: they are all there now.
  std::vector<std::string> changed;
  for (int read = 0; read < 2; ++read) {
    auto outcome = watch->wait(changed, false);
    ASSERT_TRUE(outcome) << outcome.error().text;
    ASSERT_EQ(*outcome, FolderWatch::Outcome::Changes);
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{"a-b/new.exe", "a0/new.exe"}));
}

}  // namespace
}  // namespace korvane::platform

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/browser_profile.h"
#include "support/file_times.h"
#include "support/temp_folder.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// An old, unlocked profile folder is Korvane's to remove only when it is this
// user's own: in a shared temporary folder another user's stays.
TEST(StaleBrowserProfile, OnlyThisUsersOwnFolderCanGo) {
  struct Case {
    const char* name;
    bool otherOwner;
    bool stale;
  };
  const Case cases[] = {
      {"korvane-ui-own", false, true},
      {"korvane-ui-other", true, false},
  };
  korvane::test::TempFolder temp;
  const auto before = std::chrono::system_clock::now() - std::chrono::hours(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = temp.path() / c.name;
    fs::create_directory(folder);
    if (c.otherOwner) {
      const uid_t other = ::geteuid() + 4242;
      if (::chown(folder.c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "only root gives a folder to another user";
    }
    ASSERT_TRUE(korvane::test::setModifiedAt(folder, 1000000000));
    EXPECT_EQ(isStaleBrowserProfile(folder, before), c.stale);
  }
}

}  // namespace
}  // namespace korvane::platform

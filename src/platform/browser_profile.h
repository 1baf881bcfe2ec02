// Profile folders of the browsers that show the app window, as a later start
// finds them when Korvane ended before its window did.
#pragma once

#include <chrono>
#include <filesystem>

namespace korvane::platform {

// True when `folder` is a profile folder that can go: a real folder (never a link)
// of this user's own, last changed before `before`, that no browser uses any more.
// POSIX: Chromium's "SingletonLock" link, "<host>-<pid>", names no live process of
// this host. Windows: Edge's "lockfile" is not held open (a stale one is removed on
// the way). Anything that cannot be told counts as in use.
bool isStaleBrowserProfile(const std::filesystem::path& folder,
                           std::chrono::system_clock::time_point before);

}  // namespace korvane::platform

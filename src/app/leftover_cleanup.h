// What a Korvane that was killed leaves behind, removed by the next start: the
// temporary files of a copy or a rebrand below `games` and of an icon in `icons`,
// and the profile folders of app windows whose browser is gone.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace korvane::app {

// Younger leftovers may still belong to a copy, a rebrand, an icon or a window
// that is starting, in this process or another one.
inline constexpr std::chrono::minutes kLeftoverAge{1};

struct LeftoverCounts {
  int temporaryFiles = 0;
  int profiles = 0;
};

// Removes below `gamesFolder` every regular file named as a copy or a rebrand
// names its temporary file (".korvane-copy-<decimal>.tmp",
// ".korvane-rebrand-<decimal>.tmp") and last changed before `before`. The walk
// goes through the anchored folder: never through a link, never outside.
int removeLeftoverTemporaryFiles(const std::filesystem::path& gamesFolder,
                                 std::chrono::system_clock::time_point before,
                                 const std::stop_token& stop = {});

// Removes in the program folder's `icons` (never through a link) every regular
// file named as an icon's temporary file (".korvane-icon-<decimal>.tmp") and last
// changed before `before`.
int removeLeftoverIconFiles(const std::filesystem::path& programFolder,
                            std::chrono::system_clock::time_point before,
                            const std::stop_token& stop = {});

// Removes in `temporaryFolder` the window profile folders ("korvane-ui-…") that
// are stale (platform::isStaleBrowserProfile).
int removeStaleProfiles(const std::filesystem::path& temporaryFolder,
                        std::chrono::system_clock::time_point before,
                        const std::stop_token& stop = {});

// Both, for the program folder and the user's temporary folder, with one log
// line when anything was removed.
LeftoverCounts cleanLeftovers(const std::filesystem::path& programFolder,
                              const std::function<void(const std::string&)>& log,
                              const std::stop_token& stop = {});

// cleanLeftovers on a thread of its own, so that serving never waits for it. The
// thread stops early and is joined when the result goes; without a thread to
// spare nothing is cleaned this time.
std::jthread startLeftoverCleanup(std::filesystem::path programFolder,
                                  std::function<void(const std::string&)> log);

}  // namespace korvane::app

// Opens an interface window onto the page.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace korvane::app {

// The start of every window's throw-away profile folder in the temporary folder.
inline constexpr std::string_view kProfileFolderPrefix = "korvane-ui-";

// "…?window=<32 hex>": the page address with its window identifier, the query
// parameters sorted by name and their values percent-encoded.
Result<std::string> windowAddress(const std::string& pageAddress, const std::string& windowId);

// What an opening window reports to: the log, and the window tracker's enter and
// leave, each called with the window identifier. A watcher keeps copies for as
// long as its browser runs.
struct WindowHooks {
  std::function<void(const std::string&)> log;
  std::function<void(const std::string&)> enter;
  std::function<void(const std::string&)> leave;
};

// Where a window can open: the app-mode browsers in the order they are tried,
// whether they must run without their sandbox, and the default browser as the
// last resort.
struct WindowBrowsers {
  std::vector<std::string> candidates;
  bool withoutSandbox = false;
  std::function<Status(const std::string&)> openDefault;
};

// This machine's, read afresh from the environment: no app-mode browser where
// there is no display to draw on.
WindowBrowsers systemBrowsers();

// A browser that ends with a failure status this soon after its start could not
// open its window (no display, a broken install). One that hands the window over
// to a browser already running ends at once with success.
inline constexpr std::chrono::seconds kBrowserStartCheck{3};

// The browser's command line for one window. Chromium will not start as the
// superuser with its sandbox, so there "--no-sandbox" comes last.
std::vector<std::string> edgeArguments(const std::string& profileFolder,
                                       const std::string& windowAddress, bool withoutSandbox);

// Opens one interface window on the page: the first app-mode browser that starts
// and does not fail within kBrowserStartCheck, with a throw-away profile folder,
// entered in the tracker from then until its process ends (a watcher task then
// leaves it and removes the folder); when none opens, the default browser.
// Returns once a browser has lasted that long or ended, or every attempt has
// failed; every failure is logged. True when a window opened or the default
// browser took the page.
bool openAppWindow(const std::string& pageAddress, const WindowHooks& hooks,
                   const WindowBrowsers& browsers = systemBrowsers());

}  // namespace korvane::app

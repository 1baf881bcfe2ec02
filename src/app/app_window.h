// Opens an interface window onto the page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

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

// How long a browser asked to end gets before it is killed, and how long its end
// and the removal of its profile then get at most.
inline constexpr std::chrono::milliseconds kAppWindowEndBound{1500};
inline constexpr std::chrono::milliseconds kAppWindowKillBound{1500};

// The app windows one run opened, so that its end closes them: a window opened
// in the default browser is not one of them.
class AppWindows {
 public:
  // One browser process, shared with its watcher, which tells when it has done
  // with it (the end logged, the profile removed).
  class Window {
   public:
    explicit Window(std::shared_ptr<platform::Process> process) : process_(std::move(process)) {}
    platform::Process& process() { return *process_; }
    void finish();
    // False when `deadline` came first.
    bool waitFinished(std::chrono::steady_clock::time_point deadline);

   private:
    const std::shared_ptr<platform::Process> process_;
    std::mutex mu_;
    std::condition_variable finished_;
    bool done_ = false;
  };

  AppWindows() = default;
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  // Counts `window` among those closeAll ends; false once closeAll has run, when
  // the opener must end it itself.
  bool add(std::shared_ptr<Window> window);
  // Asks every browser still running to end, kills those still there after
  // `endBound`, and returns once every watcher has finished, or `killBound` after
  // that. Runs once; every window added later is refused.
  void closeAll(std::chrono::milliseconds endBound = kAppWindowEndBound,
                std::chrono::milliseconds killBound = kAppWindowKillBound);

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Window>> windows_;
};

// Opens one interface window on the page: the first app-mode browser that starts
// and does not fail within kBrowserStartCheck, with a throw-away profile folder,
// entered in the tracker from then until its process ends (a watcher task then
// leaves it and removes the folder); when none opens, the default browser.
// Returns once a browser has lasted that long or ended, or every attempt has
// failed; every failure is logged. A browser that opens is added to `opened`;
// when that refuses it (the run is ending), it is ended before this returns.
// True when a window opened or the default browser took the page.
bool openAppWindow(const std::string& pageAddress, const WindowHooks& hooks,
                   const WindowBrowsers& browsers = systemBrowsers(), AppWindows* opened = nullptr);

}  // namespace korvane::app

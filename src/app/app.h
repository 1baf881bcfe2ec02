// The process: its shared state, the server and the start-up sequence.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "app/app_window.h"
#include "app/background.h"
#include "app/http_server.h"
#include "app/page_template.h"
#include "app/request_guard.h"
#include "app/router.h"
#include "app/version.h"
#include "app/window_lifecycle.h"
#include "catalog/catalog_cache.h"
#include "catalog/icon_cache.h"
#include "catalog/icon_download.h"
#include "core/callback_gate.h"
#include "core/context.h"

namespace korvane::app {

inline constexpr std::string_view kVersion = "v" KORVANE_VERSION;
inline constexpr std::string_view kHealthReply = "Korvane/v" KORVANE_VERSION;
inline constexpr std::string_view kPreferredAddress = "127.0.0.1:48722";

struct App {
  // Tests pass loopback catalog sources and image server, and a short grace
  // period; the product uses Discord's and kWindowGrace.
  explicit App(std::filesystem::path programFolder,
               catalog::CatalogSources catalogSources = catalog::discordCatalogSources(),
               std::chrono::milliseconds windowGrace = kWindowGrace,
               std::string iconBaseUrl = catalog::kDiscordIconBase);
  // The icon's work is over before any member goes.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  core::Context ctx;
  ServerIdentity identity;
  Router router;
  PageTemplate page;
  // False when the start found that nothing can be written in the program
  // folder: every page load then says so. Set before serving.
  bool folderWritable = true;
  // The Discord catalog, read from its cache file or downloaded on first use.
  catalog::CatalogCache catalog;
  // Discord's icons kept in "icons/", and their downloads, which write into the
  // cache: they end (joined) before it goes.
  catalog::IconCache icons;
  catalog::IconDownloader iconDownloads;
  // Opens an interface window on a page address; start-up wires the real one.
  // True when a window (or the default browser) took the page.
  std::function<bool(const std::string&)> openWindow;
  // Where openWindow looks for a browser, asked afresh for each window.
  std::function<WindowBrowsers()> windowBrowsers = systemBrowsers;
  // The app windows openWindow opened; the end of the run closes them.
  AppWindows appWindows;
  // Set as the shutdown begins, for the pages that ask ("/api/ending"), and when.
  std::atomic<bool> ending{false};
  std::chrono::steady_clock::time_point endAnnounced;
  // Its handlers use everything above and the two below; they run only while
  // it serves, which has ended before any member goes.
  std::unique_ptr<HttpServer> server;
  // Going on with no window while games run; the shutdown closes it first.
  BackgroundPresence background;
  // Closes the dummies and the server: goes before the server.
  Shutdown shutdown;
  // Its grace timer asks for the shutdown; the games running keep it behind.
  UiWindowTracker windows;
  // What window watchers and the end of a game call back into (the tracker
  // above); closed first as the app goes, because a watcher lives as long as its
  // browser, which may outlast the app, and the games' waiter outlasts it too.
  core::CallbackGate windowGate;
  // The games Korvane had running when the shutdown began, for the last line.
  std::atomic<int> gamesAtShutdown{0};

  // The shutdown's first step: the pages learn of the end, and windows going
  // from now on end nothing more.
  void announceEnd();
  // Before the server closes: the open pages get what is left of kPageNoteWait
  // to show the end.
  void awaitPages();
};

// Registers every route on app.router.
void registerRoutes(App& app);

// 48 lower-case hex characters from 24 random bytes.
Result<std::string> makeAccessToken();

// True for the exact health reply of this program (white space around it allowed).
bool isHealthReply(int status, std::string_view body);

// The whole life of the process, from its arguments (those after the program
// name) to the final drain. 0 after a run or a help, 1 when nothing could be
// served, 2 for a command line it refuses.
int runKorvane(std::span<const std::string> args);

}  // namespace korvane::app

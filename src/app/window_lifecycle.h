// The open interface windows and the orderly end of the program: it ends when
// the user quits from the page, or when the last window has stayed closed for a
// short grace period (long enough for a page reload to register again) with no
// game running. Games running keep it going behind, until the last one ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/one_shot_timer.h"
#include "core/api.h"
#include "core/logger.h"
#include "platform/end_requests.h"
#include "platform/error.h"

namespace korvane::app {

inline constexpr std::chrono::milliseconds kWindowGrace{2500};
inline constexpr std::chrono::milliseconds kQuitDelay{600};
inline constexpr std::string_view kQuitReason = "bouton Quitter";
inline constexpr std::string_view kLastWindowReason = "dernière fenêtre de l’interface fermée";
inline constexpr std::string_view kLastGameReason = "dernier jeu terminé, aucune fenêtre ouverte";
inline constexpr std::string_view kIconQuitReason = "menu Quitter de l’icône";
// The system's requests to end (platform/end_requests.h), one reason each.
inline constexpr std::string_view kInterruptSignalReason = "signal SIGINT reçu";
inline constexpr std::string_view kTerminateSignalReason = "signal SIGTERM reçu";
inline constexpr std::string_view kHangupSignalReason = "signal SIGHUP reçu";
inline constexpr std::string_view kConsoleInterruptReason = "Ctrl+C dans la console";
inline constexpr std::string_view kConsoleBreakReason = "Ctrl+Pause dans la console";
inline constexpr std::string_view kConsoleClosedReason = "fenêtre de la console fermée";
inline constexpr std::string_view kSessionEndReason = "fermeture de la session Windows";
inline constexpr std::string_view kSystemShutdownReason = "arrêt ou redémarrage de Windows";
inline constexpr std::string_view kSystemCloseReason = "fermeture demandée par Windows";

// What keeps the program going once its last window has closed: the games it
// runs. All but lastGameEnded are called with the tracker's lock held, so that
// they come in the order of the changes: none may call back into the tracker.
struct BackgroundHooks {
  // The games running or being started now.
  std::function<int()> gamesRunning;
  // The last window stayed closed through the grace while `games` run: the
  // program goes on behind.
  std::function<void(int games)> entered;
  // While behind, the games running changed.
  std::function<void(int games)> changed;
  // A window opened while behind.
  std::function<void()> left;
  // Behind, the last game ended and no window opened within the grace.
  std::function<void()> lastGameEnded;
};

// Window identifiers come from the Edge-window watcher and from the page itself;
// both may report the same window.
class UiWindowTracker {
 public:
  // `timer` runs the grace check; a one-shot timer of its own unless given one.
  UiWindowTracker(std::chrono::milliseconds grace, std::function<void()> onLastWindowClosed,
                  std::unique_ptr<Timer> timer = std::make_unique<OneShotTimer>());
  UiWindowTracker(std::chrono::milliseconds grace, std::function<void()> onLastWindowClosed,
                  BackgroundHooks background,
                  std::unique_ptr<Timer> timer = std::make_unique<OneShotTimer>());

  // Windows tracked at most: the ids come from clients, so the set stays bounded.
  // A window past this is not tracked, though its opening still cancels a grace.
  static constexpr std::size_t kMaxOpenWindows = 1024;

  // Registers an open window; cancels a pending grace period. Empty ids are ignored.
  void enter(const std::string& id);
  // Unregisters a window; the last one going arms the grace timer. Unknown and
  // empty ids are ignored.
  void leave(const std::string& id);
  // The games running changed; behind, none left arms the grace timer.
  void gamesChanged();

 private:
  void armGraceLocked();
  void graceCheck(std::uint64_t armedAt);

  std::mutex mu_;
  std::set<std::string> active_;
  // Moves on with every enter and every arming, so a grace timer that already
  // fired while a window opened finds it changed and does nothing.
  std::uint64_t generation_ = 0;
  // Going on with no window, for the games that run.
  bool behind_ = false;
  const std::chrono::milliseconds grace_;
  const std::function<void()> onLastWindowClosed_;
  const BackgroundHooks background_;
  // Last: joined before the state its check reads goes away.
  const std::unique_ptr<Timer> timer_;
};

// The full shutdown, run once: close the dummy windows, then the HTTP server,
// whose serve loop then returns to the final drain.
class Shutdown {
 public:
  struct Steps {
    // Ends the dummy processes; ok false with a message and per-item details
    // when some could not be ended.
    std::function<core::ApiResult()> closeDummyWindows;
    // Closes the server at once, connections in flight included.
    std::function<Status()> closeServer;
  };

  Shutdown(core::Logger& log, Steps steps);
  // Drops a pending delayed request and waits for a shutdown under way.
  ~Shutdown();
  Shutdown(const Shutdown&) = delete;
  Shutdown& operator=(const Shutdown&) = delete;

  // Starts the shutdown on a task of its own and returns at once; only the
  // first call from any thread acts.
  void requestShutdown(const std::string& reason);
  // requestShutdown `delay` from now, so a reply sent now still reaches the page.
  // A delayed request already waiting covers later ones.
  void requestShutdownAfter(std::chrono::milliseconds delay, const std::string& reason);

 private:
  void run(const std::string& reason);

  core::Logger& log_;
  const Steps steps_;
  std::mutex mu_;
  bool requested_ = false;
  bool delayed_ = false;
  std::thread task_;
  // Last: its action calls requestShutdown, so it is joined first.
  OneShotTimer delay_;
};

// "/api/ui-open" and "/api/ui-close": `id` must be 8 to 96 bytes.
core::ApiResult uiWindowNotice(const core::Payload& payload,
                               const std::function<void(const std::string&)>& notice);
// The reason the shutdown logs for a request of the system's.
std::string_view endRequestReason(platform::EndRequest request);

// "/api/quit": replies at once and shuts down after the quit delay.
core::ApiResult quit(Shutdown& shutdown);

}  // namespace korvane::app

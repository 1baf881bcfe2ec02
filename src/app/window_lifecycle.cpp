#include "app/window_lifecycle.h"

#include <utility>

#include "core/running_games.h"

namespace korvane::app {

UiWindowTracker::UiWindowTracker(std::chrono::milliseconds grace,
                                 std::function<void()> onLastWindowClosed,
                                 std::unique_ptr<Timer> timer)
    : UiWindowTracker(grace, std::move(onLastWindowClosed), BackgroundHooks{}, std::move(timer)) {}

UiWindowTracker::UiWindowTracker(std::chrono::milliseconds grace,
                                 std::function<void()> onLastWindowClosed,
                                 BackgroundHooks background, std::unique_ptr<Timer> timer)
    : grace_(grace),
      onLastWindowClosed_(std::move(onLastWindowClosed)),
      background_(std::move(background)),
      timer_(std::move(timer)) {}

void UiWindowTracker::enter(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  ++generation_;
  timer_->cancel();
  if (active_.size() < kMaxOpenWindows) active_.insert(id);
  if (behind_) {
    behind_ = false;
    if (background_.left) background_.left();
  }
}

void UiWindowTracker::leave(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  if (active_.erase(id) == 0 || !active_.empty()) return;
  armGraceLocked();
}

void UiWindowTracker::gamesChanged() {
  std::lock_guard lock(mu_);
  // With a window open, or before the grace has decided, its check reads the
  // games itself.
  if (!behind_) return;
  const int games = background_.gamesRunning ? background_.gamesRunning() : 0;
  if (background_.changed) background_.changed(games);
  if (games == 0) armGraceLocked();
}

void UiWindowTracker::armGraceLocked() {
  const std::uint64_t armedAt = ++generation_;
  timer_->arm(grace_, [this, armedAt] { graceCheck(armedAt); });
}

void UiWindowTracker::graceCheck(std::uint64_t armedAt) {
  std::function<void()> action;
  {
    std::lock_guard lock(mu_);
    if (generation_ != armedAt || !active_.empty()) return;
    // Read under the lock: a game that ends after this reading tells the
    // tracker once it is behind, and one that ended before is not counted.
    const int games = background_.gamesRunning ? background_.gamesRunning() : 0;
    if (games > 0) {
      if (!behind_) {
        behind_ = true;
        if (background_.entered) background_.entered(games);
      }
      return;
    }
    action = behind_ && background_.lastGameEnded ? background_.lastGameEnded : onLastWindowClosed_;
  }
  // Outside the lock: the action may call back into the tracker.
  if (action) action();
}

Shutdown::Shutdown(core::Logger& log, Steps steps) : log_(log), steps_(std::move(steps)) {}

Shutdown::~Shutdown() {
  delay_.cancel();
  {
    std::lock_guard lock(mu_);
    // No shutdown starts any more; the one under way still uses the steps.
    requested_ = true;
  }
  // Joined without mu_, because a step still running may call requestShutdown, which takes it. The
  // destructor must not run on the shutdown thread, which cannot join itself.
  if (task_.joinable()) task_.join();
}

void Shutdown::requestShutdown(const std::string& reason) {
  std::lock_guard lock(mu_);
  if (requested_) return;
  requested_ = true;
  task_ = std::thread([this, reason] { run(reason); });
}

void Shutdown::requestShutdownAfter(std::chrono::milliseconds delay, const std::string& reason) {
  std::lock_guard lock(mu_);
  if (requested_ || delayed_) return;
  // Leaves requested_ false, so an immediate request can still overtake the delay. After a quit at
  // 0 ms, a signal at 200 ms starts the shutdown at once, and the timer at 600 ms finds it
  // requested.
  delayed_ = true;
  delay_.arm(delay, [this, reason] { requestShutdown(reason); });
}

namespace {

// The items inside square brackets, separated by single spaces.
std::string bracketed(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace

void Shutdown::run(const std::string& reason) {
  log_.log("Fermeture complète demandée : " + reason);
  if (steps_.closeDummyWindows) {
    // The dummies this ends are told as ended by the quit.
    core::StopReasonScope stopReason(core::StopReason::Quit);
    core::ApiResult closed = steps_.closeDummyWindows();
    if (!closed.ok) {
      log_.log("Fermeture des fenêtres factices : " + closed.message + " (" +
               bracketed(closed.details) + ")");
    }
  }
  if (steps_.closeServer) {
    if (auto stopped = steps_.closeServer(); !stopped) {
      log_.log("Arrêt du serveur local : " + stopped.error().text);
    }
  }
}

core::ApiResult uiWindowNotice(const core::Payload& payload,
                               const std::function<void(const std::string&)>& notice) {
  if (payload.id.size() < 8 || payload.id.size() > 96) {
    return core::failure(core::MessageKey::WindowIdInvalid);
  }
  notice(payload.id);
  return core::success();
}

std::string_view endRequestReason(platform::EndRequest request) {
  using platform::EndRequest;
  switch (request) {
    case EndRequest::interruptSignal: return kInterruptSignalReason;
    case EndRequest::terminateSignal: return kTerminateSignalReason;
    case EndRequest::hangupSignal: return kHangupSignalReason;
    case EndRequest::consoleInterrupt: return kConsoleInterruptReason;
    case EndRequest::consoleBreak: return kConsoleBreakReason;
    case EndRequest::consoleClosed: return kConsoleClosedReason;
    case EndRequest::sessionEnd: return kSessionEndReason;
    case EndRequest::systemShutdown: return kSystemShutdownReason;
    case EndRequest::systemClose: return kSystemCloseReason;
  }
  // Reached only by a value outside the cases above. The switch has no default, so compilers can
  // warn about an enumerator left out.
  return kTerminateSignalReason;
}

core::ApiResult quit(Shutdown& shutdown) {
  // A repeated quit gets the same success reply, while the request already waiting keeps its time.
  shutdown.requestShutdownAfter(kQuitDelay, std::string(kQuitReason));
  return core::success(core::MessageKey::Quitting);
}

}  // namespace korvane::app

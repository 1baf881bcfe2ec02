#include "app/window_lifecycle.h"

#include <utility>

#include "core/running_games.h"

namespace korvane::app {

UiWindowTracker::UiWindowTracker(std::chrono::milliseconds grace,
                                 std::function<void()> onLastWindowClosed,
                                 std::unique_ptr<Timer> timer)
    : grace_(grace), onLastWindowClosed_(std::move(onLastWindowClosed)), timer_(std::move(timer)) {}

void UiWindowTracker::enter(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  ++generation_;
  timer_->cancel();
  if (active_.size() < kMaxOpenWindows) active_.insert(id);
}

void UiWindowTracker::leave(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  if (active_.erase(id) == 0 || !active_.empty()) return;
  noneOpen_.notify_all();
  if (graceEnded_) return;
  const std::uint64_t armedAt = ++generation_;
  timer_->arm(grace_, [this, armedAt] { graceCheck(armedAt); });
}

void UiWindowTracker::graceCheck(std::uint64_t armedAt) {
  bool passed = false;
  {
    std::lock_guard lock(mu_);
    passed = generation_ == armedAt && active_.empty() && !graceEnded_;
  }
  // Outside the lock: the action may call back into the tracker.
  if (passed && onLastWindowClosed_) onLastWindowClosed_();
}

void UiWindowTracker::endGrace() {
  std::lock_guard lock(mu_);
  graceEnded_ = true;
  timer_->cancel();
}

bool UiWindowTracker::waitForNone(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return noneOpen_.wait_for(lock, limit, [this] { return active_.empty(); });
}

Shutdown::Shutdown(core::Logger& log, Steps steps) : log_(log), steps_(std::move(steps)) {}

Shutdown::~Shutdown() {
  delay_.cancel();
  {
    std::lock_guard lock(mu_);
    // No shutdown starts any more; the one under way still uses the steps.
    requested_ = true;
  }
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
  if (steps_.announceEnd) steps_.announceEnd();
  if (steps_.closeDummyWindows) {
    // The dummies this ends are told as ended by the quit.
    core::StopReasonScope stopReason(core::StopReason::Quit);
    core::ApiResult closed = steps_.closeDummyWindows();
    if (!closed.ok) {
      log_.log("Fermeture des fenêtres factices : " + closed.message + " (" +
               bracketed(closed.details) + ")");
    }
  }
  if (steps_.awaitPages) steps_.awaitPages();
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
  return kTerminateSignalReason;
}

core::ApiResult quit(Shutdown& shutdown) {
  shutdown.requestShutdownAfter(kQuitDelay, std::string(kQuitReason));
  return core::success(core::MessageKey::Quitting);
}

}  // namespace korvane::app

#include "core/running_games.h"

namespace korvane::core {

namespace {

thread_local std::optional<StopReason> scopedReason;

}  // namespace

std::string_view stopReasonText(StopReason reason) {
  switch (reason) {
    case StopReason::Itself: return "terminé de lui-même";
    case StopReason::Page: return "arrêté depuis la page";
    case StopReason::Timer: return "arrêté par le minuteur";
    case StopReason::StopAll: return "arrêté par « Arrêter mes lancements »";
    case StopReason::CloseWindows: return "arrêté par « Fermer les fenêtres »";
    case StopReason::Quit: return "arrêté à la fermeture de Korvane";
  }
  return "terminé de lui-même";
}

StopReasonScope::StopReasonScope(StopReason reason) : previous_(scopedReason) {
  scopedReason = reason;
}

StopReasonScope::~StopReasonScope() {
  scopedReason = previous_;
}

StopReason StopReasonScope::current(StopReason fallback) {
  return scopedReason.value_or(fallback);
}

std::int64_t wholeSeconds(Instant from, Instant to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

void WaiterCount::raise() {
  std::lock_guard lock(mu_);
  ++count_;
}

void WaiterCount::lower() {
  std::lock_guard lock(mu_);
  if (--count_ <= 0) zero_.notify_all();
}

bool WaiterCount::waitForZero(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The count is tested before sleeping, so one already at zero returns at once.
  return zero_.wait_for(lock, limit, [this] { return count_ <= 0; });
}

}  // namespace korvane::core

/*
 * Measures elapsed whole seconds and keeps a mutex-guarded count whose fall to zero wakes its
 * waiters.
 */
#include "core/running_games.h"

namespace korvane::core {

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

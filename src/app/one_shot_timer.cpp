/*
 * Runs the pending action on a thread that sleeps until it is due; the action, due time and change
 * count are shared under one mutex.
 */
#include "app/one_shot_timer.h"

#include <utility>

namespace korvane::app {

void OneShotTimer::arm(std::chrono::milliseconds delay, std::function<void()> action) {
  std::lock_guard lock(mu_);
  action_ = std::move(action);
  due_ = std::chrono::steady_clock::now() + delay;
  ++changes_;
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  changed_.notify_all();
}

void OneShotTimer::cancel() {
  std::lock_guard lock(mu_);
  action_ = nullptr;
  ++changes_;
  changed_.notify_all();
}

void OneShotTimer::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!action_) {
      changed_.wait(lock, stop, [this] { return action_ != nullptr; });
      continue;
    }
    const std::uint64_t seen = changes_;
    // With 3 seen, an arm makes the count 4 and the loop waits again with the new due time; false
    // means timeout or stop.
    if (changed_.wait_until(lock, stop, due_, [&] { return changes_ != seen; })) continue;
    if (stop.stop_requested()) return;
    // Taken out before the unlock, so an arm made meanwhile is not lost.
    auto action = std::exchange(action_, nullptr);
    // Unlocked while it runs: the action may arm this timer again.
    lock.unlock();
    action();
    lock.lock();
  }
}

}  // namespace korvane::app

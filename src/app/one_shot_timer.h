// A one-shot timer: at most one pending action, run on the timer's own thread
// once its delay has passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace korvane::app {

// What its users ask of a one-shot timer, so that they can be given another one
// (tests run the action themselves, at the moment they choose).
class Timer {
 public:
  virtual ~Timer() = default;
  // Replaces whatever is pending with `action`, due `delay` from now.
  virtual void arm(std::chrono::milliseconds delay, std::function<void()> action) = 0;
  // Drops the pending action; one already running goes on.
  virtual void cancel() = 0;
};

class OneShotTimer final : public Timer {
 public:
  OneShotTimer() = default;
  // Drops the pending action and waits for one that is running, so nothing the
  // timer runs outlives the state it uses.
  ~OneShotTimer() override = default;
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  void arm(std::chrono::milliseconds delay, std::function<void()> action) override;
  void cancel() override;

 private:
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any changed_;
  std::function<void()> action_;
  std::chrono::steady_clock::time_point due_;
  // Counts every arm and cancel, so the waiting thread notices each change.
  std::uint64_t changes_ = 0;
  // Last, so it is stopped and joined before the rest goes. Started on the first
  // arm: most timers of a test run are never armed.
  std::jthread thread_;
};

}  // namespace korvane::app

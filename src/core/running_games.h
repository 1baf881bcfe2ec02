// The dummies this process launched and has not yet seen end, keyed by library
// path, and the monotonic time their playtime is measured on. The table is
// guarded by the state lock, like the configuration.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace korvane::core {

using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

struct RunningGame {
  // Shared by the table, the waiter that waits for it and a stop that ends it.
  std::shared_ptr<platform::Process> process;
  Instant started;
  // The instant up to which the session's playtime is booked.
  Instant accrualMark;
};

// Only started processes: every entry's process is set. A path whose dummy is
// still being started is reserved in Context::startingDummies instead.
using RunningTable = std::map<std::string, RunningGame>;

// The elapsed time from `from` to `to` in whole seconds: the fraction dropped, 0
// when negative.
std::int64_t wholeSeconds(Instant from, Instant to);

// Counts the tasks that wait for launched dummies; the final drain waits for zero.
class WaiterCount {
 public:
  void raise();
  void lower();
  // True when the count reached zero before `limit` passed.
  bool waitForZero(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace korvane::core

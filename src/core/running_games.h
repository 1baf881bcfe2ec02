// The dummies this process launched and has not yet seen end, keyed by library
// path, and the monotonic time their playtime is measured on. The table is
// guarded by the state lock, like the configuration.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process.h"
#include "platform/process_identity.h"

namespace korvane::core {

using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

// Why a dummy ended, for the line that tells of its end.
enum class StopReason {
  Itself,        // nobody asked: it ended by itself
  Page,          // "/api/stop"
  Timer,         // its timed session came to its end
  StopAll,       // "/api/stop-all"
  CloseWindows,  // "/api/close-windows"
  Quit,          // Korvane closing
};

// The words the log gives a reason, after the game's name.
std::string_view stopReasonText(StopReason reason);

// While one lives, the stops this thread asks for give `reason` in place of
// their own: the closing of Korvane ends the dummies through the same calls as
// the page's buttons.
class StopReasonScope {
 public:
  explicit StopReasonScope(StopReason reason);
  ~StopReasonScope();
  StopReasonScope(const StopReasonScope&) = delete;
  StopReasonScope& operator=(const StopReasonScope&) = delete;

  // The reason of the innermost scope of this thread, or `fallback`.
  static StopReason current(StopReason fallback);

 private:
  std::optional<StopReason> previous_;
};

struct RunningGame {
  RunningGame() = default;
  RunningGame(std::shared_ptr<platform::Process> process, Instant started, Instant accrualMark)
      : process(std::move(process)), started(started), accrualMark(accrualMark) {}

  // Shared by the table, the waiter that waits for it and a stop that ends it.
  std::shared_ptr<platform::Process> process;
  Instant started;
  // The instant up to which the session's playtime is booked.
  Instant accrualMark;
  // A timed session's end: the dummy is stopped then. None: no limit.
  std::optional<Instant> deadline;
  // The library's own name of the game, for the line that tells of a timed end
  // (an alias set by then goes first).
  std::string libraryName;
  // Set by whoever ends it, before it is ended; none when it ends by itself.
  std::optional<StopReason> stopReason;
  // Who the process is, for the journal of launched games; none: not journaled.
  std::optional<platform::ProcessIdentity> identity;
};

// A timed session that its deadline ended, as the state tells of it.
struct TimedEnd {
  // 1, 2, 3… within the run of the process.
  std::int64_t seq = 0;
  std::string path;
  std::string name;
  // The session's length in minutes, rounded to the nearest.
  std::int64_t minutes = 0;
};

// How many of the last timed ends the state keeps.
inline constexpr std::size_t kTimedEndsKept = 20;

// The longest timed session, in minutes: a day.
inline constexpr std::int64_t kMaxTimerMinutes = 1440;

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

// The one waiter of every launched dummy: a thread that watches all their
// processes at once and hands the ends that come together to the session closing
// as one batch, so that a stop of many dummies books them all and saves once.
// The same thread is the timer of timed sessions: it sleeps until the earlier of
// the batch's hand-over and the next deadline, so that deadlines cost no thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/process_waiter.h"
#include "platform/thread.h"

namespace korvane::core {

// An ended dummy: `name` is its library path, `status` its end; reaped.
using EndedDummy = platform::ProcessWaitSet::Ended;

class DummyWaiter {
 public:
  using Clock = std::chrono::steady_clock;
  // Closes the sessions of a batch of ended dummies; runs on the waiter's thread.
  using CloseBatch = std::function<void(std::vector<EndedDummy>& ended)>;
  // Ends the dummies whose deadline has come; runs on the waiter's thread, so it
  // must not wait for their ends.
  using EndDue = std::function<void(std::vector<std::shared_ptr<platform::Process>>& due)>;

  // What the thread does, and the clock deadlines are on (a steady clock's
  // instants; tests may move it by hand).
  struct Handlers {
    CloseBatch close;
    EndDue endDue;
    std::function<Clock::time_point()> now;
  };

  // After an end, how long the batch stays open for the next one.
  static constexpr std::chrono::milliseconds kGatherGap{5};
  // How long a batch may keep gathering ends that keep coming.
  static constexpr std::chrono::milliseconds kGatherLimit{100};
  // How long expect() holds a batch for the dummies it names.
  static constexpr std::chrono::milliseconds kExpectLimit{1000};

  DummyWaiter() = default;
  DummyWaiter(const DummyWaiter&) = delete;
  DummyWaiter& operator=(const DummyWaiter&) = delete;
  // Stops the thread; dummies still watched are left as they are.
  ~DummyWaiter();

  // Watches `process`, launched for `path`, until it ends. The first call starts
  // the thread, which from then on uses these `handlers` (every caller passes
  // the same). On failure (no thread, no wait) the process is not watched.
  Status watch(const std::string& path, std::shared_ptr<platform::Process> process,
               const Handlers& handlers);

  // Sets, moves or (none) clears the deadline of a watched process, on the
  // handlers' clock: once it has come, the process goes to `endDue`. One per
  // process; it goes when the process ends. A process not watched gets none.
  // Fails only out of memory, the deadline then cleared.
  Status setDeadline(const std::shared_ptr<platform::Process>& process,
                     std::optional<Clock::time_point> at);
  // The handlers' clock moved by other means than time passing (a clock set by
  // hand): the deadlines are looked at again now.
  void clockMoved();

  // Called before the `processes` are ended: the batch their ends join waits
  // until every one of them that is watched has ended (kExpectLimit at most), so
  // that a stop is closed, and saved, as one.
  void expect(std::span<const std::shared_ptr<platform::Process>> processes);
  // No longer waits for `process` (it could not be ended).
  void release(const platform::Process* process);

 private:
  void run();
  // When the open batch is handed over; the batch is not empty.
  Clock::time_point flushTimeLocked() const;
  // Takes the deadlines that have come at `now` out into `due`, and gives the
  // next one (kNoDeadline when none is left), still on the handlers' clock.
  Clock::time_point takeDueLocked(Clock::time_point now,
                                  std::vector<std::shared_ptr<platform::Process>>& due);

  std::mutex mu_;
  // Made with the thread, on the first watch.
  std::optional<platform::ProcessWaitSet> set_;
  std::optional<platform::Thread> thread_;
  Handlers handlers_;
  bool stopping_ = false;
  // The processes in the set, and those of them a stop waits for.
  std::unordered_set<const platform::Process*> watched_;
  std::unordered_set<const platform::Process*> expected_;
  Clock::time_point expectUntil_{};
  // Deadlines in the order they come, and each process's own.
  std::set<std::pair<Clock::time_point, const platform::Process*>> deadlines_;
  struct Timed {
    std::shared_ptr<platform::Process> process;
    Clock::time_point at;
  };
  std::unordered_map<const platform::Process*, Timed> timed_;
  // The open batch: ended, not yet closed. Only the thread touches it.
  std::vector<EndedDummy> batch_;
  Clock::time_point firstEnd_{};
  Clock::time_point lastEnd_{};
};

}  // namespace korvane::core

// The one waiter of every launched dummy: a thread that watches all their
// processes at once and hands the ends that come together to the session closing
// as one batch, so that a stop of many dummies books them all and saves once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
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
  // the thread, which from then on hands every batch to `close` (every caller
  // passes the same closing). On failure (no thread, no wait) the process is not
  // watched.
  Status watch(const std::string& path, std::shared_ptr<platform::Process> process,
               const CloseBatch& close);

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

  std::mutex mu_;
  // Made with the thread, on the first watch.
  std::optional<platform::ProcessWaitSet> set_;
  std::optional<platform::Thread> thread_;
  CloseBatch close_;
  bool stopping_ = false;
  // The processes in the set, and those of them a stop waits for.
  std::unordered_set<const platform::Process*> watched_;
  std::unordered_set<const platform::Process*> expected_;
  Clock::time_point expectUntil_{};
  // The open batch: ended, not yet closed. Only the thread touches it.
  std::vector<EndedDummy> batch_;
  Clock::time_point firstEnd_{};
  Clock::time_point lastEnd_{};
};

}  // namespace korvane::core

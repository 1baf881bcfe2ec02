#include "core/dummy_waiter.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>

namespace korvane::core {

DummyWaiter::~DummyWaiter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (set_) set_->wake();
  if (thread_) thread_->join();
}

Status DummyWaiter::watch(const std::string& path, std::shared_ptr<platform::Process> process,
                          const Handlers& handlers) {
  std::lock_guard lock(mu_);
  const platform::Process* raw = process.get();
  try {
    if (!thread_) {
      if (!set_) {
        auto made = platform::ProcessWaitSet::make();
        if (!made) return fail(made.error());
        set_.emplace(std::move(*made));
      }
      handlers_ = handlers;
      auto started = platform::Thread::start([this] { run(); });
      if (!started) return fail(started.error());
      thread_.emplace(std::move(*started));
    }
    // Known as watched before its end can be seen, so that the thread's erasure
    // comes after this insertion.
    watched_.insert(raw);
    if (auto watching = set_->watch(std::move(process), path); !watching) {
      watched_.erase(raw);
      return watching;
    }
  } catch (const std::exception& e) {
    watched_.erase(raw);
    return fail(std::string("process waiter: ") + e.what());
  }
  return {};
}

void DummyWaiter::expect(std::span<const std::shared_ptr<platform::Process>> processes) {
  // Only a grouping: failing here costs a save or two more, not a session.
  try {
    std::lock_guard lock(mu_);
    bool any = false;
    for (const auto& process : processes) {
      if (!watched_.contains(process.get())) continue;
      expected_.insert(process.get());
      any = true;
    }
    if (any) expectUntil_ = Clock::now() + kExpectLimit;
  } catch (const std::exception&) {
  }
}

void DummyWaiter::release(const platform::Process* process) {
  std::lock_guard lock(mu_);
  expected_.erase(process);
}

Status DummyWaiter::setDeadline(const std::shared_ptr<platform::Process>& process,
                                std::optional<Clock::time_point> at) {
  const platform::Process* raw = process.get();
  try {
    std::lock_guard lock(mu_);
    if (auto old = timed_.find(raw); old != timed_.end()) {
      deadlines_.erase({old->second.at, raw});
      timed_.erase(old);
    }
    if (at && watched_.contains(raw)) {
      auto placed = deadlines_.insert({*at, raw}).first;
      try {
        timed_.emplace(raw, Timed{process, *at});
      } catch (const std::exception&) {
        deadlines_.erase(placed);
        throw;
      }
    }
    // The thread may sleep past the new deadline, or wake for one that went.
    if (set_) set_->wake();
  } catch (const std::exception& e) {
    return fail(std::string("process waiter: ") + e.what());
  }
  return {};
}

void DummyWaiter::clockMoved() {
  std::lock_guard lock(mu_);
  if (set_) set_->wake();
}

DummyWaiter::Clock::time_point DummyWaiter::takeDueLocked(
    Clock::time_point now, std::vector<std::shared_ptr<platform::Process>>& due) {
  auto end = deadlines_.begin();
  std::size_t count = 0;
  for (; end != deadlines_.end() && end->first <= now; ++end) ++count;
  // Room first: a failure leaves every deadline in place for the next turn.
  due.reserve(count);
  for (auto it = deadlines_.begin(); it != end; ++it) due.push_back(timed_.at(it->second).process);
  for (auto it = deadlines_.begin(); it != end; ++it) timed_.erase(it->second);
  deadlines_.erase(deadlines_.begin(), end);
  return deadlines_.empty() ? platform::ProcessWaitSet::kNoDeadline : deadlines_.begin()->first;
}

DummyWaiter::Clock::time_point DummyWaiter::flushTimeLocked() const {
  Clock::time_point at = std::min(lastEnd_ + kGatherGap, firstEnd_ + kGatherLimit);
  if (!expected_.empty()) at = std::max(at, expectUntil_);
  return at;
}

void DummyWaiter::run() {
  for (;;) {
    // The one deadline of this loop: the earlier of the open batch's hand-over
    // and the next session deadline.
    Clock::time_point deadline = platform::ProcessWaitSet::kNoDeadline;
    std::vector<std::shared_ptr<platform::Process>> due;
    // Out of memory costs a turn of the loop, never the process: an exception
    // leaving the thread would end it. Nothing ended is dropped on the way.
    try {
      bool timed = false;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        if (!batch_.empty()) deadline = flushTimeLocked();
        timed = !timed_.empty();
      }
      if (timed) {
        // Read outside the lock: the clock is the handlers' own.
        const Clock::time_point now = handlers_.now();
        const Clock::time_point wall = Clock::now();
        std::lock_guard lock(mu_);
        const Clock::time_point next = takeDueLocked(now, due);
        // The time left on the handlers' clock, slept on the waiter's.
        if (next != platform::ProcessWaitSet::kNoDeadline) {
          const Clock::duration left = next - now;
          if (left < platform::ProcessWaitSet::kNoDeadline - wall)
            deadline = std::min(deadline, wall + left);
        }
      }
    } catch (const std::exception&) {
      std::this_thread::sleep_for(kGatherGap);
      continue;
    }
    if (!due.empty()) {
      try {
        handlers_.endDue(due);
      } catch (const std::exception&) {
      }
      // Their ends come through the set like any others.
      continue;
    }

    std::vector<EndedDummy> ended;
    std::vector<EndedDummy> handOver;
    try {
      ended = set_->next(deadline);
      const Clock::time_point now = Clock::now();
      std::lock_guard lock(mu_);
      for (const auto& dummy : ended) {
        const platform::Process* raw = dummy.process.get();
        watched_.erase(raw);
        expected_.erase(raw);
        // An end before the deadline takes the deadline with it.
        if (auto timed = timed_.find(raw); timed != timed_.end()) {
          deadlines_.erase({timed->second.at, raw});
          timed_.erase(timed);
        }
      }
      if (now >= expectUntil_) expected_.clear();
      if (!ended.empty()) {
        if (batch_.empty()) {
          firstEnd_ = now;
          batch_ = std::move(ended);
        } else {
          try {
            batch_.insert(batch_.end(), std::make_move_iterator(ended.begin()),
                          std::make_move_iterator(ended.end()));
          } catch (const std::exception&) {
            // No room to join them: the open batch goes now, these open the next.
            handOver.swap(batch_);
            firstEnd_ = now;
            batch_ = std::move(ended);
          }
        }
        ended.clear();
        lastEnd_ = now;
      }
      if (handOver.empty() && !batch_.empty() && now >= flushTimeLocked()) handOver.swap(batch_);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(kGatherGap);
    }
    if (handOver.empty()) continue;
    try {
      handlers_.close(handOver);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace korvane::core

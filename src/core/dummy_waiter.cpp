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
                          const CloseBatch& close) {
  std::lock_guard lock(mu_);
  const platform::Process* raw = process.get();
  try {
    if (!thread_) {
      if (!set_) {
        auto made = platform::ProcessWaitSet::make();
        if (!made) return fail(made.error());
        set_.emplace(std::move(*made));
      }
      close_ = close;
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

DummyWaiter::Clock::time_point DummyWaiter::flushTimeLocked() const {
  Clock::time_point at = std::min(lastEnd_ + kGatherGap, firstEnd_ + kGatherLimit);
  if (!expected_.empty()) at = std::max(at, expectUntil_);
  return at;
}

void DummyWaiter::run() {
  for (;;) {
    // The one deadline of this loop: the open batch's hand-over. A timer of the
    // waiter's own (a dummy to end at a set time) would take the earlier of its
    // next instant and this one.
    Clock::time_point deadline = platform::ProcessWaitSet::kNoDeadline;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      if (!batch_.empty()) deadline = flushTimeLocked();
    }
    std::vector<EndedDummy> ended;
    std::vector<EndedDummy> handOver;
    // Out of memory costs a turn of the loop, never the process: an exception
    // leaving the thread would end it. Nothing ended is dropped on the way.
    try {
      ended = set_->next(deadline);
      const Clock::time_point now = Clock::now();
      std::lock_guard lock(mu_);
      for (const auto& dummy : ended) {
        watched_.erase(dummy.process.get());
        expected_.erase(dummy.process.get());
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
      close_(handOver);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace korvane::core

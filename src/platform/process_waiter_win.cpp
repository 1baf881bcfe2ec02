#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>

#include "platform/process_handle_win.h"
#include "platform/process_waiter.h"

namespace korvane::platform {

namespace {

Error lastError(std::string_view what) {
  DWORD code = ::GetLastError();
  return Error(std::string(what) + ": " + win::errorText(code), win::errorCause(code));
}

}  // namespace

struct ProcessWaitSet::State {
  struct Entry {
    State* state = nullptr;
    std::uint64_t key = 0;
    std::shared_ptr<Process> process;
    std::string name;
    // The registered wait; set before its entry can be taken out of `entries`.
    HANDLE wait = nullptr;
  };

  // Guards what the wait callbacks touch: `entries`, `ready`, `woken`.
  mutable std::mutex mu;
  std::condition_variable changed;
  std::uint64_t nextKey = 1;
  std::map<std::uint64_t, std::unique_ptr<Entry>> entries;
  // Keys whose process ended; room for every entry is kept, so that a callback
  // never allocates.
  std::vector<std::uint64_t> ready;
  bool woken = false;
  // Held across a registration and across the cancelling of ended waits: a wait
  // may fire before RegisterWaitForSingleObject has given its handle back. The
  // callbacks never take it.
  std::mutex registering;

  // Runs on a wait thread of the pool, so it only queues the key.
  static VOID CALLBACK onEnded(PVOID context, BOOLEAN /*timedOut*/) {
    auto* entry = static_cast<Entry*>(context);
    State& s = *entry->state;
    {
      std::lock_guard lock(s.mu);
      s.ready.push_back(entry->key);
    }
    s.changed.notify_all();
  }

  // Waits for the callback of each wait to have finished, with `mu` not held.
  static void cancel(std::vector<std::unique_ptr<Entry>>& taken) {
    for (auto& entry : taken) {
      if (entry->wait != nullptr) ::UnregisterWaitEx(entry->wait, INVALID_HANDLE_VALUE);
      entry->wait = nullptr;
    }
  }

  ~State() {
    std::vector<std::unique_ptr<Entry>> left;
    {
      std::lock_guard lock(mu);
      for (auto& [key, entry] : entries) left.push_back(std::move(entry));
      entries.clear();
    }
    std::lock_guard lock(registering);
    cancel(left);
  }
};

ProcessWaitSet::ProcessWaitSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessWaitSet::ProcessWaitSet(ProcessWaitSet&&) noexcept = default;
ProcessWaitSet& ProcessWaitSet::operator=(ProcessWaitSet&&) noexcept = default;
ProcessWaitSet::~ProcessWaitSet() = default;

Result<ProcessWaitSet> ProcessWaitSet::make() {
  return ProcessWaitSet(std::make_unique<State>());
}

Status ProcessWaitSet::watch(std::shared_ptr<Process> process, std::string name) {
  State& s = *state_;
  const HANDLE handle = process->handle_->process.get();
  std::lock_guard registration(s.registering);
  State::Entry* entry = nullptr;
  std::uint64_t key = 0;
  try {
    std::lock_guard lock(s.mu);
    key = s.nextKey++;
    auto made = std::make_unique<State::Entry>();
    made->state = &s;
    made->key = key;
    made->process = std::move(process);
    made->name = std::move(name);
    entry = made.get();
    s.entries.emplace(key, std::move(made));
    s.ready.reserve(s.entries.size());
  } catch (const std::exception&) {
    std::lock_guard lock(s.mu);
    if (entry != nullptr) s.entries.erase(key);
    return fail("process waiter: out of memory",
                std::make_error_code(std::errc::not_enough_memory));
  }
  // In the wait thread itself: the callback is short, and no worker thread is
  // made for it.
  HANDLE wait = nullptr;
  if (!::RegisterWaitForSingleObject(&wait, handle, State::onEnded, entry, INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
    Error error = lastError("process waiter");
    std::lock_guard lock(s.mu);
    s.entries.erase(key);
    return fail(std::move(error));
  }
  entry->wait = wait;
  return {};
}

std::vector<ProcessWaitSet::Ended> ProcessWaitSet::next(Clock::time_point deadline) {
  State& s = *state_;
  std::vector<std::unique_ptr<State::Entry>> taken;
  std::vector<Ended> ended;
  {
    std::unique_lock lock(s.mu);
    auto due = [&] { return !s.ready.empty() || s.woken; };
    if (deadline == kNoDeadline) {
      s.changed.wait(lock, due);
    } else {
      s.changed.wait_until(lock, deadline, due);
    }
    s.woken = false;
    // Room first, so that an allocation failure leaves every entry watched.
    taken.reserve(s.ready.size());
    ended.reserve(s.ready.size());
    for (std::uint64_t key : s.ready) {
      auto entry = s.entries.find(key);
      if (entry == s.entries.end()) continue;
      taken.push_back(std::move(entry->second));
      s.entries.erase(entry);
    }
    s.ready.clear();
  }
  {
    std::lock_guard registration(s.registering);
    State::cancel(taken);
  }
  for (auto& entry : taken) {
    auto status = entry->process->tryWait();
    // Signalled, so ended: only a failing query leaves nothing.
    if (!status) status = Result<ExitStatus>(fail("wait: process still running"));
    ended.push_back(Ended{std::move(entry->name), std::move(entry->process), std::move(*status)});
  }
  return ended;
}

void ProcessWaitSet::wake() {
  {
    std::lock_guard lock(state_->mu);
    state_->woken = true;
  }
  state_->changed.notify_all();
}

std::size_t ProcessWaitSet::size() const {
  std::lock_guard lock(state_->mu);
  return state_->entries.size();
}

}  // namespace korvane::platform

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "platform/descriptor_posix.h"
#include "platform/process_handle_posix.h"
#include "platform/process_waiter.h"

namespace korvane::platform {

namespace {

std::error_code errnoCode(int e) {
  return {e, std::generic_category()};
}

// A straight system call: Debian's glibc 2.36 declares its pidfd wrappers without
// C linkage. The descriptor is close-on-exec.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The key of the wake-up descriptor in the epoll set; processes count from 1.
constexpr std::uint64_t kWakeKey = 0;
// A process without a pidfd in the set is checked this often.
constexpr std::chrono::milliseconds kRecheck{50};
constexpr int kEventsPerCall = 256;

// Milliseconds for epoll_wait until `deadline`, rounded up so that the deadline
// has passed when it returns; -1 for none.
int timeoutUntil(ProcessWaitSet::Clock::time_point deadline) {
  if (deadline == ProcessWaitSet::kNoDeadline) return -1;
  const auto left = deadline - ProcessWaitSet::Clock::now();
  if (left <= left.zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// Each watched process holds a descriptor, and a desktop's soft limit (often
// 1024, kept low for select(), which nothing here uses) would run out with a
// thousand dummies, taking the server's sockets with it. Raised once to the hard
// limit (by every waiter made), as the system's guidance has programs that need
// many do.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

struct ProcessWaitSet::State {
  Descriptor epoll{::epoll_create1(EPOLL_CLOEXEC)};
  Descriptor wakeFd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  struct Entry {
    std::shared_ptr<Process> process;
    std::string name;
    // In the epoll set through the process's pidfd (owned by the process);
    // otherwise -1, and checked on a timer.
    int pidfd = -1;
  };
  mutable std::mutex mu;
  std::uint64_t nextKey = kWakeKey + 1;
  std::unordered_map<std::uint64_t, Entry> entries;
  std::size_t unpolled = 0;
};

ProcessWaitSet::ProcessWaitSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessWaitSet::ProcessWaitSet(ProcessWaitSet&&) noexcept = default;
ProcessWaitSet& ProcessWaitSet::operator=(ProcessWaitSet&&) noexcept = default;
ProcessWaitSet::~ProcessWaitSet() = default;

Result<ProcessWaitSet> ProcessWaitSet::make() {
  raiseDescriptorLimit();
  auto state = std::make_unique<State>();
  if (!state->epoll.valid() || !state->wakeFd.valid()) {
    std::error_code cause = errnoCode(errno);
    return fail("process waiter: " + cause.message(), cause);
  }
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeKey;
  if (::epoll_ctl(state->epoll.get(), EPOLL_CTL_ADD, state->wakeFd.get(), &wake) != 0) {
    std::error_code cause = errnoCode(errno);
    return fail("process waiter: " + cause.message(), cause);
  }
  return ProcessWaitSet(std::move(state));
}

Status ProcessWaitSet::watch(std::shared_ptr<Process> process, std::string name) {
  State& s = *state_;
  int pidfd = -1;
  {
    // Not reaped yet, the pid is still this child's (even when it has ended).
    Process::Handle& handle = *process->handle_;
    std::lock_guard held(handle.mu);
    if (handle.pidfd < 0 && !handle.reaped) handle.pidfd = pidfdOpen(handle.pid);
    pidfd = handle.pidfd;
  }
  std::lock_guard lock(s.mu);
  const std::uint64_t key = s.nextKey++;
  try {
    s.entries.emplace(key, State::Entry{std::move(process), std::move(name)});
  } catch (const std::exception&) {
    return fail("process waiter: out of memory",
                std::make_error_code(std::errc::not_enough_memory));
  }
  epoll_event ready{};
  ready.events = EPOLLIN;
  ready.data.u64 = key;
  // A pidfd turns readable once its process has ended.
  if (pidfd >= 0 && ::epoll_ctl(s.epoll.get(), EPOLL_CTL_ADD, pidfd, &ready) == 0) {
    s.entries.at(key).pidfd = pidfd;
  } else {
    ++s.unpolled;
    // The waiting loop may be asleep with no recheck due.
    wake();
  }
  return {};
}

std::vector<ProcessWaitSet::Ended> ProcessWaitSet::next(Clock::time_point deadline) {
  State& s = *state_;
  int timeout = timeoutUntil(deadline);
  {
    std::lock_guard lock(s.mu);
    if (s.unpolled > 0) {
      const int recheck = static_cast<int>(kRecheck.count());
      timeout = timeout < 0 ? recheck : std::min(timeout, recheck);
    }
  }
  epoll_event events[kEventsPerCall];
  int n = ::epoll_wait(s.epoll.get(), events, kEventsPerCall, timeout);
  if (n < 0) n = 0;  // EINTR: the caller asks again

  std::vector<Ended> ended;
  std::lock_guard lock(s.mu);
  std::vector<std::uint64_t> candidates;
  // Room first, so that an allocation failure leaves every entry watched.
  candidates.reserve(static_cast<std::size_t>(n) + s.unpolled);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeKey) {
      std::uint64_t count = 0;
      (void)!::read(s.wakeFd.get(), &count, sizeof count);
      continue;
    }
    candidates.push_back(events[i].data.u64);
  }
  if (s.unpolled > 0) {
    for (const auto& [key, entry] : s.entries) {
      if (entry.pidfd < 0) candidates.push_back(key);
    }
  }
  ended.reserve(candidates.size());
  for (std::uint64_t key : candidates) {
    auto entry = s.entries.find(key);
    if (entry == s.entries.end()) continue;
    Process& process = *entry->second.process;
    auto status = process.tryWait();
    if (!status) continue;
    if (entry->second.pidfd >= 0) {
      (void)::epoll_ctl(s.epoll.get(), EPOLL_CTL_DEL, entry->second.pidfd, nullptr);
    } else {
      --s.unpolled;
    }
    ended.push_back(
        Ended{std::move(entry->second.name), std::move(entry->second.process), std::move(*status)});
    s.entries.erase(entry);
  }
  return ended;
}

void ProcessWaitSet::wake() {
  const std::uint64_t one = 1;
  (void)!::write(state_->wakeFd.get(), &one, sizeof one);
}

std::size_t ProcessWaitSet::size() const {
  std::lock_guard lock(state_->mu);
  return state_->entries.size();
}

}  // namespace korvane::platform

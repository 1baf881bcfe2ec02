// What a Process holds on POSIX, shared by the process facility and its waiter.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <mutex>

#include "platform/process.h"

namespace korvane::platform {

// The child is waited for with WNOWAIT first (or polled through its pidfd) and
// reaped only under the lock, so terminate() can never signal a recycled pid.
struct Process::Handle {
  pid_t pid = -1;
  // What a waiter polls, opened when it starts watching (under `mu`, before the
  // reaping); -1 until then, or when the system gave none (an old kernel, no
  // descriptor left) and the waiter checks the child on a timer instead.
  int pidfd = -1;
  std::mutex mu;
  bool reaped = false;
  // Not a child of this process (taken back from an earlier run): it cannot be
  // waited for, only seen through its pidfd, or else its start time.
  bool adopted = false;
  unsigned long long startTime = 0;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

// A process taken back (Handle::adopted), for the process facility.
namespace adopted {
// True once the process of `pid` started at `startTime` (seen through `pidfd`
// when there is one) has ended.
bool ended(int pidfd, pid_t pid, unsigned long long startTime);
// SIGKILL through its pidfd; fails with ESRCH once it has ended.
Status kill(int pidfd, pid_t pid, unsigned long long startTime);
}  // namespace adopted

}  // namespace korvane::platform

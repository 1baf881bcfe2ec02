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

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

}  // namespace korvane::platform

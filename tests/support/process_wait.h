// Waiting for a child process in tests, with a deadline: a child that never ends
// is killed and the wait fails in seconds instead of hanging the run.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include "platform/process.h"

namespace korvane::test {

inline Result<platform::ExitStatus> waitWithin(
    platform::Process& process, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto ended = std::async(std::launch::async, [&process] { return process.wait(); });
  if (ended.wait_for(limit) == std::future_status::ready) return ended.get();
  (void)process.terminate(1);
  (void)ended.get();
  return fail("the child process did not end within " + std::to_string(limit.count()) + " s");
}

}  // namespace korvane::test

// Polling for a condition in tests, with a deadline.
#pragma once

#include <chrono>
#include <thread>

namespace korvane::test {

// Polls until `ready` holds or `limit` passes; the limit only keeps a broken
// build from hanging the suite.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

}  // namespace korvane::test

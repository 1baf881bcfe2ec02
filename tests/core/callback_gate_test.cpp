/*
 * Checks that a closed gate stops wrapped actions from running, and that close() does not return
 * while one is still inside. The second test parks an action on a promise, closes the gate from
 * another thread, and records whether the action had finished when close() returned.
 */
#include "core/callback_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace korvane::core {
namespace {

TEST(CallbackGate, WrappedActionsRunUntilTheGateCloses) {
  std::string seen;
  CallbackGate gate;
  auto action = gate.wrap([&seen](const std::string& text) { seen += text; });
  action("a");
  gate.close();
  action("b");
  EXPECT_EQ(seen, "a");
}

TEST(CallbackGate, CloseWaitsForAnActionThatIsRunning) {
  CallbackGate gate;
  std::promise<void> started, proceed;
  std::atomic<bool> finished{false};
  auto action = gate.wrap([&](const std::string&) {
    started.set_value();
    proceed.get_future().wait();
    finished = true;
  });
  std::thread running([&] { action(""); });
  started.get_future().wait();
  std::atomic<bool> finishedAtClose{false};
  std::thread closing([&] {
    gate.close();
    // Reads the flag right after close() returns; a gate that did not wait would record false
    // here, as the action is still blocked on proceed.
    finishedAtClose = finished.load();
  });
  // Gives a gate that does not wait the time to return early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  proceed.set_value();
  closing.join();
  running.join();
  EXPECT_TRUE(finishedAtClose);
}

}  // namespace
}  // namespace korvane::core

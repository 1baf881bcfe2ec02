#include "platform/thread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace korvane::platform {
namespace {

// Touches `bytes` of the calling thread's stack; the compiler may not drop it.
std::uint8_t useStack(std::size_t bytes) {
  constexpr std::size_t kFrame = 16 * 1024;
  volatile std::uint8_t frame[kFrame] = {};
  frame[bytes % kFrame] = static_cast<std::uint8_t>(bytes);
  if (bytes <= kFrame) return frame[0];
  // The frame is read after the call, so the call cannot reuse it.
  const std::uint8_t deeper = useStack(bytes - kFrame);
  return frame[deeper % kFrame];
}

TEST(Thread, RunsItsBodyOnAStackOfTheSizeAsked) {
  struct Case {
    std::size_t stack;
    std::size_t used;
  };
  const Case cases[] = {
      // The system keeps some of a stack for itself (thread-local storage, which
      // sanitizers make large).
      {kThreadStackBytes, kThreadStackBytes / 8},
      // Beyond the 8 MiB that threads get by default.
      {16 * kThreadStackBytes, 12 * kThreadStackBytes},
  };
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    auto t = Thread::start(
        [&] {
          (void)useStack(c.used);
          done = true;
        },
        c.stack);
    ASSERT_TRUE(t) << t.error().text;
    EXPECT_TRUE(t->joinable());
    t->join();
    EXPECT_FALSE(t->joinable());
    EXPECT_TRUE(done) << c.stack;
  }
}

TEST(Thread, MovingAndDestroyingJoin) {
  std::atomic<int> ended{0};
  {
    auto first = Thread::start([&] { ++ended; });
    auto second = Thread::start([&] { ++ended; });
    ASSERT_TRUE(first && second);
    Thread kept = std::move(*first);
    EXPECT_FALSE(first->joinable());
    kept = std::move(*second);  // joins the first one
    EXPECT_GE(ended.load(), 1);
  }
  EXPECT_EQ(ended.load(), 2);
}

}  // namespace
}  // namespace korvane::platform

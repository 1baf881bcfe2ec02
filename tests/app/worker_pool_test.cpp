#include "app/worker_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

// Tasks that report their start and wait until the test lets them go.
class Gate {
 public:
  WorkerPool::Task task() {
    return [this] {
      std::unique_lock lock(mu_);
      ++started_;
      cv_.notify_all();
      // Waiting releases mu_, so further tasks can count themselves in. open_ is never reset:
      // tasks that start later pass straight through.
      cv_.wait(lock, [this] { return open_; });
      ++finished_;
    };
  }
  bool waitForStarted(int count) {
    std::unique_lock lock(mu_);
    // Starts from before the call count too, since the condition is tested before any waiting.
    return cv_.wait_for(lock, 10s, [&] { return started_ >= count; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int started_ = 0;
  int finished_ = 0;
};

TEST(WorkerPool, TakesExactlyItsThreadsAndQueueWhetherTasksComeInABurstOrOneByOne) {
  struct Case {
    std::size_t threads;
    std::size_t queued;
    bool oneByOne;  // each task that gets a thread has started before the next comes
  };
  const Case cases[] = {
      {2, 1, false}, {2, 1, true}, {3, 0, false}, {3, 0, true},
      {1, 3, false}, {1, 3, true}, {4, 2, false}, {4, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.queued << " queued, "
                                    << (c.oneByOne ? "one by one" : "burst"));
    Gate gate;
    WorkerPool pool(c.threads, c.queued);
    const std::size_t capacity = c.threads + c.queued;
    std::size_t accepted = 0;
    // Goes past the capacity so that a pool taking too many is seen: with 2 threads and 1 queued
    // there are up to 5 tries, and the fourth must be refused.
    for (std::size_t i = 0; i < capacity + 2; ++i) {
      if (!pool.submit(gate.task())) break;
      ++accepted;
      // Only the first c.threads tasks can start while the gate is shut; waiting for a queued one
      // would run out the time.
      if (c.oneByOne && accepted <= c.threads) {
        ASSERT_TRUE(gate.waitForStarted(static_cast<int>(accepted)));
      }
    }
    EXPECT_EQ(accepted, capacity);
    EXPECT_EQ(pool.threadCount(), c.threads);
    EXPECT_FALSE(pool.submit(gate.task()));

    gate.open();
    ASSERT_TRUE(pool.waitUntilIdle(10s));
    EXPECT_EQ(gate.finished(), static_cast<int>(capacity));
    EXPECT_EQ(pool.threadCount(), c.threads);
    pool.stop();
    pool.join();
  }
}

TEST(WorkerPool, AnIdleWorkerTakesTheNextTaskInsteadOfANewThread) {
  Gate gate;
  gate.open();
  WorkerPool pool(4, 0);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(pool.submit(gate.task()));
    ASSERT_TRUE(pool.waitUntilIdle(10s));
    EXPECT_EQ(gate.finished(), i);
  }
  EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(WorkerPool, StopDropsQueuedTasksAndRefusesNewOnes) {
  Gate gate;
  WorkerPool pool(1, 2);
  ASSERT_TRUE(pool.submit(gate.task()));
  // Without this wait the first task might still be queued when stop() comes, and be dropped with
  // the others.
  ASSERT_TRUE(gate.waitForStarted(1));
  ASSERT_TRUE(pool.submit(gate.task()));
  ASSERT_TRUE(pool.submit(gate.task()));
  pool.stop();
  EXPECT_FALSE(pool.submit(gate.task()));
  EXPECT_FALSE(pool.waitUntilIdle(0ms));  // the started one still runs
  // Must come before join(), as the running task returns only once the gate is open.
  gate.open();
  pool.join();
  EXPECT_EQ(gate.finished(), 1);
}

TEST(WorkerPool, ATaskThatThrowsLeavesItsWorkerServing) {
  Gate gate;
  gate.open();
  WorkerPool pool(1, 1);
  ASSERT_TRUE(pool.submit([] { throw std::bad_alloc(); }));
  ASSERT_TRUE(pool.waitUntilIdle(10s));
  ASSERT_TRUE(pool.submit(gate.task()));
  ASSERT_TRUE(pool.waitUntilIdle(10s));
  EXPECT_EQ(gate.finished(), 1);
  EXPECT_EQ(pool.threadCount(), 1u);
}

// A waiter is told when the last task ends: it answers then, long before its
// own limit, which here only bounds a failing run.
TEST(WorkerPool, WaitUntilIdleAnswersWhenTheLastTaskEnds) {
  Gate gate;
  WorkerPool pool(2, 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit(gate.task()));
  ASSERT_TRUE(gate.waitForStarted(2));
  auto idle = std::async(std::launch::async, [&pool] { return pool.waitUntilIdle(30s); });
  // Let go once the waiter is likely asleep, so that only the end can wake it.
  std::this_thread::sleep_for(100ms);
  gate.open();
  ASSERT_EQ(idle.wait_for(10s), std::future_status::ready) << "never told that the tasks ended";
  EXPECT_TRUE(idle.get());
  EXPECT_EQ(gate.finished(), 3);
}

}  // namespace
}  // namespace korvane::app

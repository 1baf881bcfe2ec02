// Threads for the routes that block. They are made on demand up to a cap and
// kept until the pool stops; work beyond them waits in a bounded queue, and work
// beyond that is refused so the caller can say the server is busy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace korvane::app {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool(std::size_t maxThreads, std::size_t maxQueued);
  ~WorkerPool();  // stop() and join()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the pool is stopped, every thread is busy and the queue is full,
  // or no thread or memory could be had for the task.
  bool submit(Task task);
  // Refuses new work and drops the work not yet started. Safe from any thread,
  // a worker included.
  void stop();
  // After stop(): waits until every worker has ended, work already started
  // included. Never from a worker.
  void join();
  // True once no task runs or waits any more, false when `limit` passed first.
  bool waitUntilIdle(std::chrono::milliseconds limit);
  // Threads made so far (they stay until join()).
  std::size_t threadCount();

 private:
  void work();

  const std::size_t maxThreads_;
  const std::size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<platform::Thread> threads_;
  // Tasks a worker has taken and not finished. Every other thread, idle or not yet
  // started, takes a queued task, so only queued tasks beyond those wait.
  std::size_t running_ = 0;
  std::condition_variable taskEnded_;
  bool stopping_ = false;
};

}  // namespace korvane::app

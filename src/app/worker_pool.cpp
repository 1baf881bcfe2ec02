#include "app/worker_pool.h"

#include <new>

namespace korvane::app {

WorkerPool::WorkerPool(std::size_t maxThreads, std::size_t maxQueued)
    : maxThreads_(maxThreads), maxQueued_(maxQueued) {
  // No reallocation can fail after a thread was made.
  threads_.reserve(maxThreads_);
}

WorkerPool::~WorkerPool() {
  stop();
  join();
}

bool WorkerPool::submit(Task task) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  const std::size_t free = threads_.size() - running_;
  try {
    if (queue_.size() >= free) {
      // Every thread has a task to take already.
      if (threads_.size() < maxThreads_) {
        auto made = platform::Thread::start([this] { work(); });
        // Out of threads: this request is refused, the process goes on.
        if (!made) return false;
        threads_.push_back(std::move(*made));
      } else if (queue_.size() - free >= maxQueued_) {
        return false;
      }
    }
    queue_.push_back(std::move(task));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Woken with the lock still held, the worker would only sleep again on it.
  lock.unlock();
  wake_.notify_one();
  return true;
}

void WorkerPool::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // Dropped tasks are destroyed here, outside the lock: they may own what others lock.
}

void WorkerPool::join() {
  std::vector<platform::Thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

bool WorkerPool::waitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return taskEnded_.wait_for(lock, limit, [this] { return running_ == 0 && queue_.empty(); });
}

std::size_t WorkerPool::threadCount() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The server's tasks contain their own failures; nothing may end a worker.
    }
    task = nullptr;
    lock.lock();
    --running_;
    taskEnded_.notify_all();
  }
}

}  // namespace korvane::app

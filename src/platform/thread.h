// Threads whose stack size is chosen, and the process-wide defaults for the
// others. A server of a few dozen threads must fit in a small address space:
// left alone, glibc gives every thread an 8 MiB stack and up to one 64 MiB
// allocator arena of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/error.h"

namespace korvane::platform {

// Room for the deepest work a request does (catalog parsing and search, JSON,
// hashing, a download) several times over.
inline constexpr std::size_t kThreadStackBytes = 1024 * 1024;

// Sets, for threads made from now on without a size of their own, a stack of
// kThreadStackBytes, and caps the allocator arenas. Call first thing in main,
// before any thread exists.
void setProcessThreadDefaults();

// One joinable thread; the destructor joins it when that was not done yet.
class Thread {
 public:
  // Runs `body` on a new thread with a stack of `stackBytes` (reserved, not
  // committed, where the system tells the two apart). An exception escaping
  // `body` ends the process, as with std::thread.
  static Result<Thread> start(std::function<void()> body,
                              std::size_t stackBytes = kThreadStackBytes);

  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();

  bool joinable() const { return handle_ != nullptr; }
  // Waits for the thread to end. Never from the thread itself.
  void join();

 private:
  struct Handle;
  explicit Thread(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace korvane::platform

#include "platform/thread.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <climits>

#include "platform/system_message.h"

namespace korvane::platform {

namespace {

// Each arena beyond the main one reserves 64 MiB of address space. With three,
// a flood of requests on every worker peaks near 230 MiB; two take a third more
// time under that flood for want of arenas, four add another 64 MiB.
constexpr int kMallocArenas = 3;

extern "C" void* runBody(void* raw) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

std::size_t usableStackSize(std::size_t bytes) {
  return std::max<std::size_t>(bytes, PTHREAD_STACK_MIN);
}

}  // namespace

struct Thread::Handle {
  pthread_t id;
};

void setProcessThreadDefaults() {
  (void)mallopt(M_ARENA_MAX, kMallocArenas);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_attr_setstacksize(&attr, usableStackSize(kThreadStackBytes)) == 0) {
    (void)pthread_setattr_default_np(&attr);
  }
  pthread_attr_destroy(&attr);
}

Result<Thread> Thread::start(std::function<void()> body, std::size_t stackBytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) {
    return fail("thread: " + systemMessage(err), std::error_code(err, std::generic_category()));
  }
  int err = pthread_attr_setstacksize(&attr, usableStackSize(stackBytes));
  auto handle = std::make_unique<Handle>();
  if (err == 0) err = pthread_create(&handle->id, &attr, runBody, owned.get());
  pthread_attr_destroy(&attr);
  if (err != 0) {
    return fail("thread: " + systemMessage(err), std::error_code(err, std::generic_category()));
  }
  owned.release();  // the thread owns its body now
  return Thread(std::move(handle));
}

Thread::Thread(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Thread::~Thread() {
  join();
}

void Thread::join() {
  if (!handle_) return;
  (void)pthread_join(handle_->id, nullptr);
  handle_.reset();
}

}  // namespace korvane::platform

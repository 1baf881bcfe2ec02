#include <windows.h>

#include <process.h>

#include "platform/thread.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

unsigned __stdcall runBody(void* raw) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}

}  // namespace

struct Thread::Handle {
  win::ScopedHandle thread;
};

// The Windows heap has no per-thread arenas, and 64-bit processes have address
// space to spare for the default stack reserve of threads made elsewhere.
void setProcessThreadDefaults() {}

Result<Thread> Thread::start(std::function<void()> body, std::size_t stackBytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  auto handle = std::make_unique<Handle>();
  // The size is the stack's reserve; pages are committed as the thread uses them.
  const auto started = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), runBody,
                                      owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (started == 0) {
    DWORD code = ::GetLastError();
    return fail("thread: " + win::errorText(code), win::errorCause(code));
  }
  handle->thread.reset(reinterpret_cast<HANDLE>(started));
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
  ::WaitForSingleObject(handle_->thread.get(), INFINITE);
  handle_.reset();
}

}  // namespace korvane::platform

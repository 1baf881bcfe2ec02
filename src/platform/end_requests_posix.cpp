#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/end_requests.h"
#include "platform/end_signals_posix.h"
#include "platform/system_message.h"

namespace korvane::platform {

namespace {

// The end signals the program was not started with ignored: one started under
// nohup keeps ignoring SIGHUP, as it asked. Read once, before any is blocked.
const sigset_t& watchedSignals() {
  static const sigset_t watched = [] {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndSignals) {
      struct sigaction action {};
      if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
        sigaddset(&set, signal);
      }
    }
    return set;
  }();
  return watched;
}

// A signal of the watched set, or 0 when all are ignored.
int anyWatchedSignal() {
  for (int signal : kEndSignals) {
    if (sigismember(&watchedSignals(), signal) == 1) return signal;
  }
  return 0;
}

EndRequest requestOf(int signal) {
  switch (signal) {
    case SIGINT: return EndRequest::interruptSignal;
    case SIGHUP: return EndRequest::hangupSignal;
    default: return EndRequest::terminateSignal;
  }
}

int signalOf(EndRequest request) {
  switch (request) {
    case EndRequest::interruptSignal: return SIGINT;
    case EndRequest::hangupSignal: return SIGHUP;
    default: return SIGTERM;
  }
}

}  // namespace

int immediateEndStatus(EndRequest request) {
  return 128 + signalOf(request);
}

void holdEndRequests() {
  (void)pthread_sigmask(SIG_BLOCK, &watchedSignals(), nullptr);
}

struct EndRequestWatch::State {
  std::function<void(EndRequest)> onEnd;
  std::atomic<bool> stopping{false};
  std::thread watcher;

  ~State() {
    if (!watcher.joinable()) return;
    stopping = true;
    // Wakes the wait with a signal of its set aimed at the watcher alone; it
    // sees `stopping` before it reads the signal as a request.
    (void)pthread_kill(watcher.native_handle(), anyWatchedSignal());
    watcher.join();
  }

  void watch() {
    const sigset_t& set = watchedSignals();
    bool requested = false;
    for (;;) {
      int signal = 0;
      if (int err = sigwait(&set, &signal); err != 0) {
        if (err == EINTR) continue;
        return;
      }
      if (stopping) return;
      const EndRequest request = requestOf(signal);
      if (requested) {
        // Asked again while the shutdown runs: the user does not want to wait.
        std::_Exit(immediateEndStatus(request));
      }
      requested = true;
      onEnd(request);
    }
  }
};

Result<EndRequestWatch> EndRequestWatch::start(std::function<void(EndRequest)> onEnd,
                                               std::chrono::milliseconds /*finishBound*/) {
  auto state = std::make_unique<State>();
  state->onEnd = std::move(onEnd);
  // Nothing to wait for.
  if (anyWatchedSignal() == 0) return EndRequestWatch(std::move(state));
  // The watcher waits for the signals, so it must hold them too, whatever the
  // thread that starts it does.
  sigset_t previous;
  if (int err = pthread_sigmask(SIG_BLOCK, &watchedSignals(), &previous); err != 0) {
    return fail("signal mask: " + systemMessage(err),
                std::error_code(err, std::generic_category()));
  }
  try {
    state->watcher = std::thread([raw = state.get()] { raw->watch(); });
  } catch (const std::system_error& e) {
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return fail(std::string("signal watcher: ") + e.what(), e.code());
  }
  (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return EndRequestWatch(std::move(state));
}

EndRequestWatch::EndRequestWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
EndRequestWatch::EndRequestWatch(EndRequestWatch&&) noexcept = default;
EndRequestWatch& EndRequestWatch::operator=(EndRequestWatch&&) noexcept = default;
EndRequestWatch::~EndRequestWatch() = default;

}  // namespace korvane::platform

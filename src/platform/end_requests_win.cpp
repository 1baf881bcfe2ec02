#include <windows.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/end_requests.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

constexpr UINT kStopMessage = WM_APP + 1;
// Not in every SDK's headers.
constexpr int kControlCExit = static_cast<int>(0xC000013AL);

// Console handlers and session ends are the process's, so the watch's state is
// too: it outlives every watch (a handler may still run when one goes) and is
// never freed.
struct Shared {
  std::mutex mu;
  std::function<void(EndRequest)> onEnd;  // empty while no watch lives
  bool requested = false;
  // Session ends or console closes being held back: a window thread that waits
  // for the process to end cannot be joined.
  int holding = 0;
  std::chrono::milliseconds finishBound{0};
};

Shared& shared() {
  static Shared* state = new Shared;
  return *state;
}

// Runs `onEnd` for the first request. False when no watch lives.
bool request(EndRequest what, bool interrupt, bool hold) {
  Shared& s = shared();
  std::chrono::milliseconds bound{0};
  {
    std::lock_guard lock(s.mu);
    if (!s.onEnd) return false;
    const bool first = !s.requested;
    s.requested = true;
    if (first) {
      s.onEnd(what);
    } else if (interrupt) {
      // Asked again while the shutdown runs: the user does not want to wait.
      std::_Exit(immediateEndStatus(what));
    }
    if (!hold) return true;
    ++s.holding;
    bound = s.finishBound;
  }
  // Windows ends the process once the event is handled; the shutdown ends it
  // first, with its data saved, and this wait with it.
  ::Sleep(static_cast<DWORD>(bound.count()));
  {
    // The wait is over: the window thread may be joined again.
    std::lock_guard lock(s.mu);
    --s.holding;
  }
  return true;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return request(EndRequest::consoleInterrupt, true, false) ? TRUE : FALSE;
    case CTRL_BREAK_EVENT: return request(EndRequest::consoleBreak, true, false) ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT: return request(EndRequest::consoleClosed, false, true) ? TRUE : FALSE;
    case CTRL_LOGOFF_EVENT: return request(EndRequest::sessionEnd, false, true) ? TRUE : FALSE;
    case CTRL_SHUTDOWN_EVENT:
      return request(EndRequest::systemShutdown, false, true) ? TRUE : FALSE;
    default: return FALSE;
  }
}

EndRequest sessionEndOf(LPARAM flags) {
  if ((flags & ENDSESSION_LOGOFF) != 0) return EndRequest::sessionEnd;
  if ((flags & ENDSESSION_CLOSEAPP) != 0) return EndRequest::systemClose;
  return EndRequest::systemShutdown;
}

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // Nothing to ask the user: the shutdown saves everything.
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE) (void)request(sessionEndOf(lParam), false, true);
      return 0;
    case WM_CLOSE:
      // Only the watch removes its window.
      return 0;
    case kStopMessage: ::DestroyWindow(window); return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// Makes the hidden window and hands it over through `made` (null on failure,
// with the error code), then serves its messages until it is destroyed.
void runSessionWindow(std::promise<std::pair<HWND, DWORD>>& made) {
  const std::wstring className = win::toWide(kSessionEndWindowClass);
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = sessionWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = className.c_str();
  if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    made.set_value({nullptr, ::GetLastError()});
    return;
  }
  // Top-level (a message-only window is told nothing of the session) and never
  // shown.
  HWND window = ::CreateWindowExW(0, className.c_str(), L"Korvane", WS_OVERLAPPED, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    made.set_value({nullptr, ::GetLastError()});
    return;
  }
  made.set_value({window, 0});
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

int immediateEndStatus(EndRequest /*request*/) {
  return kControlCExit;
}

void holdEndRequests() {}

struct EndRequestWatch::State {
  std::thread windowThread;
  HWND window = nullptr;

  ~State() {
    (void)::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    bool holding = false;
    {
      Shared& s = shared();
      // Waits for an `onEnd` that runs; none runs afterwards.
      std::lock_guard lock(s.mu);
      s.onEnd = nullptr;
      holding = s.holding > 0;
    }
    if (!windowThread.joinable()) return;
    (void)::PostMessageW(window, kStopMessage, 0, 0);
    if (holding) {
      // Its thread waits for the process to end, which follows soon.
      windowThread.detach();
    } else {
      windowThread.join();
    }
  }
};

Result<EndRequestWatch> EndRequestWatch::start(std::function<void(EndRequest)> onEnd,
                                               std::chrono::milliseconds finishBound) {
  {
    Shared& s = shared();
    std::lock_guard lock(s.mu);
    s.onEnd = std::move(onEnd);
    s.requested = false;
    s.finishBound = finishBound;
  }
  auto state = std::make_unique<State>();
  std::promise<std::pair<HWND, DWORD>> made;
  auto window = made.get_future();
  try {
    // The promise goes with the thread, which still uses it after handing over.
    state->windowThread =
        std::thread([made = std::move(made)]() mutable { runSessionWindow(made); });
  } catch (const std::system_error& e) {
    return fail(std::string("session window: ") + e.what(), e.code());
  }
  const auto [handle, code] = window.get();
  if (handle == nullptr) {
    state->windowThread.join();
    // Without a reason given, there is no window system (Wine without a display):
    // no desktop session to end either, and the console is still watched.
    if (code != 0) return fail("session window: " + win::errorText(code), win::errorCause(code));
  }
  state->window = handle;
  // A program without a console is never called; one with a console gets its
  // events.
  (void)::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  return EndRequestWatch(std::move(state));
}

EndRequestWatch::EndRequestWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
EndRequestWatch::EndRequestWatch(EndRequestWatch&&) noexcept = default;
EndRequestWatch& EndRequestWatch::operator=(EndRequestWatch&&) noexcept = default;
EndRequestWatch::~EndRequestWatch() = default;

}  // namespace korvane::platform

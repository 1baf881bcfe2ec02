// The ends the system asks of the running program, turned into one call so that
// they run the same orderly shutdown as the page's quit button. POSIX: the
// signals SIGINT (Ctrl+C in the terminal), SIGTERM and SIGHUP (the terminal went
// away). Windows: the end of the user's session (sign-out, shutdown, restart),
// told to top-level windows only, so a hidden one of class
// kSessionEndWindowClass answers it; and the console's control events when the
// program has a console.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/error.h"

namespace korvane::platform {

enum class EndRequest {
  interruptSignal,   // SIGINT
  terminateSignal,   // SIGTERM
  hangupSignal,      // SIGHUP
  consoleInterrupt,  // Ctrl+C in the console
  consoleBreak,      // Ctrl+Break in the console
  consoleClosed,     // the console window was closed
  sessionEnd,        // the user signs out
  systemShutdown,    // the machine shuts down or restarts
  systemClose,       // Windows closes the program alone (an installer's restart manager)
};

// The class of the hidden session-end window, fixed so that other programs (and
// tests) can find it with FindWindow.
inline constexpr std::string_view kSessionEndWindowClass = "KorvaneSessionEnd";

// The exit status of a process ended at once by a repeated request: 128 + the
// signal number on POSIX (as shells report a signal's end), STATUS_CONTROL_C_EXIT
// (0xC000013A) on Windows.
int immediateEndStatus(EndRequest request);

// POSIX: blocks the end signals in the calling thread. Call first thing in main,
// before any thread exists: every thread inherits the mask, so a signal waits for
// the watch below instead of ending the process on whichever thread it lands.
// A signal the program was started with ignored (SIGHUP under nohup) stays
// ignored. Processes started by Process::start get the usual mask back.
// Windows: nothing.
void holdEndRequests();

// Watches for end requests for as long as it lives; one at a time per process.
// Where Windows has no window system to show (Wine without a display), there is
// no session end to hear and only the console is watched.
class EndRequestWatch {
 public:
  // `onEnd` runs for the first request, on a thread of the watch's (or the
  // system's), and must return soon: it only starts the shutdown. A repeated
  // interrupt (a signal, Ctrl+C) ends the process at once with
  // immediateEndStatus. A session end or a console close, where the system ends
  // the program as soon as it is told the event was handled, is held back until
  // the process has ended, `finishBound` at most: the program is expected to end
  // within that bound.
  static Result<EndRequestWatch> start(std::function<void(EndRequest)> onEnd,
                                       std::chrono::milliseconds finishBound);

  EndRequestWatch(EndRequestWatch&&) noexcept;
  EndRequestWatch& operator=(EndRequestWatch&&) noexcept;
  // Stops watching; `onEnd` no longer runs once it returns. A session end being
  // held back stays held until the process ends.
  ~EndRequestWatch();

 private:
  struct State;
  explicit EndRequestWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvane::platform

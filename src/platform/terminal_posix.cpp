#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/terminal.h"

namespace korvane::platform {

namespace {

void writeAll(int fd, std::string_view text) {
  // A reader gone (a closed pipe) must not end the process with SIGPIPE; the
  // signal is held around the write and a pending one taken back, so the
  // disposition children inherit stays the default.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t before;
  const bool wasHeld =
      ::pthread_sigmask(SIG_BLOCK, &pipe, &before) == 0 && sigismember(&before, SIGPIPE) == 1;
  bool broken = false;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) broken = true;
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broken && !wasHeld) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
  }
  if (!wasHeld) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void attachParentTerminal() {}

void writeOutput(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

void writeError(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}

}  // namespace korvane::platform

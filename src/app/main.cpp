// Korvane: makes Discord show games as played by running stand-in executables.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/end_requests.h"
#include "platform/terminal.h"
#include "platform/thread.h"

int main(int argc, char** argv) {
  // Before any thread exists: every thread and allocator arena of the process
  // must fit a small address space together, and every thread holds the end
  // signals for the one that waits for them.
  korvane::platform::setProcessThreadDefaults();
  korvane::platform::holdEndRequests();
  korvane::platform::attachParentTerminal();
  // The options are ASCII: the narrow arguments carry them on every system.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = korvane::app::runKorvane(args);
  // Tasks still running (timers, waiters, request threads) end with the process;
  // no destructor may race them.
  std::_Exit(status);
}

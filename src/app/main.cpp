// Korvane: makes Discord show games as played by running stand-in executables.
#include <cstdlib>

#include "app/app.h"
#include "platform/end_requests.h"
#include "platform/thread.h"

int main() {
  // Before any thread exists: every thread and allocator arena of the process
  // must fit a small address space together, and every thread holds the end
  // signals for the one that waits for them.
  korvane::platform::setProcessThreadDefaults();
  korvane::platform::holdEndRequests();
  int status = korvane::app::runKorvane();
  // Tasks still running (timers, waiters, request threads) end with the process;
  // no destructor may race them.
  std::_Exit(status);
}

// Korvane: makes Discord show games as played by running stand-in executables.
#include <cstdlib>

#include "app/app.h"

int main() {
  int status = korvane::app::runKorvane();
  // Tasks still running (timers, waiters, request threads) end with the process;
  // no destructor may race them.
  std::_Exit(status);
}

// Every process of the system, not only the ones this program started: the sweep
// that ends dummies started by hand or left by an earlier instance walks them.
#pragma once

#include <functional>
#include <string>

#include "platform/error.h"

namespace korvane::platform {

// A process met by forEachProcess, held open while its visit lasts, so that
// terminate() reaches this very process even if its id is reused meanwhile.
class ListedProcess {
 public:
  virtual ~ListedProcess() = default;

  virtual long pid() const = 0;
  // The full path of its executable in UTF-8; never empty.
  virtual const std::string& imagePath() const = 0;
  // Ends it at once: exit code 0 on Windows, SIGKILL on POSIX.
  virtual Status terminate() = 0;
};

// The id of this program's own process.
long currentProcessId();

// Visits every process of the system but id 0 and this program itself. Each is
// opened with the rights to read its image path and to end it; one that cannot be
// opened, or whose image path cannot be read, is skipped silently. Fails only when
// the list of processes cannot be taken, with the system's text alone.
Status forEachProcess(const std::function<void(ListedProcess&)>& visit);

}  // namespace korvane::platform

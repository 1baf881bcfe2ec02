// What tells one running process from any other that gets its id later: the id,
// the moment the system started it and its executable. Korvane records them for
// the dummies it launches, so that a later start can take back those still
// running and never mistakes a reused id for one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/process.h"

namespace korvane::platform {

struct ProcessIdentity {
  long pid = -1;
  // Windows: the creation time (FILETIME units); Linux: the start in clock ticks
  // since boot (/proc/<pid>/stat). Only compared, never shown.
  std::uint64_t startTime = 0;
  // The full path of its executable in UTF-8.
  std::string image;

  bool operator==(const ProcessIdentity&) const = default;
};

// The process that runs now under `pid`; none when there is none (or it has
// ended and waits to be reaped) or it cannot be read.
std::optional<ProcessIdentity> identifyProcess(long pid);

// Takes hold of a process this program did not start in this run (a dummy of an
// earlier run), when the one running under `expected.pid` is that very process.
// The Process can be watched, waited for and ended like a started one; its end
// comes as exit status 0 when the system does not give it.
Result<Process> adoptProcess(const ProcessIdentity& expected);

}  // namespace korvane::platform

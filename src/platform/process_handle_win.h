// What a Process holds on Windows, shared by the process facility and its waiter.
#pragma once

#include "platform/process.h"
#include "platform/windows_support.h"

namespace korvane::platform {

struct Process::Handle {
  win::ScopedHandle process;
};

}  // namespace korvane::platform

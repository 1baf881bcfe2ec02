// The signals that ask Korvane to end, shared by the watch that waits for them
// and the spawn that gives children their usual mask back.
#pragma once

#include <signal.h>

#include <array>

namespace korvane::platform {

inline constexpr std::array<int, 3> kEndSignals = {SIGINT, SIGTERM, SIGHUP};

}  // namespace korvane::platform

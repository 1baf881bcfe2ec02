// The runner's emblem for X11 (_NET_WM_ICON layout), generated at build time by
// tools/make_runner_icon.py together with the Windows icon resource.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::runner {

// For each size in turn: width, height, then width * height ARGB pixels, rows top first.
extern const std::uint32_t kRunnerIconArgb[];
extern const std::size_t kRunnerIconArgbCount;

}  // namespace korvane::runner

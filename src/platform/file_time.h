// When a file was last modified, read straight from the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ratio>

#include "platform/error.h"

namespace korvane::platform {

// Instants on the wall clock in 100 ns units (Windows keeps file times so), over
// a range of tens of thousands of years. The C++ library's file times end in
// 2262, and on Windows come back wrong without a word past it.
using FileTime =
    std::chrono::sys_time<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>;

// The modification time of what stands at `path`, links followed. A time past
// FileTime's range reads as FileTime::max().
Result<FileTime> modificationTime(const std::filesystem::path& path);

}  // namespace korvane::platform

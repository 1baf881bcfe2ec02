// How long a path may be for a program the system is to start from it: the whole
// path, and each of its names. A dummy past them could be written (the file layer
// reaches long paths) but never launched, so its creation is refused instead.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace korvane::platform {

// Lengths in the units of the native path: UTF-16 units on Windows, bytes on
// POSIX. 0 for `whole`: no bound on the whole path.
struct PathLimits {
  std::size_t whole = 0;
  std::size_t level = 0;
};

// Windows starts a program from an ordinary path shorter than MAX_PATH
// (Process::start takes this bound too); a name has at most 255 units (NTFS).
inline constexpr PathLimits kWindowsPathLimits{.whole = 259, .level = 255};
// POSIX: NAME_MAX for each name; the whole path is left to the system.
inline constexpr PathLimits kPosixPathLimits{.whole = 0, .level = 255};

#ifdef _WIN32
inline constexpr PathLimits kSystemPathLimits = kWindowsPathLimits;
#else
inline constexpr PathLimits kSystemPathLimits = kPosixPathLimits;
#endif

// What passes a limit: the whole path or one of its names, how long it is and
// the bound it passes.
struct PathPastLimit {
  bool whole = false;
  std::size_t length = 0;
  std::size_t limit = 0;
  std::filesystem::path name;  // the name past `level`; empty for the whole path
};

// The first limit `path` passes, the whole path first; none when it fits.
std::optional<PathPastLimit> pathPastLimits(const std::filesystem::path& path,
                                            const PathLimits& limits);

}  // namespace korvane::platform

/*
 * Turns the seconds and nanoseconds that stat reports into one signed count of 100 ns units since
 * 1970.
 */
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "platform/file.h"
#include "platform/file_time.h"

namespace korvane::platform {

Result<FileTime> modificationTime(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(fileError("stat", path, std::error_code(errno, std::generic_category())));
  }
  constexpr std::int64_t kUnitsPerSecond = 10000000;
  const std::int64_t seconds = info.st_mtim.tv_sec;
  // Checked before multiplying, which could overflow; the equal case is clamped too, leaving room
  // for the nanosecond part.
  if (seconds >= std::numeric_limits<std::int64_t>::max() / kUnitsPerSecond) return FileTime::max();
  if (seconds <= std::numeric_limits<std::int64_t>::min() / kUnitsPerSecond) return FileTime::min();
  return FileTime(FileTime::duration(seconds * kUnitsPerSecond + info.st_mtim.tv_nsec / 100));
}

}  // namespace korvane::platform

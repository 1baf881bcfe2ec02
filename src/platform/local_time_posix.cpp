/*
 * Breaks a time point into local calendar fields with localtime_r, whose result also carries the
 * offset from UTC.
 */
#include "platform/local_time.h"

#include <ctime>

namespace korvane::platform {

LocalTime toLocalTime(std::chrono::system_clock::time_point when) {
  // Flooring takes -0.5 s to -1, not 0.
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          std::chrono::seconds(local.tm_gmtoff)};
}

}  // namespace korvane::platform

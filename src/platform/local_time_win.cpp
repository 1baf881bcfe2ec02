#include "platform/local_time.h"

#include <ctime>

namespace korvane::platform {

LocalTime toLocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm local{};
  localtime_s(&local, &t);
  // The CRT keeps no offset in std::tm: read the local fields back as if they
  // were UTC, and the difference is the offset.
  std::tm fields = local;
  const std::time_t asUtc = _mkgmtime(&fields);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          std::chrono::seconds(static_cast<long long>(asUtc - t))};
}

}  // namespace korvane::platform

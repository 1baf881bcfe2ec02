// The wall clock as the user's time zone shows it.
#pragma once

#include <chrono>

namespace korvane::platform {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  // Local time minus UTC at that instant (daylight saving included).
  std::chrono::seconds utcOffset{0};
};

// `when`, truncated to whole seconds, in the local time zone.
LocalTime toLocalTime(std::chrono::system_clock::time_point when);

}  // namespace korvane::platform

/*
 * Stamps one file with a series of dates, reads each back through modificationTime and expects the
 * same second, then checks that an absent path gives a not-found error naming it. The dates run
 * from before 1970 to far beyond what a signed 64-bit count of nanoseconds can hold.
 */
#include "platform/file_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/file.h"
#include "support/file_times.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::platform {
namespace {

using namespace std::chrono;

TEST(ModificationTime, ReadsDatesOnEitherSideOfTheCppLibrarysRange) {
  test::TempFolder folder;
  const auto file = folder.path() / "fichier";
  test::spit(file, "x");
  struct Case {
    const char* what;
    sys_days date;
    seconds into;
  };
  // Second 85636 of that day is 23:47:16; 2^63 - 1 nanoseconds after 1970 falls 0.85 s later, so
  // 85637 is the first whole second that overflows such a count.
  const std::vector<Case> cases = {
      {"before 1970", year(1969) / July / 20, hours(20) + minutes(17)},
      {"2000", year(2000) / January / 1, seconds(0)},
      {"the last second of the nanosecond count", year(2262) / April / 11, seconds(85636)},
      {"one second later", year(2262) / April / 11, seconds(85637)},
      {"2300", year(2300) / March / 1, hours(12)},
      {"2440", year(2440) / December / 31, seconds(86399)},
  };
  for (const Case& c : cases) {
    const sys_seconds when = sys_seconds(c.date) + c.into;
    ASSERT_TRUE(test::setModifiedAt(file, when.time_since_epoch().count())) << c.what;
    auto read = modificationTime(file);
    ASSERT_TRUE(read) << c.what << ": " << read.error().text;
    EXPECT_EQ(*read, when) << c.what;
  }
  auto missing = modificationTime(folder.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
  EXPECT_NE(missing.error().text.find(fromPath(folder.path() / "absent")), std::string::npos)
      << missing.error().text;
}

}  // namespace
}  // namespace korvane::platform

#include "platform/path_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// "/" then names of `lengths`, each of 'n's.
fs::path pathOf(std::initializer_list<std::size_t> lengths) {
  std::string text;
  for (std::size_t length : lengths) {
    text += '/';
    text.append(length, 'n');
  }
  return fs::path(text);
}

TEST(PathPastLimits, WholePathFirstThenEachName) {
  struct Case {
    const char* what;
    fs::path path;
    PathLimits limits;
    bool past;
    bool whole;
    std::size_t length;
  };
  const Case cases[] = {
      {"259 in all", pathOf({100, 100, 56}), kWindowsPathLimits, false, false, 0},
      {"260 in all", pathOf({100, 100, 57}), kWindowsPathLimits, true, true, 260},
      {"whole path told before a long name", pathOf({300}), kWindowsPathLimits, true, true, 301},
      {"a name of 255", pathOf({255, 10}), kPosixPathLimits, false, false, 0},
      {"a name of 256", pathOf({10, 256, 10}), kPosixPathLimits, true, false, 256},
      {"no bound on the whole", pathOf({255, 255, 255, 255, 255}), kPosixPathLimits, false, false,
       0},
      {"no bounds at all", pathOf({5000}), PathLimits{}, false, false, 0},
  };
  for (const Case& c : cases) {
    const auto past = pathPastLimits(c.path, c.limits);
    ASSERT_EQ(past.has_value(), c.past) << c.what;
    if (!past) continue;
    EXPECT_EQ(past->whole, c.whole) << c.what;
    EXPECT_EQ(past->length, c.length) << c.what;
    EXPECT_EQ(past->limit, c.whole ? c.limits.whole : c.limits.level) << c.what;
    EXPECT_EQ(past->name, c.whole ? fs::path() : fs::path(std::string(c.length, 'n'))) << c.what;
  }
}

}  // namespace
}  // namespace korvane::platform

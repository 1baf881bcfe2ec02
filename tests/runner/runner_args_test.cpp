/*
 * Checks how the runner's command line becomes an optional title and a tray flag. The table runs
 * the parser on narrow strings, and a separate test runs the same template on wide ones.
 */
#include "runner/runner_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::runner {
namespace {

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  // nullopt means that no title was given, which differs from an empty title passed on purpose.
  std::optional<std::string> title;
  bool tray;
};

class RunnerArgsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(RunnerArgsTest, ReadsTitleAndTray) {
  const ArgsCase& c = GetParam();
  RunnerArgs<std::string> parsed = parseRunnerArgs(std::span<const std::string>(c.args));
  EXPECT_EQ(parsed.title, c.title);
  EXPECT_EQ(parsed.tray, c.tray);
}

// --title takes the next argument whatever it is: in {"--title", "--tray"} the title is "--tray"
// and the flag stays false. As the last argument it has nothing to take and leaves an earlier
// title alone. Unknown arguments are skipped singly, so in {"x", "--title", "T", "y"} the title is
// still found.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerArgsTest,
    ::testing::Values(
        ArgsCase{"none", {}, std::nullopt, false},
        ArgsCase{"title", {"--title", "Füngiman"}, "Füngiman", false},
        ArgsCase{"empty_title", {"--title", ""}, "", false},
        ArgsCase{"later_title_wins", {"--title", "A", "--title", "B"}, "B", false},
        ArgsCase{"title_last_ignored", {"--title"}, std::nullopt, false},
        ArgsCase{"title_last_keeps_earlier", {"--title", "A", "--title"}, "A", false},
        ArgsCase{"tray_before_title", {"--tray", "--title", "X"}, "X", true},
        ArgsCase{"tray_after_title", {"--title", "X", "--tray"}, "X", true},
        ArgsCase{"tray_taken_as_title", {"--title", "--tray"}, "--tray", false},
        ArgsCase{"title_taken_as_title", {"--title", "--title"}, "--title", false},
        ArgsCase{"case_sensitive", {"--Title", "X", "--TRAY"}, std::nullopt, false},
        ArgsCase{"no_prefix_match", {"--tray=1", "--titles", "X", "-tray"}, std::nullopt, false},
        ArgsCase{"unknown_skipped_one_by_one", {"x", "--title", "T", "y"}, "T", false}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return info.param.name; });

// The Windows front end parses its UTF-16 command line directly.
TEST(RunnerArgsWide, ReadsWideArguments) {
  std::vector<std::wstring> args{L"--tray", L"--title", L"F\u00fcngiman \u6e38\u620f"};
  RunnerArgs<std::wstring> parsed = parseRunnerArgs(std::span<const std::wstring>(args));
  // A fatal check, because the next line dereferences the optional.
  ASSERT_TRUE(parsed.title.has_value());
  EXPECT_EQ(*parsed.title, L"F\u00fcngiman \u6e38\u620f");
  EXPECT_TRUE(parsed.tray);
}

}  // namespace
}  // namespace korvane::runner

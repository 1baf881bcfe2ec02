#include "core/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::core {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

// "YYYY/MM/DD HH:MM:SS " before each message.
constexpr std::size_t kPrefix = 20;

// A log that moves aside at 100 bytes: each "line N....." takes 32 bytes with
// its prefix and line end, so the fourth line passes the size.
struct SmallLog {
  test::TempFolder temp;
  fs::path path = temp.path() / "korvane.log";
  fs::path older = temp.path() / "korvane.log.1";
  Logger log{100};

  static std::string message(int n) { return "line " + std::to_string(n) + "....."; }
};

TEST(Logger, TheWriteThatPassesTheSizeMovesTheLogAsideWithThatLine) {
  SmallLog small;
  ASSERT_TRUE(small.log.open(small.path));
  for (int n = 1; n <= 3; ++n) small.log.log(SmallLog::message(n));
  EXPECT_EQ(fs::file_size(small.path), 3 * (kPrefix + 12));
  EXPECT_FALSE(fs::exists(small.older));

  small.log.log(SmallLog::message(4));
  const std::string moved = slurp(small.older);
  EXPECT_NE(moved.find(" line 1.....\n"), std::string::npos) << moved;
  EXPECT_TRUE(moved.ends_with(" line 4.....\n")) << moved;
  EXPECT_EQ(slurp(small.path), "");

  // The next generation replaces the older one: one is kept.
  for (int n = 5; n <= 8; ++n) small.log.log(SmallLog::message(n));
  const std::string second = slurp(small.older);
  EXPECT_EQ(second.find("line 4"), std::string::npos) << second;
  EXPECT_NE(second.find(" line 5.....\n"), std::string::npos) << second;
  EXPECT_TRUE(second.ends_with(" line 8.....\n")) << second;
  small.log.log(SmallLog::message(9));
  EXPECT_TRUE(slurp(small.path).ends_with(" line 9.....\n"));
}

TEST(Logger, ALogAtTheSizeWhenOpenedMovesAsideFirst) {
  struct Case {
    std::size_t existing;
    bool moved;
  };
  // "started" takes 28 bytes: 71 stays below the size after it.
  for (const Case c : {Case{71, false}, Case{100, true}, Case{5000, true}}) {
    SCOPED_TRACE(c.existing);
    SmallLog small;
    spit(small.path, std::string(c.existing, 'x'));
    ASSERT_TRUE(small.log.open(small.path));
    small.log.log("started");
    small.log.close();
    EXPECT_EQ(fs::exists(small.older), c.moved);
    if (c.moved) {
      EXPECT_EQ(slurp(small.older), std::string(c.existing, 'x'));
      EXPECT_EQ(slurp(small.path).size(), kPrefix + 8);
    } else {
      EXPECT_TRUE(slurp(small.path).starts_with(std::string(c.existing, 'x')));
    }
  }
}

TEST(Logger, AMoveThatFailsKeepsEveryLineAndSaysWhy) {
  SmallLog small;
  // A folder that is not empty cannot be renamed over.
  fs::create_directory(small.older);
  spit(small.older / "kept", "kept");
  ASSERT_TRUE(small.log.open(small.path));
  for (int n = 1; n <= 6; ++n) small.log.log(SmallLog::message(n));
  const std::string log = slurp(small.path);
  for (int n = 1; n <= 6; ++n) {
    EXPECT_NE(log.find(" " + SmallLog::message(n) + "\n"), std::string::npos) << log;
  }
  EXPECT_NE(log.find(" Rotation du journal impossible : "), std::string::npos) << log;
  EXPECT_EQ(slurp(small.older / "kept"), "kept");

  // Once the way is clear, a later line moves all of it.
  fs::remove_all(small.older);
  for (int n = 7; n <= 12 && !fs::exists(small.older); ++n) small.log.log(SmallLog::message(n));
  ASSERT_TRUE(fs::is_regular_file(small.older));
  EXPECT_NE(slurp(small.older).find(" line 1.....\n"), std::string::npos);
  EXPECT_EQ(slurp(small.path), "");
}

#ifndef _WIN32
TEST(Logger, TheMoveReplacesALinkAtTheOlderNameNeverWhatItPointsTo) {
  SmallLog small;
  test::TempFolder elsewhere;
  const fs::path outside = elsewhere.path() / "precious.txt";
  spit(outside, "precious");
  fs::create_symlink(outside, small.older);
  ASSERT_TRUE(small.log.open(small.path));
  for (int n = 1; n <= 4; ++n) small.log.log(SmallLog::message(n));
  EXPECT_EQ(slurp(outside), "precious");
  EXPECT_FALSE(fs::is_symlink(small.older));
  EXPECT_TRUE(slurp(small.older).ends_with(" line 4.....\n"));
  EXPECT_TRUE(
      slurp(small.path).ends_with(" Lien remplacé par un nouveau journal : korvane.log.1\n"))
      << slurp(small.path);
}

// A link at the log's name is never written through: it gives way to a new
// log, which says so first, and the lines go there.
TEST(Logger, ALogThatIsALinkGivesWayToANewFileAndSaysSo) {
  test::TempFolder temp;
  test::TempFolder elsewhere;
  const fs::path path = temp.path() / "korvane.log";
  const fs::path outside = elsewhere.path() / "target.log";
  spit(outside, "precious");
  fs::create_symlink(outside, path);
  Logger log;
  ASSERT_TRUE(log.open(path));
  log.log("first");
  log.log("second");
  log.close();
  EXPECT_EQ(slurp(outside), "precious");
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  std::vector<std::string> lines;
  std::istringstream text(slurp(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line.substr(kPrefix));
  EXPECT_EQ(lines, (std::vector<std::string>{"Lien remplacé par un nouveau journal : korvane.log",
                                             "first", "second"}));
}
#endif

}  // namespace
}  // namespace korvane::core

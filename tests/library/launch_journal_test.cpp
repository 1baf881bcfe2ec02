// The journal of launched dummies: its file, and what a start takes back from it.
#include "library/launch_journal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "library/game_library.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t wallNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(LaunchJournal, EntriesComeBackAsWritten) {
  test::TempFolder folder;
  const std::vector<std::vector<JournalEntry>> cases = {
      {},
      {{"1/a.exe",
        "Alpha",
        {41, 123456789ULL, "/x/games/1/a.exe"},
        1700000000000,
        std::nullopt,
        29,
        1700000029500}},
      {{"1/a.exe", "Alpha « é »", {41, 18446744073709551615ULL, "C:\\g\\1\\a.exe"}, 1, 61000, 0, 2},
       {"2/b/c.exe", "", {7, 0, "/y"}, -5, -1, 0, 0}},
  };
  for (const auto& entries : cases) {
    ASSERT_TRUE(writeLaunchJournal(folder.path(), entries));
    auto read = decodeLaunchJournal(test::slurp(folder.path() / kLaunchJournalFileName));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, entries);
    EXPECT_FALSE(fs::exists(folder.path() / (std::string(kLaunchJournalFileName) + ".tmp")));
  }
}

#ifndef _WIN32
// A link planted at the temporary name leads nowhere: the journal is a file of
// its own and what the link led to stays as it was.
TEST(LaunchJournal, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
  test::TempFolder folder;
  test::TempFolder outside;
  const fs::path victim = outside.path() / "precious.txt";
  test::spit(victim, "precious");
  const fs::path temporary = folder.path() / (std::string(kLaunchJournalFileName) + ".tmp");
  const fs::path current = folder.path() / kLaunchJournalFileName;
  const std::vector<JournalEntry> entries = {
      {"1/a.exe", "Alpha", {41, 1, "/x/games/1/a.exe"}, 1, std::nullopt, 0, 2}};
  for (int round = 1; round <= 2; ++round) {
    fs::create_symlink(victim, temporary);
    ASSERT_TRUE(writeLaunchJournal(folder.path(), entries)) << round;
    EXPECT_EQ(test::slurp(victim), "precious") << round;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(current))) << round;
    EXPECT_EQ(test::slurp(current), encodeLaunchJournal(entries)) << round;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << round;
  }
}
#endif

TEST(LaunchJournal, AFileThatCannotBeReadIsIgnoredAndKeptAside) {
  const std::string whole =
      encodeLaunchJournal({{"1/a.exe", "Alpha", {41, 9, "/x/games/1/a.exe"}, 10, 20, 3, 13}});
  const std::vector<std::string> broken = {
      whole.substr(0, whole.size() / 2),  // cut off by a crash
      "",
      R"({"games":[{"path":"1/a.exe"}]})",  // fields missing
      R"({"games":[{"path":"1/a.exe","name":"A","pid":"41","processStart":9,"image":"/x",)"
      R"("sessionStart":1,"bookedSeconds":0,"seenAt":1}]})",  // a number as a string
      R"({"games":{}})",
  };
  for (const std::string& bytes : broken) {
    test::TempFolder folder;
    core::Context ctx;
    ctx.programFolder = folder.path();
    ASSERT_TRUE(ctx.log.open(folder.path() / "korvane.log"));
    test::spit(folder.path() / kLaunchJournalFileName, bytes);
    EXPECT_TRUE(readLaunchJournal(ctx).empty()) << bytes;
    ctx.log.close();
    EXPECT_FALSE(fs::exists(folder.path() / kLaunchJournalFileName)) << bytes;
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      if (entry.path().filename().string().rfind("korvane-jeux-lances.json.illisible-", 0) == 0) {
        ++kept;
        EXPECT_EQ(test::slurp(entry.path()), bytes);
      }
    }
    EXPECT_EQ(kept, 1) << bytes;
    EXPECT_NE(test::slurp(folder.path() / "korvane.log").find("Journal des jeux lancés illisible"),
              std::string::npos);
  }
}

// A program folder with two dummies (copies of `sleep`) and a context on it.
class Resume : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.programFolder = folder.path();
    ASSERT_TRUE(ctx.log.open(folder.path() / "korvane.log"));
    for (const char* path : {"1111111111/alpha.exe", "2222222222/beta.exe"}) {
      const fs::path dummy = dummyPath(folder.path(), path);
      fs::create_directories(dummy.parent_path());
      fs::copy_file("/bin/sleep", dummy);
    }
  }
  void TearDown() override {
    for (auto& process : started) (void)process->terminate(1);
    for (auto& process : started) (void)process->wait();
  }

  // Starts the dummy of `path` and gives its journal entry, seen a second ago.
  JournalEntry launched(const std::string& path) {
    auto process =
        platform::Process::start(platform::fromPath(dummyPath(folder.path(), path)), {"60"});
    EXPECT_TRUE(process);
    started.push_back(std::make_shared<platform::Process>(std::move(*process)));
    auto identity = platform::identifyProcess(started.back()->pid());
    EXPECT_TRUE(identity);
    const std::int64_t now = wallNowMs();
    return JournalEntry{path, path, *identity, now - 11000, std::nullopt, 10, now - 1000};
  }

  const core::PlaytimeStats& stats(const std::string& path) {
    return ctx.config.playtime->at(path);
  }

  test::TempFolder folder;
  std::vector<std::shared_ptr<platform::Process>> started;
  core::Context ctx;
};

TEST_F(Resume, TheVeryProcessIsTakenBackAndAnyOtherIsNot) {
  struct Case {
    const char* what;
    void (*change)(JournalEntry&);
    bool taken;
  };
  const Case cases[] = {
      {"as journaled", [](JournalEntry&) {}, true},
      {"another start time", [](JournalEntry& e) { e.process.startTime += 1; }, false},
      {"another image", [](JournalEntry& e) { e.process.image = "/bin/sleep"; }, false},
      {"another game's dummy", [](JournalEntry& e) { e.path = "2222222222/beta.exe"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx.running.clear();
    ctx.config = core::Config::empty();
    JournalEntry entry = launched("1111111111/alpha.exe");
    c.change(entry);
    ASSERT_TRUE(writeLaunchJournal(folder.path(), {entry}));
    resumeLaunchedGames(ctx);

    std::lock_guard lock(ctx.stateLock);
    EXPECT_EQ(ctx.running.contains(entry.path), c.taken);
    auto journal = decodeLaunchJournal(test::slurp(folder.path() / kLaunchJournalFileName));
    ASSERT_TRUE(journal);
    if (c.taken) {
      ASSERT_EQ(journal->size(), 1u);
      EXPECT_EQ((*journal)[0].process, entry.process);
      // The session goes on from its real start; what was booked stays booked.
      const core::RunningGame& game = ctx.running.at(entry.path);
      EXPECT_EQ(core::wholeSeconds(game.started, game.accrualMark), 10);
      EXPECT_GE(core::wholeSeconds(game.started, ctx.now()), 10);
      EXPECT_FALSE(ctx.config.playtime && ctx.config.playtime->contains(entry.path));
    } else {
      EXPECT_TRUE(journal->empty());
      // Closed where it was last seen: nothing more than the 10 s booked already.
      EXPECT_EQ(stats(entry.path).totalSeconds, 0);
      EXPECT_EQ(stats(entry.path).lastSeconds, 10);
      EXPECT_EQ(stats(entry.path).sessions, 1);
      EXPECT_EQ(ctx.running.size(), 0u);
    }
  }
}

TEST_F(Resume, AProcessThatEndedIsClosedOnceAndDropped) {
  JournalEntry entry = launched("1111111111/alpha.exe");
  ASSERT_TRUE(started.back()->terminate(1));
  ASSERT_TRUE(started.back()->wait());
  started.clear();
  ASSERT_TRUE(writeLaunchJournal(folder.path(), {entry}));
  resumeLaunchedGames(ctx);
  // A second start finds nothing left to book.
  resumeLaunchedGames(ctx);
  std::lock_guard lock(ctx.stateLock);
  EXPECT_TRUE(ctx.running.empty());
  EXPECT_EQ(stats(entry.path).lastSeconds, 10);
  EXPECT_EQ(stats(entry.path).sessions, 1);
  auto journal = decodeLaunchJournal(test::slurp(folder.path() / kLaunchJournalFileName));
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->empty());
}

TEST_F(Resume, ADeadlinePassedMeanwhileEndsItAtOnceBookedToTheDeadline) {
  JournalEntry entry = launched("1111111111/alpha.exe");
  // Started 11 s ago, 10 s booked, due 4 s after its start.
  entry.deadline = entry.sessionStart + 4000;
  entry.bookedSeconds = 0;
  ASSERT_TRUE(writeLaunchJournal(folder.path(), {entry}));
  resumeLaunchedGames(ctx);
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(started.back()->pid()), &status, 0),
            started.back()->pid());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  started.clear();
  std::lock_guard lock(ctx.stateLock);
  EXPECT_TRUE(ctx.running.empty());
  EXPECT_EQ(stats(entry.path).totalSeconds, 4);
  EXPECT_EQ(stats(entry.path).lastSeconds, 4);
  EXPECT_EQ(stats(entry.path).sessions, 1);
  ASSERT_EQ(ctx.timedEnds.size(), 1u);
  EXPECT_EQ(ctx.timedEnds.back().path, entry.path);
}

}  // namespace
}  // namespace korvane::library

// A program folder with the runner template, dummies of several kinds and a log,
// for the launch tests. Every dummy it launched is ended and waited for (with a
// deadline) before it goes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "dummies/dummy_creation.h"
#include "dummies/runner_template.h"
#include "library/launch.h"
#include "platform/program_folder.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::library::test {

namespace fs = std::filesystem;

// The calendar time every session of a PlayFolder ends at.
inline constexpr std::int64_t kWallSeconds = 1767225600;  // 2026-01-01T00:00:00Z

struct PlayFolder {
  korvane::test::TempFolder temp;
  // Configuration writes so far; each first waits writeDelay, so that a reply
  // which does not wait for the write shows. Before ctx: its waiter writes.
  std::atomic<int> configWrites{0};
  std::atomic<std::chrono::milliseconds::rep> writeDelay{0};
  // The clock of useTestClock(): its start plus what advanceClock() added.
  const core::Instant clockStart = core::MonotonicClock::now();
  std::atomic<std::chrono::nanoseconds::rep> clockAdded{0};
  // How often that clock was read.
  std::atomic<int> clockReads{0};
  core::Context ctx;

  PlayFolder() : PlayFolder(fs::path{}) {}
  // `below`: a sub-folder of the temporary folder to use as program folder.
  explicit PlayFolder(const fs::path& below) {
    ctx.programFolder = below.empty() ? temp.path() : below;
    ctx.wallNow = [] {
      return std::chrono::system_clock::time_point{std::chrono::seconds{kWallSeconds}};
    };
    fs::create_directories(ctx.programFolder);
    EXPECT_TRUE(ctx.log.open(temp.path() / "korvane.log"));
    EXPECT_TRUE(dummies::ensureRunnerTemplate(ctx.programFolder));
    ctx.writeConfigFile = [this](const fs::path& folder, const core::Config& config,
                                 bool backupCurrent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(writeDelay.load()));
      ++configWrites;
      return core::saveConfigFile(folder, config, backupCurrent);
    };
  }
  ~PlayFolder() {
    stopAll(ctx);
    EXPECT_TRUE(drained()) << "a dummy waiter did not finish";
    ctx.log.close();
  }

  bool drained() { return ctx.dummyWaiters.waitForZero(std::chrono::seconds(10)); }

  // A copy of the real runner.
  std::string runner(const std::string& path) {
    EXPECT_TRUE(dummies::copyRunner(ctx.programFolder, path));
    return path;
  }
  // `count` runner copies, each in an id folder of its own.
  std::vector<std::string> manyRunners(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      paths.push_back(
          runner(std::to_string(7000000000LL + i) + "/game" + std::to_string(i) + ".exe"));
    }
    return paths;
  }
  // A file that no system can start.
  std::string broken(const std::string& path) {
    fs::create_directories(dummyPath(ctx.programFolder, path).parent_path());
    korvane::test::spit(dummyPath(ctx.programFolder, path), "not a program\n");
    fs::permissions(dummyPath(ctx.programFolder, path), fs::perms::owner_all);
    return path;
  }
  // A copy of this test program, which records the arguments it is started with.
  std::string probe(const std::string& path) {
    auto self = platform::executablePath();
    EXPECT_TRUE(self);
    fs::create_directories(dummyPath(ctx.programFolder, path).parent_path());
    fs::copy_file(platform::toPath(*self), dummyPath(ctx.programFolder, path));
    return path;
  }
  void alias(const std::string& path, const std::string& name) {
    std::lock_guard lock(ctx.stateLock);
    if (!ctx.config.aliases) ctx.config.aliases.emplace();
    (*ctx.config.aliases)[path] = name;
  }
  // Playtime on a clock that moves only by advanceClock().
  void useTestClock() {
    ctx.now = [this] {
      ++clockReads;
      return clockStart + std::chrono::nanoseconds(clockAdded.load());
    };
  }
  // The deadline timer looks at the clock again each time it moves.
  void advanceClock(std::chrono::nanoseconds by) {
    clockAdded += by.count();
    ctx.dummyWaiter.clockMoved();
  }
  // The configuration as the file holds it.
  core::Config savedConfig() {
    auto saved = core::decodeConfig(korvane::test::slurp(ctx.programFolder / "listes-jeux.json"));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().text);
    return saved ? *saved : core::Config::empty();
  }
  std::size_t running() {
    std::lock_guard lock(ctx.stateLock);
    return ctx.running.size();
  }
  std::string log() { return korvane::test::slurp(temp.path() / "korvane.log"); }
};

}  // namespace korvane::library::test

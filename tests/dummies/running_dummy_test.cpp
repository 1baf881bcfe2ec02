// A dummy that some process runs, though Korvane did not start it and its
// running table knows nothing of it, is neither deleted nor rebranded.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "dummies/cleanup.h"
#include "dummies/dummy_folder.h"
#include "dummies/rebrand.h"
#include "dummies/runner_digests.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "support/eventually.h"
#include "support/process_wait.h"

namespace korvane::dummies {
namespace {

namespace fs = std::filesystem;
using test::DummyFolder;

// Windows itself refuses to remove or replace a program while it runs; Linux
// lets both happen, so only the check of the process list stops them there.
#ifndef _WIN32

class RunningByHand : public ::testing::Test {
 protected:
  // Starts the dummy of `gamePath` as a user would, outside Korvane, and waits
  // until the process list shows it.
  bool start(const std::string& gamePath) {
    const fs::path exe = folder_.file(gamePath);
    if (!platform::setPermissions(exe, 0755)) return false;
    auto process = platform::Process::start(platform::fromPath(exe), {},
                                            platform::fromPath(exe.parent_path()));
    if (!process) {
      ADD_FAILURE() << process.error().text;
      return false;
    }
    const long pid = process->pid();
    processes_.push_back(std::move(*process));
    return korvane::test::eventually([&] {
      bool found = false;
      (void)platform::forEachProcess(
          [&](platform::ListedProcess& listed) { found = found || listed.pid() == pid; });
      return found;
    });
  }

  void TearDown() override {
    for (auto& process : processes_) {
      (void)process.terminate(1);
      (void)korvane::test::waitWithin(process);
    }
  }

  DummyFolder folder_;
  std::deque<platform::Process> processes_;
};

TEST_F(RunningByHand, IsNotDeleted) {
  const std::string running = folder_.branded("1234567890/bin/game.exe");
  const std::string idle = folder_.branded("2345678901/game.exe");
  ASSERT_TRUE(start(running));
  const std::vector<std::string> paths{running, idle};
  auto result = deleteDummyGames(folder_.ctx, paths);
  EXPECT_EQ(result.details, std::vector<std::string>{"En cours d’exécution : " + running});
  ASSERT_TRUE(result.state);
  EXPECT_EQ(result.state->at("removedPaths"), core::Json::array({idle}));
  EXPECT_TRUE(fs::exists(folder_.file(running)));
  EXPECT_FALSE(fs::exists(folder_.file(idle)));
}

TEST_F(RunningByHand, IsNotRebranded) {
  const std::string running = folder_.upstream("1234567890/bin/game.exe");
  const std::string idle = folder_.upstream("2345678901/game.exe");
  ASSERT_TRUE(start(running));
  const std::vector<std::string> paths{running, idle};
  auto result = rebrandDummyGames(folder_.ctx, paths);
  EXPECT_EQ(result.message, "1 fichier(s) rebrandé(s), 1 ignoré(s).");
  EXPECT_TRUE(result.details.empty()) << testing::PrintToString(result.details);
  EXPECT_EQ(folder_.digestOf(running), kUpstreamRunnerDigest);
  EXPECT_EQ(folder_.digestOf(idle), kBrandedRunnerDigest);
}

#endif

}  // namespace
}  // namespace korvane::dummies

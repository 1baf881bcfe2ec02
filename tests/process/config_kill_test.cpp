// Kills the real korvane binary with SIGKILL at random moments while it adds games
// (each add copies a dummy and saves the configuration), and checks after every
// kill what the next start would find. KORVANE_KILL_ROUNDS sets the number of
// rounds (hundreds when run by name; a short run by default).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "core/context.h"
#include "support/files.h"
#include "support/http.h"
#include "support/korvane_install.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int roundsToRun() {
  const char* value = std::getenv("KORVANE_KILL_ROUNDS");
  if (value == nullptr || *value == '\0') return 20;
  return std::max(1, std::atoi(value));
}

// Posts adds one after another until the server stops answering, recording the
// name of every add the server acknowledged and of the one in flight when it
// died. New games copy a dummy and save; renaming one game again only saves, which
// packs the saves close together.
class AddStream {
 public:
  enum class Kind { NewGames, RenameOne };

  AddStream(std::uint16_t port, std::string token, int round, Kind kind) {
    worker_ = std::thread([this, port, token = std::move(token), round, kind] {
      test::HttpCall add;
      add.method = "POST";
      add.target = "/api/games/add";
      add.headers = {{"X-Lanceur-Token", token},
                     {"Origin", "http://127.0.0.1:" + std::to_string(port)},
                     {"Content-Type", "application/json"}};
      const std::string folder = "r" + std::to_string(round) + "/";
      const std::string tag = kind == Kind::NewGames ? "new " : "renamed ";
      for (int k = 0;; ++k) {
        const std::string exe =
            folder + (kind == Kind::NewGames ? "g" + std::to_string(k) : "same") + ".exe";
        const std::string name = "Jeu " + tag + std::to_string(round) + "-" + std::to_string(k);
        {
          std::lock_guard lock(mu_);
          inFlight_ = {"1234567890/" + exe, name};
        }
        add.body = R"({"id":"1234567890","exe":")" + exe + R"(","name":")" + name + R"("})";
        auto reply = test::httpCall(port, add, 5s);
        if (reply.status != 200) return;  // killed
        if (reply.body.find("\"ok\":true") == std::string::npos) {
          unexpected_ = reply.body;
          return;
        }
        std::lock_guard lock(mu_);
        acknowledged_[inFlight_.first] = name;
        ++replies_;
      }
    });
  }
  ~AddStream() { join(); }
  void join() {
    if (worker_.joinable()) worker_.join();
  }
  std::map<std::string, std::string> acknowledged() {
    std::lock_guard lock(mu_);
    return acknowledged_;
  }
  // Game path and name of the add that got no reply.
  std::pair<std::string, std::string> inFlight() {
    std::lock_guard lock(mu_);
    return inFlight_;
  }
  long replies() {
    std::lock_guard lock(mu_);
    return replies_;
  }
  const std::string& unexpected() const { return unexpected_; }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> acknowledged_;
  std::pair<std::string, std::string> inFlight_;
  long replies_ = 0;
  std::string unexpected_;
  std::thread worker_;
};

TEST(ConfigKill, EveryKillLeavesTheLatestOrThePreviousConfiguration) {
  const int rounds = roundsToRun();
  test::Install install(KORVANE_BINARY);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> killAfterMs(0, 400);

  std::map<std::string, std::string> acknowledged;  // every name the server confirmed
  std::string templateBytes;
  long acknowledgedAdds = 0;
  int lostConfigurations = 0;
  int namesMissing = 0;
  int restoredFromBackup = 0;
  int halfWrittenDummies = 0;
  int dummiesChecked = 0;

  for (int round = 0; round < rounds; ++round) {
    const std::size_t logFrom = install.log().size();
    install.start();
    auto port = install.servingPort(logFrom);
    ASSERT_TRUE(port) << "round " << round << ": " << install.log();
    if (templateBytes.empty())
      templateBytes = test::slurp(install.folder() / "data" / "src-win.exe");
    const std::string token = test::tokenOf(test::httpGet(*port, "/").body);
    ASSERT_EQ(token.size(), 48u) << "round " << round;

    std::map<std::string, std::string> unanswered;  // the adds in flight at the kill
    {
      AddStream games(*port, token, round, AddStream::Kind::NewGames);
      AddStream renames(*port, token, round, AddStream::Kind::RenameOne);
      std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
      install.stop();
      for (AddStream* stream : {&games, &renames}) {
        stream->join();
        ASSERT_EQ(stream->unexpected(), "") << "round " << round;
        const auto confirmed = stream->acknowledged();
        for (const auto& [path, name] : confirmed) acknowledged[path] = name;
        acknowledgedAdds += stream->replies();
        unanswered.insert(stream->inFlight());
      }
    }

    // What the next start loads.
    core::Context next;
    next.programFolder = install.folder();
    ASSERT_TRUE(next.log.open(install.folder() / "kill-check.log"));
    loadConfig(next);
    next.log.close();
    if (test::slurp(install.folder() / "kill-check.log").find("restaurée") != std::string::npos) {
      ++restoredFromBackup;
    }
    fs::remove(install.folder() / "kill-check.log");
    int missing = 0;
    for (const auto& [path, name] : acknowledged) {
      auto it = next.config.aliases->find(path);
      if (it == next.config.aliases->end()) {
        ++missing;
      } else if (it->second != name) {
        // A newer name saved just before the kill is the latest configuration.
        auto sent = unanswered.find(path);
        if (sent == unanswered.end() || sent->second != it->second) ++missing;
      }
    }
    namesMissing += missing;
    // An unanswered add that reached the file is part of what later rounds keep.
    for (const auto& [path, name] : unanswered) {
      auto it = next.config.aliases->find(path);
      if (it != next.config.aliases->end() && it->second == name) acknowledged[path] = name;
    }
    const bool lost = (!acknowledged.empty() && next.config.aliases->empty()) || missing > 1;
    if (lost) ++lostConfigurations;
    EXPECT_FALSE(lost) << "round " << round << ": " << missing << " of " << acknowledged.size()
                       << " acknowledged names missing";

    // No dummy of this round may be there under its name with partial content.
    const fs::path roundGames =
        install.folder() / "games" / "1234567890" / ("r" + std::to_string(round));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(roundGames, ec)) {
      if (entry.path().extension() != ".exe") continue;
      ++dummiesChecked;
      if (test::slurp(entry.path()) != templateBytes) {
        ++halfWrittenDummies;
        ADD_FAILURE() << "half-written dummy " << entry.path() << " ("
                      << fs::file_size(entry.path()) << " of " << templateBytes.size() << " bytes)";
      }
    }
    // The dummies are not needed again; the configuration keeps their names.
    fs::remove_all(roundGames, ec);
  }

  std::printf(
      "kill rounds: %d, acknowledged adds: %ld (%zu games), configurations lost: %d, acknowledged "
      "names missing: %d, starts from the backup: %d, dummies checked: %d, half-written dummies: "
      "%d\n",
      rounds, acknowledgedAdds, acknowledged.size(), lostConfigurations, namesMissing,
      restoredFromBackup, dummiesChecked, halfWrittenDummies);
  EXPECT_EQ(lostConfigurations, 0);
  EXPECT_EQ(halfWrittenDummies, 0);
}

}  // namespace
}  // namespace korvane

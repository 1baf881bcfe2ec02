// Korvane killed with dummies running, then started again: the next start takes
// the dummies back from its journal of launched games.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_io.h"
#include "support/child_processes.h"
#include "support/files.h"
#include "support/http.h"
#include "support/korvane_install.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::slurp;

constexpr const char* kAlpha = "1111111111/bin/alpha.exe";
constexpr const char* kBeta = "2222222222/beta.exe";

struct Install : test::Install {
  Install() : test::Install(KORVANE_BINARY) {}
};

using test::processesBelow;

// Ends the dummies a failed test left running.
struct LeftRunning {
  const Install& install;
  ~LeftRunning() {
    for (long pid : processesBelow(install.folder() / "games"))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

// One running instance: its port and token.
struct Served {
  std::uint16_t port = 0;
  std::string token;

  std::string post(const std::string& target, const std::string& body) const {
    test::HttpCall call;
    call.method = "POST";
    call.target = target;
    call.headers = {{"X-Lanceur-Token", token},
                    {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    call.body = body;
    return test::httpCall(port, call).body;
  }
  std::string state() const { return test::httpGet(port, "/api/state").body; }
};

std::optional<Served> startAndServe(Install& install) {
  const std::size_t logFrom = install.log().size();
  install.start();
  auto port = install.servingPort(logFrom);
  if (!port) return std::nullopt;
  return Served{*port, test::tokenOf(test::httpGet(*port, "/").body)};
}

// Adds both games and launches them for a minute.
void launchBothForAMinute(const Served& served) {
  for (const char* add : {R"({"id":"1111111111","exe":"bin\\alpha.exe","name":"Alpha"})",
                          R"({"id":"2222222222","exe":"beta.exe","name":"Beta"})"}) {
    ASSERT_NE(served.post("/api/games/add", add).find("\"ok\":true"), std::string::npos);
  }
  ASSERT_EQ(served.post("/api/launch", std::string(R"({"paths":[")") + kAlpha + R"(",")" + kBeta +
                                           R"("],"minutes":1})"),
            "{\"ok\":true,\"message\":\"2 jeu(x) lancé(s), arrêt dans 1 min\"}\n");
}

core::Json readJson(const fs::path& file) {
  auto doc = core::parseJsonDocument(slurp(file));
  EXPECT_TRUE(doc) << file;
  return doc ? *doc : core::Json();
}

core::Json playtimeOf(const Install& install, const char* path) {
  return readJson(install.folder() / "listes-jeux.json")["playtime"][path];
}

TEST(Resume, AKilledKorvaneTakesBackItsGamesWithTheirTimeLeftAndStopsThem) {
  Install install;
  LeftRunning left{install};
  auto first = startAndServe(install);
  ASSERT_TRUE(first) << install.log();
  launchBothForAMinute(*first);
  std::this_thread::sleep_for(2s);
  install.stop();
  ASSERT_EQ(processesBelow(install.folder() / "games").size(), 2u) << "the dummies still run";
  std::this_thread::sleep_for(1s);

  auto second = startAndServe(install);
  ASSERT_TRUE(second) << install.log();
  const std::string log = install.log();
  EXPECT_NE(log.find(" Jeu repris après redémarrage : Alpha (1111111111/bin/alpha.exe)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" Jeu repris après redémarrage : Beta (2222222222/beta.exe)\n"),
            std::string::npos)
      << log;
  const std::string state = second->state();
  EXPECT_NE(state.find("\"running\":2"), std::string::npos) << state;
  for (const char* path : {kAlpha, kBeta}) {
    // A minute from the first launch, three seconds or more of it gone.
    std::smatch left;
    ASSERT_TRUE(std::regex_search(
        state, left,
        std::regex(std::string("\"path\":\"") + path + R"("[^}]*"stopsInSeconds":(\d+)\})")))
        << state;
    EXPECT_LE(std::stoi(left[1].str()), 57) << state;
    EXPECT_GE(std::stoi(left[1].str()), 30) << state;
  }

  EXPECT_EQ(second->post("/api/stop-all", "{}"),
            "{\"ok\":true,\"message\":\"Arrêt demandé pour 2 jeu(x).\"}\n");
  EXPECT_TRUE(eventually([&] { return processesBelow(install.folder() / "games").empty(); }, 5s));
  EXPECT_NE(second->state().find("\"running\":0"), std::string::npos) << second->state();
  for (const char* path : {kAlpha, kBeta}) {
    const core::Json stats = playtimeOf(install, path);
    EXPECT_EQ(stats["sessions"], 1) << path << " " << stats.dump();
    // The session runs from the first launch, through the time Korvane was down.
    EXPECT_GE(stats["totalSeconds"].get<std::int64_t>(), 3) << path << " " << stats.dump();
    EXPECT_EQ(stats["totalSeconds"], stats["lastSeconds"]) << path << " " << stats.dump();
  }
}

TEST(Resume, ATimerThatRanOutWhileKorvaneWasDownEndsTheGamesAtStart) {
  Install install;
  LeftRunning left{install};
  auto first = startAndServe(install);
  ASSERT_TRUE(first) << install.log();
  launchBothForAMinute(*first);
  install.stop();
  ASSERT_EQ(processesBelow(install.folder() / "games").size(), 2u);

  // The minute is over, two seconds after the start of each session.
  const fs::path journal = install.folder() / "korvane-jeux-lances.json";
  core::Json entries = readJson(journal);
  ASSERT_EQ(entries["games"].size(), 2u) << entries.dump();
  for (auto& game : entries["games"]) {
    ASSERT_TRUE(game.contains("deadline")) << entries.dump();
    game["deadline"] = game["sessionStart"].get<std::int64_t>() + 2000;
  }
  std::this_thread::sleep_for(2500ms);
  test::spit(journal, core::writeJson(entries, 2));

  auto second = startAndServe(install);
  ASSERT_TRUE(second) << install.log();
  EXPECT_TRUE(eventually([&] { return processesBelow(install.folder() / "games").empty(); }, 5s));
  const std::string state = second->state();
  EXPECT_NE(state.find("\"running\":0"), std::string::npos) << state;
  const std::string log = install.log();
  EXPECT_NE(log.find(" Session minutée terminée : Alpha après 0 min\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Jeu repris"), std::string::npos) << log;
  for (const char* path : {kAlpha, kBeta}) {
    const core::Json stats = playtimeOf(install, path);
    EXPECT_EQ(stats["totalSeconds"], 2) << path << " " << stats.dump();
    EXPECT_EQ(stats["sessions"], 1) << path << " " << stats.dump();
  }
}

TEST(Resume, AGameEndedWhileKorvaneWasDownIsBookedOnce) {
  Install install;
  LeftRunning left{install};
  auto first = startAndServe(install);
  ASSERT_TRUE(first) << install.log();
  launchBothForAMinute(*first);
  install.stop();
  const auto dummies = processesBelow(install.folder() / "games");
  ASSERT_EQ(dummies.size(), 2u);
  for (long pid : dummies) ::kill(static_cast<pid_t>(pid), SIGKILL);

  // As the periodic saver leaves them: 40 s booked, both in the configuration
  // and in the journal, last seen then.
  const fs::path journal = install.folder() / "korvane-jeux-lances.json";
  core::Json entries = readJson(journal);
  ASSERT_EQ(entries["games"].size(), 2u) << entries.dump();
  for (auto& game : entries["games"]) {
    const std::int64_t start = game["sessionStart"].get<std::int64_t>() - 50000;
    game["sessionStart"] = start;
    game["bookedSeconds"] = 40;
    game["seenAt"] = start + 40000;
  }
  test::spit(journal, core::writeJson(entries, 2));
  core::Json config = readJson(install.folder() / "listes-jeux.json");
  for (const char* path : {kAlpha, kBeta})
    config["playtime"][path] = {{"totalSeconds", 40}, {"lastSeconds", 0}, {"sessions", 0}};
  test::spit(install.folder() / "listes-jeux.json", core::writeJson(config, 2));

  auto second = startAndServe(install);
  ASSERT_TRUE(second) << install.log();
  EXPECT_NE(second->state().find("\"running\":0"), std::string::npos) << second->state();
  for (const char* path : {kAlpha, kBeta}) {
    const core::Json stats = playtimeOf(install, path);
    EXPECT_EQ(stats["totalSeconds"], 40) << path << " " << stats.dump();
    EXPECT_EQ(stats["lastSeconds"], 40) << path << " " << stats.dump();
    EXPECT_EQ(stats["sessions"], 1) << path << " " << stats.dump();
  }
  // A second restart books nothing more.
  install.stop();
  auto third = startAndServe(install);
  ASSERT_TRUE(third) << install.log();
  for (const char* path : {kAlpha, kBeta}) {
    EXPECT_EQ(playtimeOf(install, path)["totalSeconds"], 40) << path;
    EXPECT_EQ(playtimeOf(install, path)["sessions"], 1) << path;
  }
}

// Alpha and Beta launched for a minute with Gamma beside them; Korvane killed
// `killAfter` into the session and Gamma ended from outside while it is down.
// With `deadlineAfter`, the journal moves both deadlines that far from the start
// of their sessions, as a shorter session would have them.
void timerEndsTheGamesTakenBack(std::chrono::seconds killAfter,
                                std::optional<std::chrono::seconds> deadlineAfter) {
  constexpr const char* kGamma = "3333333333/gamma.exe";
  Install install;
  LeftRunning left{install};
  auto first = startAndServe(install);
  ASSERT_TRUE(first) << install.log();
  for (const char* add : {R"({"id":"1111111111","exe":"bin\\alpha.exe","name":"Alpha"})",
                          R"({"id":"2222222222","exe":"beta.exe","name":"Beta"})",
                          R"({"id":"3333333333","exe":"gamma.exe","name":"Gamma"})"}) {
    ASSERT_NE(first->post("/api/games/add", add).find("\"ok\":true"), std::string::npos);
  }
  const auto launchedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(first->post("/api/launch", std::string(R"({"paths":[")") + kAlpha + R"(",")" + kBeta +
                                           R"(",")" + kGamma + R"("],"minutes":1})"),
            "{\"ok\":true,\"message\":\"3 jeu(x) lancé(s), arrêt dans 1 min\"}\n");
  std::this_thread::sleep_until(launchedAt + killAfter);
  install.stop();
  ASSERT_EQ(processesBelow(install.folder() / "games").size(), 3u) << "the dummies still run";
  for (long pid : processesBelow(install.folder() / "games" / "3333333333"))
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(eventually(
      [&] { return processesBelow(install.folder() / "games" / "3333333333").empty(); }, 5s));

  const fs::path journal = install.folder() / "korvane-jeux-lances.json";
  core::Json entries = readJson(journal);
  ASSERT_EQ(entries["games"].size(), 3u) << entries.dump();
  std::int64_t seenOfGamma = -1;
  std::int64_t deadlineSeconds = 60;
  for (auto& game : entries["games"]) {
    const std::int64_t start = game["sessionStart"].get<std::int64_t>();
    if (game["path"] == kGamma) seenOfGamma = (game["seenAt"].get<std::int64_t>() - start) / 1000;
    ASSERT_TRUE(game.contains("deadline")) << entries.dump();
    if (deadlineAfter) {
      deadlineSeconds = deadlineAfter->count();
      game["deadline"] = start + deadlineSeconds * 1000;
    }
  }
  ASSERT_GE(seenOfGamma, 0) << entries.dump();
  if (deadlineAfter) test::spit(journal, core::writeJson(entries, 2));

  auto second = startAndServe(install);
  ASSERT_TRUE(second) << install.log();
  const std::string state = second->state();
  EXPECT_NE(state.find("\"running\":2,"), std::string::npos) << state;
  for (const char* path : {kAlpha, kBeta}) {
    std::smatch stops;
    ASSERT_TRUE(std::regex_search(
        state, stops,
        std::regex(std::string("\"path\":\"") + path + R"("[^}]*"stopsInSeconds":(\d+)\})")))
        << state;
    EXPECT_LE(std::stoi(stops[1].str()), deadlineSeconds - killAfter.count()) << state;
  }
  // Booked to where the killed run last saw it, once.
  const core::Json gamma = playtimeOf(install, kGamma);
  EXPECT_EQ(gamma["totalSeconds"], seenOfGamma) << gamma.dump();
  EXPECT_EQ(gamma["lastSeconds"], seenOfGamma) << gamma.dump();
  EXPECT_EQ(gamma["sessions"], 1) << gamma.dump();

  // The timer of the restarted Korvane ends both at the deadline, not before.
  ASSERT_TRUE(eventually([&] { return processesBelow(install.folder() / "games").empty(); },
                         std::chrono::seconds(deadlineSeconds + 20)))
      << install.log();
  EXPECT_GE(std::chrono::steady_clock::now() - launchedAt, std::chrono::seconds(deadlineSeconds));
  const std::string minutes = std::to_string((deadlineSeconds + 30) / 60);
  const std::string log = install.log();
  for (const char* name : {"Alpha", "Beta"}) {
    EXPECT_NE(log.find(std::string(" Session minutée terminée : ") + name + " après " + minutes +
                       " min\n"),
              std::string::npos)
        << log;
  }
  ASSERT_TRUE(
      eventually([&] { return second->state().find("\"running\":0,") != std::string::npos; }, 5s))
      << second->state();
  auto ended = core::parseJsonDocument(second->state());
  ASSERT_TRUE(ended);
  std::vector<std::string> timedEnds;
  for (const auto& end : (*ended)["state"]["timedEnds"])
    timedEnds.push_back(end["name"].get<std::string>() + " " + end["minutes"].dump());
  std::sort(timedEnds.begin(), timedEnds.end());
  EXPECT_EQ(timedEnds, (std::vector<std::string>{"Alpha " + minutes, "Beta " + minutes}));
  for (const char* path : {kAlpha, kBeta}) {
    const core::Json stats = playtimeOf(install, path);
    // From the first launch, through the time Korvane was down, to the deadline.
    EXPECT_GE(stats["totalSeconds"].get<std::int64_t>(), deadlineSeconds) << path << stats.dump();
    EXPECT_LE(stats["totalSeconds"].get<std::int64_t>(), deadlineSeconds + 2)
        << path << stats.dump();
    EXPECT_EQ(stats["totalSeconds"], stats["lastSeconds"]) << path << " " << stats.dump();
    EXPECT_EQ(stats["sessions"], 1) << path << " " << stats.dump();
  }

  // One more crash and start: nothing to take back, nothing booked again.
  const core::Json booked = readJson(install.folder() / "listes-jeux.json")["playtime"];
  install.stop();
  auto third = startAndServe(install);
  ASSERT_TRUE(third) << install.log();
  EXPECT_NE(third->state().find("\"running\":0,"), std::string::npos) << third->state();
  EXPECT_EQ(readJson(install.folder() / "listes-jeux.json")["playtime"], booked);
}

TEST(Resume, TheTimerOfTheRestartedKorvaneEndsTheGamesTakenBackAndEachSessionIsBookedOnce) {
  timerEndsTheGamesTakenBack(2s, 10s);
}

// The whole minute, killed 35 s in (past the periodic booking at 30 s): set
// KORVANE_RESUME_FULL_MINUTE=1.
TEST(Resume, AMinuteSessionKilledAfter35SecondsEndsAtTheMinuteBookedOnce) {
  if (std::getenv("KORVANE_RESUME_FULL_MINUTE") == nullptr)
    GTEST_SKIP() << "KORVANE_RESUME_FULL_MINUTE=1 runs the whole minute";
  timerEndsTheGamesTakenBack(35s, std::nullopt);
}

}  // namespace
}  // namespace korvane

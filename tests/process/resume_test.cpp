// Korvane killed with dummies running, then started again: the next start takes
// the dummies back from its journal of launched games.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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

}  // namespace
}  // namespace korvane

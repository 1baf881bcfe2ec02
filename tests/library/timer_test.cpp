// Timed sessions: a dummy launched for a set time is stopped by the one waiter
// at its deadline, on the clock playtime is measured on, as a stop by hand is.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "launch_fixture.h"
#include "library/launch.h"
#include "library/state.h"
#include "support/eventually.h"
#include "support/thread_count.h"

namespace korvane::library {
namespace {

using namespace std::chrono_literals;
using test::kWallSeconds;
using test::PlayFolder;

constexpr const char* kA = "1111111111/alpha/alpha.exe";
constexpr const char* kB = "2222222222/beta.exe";
constexpr const char* kMissing = "9999999999/missing.exe";
constexpr auto npos = std::string::npos;

// Lets the deadline timer look at the clock as it stands and finish what it does
// with it. Each look waits for a read of the clock after the one before; a turn
// of the timer reads it at most twice before it has acted (what is due, then the
// instant it ends them at), so by the third look the first turn is done. Only
// the timer reads the clock meanwhile, and only while it holds a deadline.
void letTheTimerLook(PlayFolder& play) {
  for (int look = 0; look < 3; ++look) {
    const int before = play.clockReads;
    play.ctx.dummyWaiter.clockMoved();
    ASSERT_TRUE(korvane::test::eventually([&] { return play.clockReads > before; }, 10s));
  }
}

core::Json gameState(PlayFolder& play, const std::string& path) {
  const core::Json state = getState(play.ctx);
  for (const core::Json& game : state["games"]) {
    if (game["path"] == path) return game;
  }
  ADD_FAILURE() << path << " is not in the state";
  return {};
}

core::Payload timerPayload(std::vector<std::string> paths, int minutes) {
  core::Payload payload;
  payload.paths = std::move(paths);
  payload.minutes = core::MinutesMember{true, true, minutes};
  return payload;
}

std::int64_t secondsOf(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

TEST(TimedSession, StopsAtItsDeadlineAndBooksTheWholeSession) {
  PlayFolder play;
  play.useTestClock();
  play.runner(kA);
  play.alias(kA, "Alpha");
  ASSERT_EQ(launch(play.ctx, std::vector<std::string>{kA}, 15).message,
            "1 jeu(x) lancé(s), arrêt dans 15 min");
  EXPECT_EQ(gameState(play, kA)["stopsInSeconds"], 900);

  play.advanceClock(15min - 1ns);
  letTheTimerLook(play);
  EXPECT_EQ(play.running(), 1u);
  EXPECT_EQ(play.log().find("Session minutée"), npos) << play.log();
  EXPECT_EQ(gameState(play, kA)["stopsInSeconds"], 0);

  const int writesBefore = play.configWrites;
  play.advanceClock(1ns);
  ASSERT_TRUE(korvane::test::eventually([&] { return play.running() == 0; }, 10s));
  ASSERT_TRUE(play.drained());
  // Booked and saved in one step, as a stop by hand is.
  EXPECT_EQ(play.configWrites - writesBefore, 1);
  EXPECT_EQ(play.savedConfig().playtime->at(kA), (core::PlaytimeStats{900, 900, 1, kWallSeconds}));
  const std::string log = play.log();
  const auto timed = log.find(" Session minutée terminée : Alpha après 15 min\n");
  ASSERT_NE(timed, npos) << log;
  EXPECT_NE(log.find(std::string(" Jeu lancé : Alpha (") + kA + "), arrêt dans 15 min\n"), npos)
      << log;
  EXPECT_NE(log.find(std::string(" Jeu arrêté ") + kA + ": Alpha, arrêté par le minuteur\n", timed),
            npos)
      << log;
  EXPECT_EQ(core::writeJson(getState(play.ctx)["timedEnds"]),
            std::string(R"([{"seq":1,"path":")") + kA + R"(","name":"Alpha","minutes":15}])");
}

TEST(TimedSession, TheTimerRouteMovesSetsAndClearsADeadline) {
  struct Case {
    const char* name;
    int launchMinutes;
    int timerMinutes;  // set 5 minutes after the launch
    std::optional<std::chrono::minutes> stopsAt;
    const char* message;
  };
  const Case cases[] = {
      {"moved later", 15, 20, 25min, "Minuteur de 20 min pour 1 jeu(x), 1 non lancé(s)."},
      {"moved earlier", 15, 2, 7min, "Minuteur de 2 min pour 1 jeu(x), 1 non lancé(s)."},
      {"set on an untimed game", 0, 10, 15min, "Minuteur de 10 min pour 1 jeu(x), 1 non lancé(s)."},
      {"cleared", 15, 0, std::nullopt, "Minuteur retiré pour 1 jeu(x), 1 non lancé(s)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayFolder play;
    play.useTestClock();
    play.runner(kA);
    play.runner(kB);
    play.alias(kA, "Alpha");
    // A day's deadline, never reached here, keeps the timer reading the clock.
    ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kB}, 1440).ok);
    ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA}, c.launchMinutes).ok);
    play.advanceClock(5min);
    EXPECT_EQ(setTimer(play.ctx, timerPayload({kA, kA, kMissing}, c.timerMinutes)).message,
              c.message);

    if (!c.stopsAt) {
      EXPECT_FALSE(gameState(play, kA).contains("stopsInSeconds"));
      play.advanceClock(995min);
      letTheTimerLook(play);
      EXPECT_EQ(play.running(), 2u);
      EXPECT_EQ(play.log().find("Session minutée"), npos) << play.log();
      continue;
    }
    const std::chrono::nanoseconds left = *c.stopsAt - 5min;
    EXPECT_EQ(gameState(play, kA)["stopsInSeconds"], secondsOf(left));
    play.advanceClock(left - 1ns);
    letTheTimerLook(play);
    EXPECT_EQ(play.running(), 2u);
    EXPECT_EQ(play.log().find("Session minutée"), npos) << play.log();
    play.advanceClock(1ns);
    ASSERT_TRUE(korvane::test::eventually([&] { return play.running() == 1; }, 10s));
    const std::int64_t session = secondsOf(*c.stopsAt);
    EXPECT_EQ(play.savedConfig().playtime->at(kA),
              (core::PlaytimeStats{session, session, 1, kWallSeconds}));
    EXPECT_NE(play.log().find(" Session minutée terminée : Alpha après " +
                              std::to_string(c.stopsAt->count()) + " min\n"),
              npos)
        << play.log();
  }
}

TEST(TimedSession, ADummyEndingBeforeItsDeadlineTakesTheDeadlineAlong) {
  PlayFolder play;
  play.useTestClock();
  play.runner(kA);
  play.runner(kB);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kB}, 1440).ok);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA}, 1).ok);
  std::shared_ptr<platform::Process> first;
  {
    std::lock_guard lock(play.ctx.stateLock);
    first = play.ctx.running.at(kA).process;
  }
  // Ended from outside, as when its window is closed.
  ASSERT_TRUE(first->terminate(1));
  ASSERT_TRUE(korvane::test::eventually([&] { return play.running() == 1; }, 10s));
  // The waiter lets go of the ended dummy, deadline and all.
  EXPECT_TRUE(korvane::test::eventually([&] { return first.use_count() == 1; }, 10s))
      << first.use_count();
  // Launched again, untimed: the old deadline must not reach the new dummy.
  ASSERT_EQ(launch(play.ctx, std::vector<std::string>{kA}).message, "1 jeu(x) lancé(s)");
  EXPECT_FALSE(gameState(play, kA).contains("stopsInSeconds"));

  play.advanceClock(2min);
  letTheTimerLook(play);
  EXPECT_EQ(play.running(), 2u);
  EXPECT_EQ(play.log().find("Session minutée"), npos) << play.log();
  std::lock_guard lock(play.ctx.stateLock);
  EXPECT_EQ(play.ctx.config.playtime->at(kA).sessions, 1);
}

// The minutes told are the session's, rounded: a timer set at 5 min 40 s for 2
// min ends a session of 7 min 40 s.
TEST(TimedSession, TheMinutesOfATimedEndAreRounded) {
  PlayFolder play;
  play.useTestClock();
  play.runner(kA);
  play.alias(kA, "Alpha");
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA}).ok);
  play.advanceClock(5min + 40s);
  ASSERT_TRUE(setTimer(play.ctx, timerPayload({kA}, 2)).ok);
  play.advanceClock(2min);
  ASSERT_TRUE(korvane::test::eventually([&] { return play.running() == 0; }, 10s));
  EXPECT_EQ(play.savedConfig().playtime->at(kA), (core::PlaytimeStats{460, 460, 1, kWallSeconds}));
  EXPECT_NE(play.log().find(" Session minutée terminée : Alpha après 8 min\n"), npos) << play.log();
  EXPECT_EQ(core::writeJson(getState(play.ctx)["timedEnds"]),
            std::string(R"([{"seq":1,"path":")") + kA + R"(","name":"Alpha","minutes":8}])");
}

// A dummy about to be stopped by hand ends untimed: the waiter lets go of its
// deadline at once, not only once the end comes (which may be never, when it
// cannot be ended). The waiter then holds it as it holds an untimed one.
TEST(TimedSession, AStopByHandTakesTheDeadlineOutOfTheWaiter) {
  PlayFolder play;
  play.useTestClock();
  play.runner(kA);
  play.runner(kB);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA}, 15).ok);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kB}).ok);
  std::shared_ptr<platform::Process> timed;
  std::shared_ptr<platform::Process> untimed;
  {
    std::lock_guard lock(play.ctx.stateLock);
    timed = play.ctx.running.at(kA).process;
    untimed = play.ctx.running.at(kB).process;
  }
  // The deadline is one more hold on the timed dummy.
  ASSERT_GT(timed.use_count(), untimed.use_count());
  markStopping(play.ctx, core::StopReason::Page);
  EXPECT_EQ(timed.use_count(), untimed.use_count());
  EXPECT_FALSE(gameState(play, kA).contains("stopsInSeconds"));
}

TEST(TimedSession, MinutesOtherThanAWholeNumberUpToADayAreRefused) {
  const std::string refused =
      "Durée invalide : un nombre entier de minutes de 0 à 1440 est attendu (0 = sans limite).";
  const std::string refusedEnglish =
      "Invalid duration: expected a whole number of minutes from 0 to 1440 (0 = no limit).";
  // nullptr: no `minutes` member, refused only by the timer.
  const char* const values[] = {"-1",
                                "1441",
                                "1.5",
                                "\"15\"",
                                "null",
                                "true",
                                "1e3",
                                "15.0",
                                "[15]",
                                "{}",
                                "-9223372036854775808",
                                "18446744073709551615",
                                "99999999999999999999",
                                nullptr};
  auto body = [](const char* minutes) {
    std::string text = std::string(R"({"paths":[")") + kA + "\"]";
    if (minutes) text += std::string(R"(,"minutes":)") + minutes;
    return text + "}";
  };
  PlayFolder play;
  play.useTestClock();
  play.runner(kA);
  for (const char* minutes : values) {
    if (!minutes) continue;
    SCOPED_TRACE(std::string("launch with ") + minutes);
    auto payload = core::decodePayload(body(minutes));
    ASSERT_TRUE(payload) << payload.error().text;
    core::ApiResult result = launch(play.ctx, *payload);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, refused);
    core::sayIn(result, core::Language::English);
    EXPECT_EQ(result.message, refusedEnglish);
    EXPECT_EQ(play.running(), 0u);
  }

  // A timed game keeps its deadline through every refused change.
  ASSERT_EQ(launch(play.ctx, std::vector<std::string>{kA}, 15).message,
            "1 jeu(x) lancé(s), arrêt dans 15 min");
  for (const char* minutes : values) {
    SCOPED_TRACE(std::string("timer with ") + (minutes ? minutes : "no minutes"));
    auto payload = core::decodePayload(body(minutes));
    ASSERT_TRUE(payload) << payload.error().text;
    core::ApiResult result = setTimer(play.ctx, *payload);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, refused);
    EXPECT_EQ(gameState(play, kA)["stopsInSeconds"], 900);
  }
}

TEST(TimedSession, NoLimitAndAWholeDayAreTheBounds) {
  struct Case {
    const char* minutes;  // nullptr: absent
    const char* message;
    std::optional<std::int64_t> stopsIn;
  };
  const Case cases[] = {
      {nullptr, "1 jeu(x) lancé(s)", std::nullopt},
      {"0", "1 jeu(x) lancé(s)", std::nullopt},
      {"-0", "1 jeu(x) lancé(s)", std::nullopt},
      {"1", "1 jeu(x) lancé(s), arrêt dans 1 min", 60},
      {"1440", "1 jeu(x) lancé(s), arrêt dans 1440 min", 86400},
  };
  PlayFolder play;
  play.useTestClock();
  play.runner(kA);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes ? c.minutes : "absent");
    std::string body = std::string(R"({"paths":[")") + kA + "\"]";
    if (c.minutes) body += std::string(R"(,"minutes":)") + c.minutes;
    body += "}";
    auto payload = core::decodePayload(body);
    ASSERT_TRUE(payload) << payload.error().text;
    EXPECT_EQ(launch(play.ctx, *payload).message, c.message);
    const core::Json game = gameState(play, kA);
    if (c.stopsIn) {
      EXPECT_EQ(game["stopsInSeconds"], *c.stopsIn);
    } else {
      EXPECT_FALSE(game.contains("stopsInSeconds"));
    }
    stopAll(play.ctx);
    ASSERT_TRUE(play.drained());
  }
  // Nothing launched, nothing said about a stop to come; a game already running
  // keeps what it has.
  EXPECT_EQ(launch(play.ctx, std::vector<std::string>{kMissing}, 15).message,
            "Aucun jeu disponible dans cette sélection.");
  ASSERT_EQ(launch(play.ctx, std::vector<std::string>{kA}).message, "1 jeu(x) lancé(s)");
  EXPECT_EQ(launch(play.ctx, std::vector<std::string>{kA}, 15).message,
            "0 jeu(x) lancé(s), 1 déjà actif(s)");
  EXPECT_FALSE(gameState(play, kA).contains("stopsInSeconds"));
  stopAll(play.ctx);
  // Stopped by hand: no timed end.
  EXPECT_EQ(play.log().find("Session minutée"), npos) << play.log();
}

TEST(TimedSession, ManyTimedDummiesAddNoThreadAndEndAsOneBatch) {
  PlayFolder play;
  play.useTestClock();
#ifdef _WIN32
  constexpr int kDummies = 130;
#else
  constexpr int kDummies = 500;
#endif
  const std::vector<std::string> paths = play.manyRunners(kDummies);
  ASSERT_EQ(launch(play.ctx, std::span(paths).first(1), 15).message,
            "1 jeu(x) lancé(s), arrêt dans 15 min");
  const int before = korvane::test::threadCount();
  ASSERT_GT(before, 0);
  ASSERT_EQ(launch(play.ctx, std::span(paths).subspan(1), 15).message,
            std::to_string(kDummies - 1) + " jeu(x) lancé(s), arrêt dans 15 min");
  const int during = korvane::test::threadCount();
  EXPECT_LE(during - before, korvane::test::waiterThreadsFor(kDummies))
      << before << " then " << during;

  const int writesBefore = play.configWrites;
  play.advanceClock(15min);
  ASSERT_TRUE(korvane::test::eventually([&] { return play.running() == 0; }, 60s));
  ASSERT_TRUE(play.drained());
  EXPECT_EQ(play.configWrites - writesBefore, 1);
  const core::Config saved = play.savedConfig();
  for (const auto& path : paths) {
    ASSERT_TRUE(saved.playtime->contains(path)) << path;
    EXPECT_EQ(saved.playtime->at(path), (core::PlaytimeStats{900, 900, 1, kWallSeconds})) << path;
  }
  // The state keeps the last 20, oldest first, numbered through the run.
  const core::Json ends = getState(play.ctx)["timedEnds"];
  ASSERT_EQ(ends.size(), 20u);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i]["seq"], kDummies - 19 + static_cast<int>(i));
    EXPECT_EQ(ends[i]["minutes"], 15);
  }
}

}  // namespace
}  // namespace korvane::library

/*
 * Checks that a run's time is booked into its stored record in whole seconds, at ticks and when
 * the session ends, and that a background loop writes those records to disk. The first tests call
 * the booking functions directly with invented instants, so they need no thread. The saver tests
 * run the loop on its own thread: a test moves the atomic booking clock, then watches the JSON
 * file, the count of clock readings or the log. While that thread lives, the context is shared
 * with it and is touched under stateLock; once the saver is stopped and joined, a test can read
 * the context without the lock. MovedTicks takes over the waiting where the tick times themselves
 * are checked.
 */
#include "library/playtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::library {
namespace {

using namespace std::chrono_literals;
using core::Instant;
using core::PlaytimeStats;

constexpr const char* kPath = "1111111111/game.exe";
// Kept away from the zero instant, which stands for an unset accrual mark.
const Instant kStart = Instant{} + 1000s;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Unix seconds on the calendar clock when every session of the table ends.
constexpr std::int64_t kWall = 1767225600;

// The cast cuts towards zero at the clock's own resolution, so whole values such as at(59) can be
// compared exactly with a mark.
Instant at(double seconds) {
  return kStart +
         std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

enum class Step { Tick, End };
struct Event {
  double at;
  Step step;
  // The record after the step; nullopt: there is none.
  std::optional<PlaytimeStats> expected;
};
// One run, with its events applied in order to the same context: an expected record is the
// cumulative result, not the amount that step booked.
struct Case {
  const char* name;
  std::optional<PlaytimeStats> before;
  std::vector<Event> events;
};

// Ticks must neither lose nor double a fraction. With ticks at 29.9 s and 59.9 s the bookings are
// 29 + 30 + 16 = 75, the same as one booking of 75.4 s. The end also replaces the last-session
// figure with the length of the whole session, not of the part since the last tick, adds one
// session and stamps the wall clock.
TEST(Playtime, BooksWholeSecondsAcrossTicksAndTheEnd) {
  const PlaytimeStats earlier{100, 40, 2, 5000};
  const Case cases[] = {
      {"75.4 s, no tick", earlier, {{75.4, Step::End, PlaytimeStats{175, 75, 3, kWall}}}},
      {"75.4 s, ticks between",
       earlier,
       {{29.9, Step::Tick, PlaytimeStats{129, 40, 2, 5000}},
        {59.9, Step::Tick, PlaytimeStats{159, 40, 2, 5000}},
        {75.4, Step::End, PlaytimeStats{175, 75, 3, kWall}}}},
      {"a tick at 29.9 s books 29, the next 30 s later 30 more",
       std::nullopt,
       {{29.9, Step::Tick, PlaytimeStats{29, 0, 0, 0}},
        {59.9, Step::Tick, PlaytimeStats{59, 0, 0, 0}}}},
      {"a tick within the first second books nothing",
       std::nullopt,
       {{0.5, Step::Tick, std::nullopt}}},
      {"0.8 s with no record", std::nullopt, {{0.8, Step::End, PlaytimeStats{0, 0, 1, kWall}}}},
      {"a stored negative total is added to",
       PlaytimeStats{-5, 0, 0, 0},
       {{10.2, Step::End, PlaytimeStats{5, 10, 1, kWall}}}},
      {"a total next to the maximum stops there",
       PlaytimeStats{kMax - 1, 0, 0, 0},
       {{2.5, Step::Tick, PlaytimeStats{kMax, 0, 0, 0}},
        {5.1, Step::End, PlaytimeStats{kMax, 5, 1, kWall}}}},
      {"a session count at the maximum stays there",
       PlaytimeStats{7, 7, kMax, 0},
       {{3.0, Step::End, PlaytimeStats{10, 3, kMax, kWall}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Context ctx;
    ctx.wallNow = [] { return std::chrono::system_clock::time_point{std::chrono::seconds{kWall}}; };
    if (c.before) ctx.config.playtime.emplace()[kPath] = *c.before;
    // Booking works from the start and the accrual mark, both kStart here, so the process can be
    // null.
    ctx.running[kPath] = core::RunningGame{nullptr, kStart, kStart};
    for (const Event& e : c.events) {
      SCOPED_TRACE(e.at);
      if (e.step == Step::Tick) {
        accruePlaytimeLocked(ctx, kPath, at(e.at));
      } else {
        // Finishing is given only the path and the time, so the entry holding the run's start and
        // mark must still be in the table; it is erased afterwards.
        finishPlaytimeLocked(ctx, kPath, at(e.at));
        ctx.running.erase(kPath);
      }
      // The map must exist even after a tick that booked nothing; only the record may be missing.
      ASSERT_TRUE(ctx.config.playtime);
      auto record = ctx.config.playtime->find(kPath);
      if (!e.expected) {
        EXPECT_EQ(record, ctx.config.playtime->end());
      } else {
        ASSERT_NE(record, ctx.config.playtime->end());
        EXPECT_EQ(record->second, *e.expected);
      }
    }
  }
}

// The sum is held at whichever bound it would pass: kMin + 1 - 2 gives kMin. Operands of opposite
// sign cannot overflow, so kMax + kMin must come out exactly, as -1.
TEST(Playtime, SumsHoldAtTheBoundsInsteadOfWrapping) {
  struct Case {
    std::int64_t total, more, sum;
  };
  const Case cases[] = {
      {9223372036854775806, 2, 9223372036854775807},
      {kMax, kMax, kMax},
      {kMax, 0, kMax},
      {kMin + 1, -2, kMin},
      {kMin, 5, kMin + 5},
      {-5, 10, 5},
      {kMax, kMin, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturatingAdd(c.total, c.more), c.sum) << c.total << " + " << c.more;
  }
}

TEST(Playtime, AccrualReportsWhetherItBookedAndKeepsTheFraction) {
  core::Context ctx;
  EXPECT_FALSE(accruePlaytimeLocked(ctx, kPath, at(5)));  // not running
  ctx.running[kPath] = core::RunningGame{nullptr, kStart, kStart};
  EXPECT_FALSE(accruePlaytimeLocked(ctx, kPath, at(0.9)));
  EXPECT_TRUE(accruePlaytimeLocked(ctx, kPath, at(1.5)));
  // The mark advances by the second booked, not to 1.5 s. At 1.9 s only 0.9 s has passed since it,
  // so the next call books nothing.
  EXPECT_EQ(ctx.running[kPath].accrualMark, at(1));
  EXPECT_FALSE(accruePlaytimeLocked(ctx, kPath, at(1.9)));
}

// The saver with a short period on a fake clock: the clock is read once per tick,
// so counting its readings tells the test how many ticks have passed.
struct SaverRun {
  // The order of the members matters: the thread is declared last and so destroyed first. Its
  // destructor asks it to stop and joins it while the clock, the context and the folder it uses
  // still exist.
  test::TempFolder folder;
  core::Context ctx;
  std::atomic<Instant> clock{kStart};
  std::atomic<int> readings{0};
  std::jthread saver;

  SaverRun() {
    ctx.programFolder = folder.path();
    ctx.now = [this] {
      ++readings;
      return clock.load();
    };
  }
  void start() {
    saver = std::jthread([this](std::stop_token stop) { persistPlaytimeEvery(ctx, 5ms, stop); });
  }
  void start(std::chrono::nanoseconds interval, TickClock ticks) {
    saver = std::jthread([this, interval, ticks = std::move(ticks)](std::stop_token stop) {
      persistPlaytimeEvery(ctx, interval, stop, ticks);
    });
  }
  std::filesystem::path file() const { return folder.path() / "listes-jeux.json"; }
  // Gives nullopt for a missing or undecodable file as well as for an absent record, so a test can
  // poll it before the first save.
  std::optional<PlaytimeStats> saved() {
    // Read as the product reads, sharing deletion: a reader that does not would
    // make the saver's rename over the file fail on Windows.
    auto text = platform::readWholeFile(file()).value_or("");
    auto config = core::decodeConfig(text);
    if (text.empty() || !config || !config->playtime || !config->playtime->contains(kPath)) {
      return std::nullopt;
    }
    return config->playtime->at(kPath);
  }
};

TEST(PlaytimeSaver, BooksRunningDummiesAndWritesTheFile) {
  SaverRun run;
  {
    std::lock_guard lock(run.ctx.stateLock);
    run.ctx.running[kPath] = core::RunningGame{nullptr, kStart, kStart};
  }
  run.clock = at(29.9);
  run.start();
  ASSERT_TRUE(test::eventually([&] { return run.saved() == PlaytimeStats{29, 0, 0, 0}; }, 5s));
  run.clock = at(59.9);
  ASSERT_TRUE(test::eventually([&] { return run.saved() == PlaytimeStats{59, 0, 0, 0}; }, 5s));
  // The saver is still running here. The lock is declared after run and is released before run's
  // destructor joins the thread, which may itself need the lock to finish a tick.
  std::lock_guard lock(run.ctx.stateLock);
  EXPECT_EQ(run.ctx.running[kPath].accrualMark, at(59));
}

TEST(PlaytimeSaver, SavesATotalNextToTheMaximumAsTheMaximum) {
  SaverRun run;
  {
    std::lock_guard lock(run.ctx.stateLock);
    run.ctx.config.playtime.emplace()[kPath] = PlaytimeStats{9223372036854775806, 0, 0, 0};
    run.ctx.running[kPath] = core::RunningGame{nullptr, kStart, kStart};
  }
  // Two whole seconds on top of the maximum less one would pass the maximum by one.
  run.clock = at(2.5);
  run.start();
  ASSERT_TRUE(test::eventually([&] { return run.saved().has_value(); }, 5s));
  run.saver = {};
  EXPECT_EQ(run.saved(), (PlaytimeStats{kMax, 0, 0, 0}));
  // The text is checked too, so that the number is known to be written as a plain integer with all
  // its digits.
  EXPECT_NE(platform::readWholeFile(run.file())
                .value_or("")
                .find("\"totalSeconds\": 9223372036854775807,"),
            std::string::npos)
      << platform::readWholeFile(run.file()).value_or("");
}

TEST(PlaytimeSaver, TickWithNothingRunningWritesNoFile) {
  SaverRun run;
  run.start();
  // The third reading means that two ticks have run to their end, so a file written by either
  // would already be there.
  ASSERT_TRUE(test::eventually([&] { return run.readings >= 3; }, 5s));
  run.saver = {};  // stopped and joined
  EXPECT_FALSE(std::filesystem::exists(run.file()));
}

TEST(PlaytimeSaver, FailedSaveIsLoggedAndTheBookingStays) {
  SaverRun run;
  // A folder where the file should be: the save cannot replace it.
  std::filesystem::create_directory(run.file());
  ASSERT_TRUE(run.ctx.log.open(run.folder.path() / "korvane.log"));
  {
    std::lock_guard lock(run.ctx.stateLock);
    run.ctx.running[kPath] = core::RunningGame{nullptr, kStart, kStart};
  }
  run.clock = at(3.2);
  run.start();
  ASSERT_TRUE(test::eventually(
      [&] {
        return test::slurp(run.folder.path() / "korvane.log")
                   .find("Sauvegarde durée périodique échouée : ") != std::string::npos;
      },
      5s));
  // The clock stands at 3.2 s, so ticks after the first find only 0.2 s past the mark and the
  // total stays at 3 however often the save is tried. Joining the thread allows the next line to
  // read the context without the lock.
  run.saver = {};
  EXPECT_EQ(run.ctx.config.playtime->at(kPath), (PlaytimeStats{3, 0, 0, 0}));
}

// A tick clock whose time the test moves; it keeps every deadline the saver
// sleeps towards.
class MovedTicks {
 public:
  // Far from the monotonic clock's own readings, and from the booking clock's.
  static constexpr Instant kOrigin = Instant{} + 100000h;

  // The functions returned hold a pointer to this object, which must therefore outlive the saver
  // that uses them.
  TickClock clock() {
    return {.now =
                [this] {
                  std::lock_guard lock(mu_);
                  return now_;
                },
            .sleepUntil =
                [this](Instant deadline, std::stop_token stop) {
                  std::unique_lock lock(mu_);
                  // Recorded before the wait begins, so a test that sees the n-th deadline knows
                  // that the work of the tick before it is done.
                  deadlines_.push_back(deadline);
                  changed_.notify_all();
                  // True once the time has reached the deadline; a stop request ends the wait
                  // early with false.
                  return changed_.wait(lock, stop, [&] { return now_ >= deadline; });
                }};
  }
  void moveTo(std::chrono::seconds sinceOrigin) {
    std::lock_guard lock(mu_);
    now_ = kOrigin + sinceOrigin;
    changed_.notify_all();
  }
  // Waits (a few seconds at most) for the saver to sleep towards its n-th
  // deadline; gives the deadlines so far, as seconds after the origin.
  std::vector<std::int64_t> deadlinesOnceThereAre(std::size_t n) {
    std::unique_lock lock(mu_);
    // A timeout is not reported here: the list comes back too short and the caller's comparison
    // fails.
    changed_.wait_for(lock, 5s, [&] { return deadlines_.size() >= n; });
    std::vector<std::int64_t> out;
    for (Instant d : deadlines_) {
      out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d - kOrigin).count());
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  Instant now_ = kOrigin;
  std::vector<Instant> deadlines_;
};

TEST(PlaytimeSaver, TicksFollowTheirClockAndDropTheTicksMissed) {
  SaverRun run;
  MovedTicks ticks;
  {
    std::lock_guard lock(run.ctx.stateLock);
    run.ctx.running[kPath] = core::RunningGame{nullptr, kStart, kStart};
  }
  run.start(30s, ticks.clock());
  EXPECT_EQ(ticks.deadlinesOnceThereAre(1), (std::vector<std::int64_t>{30}));
  ticks.moveTo(29s);
  EXPECT_EQ(ticks.deadlinesOnceThereAre(1), (std::vector<std::int64_t>{30}));

  // The booking clock is set before the tick clock moves, because that move wakes the saver, which
  // then reads the booking clock.
  run.clock = at(30.5);
  ticks.moveTo(30s);
  EXPECT_EQ(ticks.deadlinesOnceThereAre(2), (std::vector<std::int64_t>{30, 60}));
  // No polling is needed: the saver asks for its second deadline only after the first tick has
  // booked and saved.
  EXPECT_EQ(run.saved(), (PlaytimeStats{30, 0, 0, 0}));

  // Handled late, at 95 s: the ticks due at 60 and 90 give one booking, and the
  // next one is the tick of 120 s.
  run.clock = at(95.5);
  ticks.moveTo(95s);
  EXPECT_EQ(ticks.deadlinesOnceThereAre(3), (std::vector<std::int64_t>{30, 60, 120}));
  EXPECT_EQ(run.saved(), (PlaytimeStats{95, 0, 0, 0}));
  // Joined here because ticks is declared after run and is destroyed first, while the saver would
  // still be calling into it. It also makes the count of readings final.
  run.saver = {};
  // One reading of the booking clock per tick.
  EXPECT_EQ(run.readings, 2);
}

TEST(PlaytimeSaver, TheDefaultTicksAreOnTheMonotonicClock) {
  const TickClock ticks;
  const Instant before = core::MonotonicClock::now();
  const Instant read = ticks.now();
  EXPECT_LE(before, read);
  EXPECT_LE(read, core::MonotonicClock::now());

  const Instant deadline = core::MonotonicClock::now() + 20ms;
  // An empty stop token can never be stopped, so only the deadline can end this sleep.
  EXPECT_TRUE(ticks.sleepUntil(deadline, {}));
  EXPECT_GE(core::MonotonicClock::now(), deadline);

  std::stop_source stopped;
  stopped.request_stop();
  const Instant asked = core::MonotonicClock::now();
  // With the stop already requested the sleep must return false at once; the hour only makes a
  // wait that ignores the token evident.
  EXPECT_FALSE(ticks.sleepUntil(asked + 1h, stopped.get_token()));
  EXPECT_LT(core::MonotonicClock::now(), asked + 1h);
}

}  // namespace
}  // namespace korvane::library

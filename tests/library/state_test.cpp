/*
 * Checks the snapshot of the library that getState builds as JSON from the game files on disk, the
 * configuration and the table of running games. Each test fills a context, sets a clock it
 * controls, asks for the state and compares names, order and figures. Stored totals, live seconds
 * since the accrual mark and sums per game id come from different sources, so the tests mix them
 * and check that building a snapshot changes none of them. Some tests also compare stateReply,
 * which writes its text directly, with the same state serialised through the JSON tree. One goes
 * through a save and a load to show what survives a restart.
 */
#include "library/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"
#include "library/library_index.h"
#include "library/playtime.h"
#include "platform/file.h"
#include "platform/program_folder.h"
#include "support/process_wait.h"
#include "support/temp_folder.h"

namespace korvane::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The context reads its time from the clock member, so time stands still until a test moves it and
// the figures are exact.
struct Snapshot : ::testing::Test {
  test::TempFolder folder;
  core::Context ctx;
  // Far from the zero instant, which marks an unset accrual mark.
  const core::Instant t0 = core::Instant{} + 1h;
  // Initialised from t0, so it has to be declared after it.
  core::Instant clock = t0;

  Snapshot() {
    ctx.programFolder = folder.path();
    ctx.now = [this] { return clock; };
  }

  // Puts a file where the library looks for games, under games/ and the id's folder. Two bytes are
  // enough for it to be listed; it is never run.
  void makeGame(const std::string& relative) {
    fs::path file = folder.path() / platform::toPath("games/" + relative);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "MZ";
  }

  // Gives the keys in the order they are written, so comparing the result also fixes the order of
  // the members and not just their presence.
  std::vector<std::string> keysOf(const core::Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }

  // The reference points into state, which must outlive it. A path that is not found fails the
  // test and yields a static empty value, since a reference has to refer to something.
  const core::Json& gameAt(const core::Json& state, const std::string& path) {
    for (const auto& g : state["games"]) {
      if (g["path"] == path) return g;
    }
    static const core::Json none;
    ADD_FAILURE() << path << " is not in the snapshot";
    return none;
  }
};

TEST_F(Snapshot, EmptyLibraryAndFreshConfiguration) {
  // The folder goes through the JSON writer because a Windows path holds backslashes that must be
  // escaped. The rest is literal text, which fixes the order of the members and the values shown
  // for settings that were never made.
  const std::string expected =
      "{\"dir\":" + core::writeJson(platform::fromPath(folder.path())) +
      ",\"games\":[],\"iconDownloads\":true,\"language\":\"\",\"playtimeById\":{},"
      "\"profiles\":[],\"running\":0,\"scanning\":false,\"timedEnds\":[]}";
  // Fresh from a missing file, and with every list and map absent.
  for (const core::Config& config : {core::Config::empty(), core::Config{}}) {
    ctx.config = config;
    EXPECT_EQ(core::writeJson(getState(ctx)), expected);
  }
}

TEST_F(Snapshot, MemberOrderAndSorting) {
  makeGame("2222222222/a.exe");
  makeGame("1111111111/b.exe");
  makeGame("3333333333/zeta.exe");
  makeGame("363445589247131650/Player.exe");  // Roblox by the names table
  makeGame("4444444444/Beta.exe");
  ctx.config.aliases = {{"2222222222/a.exe", "alpha"},
                        {"1111111111/b.exe", "Alpha"},
                        {"3333333333/zeta.exe", ""},  // empty: the automatic name shows
                        {"5555555555/gone.exe", "Aaa"}};
  // A profile without a list and one with an empty list are different and must stay so: the first
  // is written as null, the second as [].
  ctx.config.profiles = {{"soir", std::vector<std::string>{"1111111111/b.exe"}},
                         {"Matin", std::nullopt},
                         {"Été", std::vector<std::string>{}}};
  ctx.config.language = "en";

  core::Json state = getState(ctx);
  EXPECT_EQ(keysOf(state),
            (std::vector<std::string>{"dir", "games", "iconDownloads", "language", "playtimeById",
                                      "profiles", "running", "scanning", "timedEnds"}));
  std::vector<std::string> order;
  for (const auto& g : state["games"])
    order.push_back(g["path"].get<std::string>() + "=" + g["name"].get<std::string>());
  // Games are sorted by the name shown, ignoring case. "Alpha" and "alpha" are then equal and the
  // path decides, which puts 1111111111 first. The empty alias falls back to Zeta, made from the
  // file name, and the alias of gone.exe adds no game because there is no such file.
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "1111111111/b.exe=Alpha", "2222222222/a.exe=alpha", "4444444444/Beta.exe=Beta",
                "363445589247131650/Player.exe=Roblox", "3333333333/zeta.exe=Zeta"}));
  EXPECT_EQ(keysOf(state["games"][0]),
            (std::vector<std::string>{"path", "name", "detail", "running", "sessionSeconds",
                                      "totalSeconds", "lastSeconds", "sessions", "lastEnded"}));
  // Lower-cased "été" sorts after ASCII letters by its UTF-8 bytes.
  EXPECT_EQ(core::writeJson(state["profiles"]),
            "[{\"name\":\"Matin\",\"paths\":null},{\"name\":\"soir\",\"paths\":[\"1111111111/"
            "b.exe\"]},{\"name\":\"Été\",\"paths\":[]}]");
  EXPECT_EQ(state["language"], "en");
  // The configuration keeps its own order.
  EXPECT_EQ(ctx.config.profiles->front().name, "soir");
}

TEST_F(Snapshot, OrderFollowsTheAliasesOnAKeptLibrary) {
  makeGame("2222222222/a.exe");
  makeGame("1111111111/b.exe");
  makeGame("363445589247131650/Player.exe");  // Roblox by the names table
  makeGame("4444444444/Beta.exe");
  // The index keeps one snapshot across every request below.
  ctx.library = std::make_shared<LibraryIndex>(folder.path());
  ctx.library->start();
  (void)ctx.library->snapshot();  // the state does not wait for the first scan
  struct Case {
    std::map<std::string, std::string> aliases;
    std::vector<std::string> order;
  };
  // Without aliases the names are A, B, Beta and Roblox. The second case moves Beta to the front
  // as "0 first" and a.exe to the end as "Zz". The last repeats the first, to show that an order
  // worked out for earlier aliases does not stick to the kept snapshot.
  const Case cases[] = {
      {{},
       {"2222222222/a.exe", "1111111111/b.exe", "4444444444/Beta.exe",
        "363445589247131650/Player.exe"}},
      {{{"4444444444/Beta.exe", "0 first"}, {"2222222222/a.exe", "Zz"}},
       {"4444444444/Beta.exe", "1111111111/b.exe", "363445589247131650/Player.exe",
        "2222222222/a.exe"}},
      // Equal once lower-cased: the path decides.
      {{{"363445589247131650/Player.exe", "B"}, {"1111111111/b.exe", "b"}},
       {"2222222222/a.exe", "1111111111/b.exe", "363445589247131650/Player.exe",
        "4444444444/Beta.exe"}},
      {{},
       {"2222222222/a.exe", "1111111111/b.exe", "4444444444/Beta.exe",
        "363445589247131650/Player.exe"}},
  };
  for (const auto& c : cases) {
    ctx.config.aliases = c.aliases;
    const core::Json state = getState(ctx);
    std::vector<std::string> order;
    for (const auto& g : state["games"]) order.push_back(g["path"].get<std::string>());
    EXPECT_EQ(order, c.order) << c.aliases.size() << " aliases";
  }
}

TEST_F(Snapshot, RecordedPlaytimePerGameAndPerId) {
  makeGame("3333333333/a.exe");
  makeGame("3333333333/sub/b.exe");
  makeGame("5555555555/neg.exe");
  makeGame("6666666666/never.exe");
  // Records are grouped by the id that starts their path, whether or not the file still exists.
  // The two records without a valid id and file path carry the latest end time, so they would show
  // up if they were counted.
  ctx.config.playtime = {{"3333333333/a.exe", {100, 7, 2, 1700000900}},
                         {"3333333333/sub/b.exe", {50, 50, 1, 1700000500}},
                         {"4444444444/deleted.exe", {30, 30, 1, 1600000000}},  // dummy gone
                         {"5555555555/neg.exe", {-5, 0, 1, 0}},
                         {"notanid/x.exe", {99, 99, 1, 1800000000}},
                         {"7777777777", {11, 11, 1, 1800000000}}};  // a bare id is no game path

  core::Json state = getState(ctx);
  // 3333333333 adds up its two games, 100 + 50. The negative total of 5555555555 is shown as 0 per
  // id, while the game's own entry below keeps the stored -5.
  EXPECT_EQ(core::writeJson(state["playtimeById"]),
            "{\"3333333333\":150,\"4444444444\":30,\"5555555555\":0}");
  // The latest end among an id's records is kept, here 1700000900 over 1700000500. An id whose
  // only end time is 0 is left out.
  EXPECT_EQ(lastEndedByGameID(*ctx.config.playtime),
            (std::map<std::string, std::int64_t>{{"3333333333", 1700000900},
                                                 {"4444444444", 1600000000}}));
  struct Case {
    std::string path;
    std::int64_t total, last, sessions, lastEnded;
  };
  // The game without any record is listed all the same, with zero in each figure.
  for (const Case& c :
       {Case{"3333333333/a.exe", 100, 7, 2, 1700000900},
        Case{"3333333333/sub/b.exe", 50, 50, 1, 1700000500},
        Case{"5555555555/neg.exe", -5, 0, 1, 0}, Case{"6666666666/never.exe", 0, 0, 0, 0}}) {
    const core::Json& g = gameAt(state, c.path);
    EXPECT_EQ(g["totalSeconds"], c.total) << c.path;
    EXPECT_EQ(g["lastSeconds"], c.last) << c.path;
    EXPECT_EQ(g["sessions"], c.sessions) << c.path;
    EXPECT_EQ(g["lastEnded"], c.lastEnded) << c.path;
    EXPECT_EQ(g["running"], false) << c.path;
    EXPECT_EQ(g["sessionSeconds"], 0) << c.path;
  }
}

TEST_F(Snapshot, RunningDummiesShowLiveSeconds) {
  // Any started process will do: the snapshot only asks whether there is one.
  auto self = platform::executablePath();
  ASSERT_TRUE(self) << self.error().text;
  // The filter excludes every test, so the child runs none of them, this one included, and exits
  // by itself.
  auto child = platform::Process::start(*self, {"--gtest_filter=-*"});
  ASSERT_TRUE(child) << child.error().text;
  auto process = std::make_shared<platform::Process>(std::move(*child));

  makeGame("6666666666/fresh.exe");
  makeGame("7777777777/booked.exe");
  makeGame("8888888888/reserved.exe");
  makeGame("1212121212/unmarked.exe");
  ctx.config.playtime = {{"6666666666/fresh.exe", {40, 5, 3}},
                         {"7777777777/booked.exe", {48, 0, 0}},
                         {"1212121212/unmarked.exe", {6, 6, 1}}};
  // Started 10.7 s ago and not booked yet.
  ctx.running["6666666666/fresh.exe"] = {process, t0, t0};
  // Started as long ago, its first 8 s already in the stored total.
  ctx.running["7777777777/booked.exe"] = {process, t0, t0 + 8s};
  // A launch still in progress: the path is reserved, nothing has started.
  ctx.running["8888888888/reserved.exe"] = {nullptr, t0, t0};
  // Deleted from disk while it runs; it still counts.
  ctx.running["9999999999/gone.exe"] = {process, t0, t0};
  // No mark: counted as running, adds nothing per id.
  ctx.running["1212121212/unmarked.exe"] = {process, t0, core::Instant{}};
  clock = t0 + 10700ms;

  core::Json state = getState(ctx);
  // Four entries have a process. The reserved one has none and is not counted; the one whose file
  // is gone is.
  EXPECT_EQ(state["running"], 4);
  // Live seconds are counted from the accrual mark and cut to whole ones. fresh has 40 + 10 = 50;
  // booked has 48 + 2 = 50, as 2.7 s have passed since its mark. Counting booked from its start
  // would give 58 and count its first 8 s twice.
  EXPECT_EQ(core::writeJson(state["playtimeById"]),
            "{\"1212121212\":6,\"6666666666\":50,\"7777777777\":50,\"9999999999\":10}");
  struct Case {
    std::string path;
    bool running;
    std::int64_t session, total;
  };
  // The session length runs from the start, not from the mark, so booked shows 10 although only 2
  // s are still unbooked. The unmarked game also shows a session of 10, but its total stays at the
  // stored 6.
  for (const Case& c :
       {Case{"6666666666/fresh.exe", true, 10, 50}, Case{"7777777777/booked.exe", true, 10, 50},
        Case{"8888888888/reserved.exe", false, 0, 0},
        Case{"1212121212/unmarked.exe", true, 10, 6}}) {
    const core::Json& g = gameAt(state, c.path);
    EXPECT_EQ(g["running"], c.running) << c.path;
    EXPECT_EQ(g["sessionSeconds"], c.session) << c.path;
    EXPECT_EQ(g["totalSeconds"], c.total) << c.path;
  }
  // The snapshot books nothing.
  EXPECT_EQ(ctx.config.playtime->at("6666666666/fresh.exe").totalSeconds, 40);
  EXPECT_EQ(ctx.running.at("6666666666/fresh.exe").accrualMark, t0);

  auto ended = test::waitWithin(*process, 10s);
  EXPECT_TRUE(ended) << ended.error().text;
}

TEST_F(Snapshot, FiguresNextToTheMaximumStopThere) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  auto self = platform::executablePath();
  ASSERT_TRUE(self) << self.error().text;
  auto child = platform::Process::start(*self, {"--gtest_filter=-*"});
  ASSERT_TRUE(child) << child.error().text;
  auto process = std::make_shared<platform::Process>(std::move(*child));

  makeGame("2020202020/full.exe");
  makeGame("3030303030/a.exe");
  makeGame("4040404040/live.exe");
  // The additions can overflow at different points: between stored records, when live seconds join
  // a game's total, and when they join an id's sum. Each id here reaches the limit by another
  // route.
  ctx.config.playtime = {// the game's own total and its id's sum, both with live seconds
                         {"2020202020/full.exe", {kMax - 1, 3, 4}},
                         {"2020202020/other.exe", {kMax - 1, 0, 1}},
                         // the stored records of one id alone
                         {"3030303030/a.exe", {kMax - 1, 0, 1}},
                         {"3030303030/b.exe", {2, 0, 1}},
                         // the id's sum reaches the maximum only with the live seconds
                         {"4040404040/live.exe", {0, 0, 0}},
                         {"4040404040/kept.exe", {kMax - 1, 0, 1}}};
  ctx.running["2020202020/full.exe"] = {process, t0, t0};
  ctx.running["4040404040/live.exe"] = {process, t0, t0};
  // 2.5 s gives two live seconds, enough to take a total of kMax - 1 past the maximum.
  clock = t0 + 2500ms;

  core::Json state = getState(ctx);
  EXPECT_EQ(core::writeJson(state["playtimeById"]),
            "{\"2020202020\":9223372036854775807,\"3030303030\":9223372036854775807,"
            "\"4040404040\":9223372036854775807}");
  // Only the figure that would overflow is held at the maximum. The record of 3030303030/a.exe
  // keeps its own kMax - 1 although its id's sum is full, and live.exe shows just its 2 live
  // seconds.
  EXPECT_EQ(gameAt(state, "2020202020/full.exe")["totalSeconds"], kMax);
  EXPECT_EQ(gameAt(state, "3030303030/a.exe")["totalSeconds"], kMax - 1);
  EXPECT_EQ(gameAt(state, "4040404040/live.exe")["totalSeconds"], 2);

  auto ended = test::waitWithin(*process, 10s);
  EXPECT_TRUE(ended) << ended.error().text;
}

TEST_F(Snapshot, TimedSessionsShowTheWholeSecondsLeftAndTheLastTimedEnds) {
  auto self = platform::executablePath();
  ASSERT_TRUE(self) << self.error().text;
  auto child = platform::Process::start(*self, {"--gtest_filter=-*"});
  ASSERT_TRUE(child) << child.error().text;
  auto process = std::make_shared<platform::Process>(std::move(*child));

  makeGame("1111111111/timed.exe");
  makeGame("2222222222/due.exe");
  makeGame("3333333333/untimed.exe");
  ctx.running["1111111111/timed.exe"] = {process, t0, t0};
  ctx.running["1111111111/timed.exe"].deadline = t0 + 15min;
  // Its deadline passed a moment ago; the timer has not ended it yet.
  ctx.running["2222222222/due.exe"] = {process, t0, t0};
  // At the instant used below this deadline is 5.2 s in the past, so the time left would be
  // negative; it must be shown as 0.
  ctx.running["2222222222/due.exe"].deadline = t0 + 5s;
  ctx.running["3333333333/untimed.exe"] = {process, t0, t0};
  ctx.timedEnds = {{7, "4444444444/a.exe", "Jeu <A> & \"B\"", 15}, {8, "5555555555/b.exe", "B", 2}};
  // 889.8 s left: shown as 889.
  clock = t0 + 10200ms;

  core::Json state = getState(ctx);
  // The member is added after the usual ones, and only for a session with a deadline: for an
  // untimed game it is absent rather than 0 or null, so 0 can mean that the end is due.
  EXPECT_EQ(keysOf(gameAt(state, "1111111111/timed.exe")).back(), "stopsInSeconds");
  EXPECT_EQ(gameAt(state, "1111111111/timed.exe")["stopsInSeconds"], 889);
  EXPECT_EQ(gameAt(state, "2222222222/due.exe")["stopsInSeconds"], 0);
  EXPECT_FALSE(gameAt(state, "3333333333/untimed.exe").contains("stopsInSeconds"));
  EXPECT_EQ(core::writeJson(state["timedEnds"]),
            R"([{"seq":7,"path":"4444444444/a.exe","name":"Jeu \u003cA\u003e \u0026 \"B\"",)"
            R"("minutes":15},{"seq":8,"path":"5555555555/b.exe","name":"B","minutes":2}])");
  // The reply written directly is the one the tree gives.
  core::ApiResult result = core::success();
  // The state is moved into the result, so every check on it has to come before this line.
  result.state = std::move(state);
  // stateReply builds its figures anew. They can equal the earlier ones only because the clock has
  // not moved in between.
  EXPECT_EQ(stateReply(ctx), core::writeJson(core::toJson(result)) + "\n");

  // The child is given ten seconds to end, so that it does not outlive the test.
  auto ended = test::waitWithin(*process, 10s);
  EXPECT_TRUE(ended) << ended.error().text;
}

TEST_F(Snapshot, IconDownloadsAreOnUntilTurnedOff) {
  makeGame("1111111111/a.exe");
  // An unset choice must read as true, so the stored value is optional: a plain bool could not
  // tell "never chosen" from "turned off".
  for (const auto& [choice, shown] :
       {std::pair<std::optional<bool>, bool>{std::nullopt, true}, {true, true}, {false, false}}) {
    ctx.config.iconDownloads = choice;
    core::ApiResult result = core::success();
    result.state = getState(ctx);
    EXPECT_EQ((*result.state)["iconDownloads"], shown);
    EXPECT_EQ(stateReply(ctx), core::writeJson(core::toJson(result)) + "\n");
  }
}

TEST_F(Snapshot, ASessionsEndIsShownAgainAfterARestart) {
  const std::string path = "3333333333/a.exe";
  makeGame(path);
  // The end is stamped from the wall clock because an instant of the monotonic clock means nothing
  // after a restart.
  ctx.wallNow = [] { return std::chrono::system_clock::time_point{1767225600s}; };
  ctx.running[path] = core::RunningGame{nullptr, t0, t0};
  clock = t0 + 42s;
  {
    // Finishing and saving both expect the caller to hold stateLock. The save comes last so that
    // the file holds the finished session.
    std::lock_guard lock(ctx.stateLock);
    finishPlaytimeLocked(ctx, path, clock);
    ctx.running.erase(path);
    ASSERT_TRUE(core::saveConfigLocked(ctx));
  }

  // A second context shares nothing with the first but the folder, so whatever it shows was read
  // from the file. The folder must be set before loading, since that is where the configuration is
  // looked for.
  core::Context restarted;
  restarted.programFolder = folder.path();
  core::loadConfig(restarted);
  const core::Json state = getState(restarted);
  const core::Json& game = gameAt(state, path);
  EXPECT_EQ(game["lastEnded"], 1767225600);
  EXPECT_EQ(game["lastSeconds"], 42);
  EXPECT_EQ(game["sessions"], 1);
  EXPECT_EQ(lastEndedByGameID(*restarted.config.playtime),
            (std::map<std::string, std::int64_t>{{"3333333333", 1767225600}}));
}

// Either separator ends the id, so both records fall under 1234567890 and give 12 + 3 = 15.
// Splitting at the forward slash alone would miss the first record.
TEST(TrackedTimeByGameID, BackslashPathsCountUnderTheirId) {
  const std::map<std::string, core::PlaytimeStats> playtime = {
      {"1234567890\\sub\\a.exe", {12, 0, 1, 0}}, {"1234567890/b.exe", {3, 0, 1, 0}}};
  EXPECT_EQ(trackedTimeByGameID(playtime),
            (std::map<std::string, std::int64_t>{{"1234567890", 15}}));
}

}  // namespace
}  // namespace korvane::library

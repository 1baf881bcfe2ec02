#include "library/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "core/dummy_waiter.h"
#include "launch_fixture.h"
#include "platform/sha256.h"
#include "support/eventually.h"
#include "support/process_wait.h"
#include "support/thread_count.h"

namespace korvane::library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::kWallSeconds;
using test::PlayFolder;

// Paths below games, in the form the library uses as keys. Their first levels have ten digits, as
// the scan lists nothing below a folder that is no id.
constexpr const char* kA = "1111111111/alpha/alpha.exe";
constexpr const char* kB = "2222222222/beta.exe";
constexpr const char* kBad = "3333333333/broken.exe";

TEST(UniquePaths, KeepsLibraryPathsOnceInFirstOrder) {
  GameMap games{{"1111111111/a.exe", {}}, {"2222222222/b.exe", {}}};
  const std::vector<std::string> asked{"2222222222/b.exe", "9999999999/x.exe",  "1111111111/a.exe",
                                       "2222222222/b.exe", "1111111111\\a.exe", "1111111111/A.exe"};
  // The order is that of the request, not of the map, which would put 1111111111 first. Paths are
  // matched exactly, so the spellings with a backslash or a capital A drop out.
  EXPECT_EQ(uniquePaths(games, asked),
            (std::vector<std::string>{"2222222222/b.exe", "1111111111/a.exe"}));
}

TEST(LogLines, TellTheGameByNameAndWhyItEnded) {
  using R = core::StopReason;
  const Result<platform::ExitStatus> forced = platform::ExitStatus{137};
  const Result<platform::ExitStatus> clean = platform::ExitStatus{0};
  const Result<platform::ExitStatus> failed = platform::ExitStatus{3};
  const Result<platform::ExitStatus> lost = fail("wait: no child processes");
  struct Case {
    R reason;
    const Result<platform::ExitStatus>* status;
    const char* line;
  };
  const Case cases[] = {
      {R::Page, &forced, "Jeu arrêté 1/h.exe: Hades, arrêté depuis la page"},
      {R::Timer, &forced, "Jeu arrêté 1/h.exe: Hades, arrêté par le minuteur"},
      {R::StopAll, &forced, "Jeu arrêté 1/h.exe: Hades, arrêté par « Arrêter mes lancements »"},
      {R::CloseWindows, &forced, "Jeu arrêté 1/h.exe: Hades, arrêté par « Fermer les fenêtres »"},
      {R::Quit, &forced, "Jeu arrêté 1/h.exe: Hades, arrêté à la fermeture de Korvane"},
      {R::Itself, &clean, "Jeu arrêté 1/h.exe: Hades, terminé de lui-même"},
      {R::Itself, &failed, "Jeu arrêté 1/h.exe: exit status 3 — Hades, terminé de lui-même"},
      {R::Page, &lost,
       "Jeu arrêté 1/h.exe: wait: no child processes — Hades, arrêté depuis la page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(stopLogLine("1/h.exe", "Hades", c.reason, *c.status), c.line);
  }
  // A name that is not known is the path; a line end in an alias stays on the line.
  EXPECT_EQ(stopLogLine("1/h.exe", "", R::Itself, clean),
            "Jeu arrêté 1/h.exe: 1/h.exe, terminé de lui-même");
  EXPECT_EQ(launchLogLine("Ha\ndes", "1/h.exe", 0), "Jeu lancé : Ha des (1/h.exe)");
  EXPECT_EQ(launchLogLine("Hades", "1/h.exe", 15),
            "Jeu lancé : Hades (1/h.exe), arrêt dans 15 min");
}

TEST(LogLines, ACloseOfEveryWindowInsideTheQuitIsToldAsTheQuit) {
  EXPECT_EQ(core::StopReasonScope::current(core::StopReason::Page), core::StopReason::Page);
  {
    core::StopReasonScope quit(core::StopReason::Quit);
    core::StopReasonScope close(core::StopReasonScope::current(core::StopReason::CloseWindows));
    EXPECT_EQ(core::StopReasonScope::current(core::StopReason::StopAll), core::StopReason::Quit);
  }
  EXPECT_EQ(core::StopReasonScope::current(core::StopReason::Page), core::StopReason::Page);
}

TEST(CommandForGame, RunsTheDummyInItsFolderWithItsTitle) {
  // Nothing exists at this path: commandForGame builds the command without looking at the disk.
  const fs::path exe = fs::path("games") / "1111111111" / "bin" / "game.exe";
  Game game;
  game.name = "Nom affiché";
  DummyCommand command = commandForGame(exe, game);
  EXPECT_EQ(command.program, platform::fromPath(exe));
  // The title is an element of its own, so its space needs no quoting at this level.
  EXPECT_EQ(command.args, (std::vector<std::string>{"--title", "Nom affiché"}));
  EXPECT_EQ(command.workingFolder, platform::fromPath(exe.parent_path()));
}

// ok is expected once a game was launched or was already running, even if another one failed; a
// request with failures alone, or with no library game, is not ok. details is the number of error
// lines.
struct LaunchCase {
  const char* name;
  std::vector<std::string> runningBefore;
  std::vector<std::string> paths;
  bool ok;
  std::string message;
  std::size_t details;
  std::size_t runningAfter;
};

// The launched count is in the message even at 0, while the running and failed counts appear only
// above 0.
TEST(Launch, CountsLaunchedActiveAndFailedGames) {
  const std::string none = "Aucun jeu disponible dans cette sélection.";
  const LaunchCase cases[] = {
      {"empty request", {}, {}, false, none, 0, 0},
      {"no library game", {}, {"9999999999/x.exe", "../games"}, false, none, 0, 0},
      {"one path twice", {}, {kA, kA}, true, "1 jeu(x) lancé(s)", 0, 1},
      {"a running game", {kA}, {kA}, true, "0 jeu(x) lancé(s), 1 déjà actif(s)", 0, 1},
      {"two running games", {kA, kB}, {kB, kA}, true, "0 jeu(x) lancé(s), 2 déjà actif(s)", 0, 2},
      {"one failing among two", {}, {kA, kBad}, true, "1 jeu(x) lancé(s), 1 erreur(s)", 1, 1},
      {"only a failing one", {}, {kBad}, false, "0 jeu(x) lancé(s), 1 erreur(s)", 1, 0},
      {"running and failing",
       {kA},
       {kA, kBad},
       true,
       "0 jeu(x) lancé(s), 1 déjà actif(s), 1 erreur(s)",
       1,
       1},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case: its destructor ends the dummies, so no case sees those of the
    // one before.
    PlayFolder play;
    play.runner(kA);
    play.runner(kB);
    play.broken(kBad);
    play.alias(kBad, "Cassé");
    // An empty request is answered with ok false, so the preparing launch is left out when there
    // is nothing to start.
    if (!c.runningBefore.empty()) {
      ASSERT_TRUE(launch(play.ctx, c.runningBefore).ok);
    }
    core::ApiResult result = launch(play.ctx, c.paths);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    ASSERT_EQ(result.details.size(), c.details);
    // rfind with position 0 tests the start of the line: an error line begins with the display
    // name, here the alias, and not with the path.
    for (const auto& line : result.details) EXPECT_EQ(line.rfind("Cassé : ", 0), 0u) << line;
    EXPECT_EQ(play.running(), c.runningAfter);
    EXPECT_FALSE(result.state);
  }
}

// Six threads ask for the same game at once. One may start it; the others must find it running.
TEST(Launch, OverlappingLaunchesOfOnePathStartOneProcess) {
  PlayFolder play;
  play.runner(kA);
  constexpr int kWindows = 6;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Holds the threads back until the sixth has arrived, so that the calls really overlap.
    std::latch go(kWindows);
    // Sized before the threads start: each writes its own element, so no lock is needed and
    // nothing is reallocated.
    std::vector<core::ApiResult> results(kWindows);
    {
      // The jthreads join when this block ends, so the results are complete before they are
      // counted.
      std::vector<std::jthread> windows;
      for (int i = 0; i < kWindows; ++i) {
        windows.emplace_back([&, i] {
          go.arrive_and_wait();
          results[i] = launch(play.ctx, std::vector<std::string>{kA});
        });
      }
    }
    int launched = 0;
    for (const auto& r : results) launched += r.message == "1 jeu(x) lancé(s)" ? 1 : 0;
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(play.running(), 1u);
    stopAll(play.ctx);
    // The next round has to begin with an empty table and with this round's session booked.
    ASSERT_TRUE(play.drained());
  }
  // Every process that was started was also waited for and booked once.
  std::lock_guard lock(play.ctx.stateLock);
  // Five rounds with one process each make 5; a second process in some round would raise it.
  EXPECT_EQ(play.ctx.config.playtime->at(kA).sessions, 5);
}

TEST(Launch, StopAllEndsEveryDummyAndEachWaiterBooksAndLogs) {
  PlayFolder play;
  play.runner(kA);
  play.runner(kB);
  play.alias(kA, "Alpha");
  play.alias(kB, "Beta");
  ASSERT_EQ(launch(play.ctx, std::vector<std::string>{kA, kB}).message, "2 jeu(x) lancé(s)");
  EXPECT_TRUE(stop(play.ctx, std::vector<std::string>{}).ok);

  core::ApiResult result = stopAll(play.ctx);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Arrêt demandé pour 2 jeu(x).");
  // The reply comes once the waiters took both out: a state fetched now is current.
  EXPECT_EQ(play.running(), 0u);
  ASSERT_TRUE(play.drained());

  const std::string log = play.log();
  for (const auto& [path, name] : {std::pair{kA, "Alpha"}, std::pair{kB, "Beta"}}) {
    SCOPED_TRACE(path);
    EXPECT_NE(log.find(std::string(" Jeu lancé : ") + name + " (" + path + ")\n"),
              std::string::npos)
        << log;
    // Told by the stop that asked, without the forced end's status.
    EXPECT_NE(log.find(std::string(" Jeu arrêté ") + path + ": " + name +
                       ", arrêté par « Arrêter mes lancements »\n"),
              std::string::npos)
        << log;
    std::lock_guard lock(play.ctx.stateLock);
    EXPECT_EQ(play.ctx.config.playtime->at(path).sessions, 1);
  }
  // The batch's save holds both sessions.
  EXPECT_EQ(play.savedConfig().playtime->size(), 2u);
}

TEST(StopAll, BooksEveryDummyExactlyAndSavesOnceBeforeTheReply) {
  PlayFolder play;
  play.useTestClock();
  constexpr int kDummies = 40;
  const std::vector<std::string> paths = play.manyRunners(kDummies);
  ASSERT_EQ(launch(play.ctx, paths).message, std::to_string(kDummies) + " jeu(x) lancé(s)");
  play.advanceClock(75400ms);
  play.writeDelay = 150;
  const int writesBefore = play.configWrites;

  EXPECT_EQ(stopAll(play.ctx).message,
            "Arrêt demandé pour " + std::to_string(kDummies) + " jeu(x).");
  // Replied once the batch was saved: the file already holds every session.
  EXPECT_EQ(play.configWrites - writesBefore, 1);
  EXPECT_EQ(play.running(), 0u);
  const core::Config saved = play.savedConfig();
  ASSERT_TRUE(saved.playtime);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(saved.playtime->contains(path));
    EXPECT_EQ(saved.playtime->at(path), (core::PlaytimeStats{75, 75, 1, kWallSeconds}));
  }
  ASSERT_TRUE(play.drained());
  EXPECT_EQ(play.configWrites - writesBefore, 1);
}

TEST(DummyWaiter, ADummyEndingByItselfIsBookedAndSaved) {
  PlayFolder play;
  play.useTestClock();
  play.runner(kA);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA}).ok);
  play.advanceClock(42700ms);
  std::shared_ptr<platform::Process> process;
  {
    std::lock_guard lock(play.ctx.stateLock);
    process = play.ctx.running.at(kA).process;
  }
  // Ended from outside, not through a stop: nothing waits for it.
  ASSERT_TRUE(process->terminate(1));
  ASSERT_TRUE(korvane::test::eventually([&] { return play.running() == 0; }, 10s));
  // Out of the table and saved in one step under the lock.
  EXPECT_EQ(play.configWrites, 1);
  EXPECT_EQ(play.savedConfig().playtime->at(kA), (core::PlaytimeStats{42, 42, 1, kWallSeconds}));
  ASSERT_TRUE(play.drained());
  const std::regex line(std::string(" Jeu arrêté ") + kA +
                        ": exit status [1-9][0-9]* — [^\n]+, terminé de lui-même\n");
  EXPECT_TRUE(std::regex_search(play.log(), line)) << play.log();
}

#ifndef _WIN32
TEST(StopAll, WaitsForADummyThatEndedByItselfAndIsStillBeingBooked) {
  PlayFolder play;
  play.runner(kA);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA}).ok);
  std::shared_ptr<platform::Process> process;
  {
    std::lock_guard lock(play.ctx.stateLock);
    process = play.ctx.running.at(kA).process;
  }
  // Ended from outside and reaped, then stopped within the waiter's gathering
  // gap: the stop cannot end it again, yet its reply must come after it left
  // the table.
  ASSERT_TRUE(process->terminate(1));
  const fs::path entry = "/proc/" + std::to_string(process->pid());
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (fs::exists(entry) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_FALSE(fs::exists(entry));
  EXPECT_TRUE(stopAll(play.ctx).ok);
  EXPECT_EQ(play.running(), 0u);
  ASSERT_TRUE(play.drained());
}
#endif

TEST(DummyWaiter, AFailedBatchSaveIsLoggedOnceAndTheFiguresStay) {
  PlayFolder play;
  play.useTestClock();
  play.runner(kA);
  play.runner(kB);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA, kB}).ok);
  play.advanceClock(3s);
  play.ctx.writeConfigFile = [](const fs::path&, const core::Config&, bool) -> Status {
    return fail("disque plein");
  };
  EXPECT_EQ(stopAll(play.ctx).message, "Arrêt demandé pour 2 jeu(x).");
  ASSERT_TRUE(play.drained());
  const std::string log = play.log();
  const std::string line = "Sauvegarde durée échouée : disque plein\n";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  std::lock_guard lock(play.ctx.stateLock);
  for (const char* path : {kA, kB}) {
    EXPECT_EQ(play.ctx.config.playtime->at(path), (core::PlaytimeStats{3, 3, 1, kWallSeconds}))
        << path;
  }
}

TEST(DummyWaiter, ThreadsStayFlatWithManyDummies) {
  PlayFolder play;
  // More than four wait threads' 63 handles on Windows; fewer there, where each
  // dummy is a wine process.
#ifdef _WIN32
  constexpr int kDummies = 130;
#else
  constexpr int kDummies = 300;
#endif
  const std::vector<std::string> paths = play.manyRunners(kDummies);
  // The first launch makes the waiter; the others must not add to it.
  ASSERT_EQ(launch(play.ctx, std::span(paths).first(1)).message, "1 jeu(x) lancé(s)");
  // Counted with the waiter already in place, so the difference below is due to the other dummies
  // alone.
  const int before = korvane::test::threadCount();
  // A running process has at least one thread, so a smaller count means that the measurement
  // failed.
  ASSERT_GT(before, 0);
  ASSERT_EQ(launch(play.ctx, std::span(paths).subspan(1)).message,
            std::to_string(kDummies - 1) + " jeu(x) lancé(s)");
  const int during = korvane::test::threadCount();
  EXPECT_EQ(play.running(), static_cast<std::size_t>(kDummies));
  // One thread per dummy would add 299 for 300 dummies; the growth must stay within what the
  // waiter needs for that many.
  EXPECT_LE(during - before, korvane::test::waiterThreadsFor(kDummies))
      << before << " then " << during;

  const int writesBefore = play.configWrites;
  EXPECT_EQ(stopAll(play.ctx).message,
            "Arrêt demandé pour " + std::to_string(kDummies) + " jeu(x).");
  EXPECT_EQ(play.running(), 0u);
  // The batch is saved once, however many dummies it holds.
  EXPECT_EQ(play.configWrites - writesBefore, 1);
  ASSERT_TRUE(play.drained());
  std::lock_guard lock(play.ctx.stateLock);
  for (const auto& path : paths) EXPECT_EQ(play.ctx.config.playtime->at(path).sessions, 1) << path;
}

// The waiter on its own, over runner copies started by hand: the batches it
// hands over, on a clock that moves only when told.
struct WaiterProbe {
  PlayFolder play;
  std::atomic<std::chrono::nanoseconds::rep> clockAdded{0};
  std::atomic<int> clockReads{0};
  std::mutex mu;
  std::vector<std::size_t> batches;  // the size of each batch closed
  std::vector<std::shared_ptr<platform::Process>> processes;
  core::DummyWaiter waiter;  // last: its thread goes first

  ~WaiterProbe() {
    for (const auto& process : processes) (void)process->terminate(1);
  }
  core::DummyWaiter::Handlers handlers() {
    core::DummyWaiter::Handlers h;
    h.close = [this](std::vector<core::EndedDummy>& ended) {
      std::lock_guard lock(mu);
      batches.push_back(ended.size());
    };
    h.endDue = [](std::vector<std::shared_ptr<platform::Process>>& due) {
      for (const auto& process : due) (void)process->terminate(1);
    };
    h.now = [this] {
      ++clockReads;
      return play.clockStart + std::chrono::nanoseconds(clockAdded.load());
    };
    return h;
  }
  core::DummyWaiter::Clock::time_point now() const {
    return play.clockStart + std::chrono::nanoseconds(clockAdded.load());
  }
  // Starts and watches `count` runner copies.
  void start(int count) {
    for (const auto& path : play.manyRunners(count)) {
      const fs::path dummy = dummyPath(play.ctx.programFolder, path);
      auto started = platform::Process::start(platform::fromPath(dummy), {},
                                              platform::fromPath(dummy.parent_path()));
      ASSERT_TRUE(started) << started.error().text;
      processes.push_back(std::make_shared<platform::Process>(std::move(*started)));
      ASSERT_TRUE(waiter.watch(path, processes.back(), handlers()));
    }
  }
  std::size_t closed() {
    std::lock_guard lock(mu);
    std::size_t total = 0;
    for (std::size_t size : batches) total += size;
    return total;
  }
  std::size_t batchCount() {
    std::lock_guard lock(mu);
    return batches.size();
  }
};

// Ends that come apart are closed apart, once the short gap after each has
// passed; a stop's expected ends are one batch however they straggle.
TEST(DummyWaiter, BatchesEndsThatComeTogetherOrThatAStopExpects) {
  struct Case {
    const char* name;
    bool expected;
    std::chrono::milliseconds apart;
    std::size_t batches;
  };
  const Case cases[] = {
      {"two ends on their own", false, 50ms, 2},
      {"two ends a stop expects", true, 30ms, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaiterProbe probe;
    probe.start(2);
    if (c.expected) probe.waiter.expect(probe.processes);
    ASSERT_TRUE(probe.processes[0]->terminate(1));
    std::this_thread::sleep_for(c.apart);
    ASSERT_TRUE(probe.processes[1]->terminate(1));
    ASSERT_TRUE(korvane::test::eventually([&] { return probe.closed() == 2; }, 10s));
    EXPECT_EQ(probe.batchCount(), c.batches);
  }
}

// A deadline moved earlier is kept to even while the clock stands still: the
// waiter, asleep until the far one, is woken for it.
TEST(DummyWaiter, ADeadlineMovedEarlierEndsTheDummyThen) {
  WaiterProbe probe;
  probe.start(1);
  ASSERT_TRUE(probe.waiter.setDeadline(probe.processes[0], probe.now() + 24h));
  // Read once it holds the deadline: it then sleeps until the day has passed.
  ASSERT_TRUE(korvane::test::eventually([&] { return probe.clockReads > 0; }, 10s));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(probe.waiter.setDeadline(probe.processes[0], probe.now()));
  EXPECT_TRUE(korvane::test::eventually([&] { return probe.closed() == 1; }, 10s));
}

TEST(Stop, EndsOnlyTheListedRunningDummiesOnce) {
  PlayFolder play;
  play.runner(kA);
  play.runner(kB);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA, kB}).ok);

  EXPECT_EQ(stop(play.ctx, std::vector<std::string>{"9999999999/x.exe", kBad}).message,
            "Arrêt demandé pour 0 jeu(x).");
  core::ApiResult result = stop(play.ctx, std::vector<std::string>{kA, kA});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Arrêt demandé pour 1 jeu(x).");
  EXPECT_EQ(play.running(), 1u);
  // The stop line is written as the end is closed, just after the table lets go.
  EXPECT_TRUE(korvane::test::eventually(
      [&] { return play.log().find(", arrêté depuis la page\n") != std::string::npos; }, 10s))
      << play.log();
  EXPECT_NE(play.log().find(std::string(" Jeu arrêté ") + kA + ": "), std::string::npos);
  EXPECT_EQ(play.log().find(std::string(" Jeu arrêté ") + kB), std::string::npos) << play.log();
  std::lock_guard lock(play.ctx.stateLock);
  EXPECT_TRUE(isRunningLocked(play.ctx, kB));
  EXPECT_FALSE(isRunningLocked(play.ctx, kA));
}

// A waiter must recognise its entry by the process and not by the path. The entry is given another
// process before the first one ends, so the first one's waiter has to leave it alone.
TEST(DummyWaiter, LeavesAnEntryThatHoldsAnotherProcess) {
  PlayFolder play;
  play.runner(kA);
  ASSERT_TRUE(launch(play.ctx, std::vector<std::string>{kA}).ok);
  // Started directly and not through launch, so no waiter watches this process.
  auto later =
      platform::Process::start(platform::fromPath(dummyPath(play.ctx.programFolder, kA)), {});
  ASSERT_TRUE(later) << later.error().text;
  auto replacement = std::make_shared<platform::Process>(std::move(*later));
  std::shared_ptr<platform::Process> first;
  {
    std::lock_guard lock(play.ctx.stateLock);
    first = play.ctx.running.at(kA).process;
    play.ctx.running.at(kA).process = replacement;
  }
  ASSERT_TRUE(first->terminate(1));
  // Zero here means that the first process has been dealt with, even though its path is still in
  // the table.
  ASSERT_TRUE(play.ctx.dummyWaiters.waitForZero(10s));
  {
    std::lock_guard lock(play.ctx.stateLock);
    ASSERT_TRUE(play.ctx.running.contains(kA));
    EXPECT_EQ(play.ctx.running.at(kA).process, replacement);
    // The session of the replaced process is not booked under this path.
    EXPECT_FALSE(play.ctx.config.playtime && play.ctx.config.playtime->contains(kA));
    // No waiter would take this entry out, so it goes by hand before the destructor calls stopAll.
    play.ctx.running.erase(kA);
  }
  (void)replacement->terminate(1);
  // Nothing else waits for this process; it has to be gone before its folder is.
  EXPECT_TRUE(korvane::test::waitWithin(*replacement));
}

// Splits at line feeds: "a\nb\n" gives a and b with no empty line at the end, and a last line
// without a line feed is kept.
std::vector<std::string> recordedArguments(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = korvane::test::slurp(file);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // Without a further line feed end is npos, and substr cuts the oversized length at the end of
    // the text.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The probe records arguments in hex, so a tab, a quote or a non-ASCII letter cannot disturb the
// lines of its file; "A" is 41.
std::string hex(const std::string& s) {
  return platform::toHex(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(Launch, DisplayNameReachesTheDummyAsOneUnchangedArgument) {
  const std::string names[] = {
      "Plain",
      "with  two spaces ",
      R"(say "hi")",
      R"(C:\Games\back\slash)",
      R"(trailing backslash\)",
      R"(trailing backslashes\\)",
      R"(quote after backslashes \\"x)",
      R"(\"")",
      "tab\tand Füngiman 游戏",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    PlayFolder play;
    const std::string path = play.probe("4444444444/sub folder/probe.exe");
    play.alias(path, name);
    core::ApiResult result = launch(play.ctx, std::vector<std::string>{path});
    ASSERT_EQ(result.message, "1 jeu(x) lancé(s)")
        << (result.details.empty() ? "" : result.details[0]);
    ASSERT_TRUE(play.drained());
    // Recorded in the dummy's own folder: the working folder is the dummy's.
    EXPECT_EQ(recordedArguments(dummyPath(play.ctx.programFolder, path).parent_path() / "argv.txt"),
              (std::vector<std::string>{"null-stdio", hex("--title"), hex(name)}));
    // It ended with code 0 by itself: no status, and the name kept on its line.
    std::string logged = name;
    std::replace(logged.begin(), logged.end(), '\t', ' ');
    EXPECT_NE(play.log().find(" Jeu arrêté " + path + ": " + logged + ", terminé de lui-même\n"),
              std::string::npos)
        << play.log();
    EXPECT_EQ(play.log().find("exit status"), std::string::npos) << play.log();
  }
}

TEST(Launch, AutomaticNameWhenTheAliasIsEmpty) {
  PlayFolder play;
  const std::string path = play.probe("4444444444/probe.exe");
  // An empty alias counts as none, so the dummy must get the automatic name.
  play.alias(path, "");
  ASSERT_EQ(launch(play.ctx, std::vector<std::string>{path}).message, "1 jeu(x) lancé(s)");
  ASSERT_TRUE(play.drained());
  // Taken from the scan, so the test does not repeat the naming rules.
  const std::string automatic = listGameMap(play.ctx.programFolder).at(path).name;
  EXPECT_EQ(recordedArguments(dummyPath(play.ctx.programFolder, path).parent_path() / "argv.txt"),
            (std::vector<std::string>{"null-stdio", hex("--title"), hex(automatic)}));
}

// A program folder in a long user folder with a long catalog path below it: the
// dummy starts, or the start fails with a line that says why; never a crash.
TEST(Launch, LongDummyPathStartsOrFailsClearly) {
  korvane::test::TempFolder base;
  PlayFolder play(korvane::test::longPathBelow(base.path()) / "Korvane");
  const std::string path =
      "5555555555/" + std::string(70, 'd') + "/" + std::string(70, 'e') + "/game.exe";
  // Made with no bound, as a folder moved deeper since holds it.
  ASSERT_TRUE(dummies::copyRunner(play.ctx.programFolder, path, {}));
  play.alias(path, "Long");
  core::ApiResult result = launch(play.ctx, std::vector<std::string>{path});
  if (result.message == "1 jeu(x) lancé(s)") {
    EXPECT_EQ(play.running(), 1u);
  } else {
    EXPECT_EQ(result.message, "0 jeu(x) lancé(s), 1 erreur(s)");
    ASSERT_EQ(result.details.size(), 1u);
    EXPECT_GT(result.details[0].size(), std::string("Long : ").size());
    EXPECT_EQ(play.running(), 0u);
  }
}

}  // namespace
}  // namespace korvane::library

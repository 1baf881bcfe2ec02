// Launching 200 dummies through `launch` against starting the same 200 processes
// in a bare loop; stopping them all through `stopAll` (its reply comes once every
// session is booked and saved) against a bare kill and wait of the same 200
// processes; the threads of the process while 500 dummies run, untimed and timed,
// and the end of 500 timed sessions at their deadline. Run without a
// display: the Linux runner then waits, windowless, until it is ended.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "dummies/dummy_creation.h"
#include "dummies/runner_template.h"
#include "library/launch.h"
#include "support/temp_folder.h"
#include "support/thread_count.h"

namespace {

using namespace korvane;

constexpr int kDummies = 200;

struct Library {
  test::TempFolder folder;
  core::Context ctx;
  std::vector<std::string> paths;

  explicit Library(int dummies = kDummies) {
    ctx.programFolder = folder.path();
    // The waiters' lines go to the folder's log, not between the figures.
    (void)ctx.log.open(folder.path() / "korvane.log");
    (void)dummies::ensureRunnerTemplate(ctx.programFolder);
    for (int i = 0; i < dummies; ++i) {
      std::string path = std::to_string(1000000000 + i) + "/game" + std::to_string(i) + ".exe";
      (void)dummies::copyRunner(ctx.programFolder, path);
      paths.push_back(std::move(path));
    }
  }
};

Library& sharedLibrary() {
  static Library shared;
  return shared;
}

void endAll(core::Context& ctx) {
  library::stopAll(ctx);
  ctx.dummyWaiters.waitForZero(std::chrono::seconds(60));
}

void BM_Launch200(benchmark::State& state) {
  Library& lib = sharedLibrary();
  for (auto _ : state) {
    core::ApiResult result = library::launch(lib.ctx, lib.paths);
    state.PauseTiming();
    if (result.message != std::to_string(kDummies) + " jeu(x) lancé(s)") {
      state.SkipWithError(result.message.c_str());
    }
    endAll(lib.ctx);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Launch200)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<library::DummyCommand> bareCommands(const Library& lib) {
  std::vector<library::DummyCommand> commands;
  for (const auto& path : lib.paths) {
    library::Game game;
    game.name = path;
    commands.push_back(
        library::commandForGame(dummies::dummyPath(lib.ctx.programFolder, path), game));
  }
  return commands;
}

void BM_BareStart200(benchmark::State& state) {
  Library& lib = sharedLibrary();
  const std::vector<library::DummyCommand> commands = bareCommands(lib);
  for (auto _ : state) {
    std::vector<platform::Process> started;
    started.reserve(commands.size());
    for (const auto& c : commands) {
      auto p = platform::Process::start(c.program, c.args, c.workingFolder);
      if (p) started.push_back(std::move(*p));
    }
    state.PauseTiming();
    if (started.size() != commands.size()) state.SkipWithError("a start failed");
    for (auto& p : started) (void)p.terminate(1);
    for (auto& p : started) (void)p.wait();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareStart200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Until the reply, which comes once the ended dummies are booked, saved and out of
// the table.
void BM_StopAll200(benchmark::State& state) {
  Library& lib = sharedLibrary();
  for (auto _ : state) {
    state.PauseTiming();
    core::ApiResult launched = library::launch(lib.ctx, lib.paths);
    if (launched.message != std::to_string(kDummies) + " jeu(x) lancé(s)") {
      state.SkipWithError(launched.message.c_str());
    }
    state.ResumeTiming();
    core::ApiResult stopped = library::stopAll(lib.ctx);
    state.PauseTiming();
    {
      std::lock_guard lock(lib.ctx.stateLock);
      if (!lib.ctx.running.empty()) state.SkipWithError("the reply came before the table emptied");
    }
    lib.ctx.dummyWaiters.waitForZero(std::chrono::seconds(60));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopAll200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareKillWait200(benchmark::State& state) {
  Library& lib = sharedLibrary();
  const std::vector<library::DummyCommand> commands = bareCommands(lib);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<platform::Process> started;
    started.reserve(commands.size());
    for (const auto& c : commands) {
      auto p = platform::Process::start(c.program, c.args, c.workingFolder);
      if (p) started.push_back(std::move(*p));
    }
    if (started.size() != commands.size()) state.SkipWithError("a start failed");
    state.ResumeTiming();
    for (auto& p : started) (void)p.terminate(1);
    for (auto& p : started) (void)p.wait();
  }
}
BENCHMARK(BM_BareKillWait200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's threads while 500 dummies run (counters), and the stop of them all.
void BM_Threads500(benchmark::State& state) {
  static Library lib(500);
  for (auto _ : state) {
    const int before = test::threadCount();
    core::ApiResult launched = library::launch(lib.ctx, lib.paths);
    if (launched.message != "500 jeu(x) lancé(s)") state.SkipWithError(launched.message.c_str());
    state.counters["threads_before"] = before;
    state.counters["threads_running_500"] = test::threadCount();
    endAll(lib.ctx);
  }
}
BENCHMARK(BM_Threads500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 500 dummies launched for 15 minutes on a clock moved by hand: the threads while
// they run (counters), and the time from their common deadline until every
// session is booked, saved and out of the table.
void BM_TimedEnd500(benchmark::State& state) {
  static Library lib(500);
  const core::Instant start = core::MonotonicClock::now();
  std::atomic<std::chrono::nanoseconds::rep> added{0};
  lib.ctx.now = [&] { return start + std::chrono::nanoseconds(added.load()); };
  for (auto _ : state) {
    state.PauseTiming();
    const int before = test::threadCount();
    core::ApiResult launched = library::launch(lib.ctx, lib.paths, 15);
    if (launched.message != "500 jeu(x) lancé(s), arrêt dans 15 min") {
      state.SkipWithError(launched.message.c_str());
    }
    state.counters["threads_before"] = before;
    state.counters["threads_running_500_timed"] = test::threadCount();
    state.ResumeTiming();
    added += std::chrono::nanoseconds(std::chrono::minutes(15)).count();
    lib.ctx.dummyWaiter.clockMoved();
    for (;;) {
      std::unique_lock lock(lib.ctx.stateLock);
      if (lib.ctx.running.empty()) break;
      lib.ctx.dummyEnded.wait_for(lock, std::chrono::seconds(1));
    }
    state.PauseTiming();
    lib.ctx.dummyWaiters.waitForZero(std::chrono::seconds(60));
    state.ResumeTiming();
  }
  lib.ctx.now = [] { return core::MonotonicClock::now(); };
}
BENCHMARK(BM_TimedEnd500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// Launching 200 dummies through `launch` against starting the same 200 processes
// in a bare loop. Run without a display: the Linux runner then waits, windowless,
// until it is ended.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/context.h"
#include "dummies/dummy_creation.h"
#include "dummies/runner_template.h"
#include "library/launch.h"
#include "support/temp_folder.h"

namespace {

using namespace korvane;

constexpr int kDummies = 200;

struct Library {
  test::TempFolder folder;
  core::Context ctx;
  std::vector<std::string> paths;

  Library() {
    ctx.programFolder = folder.path();
    // The waiters' lines go to the folder's log, not between the figures.
    (void)ctx.log.open(folder.path() / "korvane.log");
    (void)dummies::ensureRunnerTemplate(ctx.programFolder);
    for (int i = 0; i < kDummies; ++i) {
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

void BM_BareStart200(benchmark::State& state) {
  Library& lib = sharedLibrary();
  std::vector<library::DummyCommand> commands;
  for (const auto& path : lib.paths) {
    library::Game game;
    game.name = path;
    commands.push_back(
        library::commandForGame(dummies::dummyPath(lib.ctx.programFolder, path), game));
  }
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

}  // namespace

BENCHMARK_MAIN();

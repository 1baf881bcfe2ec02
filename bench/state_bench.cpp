// The state snapshot behind every poll of the page, against a bare recursive walk
// of the same games folder: the snapshot should cost little beyond the walk.
#include <benchmark/benchmark.h>
#include <ftw.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/context.h"
#include "library/state.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

constexpr int kDummies = 10000;

// 10,000 empty dummies, one per id; every fourth below sub-folders, as catalog
// paths often are. The walk never reads a file, so their size does not matter.
const fs::path& gamesFolder() {
  static test::TempFolder program;
  static const bool made = [] {
    for (int i = 0; i < kDummies; ++i) {
      fs::path folder = program.path() / "games" / std::to_string(1000000000000000000LL + i);
      if (i % 4 == 0) folder /= "Binaries/Win64";
      fs::create_directories(folder);
      std::ofstream(folder / ("Game_" + std::to_string(i) + "-Win64-Shipping.exe"));
    }
    return true;
  }();
  (void)made;
  return program.path();
}

void StateSnapshot(benchmark::State& state) {
  core::Context ctx;
  ctx.programFolder = gamesFolder();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = core::writeJson(library::getState(ctx));
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(StateSnapshot)->Unit(benchmark::kMillisecond);

void PlainRecursiveWalk(benchmark::State& state) {
  const fs::path root = gamesFolder() / "games";
  for (auto _ : state) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) ++files;
    }
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(PlainRecursiveWalk)->Unit(benchmark::kMillisecond);

std::size_t nftwFiles = 0;
int countFile(const char*, const struct stat*, int type, struct FTW*) {
  if (type == FTW_F) ++nftwFiles;
  return 0;
}

void PlainNftwWalk(benchmark::State& state) {
  const std::string root = (gamesFolder() / "games").string();
  for (auto _ : state) {
    nftwFiles = 0;
    nftw(root.c_str(), countFile, 64, FTW_PHYS);
    benchmark::DoNotOptimize(nftwFiles);
  }
}
BENCHMARK(PlainNftwWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Made before any timing starts.
  (void)gamesFolder();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

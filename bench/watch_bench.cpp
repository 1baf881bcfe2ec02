// The library index when the system's folder watches run out, against the same
// library with watches enough: GET /api/state and a catalog search (the
// 9,730-entry fixture) through their route handlers, the watches held, and the
// share of one core the background readings take while nothing is asked. Runs
// in a user namespace of its own, whose watch limit it sets: the machine's own
// limit stays as it is. Prints a table.
//
//   watch_bench [--dummies N] [--watches W] [--rounds R] [--idle S]
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench_tree.h"
#include "catalog/catalog_cache.h"
#include "library/library_index.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;
using Clock = std::chrono::steady_clock;

using bench::fixtureCatalog;
using bench::makeDummies;

bool put(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A user namespace of this process's own, in which it may set the watch limit.
// Before any thread exists, as the system requires.
bool ownUserNamespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) {
    std::fprintf(stderr, "unshare(CLONE_NEWUSER): %s\n", std::strerror(errno));
    return false;
  }
  return put("/proc/self/setgroups", "deny") &&
         put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

int heldWatches() {
  int held = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", ec)) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("inotify wd:")) ++held;
    }
  }
  return held;
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Samples {
  std::vector<double> ms;
  double at(double share) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(static_cast<double>(sorted.size() - 1) * share)];
  }
};

template <class F>
Samples timeRounds(int rounds, F&& once) {
  Samples samples;
  for (int i = 0; i < rounds; ++i) {
    const auto began = Clock::now();
    once();
    samples.ms.push_back(millis(Clock::now() - began));
  }
  return samples;
}

struct Figures {
  double firstMs = 0;
  int watches = 0;
  std::size_t lines = 0;
  std::string line;
  Samples state, search;
  double idleShare = 0;
};

Figures measure(const fs::path& program, int rounds, int idleSeconds) {
  Figures f;
  app::App app(program, catalog::CatalogSources{});
  std::mutex mu;
  std::vector<std::string> lines;
  const auto began = Clock::now();
  app.ctx.library = std::make_shared<library::LibraryIndex>(program);
  app.ctx.library->logWith([&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  });
  app.ctx.library->start();
  (void)app.ctx.library->snapshot();
  f.firstMs = millis(Clock::now() - began);
  app::registerRoutes(app);

  app::Request state;
  state.method = "GET";
  state.path = state.target = "/api/state";
  app::Request search;
  search.method = "POST";
  search.path = search.target = "/api/catalog/search";
  search.body = R"({"query":"war","limit":60,"windowsOnly":true})";
  const app::Route* stateRoute = app.router.find(state.path);
  const app::Route* searchRoute = app.router.find(search.path);
  if (!stateRoute || !searchRoute) std::abort();
  (void)searchRoute->handle(search);  // reads the catalog once

  f.state = timeRounds(rounds, [&] {
    if (stateRoute->handle(state).body.empty()) std::abort();
  });
  f.search = timeRounds(rounds, [&] {
    if (searchRoute->handle(search).body.empty()) std::abort();
  });
  f.watches = heldWatches();

  const double cpuBefore = cpuSeconds();
  const auto idleBegan = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  f.idleShare =
      (cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - idleBegan).count();
  std::lock_guard lock(mu);
  f.lines = lines.size();
  if (!lines.empty()) f.line = lines.front();
  return f;
}

void print(const char* what, const Figures& f) {
  std::printf("%-22s %8.1f %8d %9.2f %9.2f %9.2f %9.2f %7.1f%% %5zu\n", what, f.firstMs, f.watches,
              f.state.at(0.5), f.state.at(0.9), f.search.at(0.5), f.search.at(0.9),
              100 * f.idleShare, f.lines);
}

}  // namespace

int main(int argc, char** argv) {
  int dummies = 10000;
  int watches = 3000;
  int rounds = 31;
  int idle = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dummies") dummies = std::atoi(argv[++i]);
    if (arg == "--watches") watches = std::atoi(argv[++i]);
    if (arg == "--rounds") rounds = std::atoi(argv[++i]);
    if (arg == "--idle") idle = std::atoi(argv[++i]);
  }
  if (!ownUserNamespace()) return 1;
  test::TempFolder folder;
  makeDummies(folder.path(), dummies);
  std::ofstream(folder.path() / catalog::kCatalogCacheFile, std::ios::binary) << fixtureCatalog();

  std::printf("%d dummies; %-11s %8s %8s %9s %9s %9s %9s %8s %5s\n", dummies, "", "first ms",
              "watches", "state p50", "state p90", "search50", "search90", "idle cpu", "lines");
  // Only the namespace's own limit is set; the machine's stays as it is.
  const std::string limitFile = "/proc/sys/user/max_inotify_watches";
  if (!put(limitFile.c_str(), std::to_string(dummies * 2 + 100))) return 1;
  const Figures enough = measure(folder.path(), rounds, idle);
  print("watches enough", enough);
  if (!put(limitFile.c_str(), std::to_string(watches))) return 1;
  const Figures few = measure(folder.path(), rounds, idle);
  print(("limit " + std::to_string(watches)).c_str(), few);
  std::printf("ratio too few / enough: state p50 %.2f, search p50 %.2f\n",
              few.state.at(0.5) / enough.state.at(0.5), few.search.at(0.5) / enough.search.at(0.5));
  if (!few.line.empty()) std::printf("log: %s\n", few.line.c_str());
  return 0;
}

// The first scan of the library index against a bare listing of the same tree:
// the tree walked with platform::listFolder alone (names and kinds, nothing
// else), the same walk with the index's watch on the root open, and the index
// from start() to its first complete snapshot. Built for Linux and for Windows
// (runs under wine); prints a table, every ratio from figures of this one run.
//
//   scan_bench <program-folder> [rounds] [bare|watched|index]
//
// The tree is <program-folder>/games; a last word runs that step alone (to
// trace its system calls).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library/library_index.h"
#include "platform/file.h"
#include "platform/folder_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;
using Clock = std::chrono::steady_clock;

struct Counted {
  std::size_t folders = 0;
  std::size_t files = 0;
};

// Every folder below `root` listed once, links not followed.
Counted bareListing(const fs::path& root) {
  Counted counted;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    ++counted.folders;
    (void)platform::listFolder(folder, [&](const platform::FolderEntry& entry) {
      if (entry.kind == platform::EntryKind::Folder) {
        stack.push_back(folder / entry.name);
      } else if (entry.kind == platform::EntryKind::File) {
        ++counted.files;
      }
    });
  }
  return counted;
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench <program-folder> [rounds]\n");
    return 2;
  }
  const fs::path program = platform::toPath(argv[1]);
  const fs::path root = program / "games";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  if (!only.empty()) {
    const auto begin = Clock::now();
    if (only == "bare") {
      (void)bareListing(root);
    } else if (only == "watched") {
      auto watch = platform::FolderWatch::open(root);
      (void)bareListing(root);
    } else {
      library::LibraryIndex index(program);
      index.start();
      (void)index.snapshot();
    }
    std::printf("%s: %.1f ms\n", only.c_str(), millis(Clock::now() - begin));
    return 0;
  }

  std::vector<double> bare;
  std::vector<double> watched;
  std::vector<double> first;
  Counted counted;
  std::size_t games = 0;
  for (int round = 0; round < rounds; ++round) {
    auto begin = Clock::now();
    counted = bareListing(root);
    bare.push_back(millis(Clock::now() - begin));

    {
      auto watch = platform::FolderWatch::open(root);
      begin = Clock::now();
      (void)bareListing(root);
      watched.push_back(millis(Clock::now() - begin));
    }

    begin = Clock::now();
    library::LibraryIndex index(program);
    index.start();
    games = index.snapshot()->games.size();
    first.push_back(millis(Clock::now() - begin));
    std::fprintf(stderr, "round %d: %.1f %.1f %.1f ms\n", round + 1, bare.back(), watched.back(),
                 first.back());
  }

  const double bareMs = median(bare);
  std::printf("%zu folders, %zu files, %zu games; median of %d rounds\n", counted.folders,
              counted.files, games, rounds);
  std::printf("%-46s %10s %8s\n", "", "ms", "ratio");
  std::printf("%-46s %10.1f %8.2f\n", "bare listing of the tree", bareMs, 1.0);
  std::printf("%-46s %10.1f %8.2f\n", "bare listing, the root's watch open", median(watched),
              median(watched) / bareMs);
  std::printf("%-46s %10.1f %8.2f\n", "index: start to first complete snapshot", median(first),
              median(first) / bareMs);
  return 0;
}

// Deletion, rebranding and creation while a hostile neighbour swaps a folder
// level of the dummies with a link to an outside folder: nothing outside
// "games" may be removed, overwritten or created, and no temporary file may stay
// anywhere. Each operation runs KORVANE_RACE_SECONDS seconds (20 unless set).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dummies/cleanup.h"
#include "dummies/dummy_creation.h"
#include "dummies/dummy_folder.h"
#include "dummies/level_swapper.h"
#include "dummies/rebrand.h"
#include "dummies/runner_digests.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::dummies {
namespace {

namespace fs = std::filesystem;
using test::DummyFolder;

constexpr int kDummies = 20;
const std::string kId = "1234567890";

std::chrono::seconds timePerOperation() {
  const char* text = std::getenv("KORVANE_RACE_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 20);
}

bool isLeftover(const std::string& name) {
  return (name.starts_with(".korvane-copy-") || name.starts_with(".korvane-rebrand-")) &&
         name.ends_with(".tmp");
}

// Removes the temporary files below `folder` (links not followed); how many.
int removeLeftovers(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (isLeftover(it->path().filename().string())) found.push_back(it->path());
  }
  for (const auto& path : found) fs::remove(path, ec);
  return static_cast<int>(found.size());
}

// Entries that differ between two listings: added, gone or changed. The first
// few are told, to show what went wrong.
int differences(const std::map<std::string, std::string>& before,
                const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, content] : before) {
    auto found = after.find(name);
    if (found == after.end()) {
      changed.push_back(name + " removed");
    } else if (found->second != content) {
      changed.push_back(name + " changed");
    }
  }
  for (const auto& [name, content] : after) {
    if (!before.contains(name)) changed.push_back(name + " created");
  }
  static int told = 0;
  for (const auto& what : changed) {
    if (told++ < 10) std::printf("[race] outside: %s\n", what.c_str());
  }
  return static_cast<int>(changed.size());
}

struct Figures {
  long requests = 0;
  long dummies = 0;  // dummies handled, summed over the requests
  long outsideChanges = 0;
  long leftovers = 0;
  std::uint64_t swaps = 0;
  std::map<std::string, long> outcomes;  // what the replies said, by kind
};

// games/<id>/lvl holds the dummies; games/<id>/swap is a link to `outside`. The
// swapper trades the two names while `operation` runs, again and again; between
// runs the swapper pauses, the outside folder is compared with how it was made,
// and everything is put back.
class Race {
 public:
  Race() {
    lvl_ = folder_.games() / kId / "lvl";
    fs::create_directories(lvl_);
    korvane::test::spit(lvl_ / "keep.txt", "keeps lvl from being emptied");
    linkMade_ = test::plantFolderLink(outside_.path(), folder_.games() / kId / "swap");
    if (linkMade_) swapper_ = test::startLevelSwapper(lvl_, folder_.games() / kId / "swap");
  }

  bool ready() const { return linkMade_ && swapper_ != nullptr; }
  DummyFolder& folder() { return folder_; }
  const fs::path& lvl() const { return lvl_; }
  const fs::path& outside() const { return outside_.path(); }

  // `reset` puts the dummies and the outside folder in place, with the swapper
  // paused; `operation` runs with it swapping and tells how many dummies it
  // handled.
  Figures run(const std::function<void()>& reset,
              const std::function<int(std::map<std::string, long>&)>& operation) {
    Figures figures;
    reset();
    auto outsideMade = DummyFolder::contentBelow(outside());
    const auto end = std::chrono::steady_clock::now() + timePerOperation();
    while (std::chrono::steady_clock::now() < end) {
      swapper_->resume();
      figures.dummies += operation(figures.outcomes);
      swapper_->pause();
      ++figures.requests;
      const int changed = differences(outsideMade, DummyFolder::contentBelow(outside()));
      figures.outsideChanges += changed;
      figures.leftovers += removeLeftovers(folder_.games()) + removeLeftovers(outside());
      if (changed != 0) {
        fs::remove_all(outside());
        fs::create_directories(outside());
      }
      reset();
      if (changed != 0) outsideMade = DummyFolder::contentBelow(outside());
    }
    figures.swaps = swapper_->swaps();
    return figures;
  }

 private:
  DummyFolder folder_;
  korvane::test::TempFolder outside_;
  fs::path lvl_;
  bool linkMade_ = false;
  std::unique_ptr<test::LevelSwapper> swapper_;
};

void report(const char* operation, const Figures& f) {
  std::string outcomes;
  for (const auto& [what, count] : f.outcomes)
    outcomes += "  " + what + ": " + std::to_string(count);
  std::printf(
      "[race] %s: %ld requests, %ld dummies, %llu swaps, outside changes %ld, temporary files "
      "left %ld\n[race] %s replies:%s\n",
      operation, f.requests, f.dummies, static_cast<unsigned long long>(f.swaps), f.outsideChanges,
      f.leftovers, operation, outcomes.c_str());
  std::fflush(stdout);
}

// What a message says, without its path: the text before " : ", or the
// system's step and reason ("open: No such file or directory").
std::string kindOf(const std::string& detail) {
  if (const auto colon = detail.find(" : "); colon != std::string::npos)
    return detail.substr(0, colon);
  const auto space = detail.find(' ');
  const auto reason = detail.rfind(": ");
  if (space == std::string::npos || reason == std::string::npos) return detail;
  return detail.substr(0, space) + detail.substr(reason);
}

std::string dummyName(int i) {
  return "d" + std::to_string(i) + ".exe";
}

TEST(SwappedLevel, DeletionNeverActsOutsideGames) {
  Race race;
  if (!race.ready()) GTEST_SKIP() << "no links here";
  std::vector<std::string> paths;
  for (int i = 0; i < kDummies; ++i)
    paths.push_back(kId + "/lvl/sub" + std::to_string(i) + "/" + dummyName(i));
  const std::string runner = test::asText(builtInRunnerTemplate());
  const auto reset = [&] {
    // Inside: runner copies, each alone in its folder. Outside, under the same
    // names: files that are no runner, runner copies, and empty folders a
    // clean-up could take.
    for (int i = 0; i < kDummies; ++i) {
      const fs::path sub = "sub" + std::to_string(i);
      fs::create_directories(race.lvl() / sub);
      if (!fs::exists(race.lvl() / sub / dummyName(i)))
        korvane::test::spit(race.lvl() / sub / dummyName(i), runner);
      fs::create_directories(race.outside() / sub);
      if (i % 3 != 2 && !fs::exists(race.outside() / sub / dummyName(i)))
        korvane::test::spit(race.outside() / sub / dummyName(i),
                            i % 3 == 0 ? "outside " + std::to_string(i) : runner);
    }
  };
  const Figures figures = race.run(reset, [&](std::map<std::string, long>& outcomes) {
    auto result = deleteDummyGames(race.folder().ctx, paths);
    // The details tell at most 12 reasons a reply; the counts are whole.
    outcomes["supprimé"] += result.state ? result.state->at("removed").get<long>() : 0;
    outcomes["non supprimé"] += result.state ? result.state->at("skipped").get<long>() : 0;
    for (const auto& detail : result.details) ++outcomes[kindOf(detail)];
    return kDummies;
  });
  report("delete", figures);
  EXPECT_GT(figures.swaps, 0u);
  EXPECT_EQ(figures.outsideChanges, 0);
  EXPECT_EQ(figures.leftovers, 0);
}

TEST(SwappedLevel, RebrandingNeverActsOutsideGames) {
  Race race;
  if (!race.ready()) GTEST_SKIP() << "no links here";
  std::vector<std::string> paths;
  for (int i = 0; i < kDummies; ++i) paths.push_back(kId + "/lvl/" + dummyName(i));
  const std::string upstream = test::asText(test::upstreamRunner());
  const auto reset = [&] {
    for (int i = 0; i < kDummies; ++i) {
      if (race.folder().digestOf(paths[i]) != kUpstreamRunnerDigest)
        korvane::test::spit(race.lvl() / dummyName(i), upstream);
      // Outside, under the same names: other files, and upstream copies.
      if (!fs::exists(race.outside() / dummyName(i)))
        korvane::test::spit(race.outside() / dummyName(i),
                            i % 2 == 0 ? "outside " + std::to_string(i) : upstream);
    }
  };
  const Figures figures = race.run(reset, [&](std::map<std::string, long>& outcomes) {
    auto result = rebrandDummyGames(race.folder().ctx, paths);
    outcomes["rebrandé"] += result.state ? result.state->at("rebranded").get<long>() : 0;
    outcomes["ignoré"] += result.state ? result.state->at("skipped").get<long>() : 0;
    for (const auto& detail : result.details) ++outcomes[kindOf(detail)];
    return kDummies;
  });
  report("rebrand", figures);
  EXPECT_GT(figures.swaps, 0u);
  EXPECT_EQ(figures.outsideChanges, 0);
  EXPECT_EQ(figures.leftovers, 0);
}

TEST(SwappedLevel, CreationNeverActsOutsideGames) {
  Race race;
  if (!race.ready()) GTEST_SKIP() << "no links here";
  std::vector<std::string> paths;
  for (int i = 0; i < kDummies; ++i) {
    // Half in lvl itself, half in folders the copy has to make.
    paths.push_back(kId + "/lvl/" + (i % 2 == 0 ? "" : "new" + std::to_string(i) + "/") +
                    dummyName(i));
  }
  const auto reset = [&] {
    for (int i = 0; i < kDummies; ++i) {
      fs::remove_all(race.lvl() / ("new" + std::to_string(i)));
      fs::remove(race.lvl() / dummyName(i));
    }
    korvane::test::spit(race.outside() / "keep.txt", "outside");
  };
  const Figures figures = race.run(reset, [&](std::map<std::string, long>& outcomes) {
    for (const auto& path : paths) {
      auto created = copyRunner(race.folder().ctx.programFolder, path);
      ++outcomes[!created ? kindOf(created.error().text) : *created ? "créé" : "déjà présent"];
    }
    return kDummies;
  });
  report("create", figures);
  EXPECT_GT(figures.swaps, 0u);
  EXPECT_EQ(figures.outsideChanges, 0);
  EXPECT_EQ(figures.leftovers, 0);
}

}  // namespace
}  // namespace korvane::dummies

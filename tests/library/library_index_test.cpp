// The library index against a fresh scan: after every change, Korvane's own or
// another program's, once the watcher has heard of it, the two are equal; after
// an own write they are equal at once.
#include "library/library_index.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/context.h"
#include "dummies/cleanup.h"
#include "dummies/dummy_creation.h"
#include "dummies/rebrand.h"
#include "dummies/runner_template.h"
#include "library/game_library.h"
#include "library/state.h"
#include "platform/file.h"
#include "support/temp_folder.h"

namespace korvane::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
constexpr bool kLinks = false;  // a Windows program under Wine cannot make them
// Under Wine some changes inside a folder renamed or moved in are told under
// the wrong name or not at all, and only the background check mends them: the
// watcher having heard of a change says nothing there. The test that steps on
// the watcher's tickets keeps renames in their folder under Wine.
constexpr bool kFolderRenames = false;
constexpr int kDefaultOperations = 400;
constexpr int kDefaultBursts = 12;
constexpr int kStormFiles = 2000;  // each file costs Wine a server round trip or more
#else
constexpr bool kLinks = true;
constexpr bool kFolderRenames = true;
constexpr int kDefaultOperations = 3000;
constexpr int kDefaultBursts = 60;
constexpr int kStormFiles = 10000;
#endif

// How long the watcher may take to hear of one change.
constexpr auto kSettleLimit = 10s;
// How long the index may take to equal a fresh scan again after a burst of
// changes; past it the burst never converged.
constexpr auto kConvergeLimit = 20s;

std::string describe(const GameMap& games) {
  std::string out;
  for (const auto& [path, game] : games) out += "  " + path + " (" + game.name + ")\n";
  return out;
}

std::string difference(const GameMap& indexed, const GameMap& scanned) {
  std::string out;
  for (const auto& [path, game] : indexed) {
    auto it = scanned.find(path);
    if (it == scanned.end()) {
      out += "  only in the index: " + path + "\n";
    } else if (!(it->second == game)) {
      out += "  differs: " + path + "\n";
    }
  }
  for (const auto& [path, game] : scanned) {
    if (!indexed.contains(path)) out += "  only on disk: " + path + "\n";
  }
  return out;
}

struct IndexedFolder : ::testing::Test {
  test::TempFolder temp;
  core::Context ctx;
  fs::path games;
  fs::path outside;
  int markers = 0;
  int outsideNames = 0;

  IndexedFolder() {
    ctx.programFolder = temp.path() / "program";
    games = ctx.programFolder / "games";
    outside = temp.path() / "outside";
    fs::create_directories(games);
    fs::create_directories(outside);
    EXPECT_TRUE(dummies::ensureRunnerTemplate(ctx.programFolder));
  }

  void startIndex() {
    ctx.library = std::make_shared<LibraryIndex>(ctx.programFolder);
    ctx.library->start();
    (void)ctx.library->snapshot();  // waits for the first scan
    ASSERT_TRUE(ctx.library->following()) << "no folder notifications here";
  }

  // Waits until the watcher has applied everything told before this call: a
  // marker file in the games folder is told after it, in order.
  bool settle() {
    const std::string marker = ".settle-" + std::to_string(++markers);
    const std::uint64_t ticket = ctx.library->expectChange(marker);
    std::ofstream(games / marker).put('x');
    const bool met = ctx.library->awaitChange(ticket, kSettleLimit);
    std::error_code ignored;
    fs::remove(games / marker, ignored);
    return met;
  }

  ::testing::AssertionResult matchesScan() {
    const GameMap indexed = ctx.library->snapshot()->games;
    const GameMap scanned = listGameMap(ctx.programFolder);
    if (indexed == scanned) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "index and scan differ:\n"
                                         << difference(indexed, scanned) << "on disk:\n"
                                         << describe(scanned);
  }

  fs::path freshOutside() { return outside / ("o" + std::to_string(++outsideNames)); }
};

// A seeded random mix of changes on a small tree below the games folder.
class Changes {
 public:
  // `anywhere`: folders are renamed across the tree and moved in on every
  // system, and a folder renamed is changed inside; Korvane's own writes are
  // left out.
  Changes(IndexedFolder& f, std::uint64_t seed, bool anywhere = false)
      : f_(f), random_(seed), anywhere_(anywhere), folderRenames_(anywhere || kFolderRenames) {}

  // Makes one change and describes it; `own` tells whether Korvane made it.
  std::string next(bool& own) {
    own = false;
    scanTree();
    if (anywhere_) {
      const int roll = pick(100);
      if (roll < 15) return renameThenChange();
      if (roll < 33) return createFile();
      if (roll < 43) return createFolder();
      if (roll < 53) return removeFile();
      if (roll < 60) return removeFolder();
      if (roll < 72) return renameEntry();
      if (roll < 78 && kLinks) return plantLink();
      if (roll < 86) return moveIn();
      if (roll < 94) return moveOut();
      if (roll < 96 && kLinks) return swapForLink();
      if (roll < 98) return replaceGames();
      return createFile();
    }
    const int roll = pick(100);
    // A tree grown large is trimmed more often than it grows.
    const bool large = files_.size() + folders_.size() > 120;
    if (roll < 8) return own = true, addOwn();
    if (roll < 13) return own = true, deleteOwn();
    if (roll < 15) return own = true, rebrandOwn();
    if (roll < (large ? 20 : 33)) return createFile();
    if (roll < (large ? 25 : 43)) return createFolder();
    if (roll < 53) return removeFile();
    if (roll < 60) return removeFolder();
    if (roll < 72) return renameEntry();
    if (roll < 78 && kLinks) return plantLink();
    if (roll < 86) return folderRenames_ ? moveIn() : createFolder();
    if (roll < 92) return moveOut();
    if (roll < 96 && kLinks) return swapForLink();
    if (roll < 97) return replaceGames();
    return createFile();
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  template <class T>
  const T& any(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(pick(static_cast<int>(from.size())))];
  }

  std::string idName() {
    static const std::vector<std::string> ids = {
        "1111111111",        "2222222222", "363445589247131650", "3333333333333333333333333",
        "123456789" /* 9 */, "abc",        "44444444444"};
    return any(ids);
  }
  std::string folderName() {
    static const std::vector<std::string> names = {"bin",         "Binaries", "win64",
                                                   "Game Folder", "x",        "1111111111"};
    return any(names);
  }
  std::string fileName() {
    static const std::vector<std::string> names = {"game.exe",
                                                   "GAME.EXE",
                                                   "Player.exe",
                                                   "a.exe.bak",
                                                   "notes.txt",
                                                   "Cool_Game-Win64-Shipping.exe",
                                                   ".exe",
                                                   "Mixed.ExE",
                                                   "super.game.exe"
#ifndef _WIN32
                                                   ,
                                                   "back\\slash.exe"
#endif
    };
    return any(names);
  }

  // What stands below the games folder, links not followed.
  void scanTree() {
    files_.clear();
    folders_.clear();
    std::error_code ec;
    fs::recursive_directory_iterator it(f_.games, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const auto status = it->symlink_status(ec);
      if (ec) break;
      if (fs::is_directory(status)) {
        folders_.push_back(it->path());
      } else {
        files_.push_back(it->path());
      }
    }
  }
  fs::path anyFolder() {
    if (folders_.empty() || pick(4) == 0) return f_.games;
    return any(folders_);
  }
  // A folder that is not the games folder itself, when there is one.
  std::optional<fs::path> someFolder() {
    if (folders_.empty()) return std::nullopt;
    return any(folders_);
  }

  std::string relative(const fs::path& p) {
    return fs::relative(p, f_.games).generic_string();
  }

  void writeFile(const fs::path& p) {
    std::ofstream(p, std::ios::binary) << "MZ";
  }

  std::string createFile() {
    const fs::path folder = anyFolder();
    const fs::path file = folder / fileName();
    writeFile(file);
    return "create file " + relative(file);
  }

  std::string createFolder() {
    const fs::path parent = anyFolder();
    const fs::path folder = parent / (parent == f_.games ? idName() : folderName());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (pick(2) == 0) writeFile(folder / fileName());
    return "create folder " + relative(folder);
  }

  std::string removeFile() {
    if (files_.empty()) return createFile();
    const fs::path file = any(files_);
    std::error_code ec;
    fs::remove(file, ec);
    return "remove " + relative(file);
  }

  std::string removeFolder() {
    auto folder = someFolder();
    if (!folder) return createFolder();
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return "remove tree " + relative(*folder);
  }

  std::string renameEntry() {
    std::vector<fs::path> entries = files_;
    if (folderRenames_) entries.insert(entries.end(), folders_.begin(), folders_.end());
    if (entries.empty()) return createFolder();
    const fs::path from = any(entries);
    const fs::path parent = folderRenames_ ? anyFolder() : from.parent_path();
    const bool folder = fs::is_directory(fs::symlink_status(from));
    const fs::path to =
        parent / (folder ? (parent == f_.games ? idName() : folderName()) : fileName());
    std::error_code ec;
    fs::rename(from, to, ec);  // into its own subtree, or onto a full folder: refused
    return "rename " + relative(from) + " to " + relative(to) + (ec ? " (refused)" : "");
  }

  // A folder renamed, then a file added, removed or renamed somewhere inside it
  // under its new name.
  std::string renameThenChange() {
    auto folder = someFolder();
    if (!folder) return createFolder();
    const fs::path parent = pick(2) == 0 ? folder->parent_path() : anyFolder();
    const fs::path to = parent / (parent == f_.games ? idName() : folderName());
    std::error_code ec;
    fs::rename(*folder, to, ec);
    std::string done = "rename " + relative(*folder) + " to " + relative(to);
    if (ec) return done + " (refused)";
    std::vector<fs::path> inside{to};
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_symlink(ec)) continue;
      (it->is_directory(ec) ? inside : files).push_back(it->path());
    }
    const int roll = pick(3);
    if (roll == 0 || files.empty()) {
      const fs::path file = any(inside) / (pick(2) == 0 ? "New.exe" : fileName());
      writeFile(file);
      return done + ", then create " + relative(file);
    }
    const fs::path file = any(files);
    if (roll == 1) {
      fs::remove(file, ec);
      return done + ", then remove " + relative(file);
    }
    const fs::path renamed = file.parent_path() / fileName();
    fs::rename(file, renamed, ec);
    return done + ", then rename " + relative(file) + " to " + relative(renamed);
  }

  std::string plantLink() {
    const fs::path at = anyFolder() / (pick(2) == 0 ? fileName() : folderName());
    std::error_code ec;
    fs::path target;
    switch (pick(4)) {
      case 0: {
        // A folder outside that holds an executable: a scan must not see it.
        target = f_.freshOutside();
        fs::create_directories(target / "sub", ec);
        writeFile(target / "game.exe");
        writeFile(target / "sub" / "other.exe");
        break;
      }
      case 1:
        target = f_.freshOutside().concat(".exe");
        writeFile(target);
        break;
      case 2:
        if (!folders_.empty()) {
          target = any(folders_);
          break;
        }
        [[fallthrough]];
      default: target = f_.outside / "nothing-there"; break;
    }
    fs::create_symlink(target, at, ec);
    return "link " + relative(at) + " -> " + target.string() + (ec ? " (refused)" : "");
  }

  // A whole id folder, made outside and moved in with its content.
  std::string moveIn() {
    const fs::path made = f_.freshOutside();
    std::error_code ec;
    fs::create_directories(made / folderName() / "deeper", ec);
    writeFile(made / fileName());
    writeFile(made / folderName() / fileName());
    for (const auto& entry : fs::directory_iterator(made, ec)) {
      if (entry.is_directory()) writeFile(entry.path() / "deeper" / "inner.exe");
    }
    const fs::path parent = anyFolder();
    const fs::path to = parent / (parent == f_.games ? idName() : folderName());
    fs::rename(made, to, ec);
    return "move in " + relative(to) + (ec ? " (refused)" : "");
  }

  std::string moveOut() {
    auto folder = someFolder();
    if (!folder) return moveIn();
    std::error_code ec;
    fs::rename(*folder, f_.freshOutside(), ec);
    return "move out " + relative(*folder);
  }

  // A folder level swapped for a link to where it went.
  std::string swapForLink() {
    auto folder = someFolder();
    if (!folder) return plantLink();
    const fs::path away = f_.freshOutside();
    std::error_code ec;
    fs::rename(*folder, away, ec);
    if (!ec) fs::create_symlink(away, *folder, ec);
    return "swap for a link " + relative(*folder);
  }

  // The games folder replaced as a whole: by a new one, or by one moved in.
  std::string replaceGames() {
    const fs::path old = f_.freshOutside();
    std::error_code ec;
    fs::rename(f_.games, old, ec);
    if (pick(2) == 0) {
      fs::create_directories(f_.games / "1111111111" / "bin", ec);
      writeFile(f_.games / "1111111111" / "bin" / "fresh.exe");
      return "games replaced by a new one";
    }
    const fs::path made = f_.freshOutside();
    fs::copy(old, made, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    writeFile(made / "2222222222.exe");
    fs::create_directories(made / "2222222222", ec);
    writeFile(made / "2222222222" / "moved.exe");
    fs::rename(made, f_.games, ec);
    if (ec) fs::create_directories(f_.games);
    return "games replaced by a copy moved in";
  }

  std::string addOwn() {
    core::Payload add;
    add.id = any(std::vector<std::string>{"1111111111", "2222222222", "5555555555"});
    add.name = "Own game";
    add.exe = any(std::vector<std::string>{"own.exe", "bin/own.exe", "Binaries/Win64/own.exe",
                                           "Game Folder/own.exe"});
    const core::ApiResult result = dummies::addGame(f_.ctx, add);
    return "own add " + add.id + "/" + add.exe + ": " + result.message;
  }

  std::string deleteOwn() {
    const auto library = listGameMap(f_.ctx.programFolder);
    if (library.empty()) return addOwn();
    std::vector<std::string> paths;
    for (const auto& [path, game] : library) paths.push_back(path);
    const std::string path = any(paths);
    const core::ApiResult result = dummies::deleteDummyGames(f_.ctx, std::vector{path});
    return "own delete " + path + ": " + result.message;
  }

  std::string rebrandOwn() {
    const auto library = listGameMap(f_.ctx.programFolder);
    if (library.empty()) return addOwn();
    const std::string path = library.begin()->first;
    const core::ApiResult result = dummies::rebrandDummyGames(f_.ctx, std::vector{path});
    return "own rebrand " + path + ": " + result.message;
  }

  IndexedFolder& f_;
  std::mt19937_64 random_;
  bool anywhere_;
  bool folderRenames_;
  std::vector<fs::path> files_;
  std::vector<fs::path> folders_;
};

std::uint64_t chosenSeed() {
  if (const char* given = std::getenv("KORVANE_INDEX_SEED"))
    return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

int chosenOperations() {
  if (const char* given = std::getenv("KORVANE_INDEX_OPERATIONS")) return std::atoi(given);
  return kDefaultOperations;
}

TEST_F(IndexedFolder, EqualsAFreshScanAfterEveryChange) {
#ifdef _WIN32
  // Wine keeps its records of the folders below a subtree watch by inode number,
  // and a folder made where one was just removed may reuse one: what changes
  // inside it is then never told. A run of this length meets that now and then,
  // for Wine's reasons, so under Wine it runs when asked for by its length.
  if (!std::getenv("KORVANE_INDEX_OPERATIONS")) {
    GTEST_SKIP() << "under Wine: set KORVANE_INDEX_OPERATIONS (e.g. 400) to run it";
  }
#endif
  // Something to begin with, read by the first scan.
  fs::create_directories(games / "1111111111" / "bin");
  std::ofstream(games / "1111111111" / "bin" / "first.exe") << "MZ";
  startIndex();
  ASSERT_TRUE(matchesScan());

  const std::uint64_t seed = chosenSeed();
  const int operations = chosenOperations();
  Changes changes(*this, seed);
  std::vector<std::string> done;
  auto context = [&] {
    std::ostringstream out;
    out << "seed " << seed << " (KORVANE_INDEX_SEED), operation " << done.size() << " of "
        << operations << "; the last ones:\n";
    for (std::size_t i = done.size() > 8 ? done.size() - 8 : 0; i < done.size(); ++i) {
      out << "  " << done[i] << "\n";
    }
    return out.str();
  };
  for (int i = 0; i < operations; ++i) {
    bool own = false;
    done.push_back(changes.next(own));
    // An own write shows in the very next reply, before the watcher hears of it.
    if (own) {
      ASSERT_TRUE(matchesScan()) << "right after an own write; " << context();
    }
    ASSERT_TRUE(settle()) << "the watcher never caught up; " << context();
    ASSERT_TRUE(matchesScan()) << context();
  }
  EXPECT_TRUE(ctx.library->following());
}

int chosenBursts() {
  if (const char* given = std::getenv("KORVANE_INDEX_BURSTS")) return std::atoi(given);
  return kDefaultBursts;
}

// Bursts of changes by another program, whatever they are (under Wine too): once
// a burst ends, the index equals a fresh scan again before long, as seen by
// polling the two, whatever the watcher was told. The times are printed, never
// asserted; KORVANE_INDEX_BURSTS sets how many bursts run.
TEST_F(IndexedFolder, ConvergesToAFreshScanAfterEveryBurst) {
  fs::create_directories(games / "1111111111" / "bin");
  std::ofstream(games / "1111111111" / "bin" / "first.exe") << "MZ";
  startIndex();
  const std::uint64_t seed = chosenSeed();
  const int bursts = chosenBursts();
  Changes changes(*this, seed, true);
  std::mt19937_64 sizes(seed ^ 0x5eedu);
  std::vector<std::string> done;
  std::chrono::steady_clock::duration slowest{};
  int operations = 0;
  for (int burst = 0; burst < bursts; ++burst) {
    const int size = std::uniform_int_distribution<int>(1, 12)(sizes);
    done.clear();
    bool own = false;
    for (int i = 0; i < size; ++i) done.push_back(changes.next(own));
    operations += size;
    const auto last = std::chrono::steady_clock::now();
    bool equal = false;
    std::string differs;
    while (std::chrono::steady_clock::now() - last < kConvergeLimit) {
      const GameMap indexed = ctx.library->snapshot()->games;
      const GameMap scanned = listGameMap(ctx.programFolder);
      if (indexed == scanned) {
        equal = true;
        break;
      }
      differs = difference(indexed, scanned);
      std::this_thread::sleep_for(5ms);
    }
    const auto took = std::chrono::steady_clock::now() - last;
    std::ostringstream what;
    for (const std::string& line : done) what << "  " << line << "\n";
    ASSERT_TRUE(equal) << "seed " << seed << " (KORVANE_INDEX_SEED), burst " << burst
                       << " never converged:\n"
                       << differs << "after:\n"
                       << what.str();
    slowest = std::max(slowest, took);
    if (std::getenv("KORVANE_INDEX_BURSTS")) {
      std::cout << "burst " << burst << ": " << size << " changes, equal after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
                << what.str();
    }
  }
  std::cout << bursts << " bursts (" << operations << " changes, seed " << seed
            << "): the slowest equal after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
  EXPECT_TRUE(ctx.library->following());
}

// Another program renames an id folder, then changes something inside it under
// its new name: the index shows the change, and not the old name (Wine tells
// such changes under the folder's old name).
TEST_F(IndexedFolder, AFolderRenamedIsFollowedInside) {
  struct Case {
    const char* change;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"remove an exe", [](const fs::path& to) { fs::remove(to / "bin" / "game.exe"); }},
      {"add New.exe", [](const fs::path& to) { std::ofstream(to / "bin" / "New.exe") << "MZ"; }},
      {"rename an exe",
       [](const fs::path& to) { fs::rename(to / "bin" / "game.exe", to / "bin" / "Other.exe"); }},
      {"rename a folder inside, then add",
       [](const fs::path& to) {
         fs::rename(to / "bin", to / "Binaries");
         std::ofstream(to / "Binaries" / "New.exe") << "MZ";
       }},
  };
  for (const std::string id : {"1111111111", "2222222222", "3333333333"}) {
    fs::create_directories(games / id / "bin");
    std::ofstream(games / id / "bin" / "game.exe") << "MZ";
  }
  startIndex();
  for (const Case& c : cases) {
    for (const bool twice : {false, true}) {
      SCOPED_TRACE(std::string(c.change) + (twice ? ", renamed twice" : ""));
      fs::path to = games / "4444444444";
      fs::rename(games / "1111111111", to);
      ASSERT_TRUE(settle());
      if (twice) {
        // The folder's first name is long gone.
        fs::rename(to, games / "5555555555");
        to = games / "5555555555";
        ASSERT_TRUE(settle());
      }
      c.make(to);
      bool equal = false;
      for (auto until = std::chrono::steady_clock::now() + kConvergeLimit;
           !equal && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
        equal = ctx.library->snapshot()->games == listGameMap(ctx.programFolder);
      }
      EXPECT_TRUE(matchesScan());
      // As it was, for the next case.
      fs::remove_all(to);
      fs::create_directories(games / "1111111111" / "bin");
      std::ofstream(games / "1111111111" / "bin" / "game.exe") << "MZ";
      ASSERT_TRUE(settle());
    }
  }
}

// At scale (KORVANE_INDEX_SCALE dummies, one id folder each): an id folder
// renamed, then changed inside, shows the change. The times are printed.
TEST_F(IndexedFolder, AtScaleAFolderRenamedIsFollowedInside) {
  const char* given = std::getenv("KORVANE_INDEX_SCALE");
  if (!given) GTEST_SKIP() << "set KORVANE_INDEX_SCALE (e.g. 10000) to run it";
  const int dummies = std::atoi(given);
  auto id = [](int n) { return std::to_string(1000000000000000000 + n); };
  for (int n = 0; n < dummies; ++n) {
    fs::create_directories(games / id(n) / "bin");
    std::ofstream(games / id(n) / "bin" / "game.exe") << "MZ";
  }
  startIndex();
  struct Case {
    const char* change;
    std::function<void(const fs::path&)> make;
    std::string shows;  // below the renamed folder
    std::string goes;
  };
  const std::vector<Case> cases = {
      {"remove an exe", [](const fs::path& to) { fs::remove(to / "bin" / "game.exe"); }, "",
       "bin/game.exe"},
      {"add New.exe", [](const fs::path& to) { std::ofstream(to / "bin" / "New.exe") << "MZ"; },
       "bin/New.exe", ""},
      {"rename an exe",
       [](const fs::path& to) { fs::rename(to / "bin" / "game.exe", to / "bin" / "Other.exe"); },
       "bin/Other.exe", "bin/game.exe"},
  };
  int next = 0;
  for (const Case& c : cases) {
    for (int trial = 0; trial < 3; ++trial) {
      const std::string from = id(next++);
      const std::string to = id(dummies + next);
      fs::rename(games / from, games / to);
      std::this_thread::sleep_for(100ms);
      c.make(games / to);
      const auto made = std::chrono::steady_clock::now();
      auto shown = [&] {
        const auto library = ctx.library->snapshot();
        return (c.shows.empty() || library->games.contains(to + "/" + c.shows)) &&
               (c.goes.empty() || !library->games.contains(to + "/" + c.goes)) &&
               !library->games.contains(from + "/bin/game.exe");
      };
      bool ok = false;
      while (!(ok = shown()) && std::chrono::steady_clock::now() - made < kConvergeLimit)
        std::this_thread::sleep_for(5ms);
      std::cout << c.change << ", trial " << trial << ": "
                << (ok ? "shown after " : "never shown, waited ")
                << std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - made)
                       .count()
                << " ms\n";
      EXPECT_TRUE(ok) << c.change;
    }
  }
  EXPECT_TRUE(matchesScan());
}

// Many files made at once by another program, all of them read.
void makeFiles(const std::vector<fs::path>& files) {
#ifdef _WIN32
  // Under Wine a thread stands in for the other program.
  std::thread maker([&] {
    for (const fs::path& file : files) std::ofstream(file).put('x');
  });
  maker.join();
#else
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const fs::path& file : files) names.push_back(file.string());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (const std::string& name : names) {
      const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

std::vector<fs::path> stormFiles(const fs::path& games, int count) {
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    // Most are games; some are not, some lie in sub-folders made meanwhile.
    const fs::path folder = games / "1111111111" / (i % 10 == 0 ? "bin" : "");
    files.push_back(folder / ("storm-" + std::to_string(i) + (i % 7 == 0 ? ".txt" : ".exe")));
  }
  return files;
}

TEST_F(IndexedFolder, ANotificationStormEndsEqual) {
  startIndex();
  fs::create_directories(games / "1111111111" / "bin");
  ASSERT_TRUE(settle());
  const std::vector<fs::path> files = stormFiles(games, kStormFiles);
  const auto began = std::chrono::steady_clock::now();
  makeFiles(files);
  const auto took = std::chrono::steady_clock::now() - began;
  std::cout << kStormFiles << " files made in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  ASSERT_TRUE(settle());
  EXPECT_TRUE(matchesScan());
  // Every seventh is no game.
  EXPECT_EQ(ctx.library->snapshot()->games.size(),
            static_cast<std::size_t>(kStormFiles - (kStormFiles + 6) / 7));
}

#ifndef _WIN32
// More changes than the system's queue holds, while the watcher is held back:
// the overflow is told, and everything is read again.
TEST_F(IndexedFolder, AnOverflowedQueueCostsAFullScan) {
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  startIndex();
  fs::create_directories(games / "1111111111" / "bin");
  ASSERT_TRUE(settle());
  const std::vector<fs::path> files = stormFiles(games, queued + 4000);
  {
    auto held = ctx.library->holdWatcher();
    makeFiles(files);
  }
  ASSERT_TRUE(settle());
  EXPECT_TRUE(matchesScan());
}

// What the process holds of the system's watches: the "inotify wd:" lines of
// every inotify descriptor it has open.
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

// Waits for `done` a short while.
template <class F>
bool until(F&& done, std::chrono::milliseconds limit = kSettleLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The log lines an index writes, taken as the product's log takes them.
struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return lines;
  }
};

constexpr std::string_view kExhaustedLine = "Surveillances de dossiers du système épuisées : ";

// Waits until the index has read everything again since this call.
bool settleIndex(LibraryIndex& index, const fs::path& games) {
  const std::uint64_t ticket = index.expectChange(".settle");
  std::ofstream(games / ".settle").put('x');
  const bool met = index.awaitChange(ticket, kSettleLimit);
  std::error_code ignored;
  fs::remove(games / ".settle", ignored);
  return met;
}

// With no descriptor left for the system's notifications the index follows
// nothing: it reads the tree again in the background, and says so once.
TEST_F(IndexedFolder, WithoutNotificationsTheTreeIsReadAgain) {
  Lines log;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit lowered{std::min<rlim_t>(limit.rlim_cur, 256), limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  ctx.library = std::make_shared<LibraryIndex>(ctx.programFolder);
  ctx.library->logWith(log.sink());
  ctx.library->start();
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  EXPECT_FALSE(ctx.library->following());
  EXPECT_TRUE(ctx.library->snapshot()->games.empty());
  fs::create_directories(games / "1111111111" / "bin");
  std::ofstream(games / "1111111111" / "bin" / "other.exe").put('x');
  ASSERT_TRUE(settle());
  EXPECT_TRUE(ctx.library->snapshot()->games.contains("1111111111/bin/other.exe"));
  EXPECT_TRUE(matchesScan());
  const std::vector<std::string> lines = log.taken();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(kExhaustedLine)) << lines[0];
}

struct ChildOutcome {
  bool skipped = false;
  std::string failure;
};

// Runs `body` in a child process in a user namespace of its own, where the
// system gives this user `watches` watches: the limit is that namespace's, the
// machine's own stays as it was. The child is alone in its process, as
// entering a user namespace requires. `body` returns what went wrong.
ChildOutcome withWatchesLimitedTo(int watches, const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {false, "pipe: " + std::string(std::strerror(errno))};
  const pid_t child = ::fork();
  if (child < 0) return {false, "fork: " + std::string(std::strerror(errno))};
  if (child == 0) {
    ::close(ends[0]);
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    auto put = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      out.flush();
      return static_cast<bool>(out);
    };
    std::string said;
    int code = 77;
    if (::unshare(CLONE_NEWUSER) != 0) {
      said = "no user namespace here: " + std::string(std::strerror(errno));
    } else if (!put("/proc/self/setgroups", "deny") ||
               !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
               !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      said = "the user namespace's identity maps cannot be written";
    } else if (!put("/proc/sys/user/max_inotify_watches", std::to_string(watches))) {
      // Only this one is per user namespace; fs.inotify's is the machine's.
      said = "the namespace's watch limit cannot be set";
    } else {
      said = body();
      code = said.empty() ? 0 : 1;
    }
    (void)!::write(ends[1], said.data(), said.size());
    ::_exit(code);
  }
  ::close(ends[1]);
  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (char buffer[512];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child, SIGKILL);
      outcome.failure += " (the child took over a minute)";
      break;
    }
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.failure.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    outcome.skipped = true;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    outcome.failure.clear();
  } else if (outcome.failure.empty()) {
    outcome.failure = "the child ended badly";
  }
  return outcome;
}

// Id folders as catalog paths often are: the dummy two levels below the id.
void makeIds(const fs::path& games, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    const fs::path folder = games / std::to_string(1000000000000LL + i) / "Binaries" / "Win64";
    fs::create_directories(folder);
    std::ofstream(folder / ("Game_" + std::to_string(i) + ".exe")) << "MZ";
  }
}

// The system's watches run out, at the first scan or once another program has
// grown the tree: every watch goes back to the system, one line says so, and
// the readers are served from memory read again in the background, with
// Korvane's own writes at once.
TEST_F(IndexedFolder, RunningOutOfWatchesGivesThemBack) {
  // Three folders an id, the root and its parent: 4 ids fit in 24 watches, 30 do not.
  constexpr int kWatches = 24;
  struct Case {
    const char* when;
    int idsAtStart;
    int idsAddedLater;
  };
  for (const Case& c : {Case{"at the first scan", 30, 0}, Case{"while following", 4, 30}}) {
    SCOPED_TRACE(c.when);
    fs::remove_all(games);
    fs::create_directories(games);
    makeIds(games, 0, c.idsAtStart);
    const fs::path program = ctx.programFolder;
    const fs::path root = games;
    const ChildOutcome outcome = withWatchesLimitedTo(kWatches, [&]() -> std::string {
      Lines log;
      LibraryIndex index(program);
      index.logWith(log.sink());
      index.start();
      (void)index.snapshot();
      if (c.idsAddedLater > 0) {
        if (!index.following()) return "not following, with watches enough";
        makeIds(root, c.idsAtStart, c.idsAddedLater);
      }
      if (!until([&] { return !log.taken().empty(); })) return "nothing logged";
      if (const int held = heldWatches(); held != 0)
        return "still holding " + std::to_string(held) + " watches";
      if (index.following()) return "following without watches";
      if (!settleIndex(index, root)) return "never read again";
      if (index.snapshot()->games != listGameMap(program)) return "differs from a scan";

      const std::string other = "9999999999/other.exe";
      const std::string own = "1000000000000/Binaries/own.exe";
      {
        // Nothing is read again meanwhile: only the index answers.
        auto held = index.holdWatcher();
        fs::create_directories((root / other).parent_path());
        std::ofstream(root / other) << "MZ";
        if (index.snapshot()->games.contains(other)) return "the reader read the tree itself";
        std::ofstream(root / own) << "MZ";
        index.refresh(own);
        if (!index.snapshot()->games.contains(own)) return "an own write not shown at once";
      }
      if (!settleIndex(index, root)) return "never read again";
      const GameMap indexed = index.snapshot()->games;
      if (!indexed.contains(other) || indexed != listGameMap(program))
        return "differs from a scan after another program's change";
      const std::vector<std::string> lines = log.taken();
      if (lines.size() != 1) return std::to_string(lines.size()) + " lines logged";
      if (!lines[0].starts_with(kExhaustedLine)) return "logged: " + lines[0];
      return "";
    });
    if (outcome.skipped) GTEST_SKIP() << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
  }
}
#endif

TEST_F(IndexedFolder, OwnWritesShowAtOnce) {
  startIndex();
  core::Payload add;
  add.id = "1111111111";
  add.name = "Mine";
  add.exe = "bin/mine.exe";
  // The watcher is held back: only the writes' own steps can show them.
  auto held = ctx.library->holdWatcher();
  ASSERT_TRUE(dummies::addGame(ctx, add).ok);
  EXPECT_TRUE(ctx.library->snapshot()->games.contains("1111111111/bin/mine.exe"));
  EXPECT_TRUE(
      dummies::rebrandDummyGames(ctx, std::vector<std::string>{"1111111111/bin/mine.exe"}).ok);
  EXPECT_TRUE(ctx.library->snapshot()->games.contains("1111111111/bin/mine.exe"));
  const core::ApiResult deleted =
      dummies::deleteDummyGames(ctx, std::vector<std::string>{"1111111111/bin/mine.exe"});
  ASSERT_TRUE(deleted.ok) << deleted.message;
  EXPECT_EQ(deleted.state->at("removed"), 1);
  EXPECT_FALSE(ctx.library->snapshot()->games.contains("1111111111/bin/mine.exe"));
  held.unlock();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(matchesScan());
}

// A folder removed by another program takes only what lies below it, not the
// games of a sibling whose name merely starts with the same letters.
TEST_F(IndexedFolder, ARemovedFolderLeavesItsLongerNamedSiblings) {
  const std::vector<std::string> kept = {"1111111111/ab/b.exe", "1111111111/a.exe",
                                         "1111111111/a-b/c.exe", "11111111112/d.exe"};
  for (const std::string& path : kept) {
    fs::create_directories((games / path).parent_path());
    std::ofstream(games / path) << "MZ";
  }
  fs::create_directories(games / "1111111111" / "a" / "deeper");
  std::ofstream(games / "1111111111" / "a" / "deeper" / "gone.exe") << "MZ";
  startIndex();
  ASSERT_TRUE(ctx.library->snapshot()->games.contains("1111111111/a/deeper/gone.exe"));

  fs::remove_all(games / "1111111111" / "a");
  ASSERT_TRUE(settle());
  const GameMap indexed = ctx.library->snapshot()->games;
  EXPECT_FALSE(indexed.contains("1111111111/a/deeper/gone.exe"));
  for (const std::string& path : kept) EXPECT_TRUE(indexed.contains(path)) << path;
  EXPECT_TRUE(matchesScan());
}

// A folder the system refuses to list for a moment (on Windows, while another
// program that renamed it still holds it) is listed once it is free, at the
// first scan as when it is moved in later, rather than passing for empty.
TEST_F(IndexedFolder, AListingRefusedForAMomentIsTriedAgain) {
  fs::create_directories(games / "1111111111" / "bin");
  std::ofstream(games / "1111111111" / "bin" / "first.exe") << "MZ";
  const fs::path made = freshOutside();
  fs::create_directories(made / "bin");
  std::ofstream(made / "bin" / "moved.exe") << "MZ";

  std::mutex mu;
  std::map<fs::path, int> refusals = {{games / "1111111111" / "bin", 3},
                                      {games / "2222222222" / "bin", 2}};
  ctx.library = std::make_shared<LibraryIndex>(ctx.programFolder);
  ctx.library->listFoldersWith(
      [&](const fs::path& folder,
          const std::function<void(const platform::FolderEntry&)>& visit) -> Status {
        {
          std::lock_guard lock(mu);
          auto it = refusals.find(folder);
          if (it != refusals.end() && it->second > 0) {
            --it->second;
            return fail("in use", std::make_error_code(std::errc::device_or_resource_busy));
          }
        }
        return platform::listFolder(folder, visit);
      });
  ctx.library->start();
  EXPECT_TRUE(ctx.library->snapshot()->games.contains("1111111111/bin/first.exe"));
  ASSERT_TRUE(ctx.library->following());

  fs::rename(made, games / "2222222222");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(ctx.library->snapshot()->games.contains("2222222222/bin/moved.exe"));
  EXPECT_TRUE(matchesScan());
}

// Korvane's own writes made while the first scan runs, in a folder it has read
// already, show as soon as the scan is in place, before the watcher hears of them.
TEST_F(IndexedFolder, OwnWritesDuringTheFirstScanAreKept) {
  fs::create_directories(games / "1111111111" / "bin");
  std::ofstream(games / "1111111111" / "bin" / "old.exe") << "MZ";
  ctx.library = std::make_shared<LibraryIndex>(ctx.programFolder);
  bool written = false;
  ctx.library->onScanRead([&] {
    if (std::exchange(written, true)) return;
    std::ofstream(games / "1111111111" / "bin" / "new.exe") << "MZ";
    noteOwnWrite(ctx, "1111111111/bin/new.exe");
    fs::remove(games / "1111111111" / "bin" / "old.exe");
    noteOwnWrite(ctx, "1111111111/bin/old.exe");
  });
  // The watcher is held back: only the writes' own steps can show them.
  auto held = ctx.library->holdWatcher();
  ctx.library->start();
  const GameMap indexed = ctx.library->snapshot()->games;
  ASSERT_TRUE(ctx.library->following());
  EXPECT_TRUE(indexed.contains("1111111111/bin/new.exe"));
  EXPECT_FALSE(indexed.contains("1111111111/bin/old.exe"));
  held.unlock();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(matchesScan());
}

// While the first scan runs, the state answers at once with the games read so
// far and Korvane's own writes, marked as scanning; once the scan is in place
// it shows the whole library, no longer marked.
TEST_F(IndexedFolder, TheStateShowsTheFirstScanAsItGoes) {
  for (const char* path : {"1111111111/a.exe", "2222222222/bin/b.exe", "3333333333/c.exe"}) {
    fs::create_directories((games / path).parent_path());
    std::ofstream(games / path) << "MZ";
  }
  std::mutex mu;
  std::condition_variable cv;
  int idsListed = 0;
  bool held = false;
  bool released = false;
  ctx.library = std::make_shared<LibraryIndex>(ctx.programFolder);
  // The scan stops before the last of the three ids until the test lets it go.
  ctx.library->listFoldersWith(
      [&](const fs::path& folder,
          const std::function<void(const platform::FolderEntry&)>& visit) -> Status {
        if (folder.parent_path() == games) {
          std::unique_lock lock(mu);
          if (++idsListed == 3) {
            held = true;
            cv.notify_all();
            cv.wait_for(lock, kSettleLimit, [&] { return released; });
          }
        }
        return platform::listFolder(folder, visit);
      });
  ctx.library->start();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kSettleLimit, [&] { return held; })) << "the scan never began";
  }
  auto release = [&] {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  };

  std::ofstream(games / "1111111111" / "mine.exe") << "MZ";
  noteOwnWrite(ctx, "1111111111/mine.exe");
  const core::Json during = getState(ctx);
  core::ApiResult reply = core::success();
  reply.state = during;
  EXPECT_EQ(stateReply(ctx), core::writeJson(core::toJson(reply)) + "\n");
  const auto known = libraryKnownSoFar(ctx);
  release();
  EXPECT_EQ(during["scanning"], true);
  EXPECT_TRUE(known->scanning);
  // Two ids read, the third held back, and the own write.
  EXPECT_EQ(during["games"].size(), 3u) << during["games"].dump();
  EXPECT_TRUE(known->games.contains("1111111111/mine.exe")) << describe(known->games);

  const auto whole = ctx.library->snapshot();  // waits for the scan
  EXPECT_FALSE(whole->scanning);
  EXPECT_EQ(whole->games.size(), 4u) << describe(whole->games);
  EXPECT_EQ(getState(ctx)["scanning"], false);
  EXPECT_TRUE(matchesScan());
}

TEST_F(IndexedFolder, TheStateReplyIsTheDocumentItReplaces) {
  // Names and paths that need escaping, an alias, playtime, lists and a running
  // entry: the reply written directly must be the one the tree gives.
  fs::create_directories(games / "1111111111" / "bin");
  std::ofstream(games / "1111111111" / "bin" / "a<b>&c.exe") << "MZ";
  std::ofstream(games / "1111111111" / "bin" / "less<than.exe") << "MZ";
  std::ofstream(games / "1111111111" / "more>than.exe") << "MZ";
  std::ofstream(games / "1111111111" / "back\\slash.exe") << "MZ";
  fs::create_directories(games / "2222222222" / "Dossier é");
  std::ofstream(games / "2222222222" / "Dossier é" / "jeu \"cité\".exe") << "MZ";
#ifndef _WIN32
  std::ofstream(games / "2222222222" / "bad\xff\xfe.exe") << "MZ";
  std::ofstream(games / "2222222222" / "tab\there\x01.exe") << "MZ";
#endif
  fs::create_directories(games / "363445589247131650");
  std::ofstream(games / "363445589247131650" / "Player.exe") << "MZ";
  ctx.config.aliases = {{"1111111111/bin/a<b>&c.exe", "Alias \u2028 line"},
                        {"363445589247131650/Player.exe", ""}};
  ctx.config.playtime = {{"1111111111/bin/a<b>&c.exe", core::PlaytimeStats{100, 20, 3, 1767225600}},
                         {"9999999999/gone.exe", core::PlaytimeStats{-5, 0, 1, 0}}};
  ctx.config.profiles = {{"Soir <b>", std::vector<std::string>{"1111111111/bin/a<b>&c.exe"}},
                         {"matin", std::nullopt}};
  ctx.config.language = "fr";
  ctx.config.iconDownloads = false;
  ctx.running["363445589247131650/Player.exe"] = core::RunningGame{nullptr, {}, {}};

  for (bool indexed : {false, true}) {
    if (indexed) startIndex();
    core::ApiResult result = core::success();
    result.state = getState(ctx);
    const std::string expected = core::writeJson(core::toJson(result)) + "\n";
    EXPECT_EQ(stateReply(ctx), expected) << (indexed ? "from the index" : "from a scan");
  }
}

}  // namespace
}  // namespace korvane::library

#include "dummies/process_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"
#include "dummies/runner_template.h"
#include "library/launch_fixture.h"
#include "platform/file.h"
#include "platform/process_list.h"
#include "platform/program_folder.h"
#include "platform/test_child.h"
#include "support/eventually.h"
#include "support/process_wait.h"
#include "support/short_path.h"
#include "support/temp_folder.h"

namespace korvane::dummies {
namespace {

namespace fs = std::filesystem;
using library::test::PlayFolder;

// "/" in `relative` becomes the platform's separator.
std::string below(const fs::path& folder, std::string_view relative) {
  return platform::fromPath((folder / platform::toPath(relative)).make_preferred());
}

TEST(UnderDummyGamesRoot, AcceptsExeFilesInApplicationIdFoldersBelowGames) {
  const fs::path root = fs::temp_directory_path();
  const fs::path program = root / platform::toPath("Données");
  struct Case {
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {below(program, "games/1234567890/game.exe"), true},
      {below(program, "games/1234567890/bin/win64/game.exe"), true},
      {below(program, "games/1234567890123456789012345/game.exe"), true},
      // Folders compare as the file system compares names.
      {below(root, "DONNÉES/GAMES/1234567890/GAME.EXE"), platform::fileNamesIgnoreCase()},
      {below(root, "données/games/1234567890/game.exe"), platform::fileNamesIgnoreCase()},
      {below(root, "Données/Games/1234567890/game.exe"), platform::fileNamesIgnoreCase()},
      {below(program, "games/1234567890/game.Exe"), true},
      {below(program, "games//1234567890/./bin/../game.exe"), true},
      {below(program, "games/../games/1234567890/game.exe"), true},
      {below(program, "games/game.exe"), false},
      {below(program, "games/notanid/game.exe"), false},
      {below(program, "games/123456789/game.exe"), false},
      {below(program, "games/12345678901234567890123456/game.exe"), false},
      {below(program, "games/12345abcde/game.exe"), false},
      {below(program, "games/1234567890"), false},
      {below(program, "games/1234567890/game.exe.txt"), false},
      {below(program, "games/1234567890/game"), false},
      {below(program, "games/1234567890/v1.exe/game"), false},
      {below(program, "games/1234567890/../../1234567890/game.exe"), false},
      {below(program, "games2/1234567890/game.exe"), false},
      {below(program, "data/1234567890/game.exe"), false},
      {below(root, "ailleurs/games/1234567890/game.exe"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(underDummyGamesRoot(program, c.path), c.expected) << c.path;
  }
}

// A process a test started; ended and waited for, with a deadline, on every way out.
class Started {
 public:
  explicit Started(platform::Process process) : process_(std::move(process)) {}
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (!waited_) {
      (void)process_.terminate(1);
      (void)end();
    }
  }

  long pid() const { return process_.pid(); }
  // Waits for the end: an error unless it ends within the deadline.
  Result<platform::ExitStatus> end() {
    waited_ = true;
    return test::waitWithin(process_);
  }

 private:
  platform::Process process_;
  bool waited_ = false;
};

class Sweep : public ::testing::Test {
 protected:
  // Places a copy of `source` at games/<relative> and starts it there by hand.
  Started* startCopy(const fs::path& source, const std::string& relative,
                     const std::vector<std::string>& args = {}) {
    const fs::path exe = library::dummyPath(play_.ctx.programFolder, relative);
    std::error_code error;
    fs::create_directories(exe.parent_path(), error);
    if (!fs::exists(exe)) fs::copy_file(source, exe, error);
    if (error) {
      ADD_FAILURE() << "copy to " << relative << ": " << error.message();
      return nullptr;
    }
    auto process = platform::Process::start(platform::fromPath(exe), args,
                                            platform::fromPath(exe.parent_path()));
    if (!process) {
      ADD_FAILURE() << process.error().text;
      return nullptr;
    }
    return &started_.emplace_back(std::move(*process));
  }
  Started* startRunner(const std::string& relative) {
    return startCopy(templateFilePath(play_.ctx.programFolder), relative);
  }
  // A program that is no runner: this test program, which sleeps a while and
  // ends by itself. (Under wine a console program ended as it starts can leave
  // its console host behind, holding the test's output open.)
  Started* startOther(const std::string& relative) {
    auto self = platform::executablePath();
    if (!self) return nullptr;
    return startCopy(platform::toPath(*self), relative,
                     {platform::test::kChildFlag, "sleep", "3000"});
  }

  // Whether the process list still holds `pid` with a readable image.
  static bool listed(long pid) {
    bool found = false;
    auto walked = platform::forEachProcess(
        [&](platform::ListedProcess& process) { found = found || process.pid() == pid; });
    return walked && found;
  }

  PlayFolder play_;
  // After play_, so the processes end before their folder goes.
  std::deque<Started> started_;
};

TEST_F(Sweep, EndsRunnerCopiesInApplicationIdFoldersOnly) {
  Started* dummy = startRunner("1234567890/bin/game.exe");
  Started* upstream = startCopy(KORVANE_UPSTREAM_RUNNER, "2345678901/upstream.exe");
  Started* loose = startRunner("loose.exe");
  Started* notAnId = startRunner("notanid/game.exe");
  Started* other = startOther("3456789012/x.exe");
  ASSERT_TRUE(dummy && upstream && loose && notAnId && other);
  ASSERT_TRUE(test::eventually(
      [&] { return listed(dummy->pid()) && listed(upstream->pid()) && listed(other->pid()); }));

  core::ApiResult reply = closeAllDummyWindows(play_.ctx);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.message, "2 fenêtre(s) de jeux factices fermée(s).");
  EXPECT_TRUE(reply.details.empty());
  EXPECT_FALSE(reply.state);

  for (Started* ended : {dummy, upstream}) {
    auto status = ended->end();
    EXPECT_TRUE(status) << status.error().text;
  }
  for (Started* kept : {loose, notAnId}) EXPECT_TRUE(listed(kept->pid()));
  // The other program ends as it would have without the sweep (POSIX: not killed).
  auto status = other->end();
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(status->signaled);
}

// Two installs whose folders differ only in letter case, each with a dummy
// running: where names keep their case these are two places.
TEST(SweepOfOneInstall, LeavesTheDummyOfAFolderSpelledInAnotherCase) {
  if (platform::fileNamesIgnoreCase()) GTEST_SKIP() << "one folder where names ignore case";
  korvane::test::TempFolder parent;
  PlayFolder upper(parent.path() / "CaseTwin");
  PlayFolder lower(parent.path() / "casetwin");
  std::deque<Started> started;  // ended before the folders go
  auto start = [&](PlayFolder& play) -> Started* {
    const std::string exe = platform::fromPath(
        library::dummyPath(play.ctx.programFolder, play.runner("1234567890/game.exe")));
    auto process = platform::Process::start(exe, {});
    if (!process) {
      ADD_FAILURE() << process.error().text;
      return nullptr;
    }
    return &started.emplace_back(std::move(*process));
  };
  Started* mine = start(upper);
  Started* twin = start(lower);
  ASSERT_TRUE(mine && twin);
  auto listed = [](long pid) {
    bool found = false;
    auto walked = platform::forEachProcess(
        [&](platform::ListedProcess& process) { found = found || process.pid() == pid; });
    return walked && found;
  };
  ASSERT_TRUE(test::eventually([&] { return listed(mine->pid()) && listed(twin->pid()); }));

  auto sweep = terminateDummyProcesses(upper.ctx);
  ASSERT_TRUE(sweep) << sweep.error().text;
  EXPECT_EQ(sweep->terminated, 1);
  auto ended = mine->end();
  EXPECT_TRUE(ended) << ended.error().text;
  EXPECT_TRUE(listed(twin->pid()));

  sweep = terminateDummyProcesses(lower.ctx);
  ASSERT_TRUE(sweep) << sweep.error().text;
  EXPECT_EQ(sweep->terminated, 1);
  ended = twin->end();
  EXPECT_TRUE(ended) << ended.error().text;
}

// Windows gives long names a short one too, and a program started through it
// reports its paths so: a program folder or a dummy reached through short names
// is the same place.
TEST(SweepThroughShortNames, EndsTheDummiesOfAProgramFolderOrIdFolderSpelledShort) {
  korvane::test::TempFolder parent;
  // Both spellings of the program folder, as Korvane may have been started.
  for (const bool shortProgramFolder : {true, false}) {
    SCOPED_TRACE(shortProgramFolder ? "program folder spelled short" : "spelled long");
    const fs::path longFolder =
        parent.path() / (shortProgramFolder ? "Korvane dossier court" : "Korvane dossier long");
    fs::create_directories(longFolder);
    const auto shortFolder = korvane::test::shortPathForm(longFolder);
    if (!shortFolder) GTEST_SKIP() << "no short names here";
    ASSERT_NE(shortFolder->filename(), longFolder.filename());
    PlayFolder play(longFolder);
    if (shortProgramFolder) play.ctx.programFolder = *shortFolder;
    std::deque<Started> started;
    auto start = [&](const std::string& relative, bool throughShortName) -> Started* {
      fs::path exe = library::dummyPath(longFolder, play.runner(relative));
      if (throughShortName) {
        const auto shortExe = korvane::test::shortPathForm(exe);
        if (!shortExe || *shortExe == exe) {
          ADD_FAILURE() << "no short name for " << platform::fromPath(exe);
          return nullptr;
        }
        exe = *shortExe;
      }
      auto process = platform::Process::start(platform::fromPath(exe), {});
      if (!process) {
        ADD_FAILURE() << process.error().text;
        return nullptr;
      }
      return &started.emplace_back(std::move(*process));
    };
    std::vector<Started*> dummies = {start("1234567890/game.exe", false),
                                     start("2345678901/bin/game.exe", false),
                                     start("3456789012/jeu.exe", false),
                                     // An id folder of more than 8 characters has a
                                     // short name of its own. (Windows reports the
                                     // image path as it was started; wine gives
                                     // its long form whatever the start.)
                                     start("1234567890123/un jeu au nom long.exe", true)};
    for (Started* dummy : dummies) ASSERT_TRUE(dummy);
    auto listedAll = [&] {
      std::size_t found = 0;
      auto walked = platform::forEachProcess([&](platform::ListedProcess& process) {
        for (Started* dummy : dummies) found += process.pid() == dummy->pid();
      });
      return walked && found == dummies.size();
    };
    ASSERT_TRUE(test::eventually(listedAll));

    auto sweep = terminateDummyProcesses(play.ctx);
    ASSERT_TRUE(sweep) << sweep.error().text;
    EXPECT_EQ(sweep->terminated, 4);
    EXPECT_TRUE(sweep->failures.empty());
    for (Started* dummy : dummies) {
      auto ended = dummy->end();
      EXPECT_TRUE(ended) << ended.error().text;
    }
  }
}

TEST_F(Sweep, TenProcessesOfOneDummyCostOneDigest) {
  const std::string game = "1234567890/game.exe";
  std::vector<Started*> dummies;
  for (int i = 0; i < 10; ++i) {
    dummies.push_back(startRunner(game));
    ASSERT_TRUE(dummies.back());
  }
  // A process just started may not show its image yet (wine).
  ASSERT_TRUE(test::eventually([&] {
    return std::all_of(dummies.begin(), dummies.end(), [](Started* d) { return listed(d->pid()); });
  }));
  std::vector<fs::path> hashed;
  auto sweep = terminateDummyProcesses(play_.ctx, [&](const fs::path& path) {
    hashed.push_back(path);
    return hashFile(path);
  });
  ASSERT_TRUE(sweep) << sweep.error().text;
  EXPECT_EQ(sweep->terminated, 10);
  EXPECT_TRUE(sweep->failures.empty());
  // The template file, then the dummy once.
  ASSERT_EQ(hashed.size(), 2u);
  EXPECT_EQ(hashed[0], templateFilePath(play_.ctx.programFolder));
  EXPECT_TRUE(fs::equivalent(hashed[1], library::dummyPath(play_.ctx.programFolder, game)));
  for (Started* dummy : dummies) {
    auto status = dummy->end();
    EXPECT_TRUE(status) << status.error().text;
  }
}

// Launched dummies that a close of every window ends are told as ended by that
// close, or by the quit that asked for it, never as failures.
TEST(SweepOfLaunched, TheirEndsAreToldAsTheCloseThatAskedNotAsFailures) {
  struct Case {
    bool inQuit;
    std::string reason;
  };
  for (const Case& c : {Case{false, "arrêté par « Fermer les fenêtres »"},
                        Case{true, "arrêté à la fermeture de Korvane"}}) {
    SCOPED_TRACE(c.reason);
    PlayFolder play;
    const std::string game = play.runner("1234567890/game.exe");
    play.alias(game, "Jeu");
    ASSERT_TRUE(library::launch(play.ctx, std::vector<std::string>{game}).ok);
    {
      std::optional<core::StopReasonScope> quit;
      if (c.inQuit) quit.emplace(core::StopReason::Quit);
      EXPECT_TRUE(closeAllDummyWindows(play.ctx).ok);
    }
    ASSERT_TRUE(play.drained());
    EXPECT_NE(play.log().find(" Jeu arrêté " + game + ": Jeu, " + c.reason + "\n"),
              std::string::npos)
        << play.log();
    EXPECT_EQ(play.log().find("exit status"), std::string::npos) << play.log();
  }
}

TEST_F(Sweep, NoDummyRunningClosesNothing) {
  play_.runner("1234567890/game.exe");
  core::ApiResult reply = closeAllDummyWindows(play_.ctx);
  EXPECT_EQ(
      core::toJson(reply),
      core::Json::parse(R"({"ok":true,"message":"0 fenêtre(s) de jeux factices fermée(s)."})"));
}

TEST_F(Sweep, MissingTemplateIsReportedAndLaunchedDummiesStillStop) {
  const std::string game = play_.runner("1234567890/game.exe");
  ASSERT_TRUE(library::launch(play_.ctx, std::vector<std::string>{game}).ok);
  ASSERT_EQ(play_.running(), 1u);
  const fs::path templ = templateFilePath(play_.ctx.programFolder);
  fs::remove(templ);
  const auto missing = hashFile(templ);
  ASSERT_FALSE(missing);

  auto sweep = terminateDummyProcesses(play_.ctx);
  ASSERT_FALSE(sweep);
  EXPECT_EQ(sweep.error().text, "modèle data/src-win.exe inaccessible : " + missing.error().text);
  EXPECT_TRUE(sweep.error().isNotFound());

  core::ApiResult reply = closeAllDummyWindows(play_.ctx);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message, "Impossible d’inspecter les autres fenêtres : " + sweep.error().text);
  EXPECT_TRUE(reply.details.empty());
  EXPECT_TRUE(test::eventually([&] { return play_.running() == 0; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace korvane::dummies

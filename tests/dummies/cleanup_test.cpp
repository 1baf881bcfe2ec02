/*
 * Drives deleteDummyGames, and for the size limit rebrandDummyGames too, against program folders
 * made for the occasion. Each test fills the games folder of a DummyFolder, hands request paths to
 * the route, then compares the result with what is left on disk. A batch refused as a whole gives
 * ok false and no state; a path that can't be deleted leaves ok true and is told in the details
 * and counted as skipped. The POSIX tests add links, pipes and a child process with limited
 * memory, the Windows one a file held open.
 */
#include "dummies/cleanup.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "dummies/dummy_folder.h"
#include "dummies/rebrand.h"
#include "support/files.h"

namespace korvane::dummies {
namespace {

namespace fs = std::filesystem;
using test::DummyFolder;

// Follows the number of files not deleted, in the summary of each batch that was carried out.
const std::string kSummaryTail = " non supprimé(s). Les listes enregistrées sont conservées.";

// Needs a result that carries a state, which a refused batch does not, so check that first. The
// order of the list is kept, because tests compare it with the order of the request.
std::vector<std::string> removedPaths(const core::ApiResult& result) {
  std::vector<std::string> paths;
  for (const auto& p : result.state->at("removedPaths")) paths.push_back(p.get<std::string>());
  return paths;
}

TEST(DeleteDummyGames, RefusesTheBatchAsAWhole) {
  struct Case {
    const char* what;
    std::function<void(DummyFolder&)> prepare;
    std::size_t count;
    std::string message;
    bool reasonFollows;  // the system's reason is appended to `message`
  };
  const std::string sizeRule = "Le nettoyage traite entre 1 et 100 exécutables par lot.";
  // The 101 entries are all the same path, so the limit applies to the request as sent, before
  // repeats are dropped. The last two cases break the program folder instead and use a single
  // path, which keeps the size rule out of play.
  const Case cases[] = {
      {"no path", [](DummyFolder&) {}, 0, sizeRule, false},
      {"101 paths", [](DummyFolder&) {}, 101, sizeRule, false},
      {"no template file",
       [](DummyFolder& f) { fs::remove(templateFilePath(f.ctx.programFolder)); }, 1,
       "Modèle original introuvable : ", true},
      {"no games folder", [](DummyFolder& f) { fs::remove_all(f.games()); }, 1,
       "Dossier games introuvable : ", true},
  };
  for (const auto& c : cases) {
    DummyFolder folder;
    // Made before `prepare` runs, so there is a deletable dummy in place when the template or the
    // games folder is taken away. The refusal is then due to that loss alone.
    const std::string path = folder.branded("1234567890/a.exe");
    c.prepare(folder);
    const std::vector<std::string> paths(c.count, path);
    auto result = deleteDummyGames(folder.ctx, paths);
    EXPECT_FALSE(result.ok) << c.what;
    if (c.reasonFollows) {
      // rfind with position 0 matches only at the start. What comes after is the system's reason,
      // whose wording differs between systems, so the next check asks only that there is some.
      EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << c.what << ": " << result.message;
      EXPECT_GT(result.message.size(), c.message.size()) << c.what;
    } else {
      EXPECT_EQ(result.message, c.message) << c.what;
    }
    EXPECT_TRUE(result.details.empty()) << c.what;
    EXPECT_FALSE(result.state) << c.what;
    // One case removes the games folder itself, and then there is no file left to look for. In the
    // others the dummy must have survived the refusal.
    if (fs::exists(folder.games())) {
      EXPECT_TRUE(fs::exists(folder.file(path))) << c.what;
    }
  }
}

TEST(DeleteDummyGames, DeletesOnlyUnchangedRunnerCopiesThatDoNotRun) {
  // `removed` and `details` are compared whole and in order. `kept` is needed besides them because
  // a path reported as not found may differ from the file that must stay, as with the backslash
  // and letter case requests.
  struct Case {
    const char* what;
    // Makes the dummies and gives the request.
    std::function<std::vector<std::string>(DummyFolder&)> prepare;
    std::vector<std::string> removed;
    std::vector<std::string> details;
    std::vector<std::string> kept;  // game paths whose files must stay
  };
  const std::string a = "1234567890/a.exe";
  // In these cases a path passes through several questions in turn: is it a key of the library,
  // does it run, does its content match a runner. The first one that fails gives the detail, and
  // the file stays.
  const Case cases[] = {
      {"copy of the template file",
       [&](DummyFolder& f) { return std::vector{f.branded(a)}; },
       {a},
       {},
       {}},
      {"upstream runner never branded",
       [&](DummyFolder& f) { return std::vector{f.upstream(a)}; },
       {a},
       {},
       {}},
      {"template file with other content: its copies count",
       [&](DummyFolder& f) {
         // The template file is overwritten with bytes that are no runner at all. A copy of them
         // is still deleted, so the content is compared with the file on disk as well as with the
         // known runners.
         korvane::test::spit(templateFilePath(f.ctx.programFolder), "custom");
         return std::vector{f.put(a, "custom")};
       },
       {a},
       {},
       {}},
      {"a different program",
       [&](DummyFolder& f) { return std::vector{f.other(a)}; },
       {},
       {"Exécutable différent du modèle, conservé : " + a},
       {a}},
      {"a runner copy that runs",
       [&](DummyFolder& f) {
         // The content would allow deletion; only the running mark protects the file.
         f.markRunning(f.branded(a));
         return std::vector{a};
       },
       {},
       {"En cours d’exécution : " + a},
       {a}},
      {"running is checked before the content",
       [&](DummyFolder& f) {
         // This file would be refused for its content too, so the detail shows which check comes
         // first.
         f.markRunning(f.other(a));
         return std::vector{a};
       },
       {},
       {"En cours d’exécution : " + a},
       {a}},
      {"the same path twice is handled once",
       [&](DummyFolder& f) {
         // Three entries give one removal and nothing skipped. Without dropping repeats, the
         // second and third would be reported as failures, since the file is gone by then.
         return std::vector{f.branded(a), a, a};
       },
       {a},
       {},
       {}},
      {"a repeated kept path is told once",
       [&](DummyFolder& f) {
         return std::vector{f.other(a), a};
       },
       {},
       {"Exécutable différent du modèle, conservé : " + a},
       {a}},
      {"backslashes make no library key",
       [&](DummyFolder& f) {
         // The dummy does exist under the key with a forward slash. Keys are matched as text, so
         // the other spelling finds nothing, even on a system that accepts both separators.
         f.branded(a);
         return std::vector<std::string>{"1234567890\\a.exe"};
       },
       {},
       {"Introuvable : 1234567890\\a.exe"},
       {a}},
      {"a path not in the library",
       [&](DummyFolder& f) {
         f.branded(a);
         return std::vector<std::string>{"1234567890/b.exe"};
       },
       {},
       {"Introuvable : 1234567890/b.exe"},
       {a}},
      {"no id folder",
       [&](DummyFolder& f) { return std::vector{f.branded("games/a.exe")}; },
       {},
       {"Introuvable : games/a.exe"},
       {"games/a.exe"}},
      {"letter case matters in the key",
       [&](DummyFolder& f) {
         // Matching as text also means that this request fails where the file system itself would
         // find the file.
         f.branded(a);
         return std::vector<std::string>{"1234567890/A.EXE"};
       },
       {},
       {"Introuvable : 1234567890/A.EXE"},
       {a}},
      {"request order kept",
       [&](DummyFolder& f) {
         // Failures and successes alternate, which shows that each of the two lists follows the
         // request and that a failure doesn't end the batch.
         return std::vector{f.other("2222222222/x.exe"), f.branded(a),
                            std::string("3333333333/none.exe"), f.upstream("4444444444/y.exe")};
       },
       {a, "4444444444/y.exe"},
       {"Exécutable différent du modèle, conservé : 2222222222/x.exe",
        "Introuvable : 3333333333/none.exe"},
       {"2222222222/x.exe"}},
  };
  for (const auto& c : cases) {
    DummyFolder folder;
    const std::vector<std::string> paths = c.prepare(folder);
    auto result = deleteDummyGames(folder.ctx, paths);
    ASSERT_TRUE(result.ok) << c.what << ": " << result.message;
    // The number of details can stand for the number skipped because these batches stay well below
    // the twelve details that are told at most.
    EXPECT_EQ(result.message, std::to_string(c.removed.size()) +
                                  " fichier(s) factice(s) supprimé(s), " +
                                  std::to_string(c.details.size()) + kSummaryTail)
        << c.what;
    EXPECT_EQ(result.details, c.details) << c.what;
    ASSERT_TRUE(result.state) << c.what;
    EXPECT_EQ(removedPaths(result), c.removed) << c.what;
    EXPECT_EQ(result.state->at("removed"), c.removed.size()) << c.what;
    EXPECT_EQ(result.state->at("skipped"), c.details.size()) << c.what;
    for (const auto& p : c.removed) EXPECT_FALSE(fs::exists(folder.file(p))) << c.what << " " << p;
    for (const auto& p : c.kept) EXPECT_TRUE(fs::exists(folder.file(p))) << c.what << " " << p;
  }
}

TEST(DeleteDummyGames, StateKeysAreSortedAndEmptyListsStayLists) {
  DummyFolder folder;
  const std::string kept = folder.other("1234567890/a.exe");
  const std::vector<std::string> paths{kept};
  auto result = deleteDummyGames(folder.ctx, paths);
  // The whole text is compared, since the reader of the JSON depends on its form: inside "state"
  // the keys come in alphabetical order, and "removedPaths" is [] and not null or absent when
  // nothing was deleted.
  EXPECT_EQ(core::toJson(result).dump(),
            R"({"ok":true,"message":"0 fichier(s) factice(s) supprimé(s), 1 non supprimé(s). )"
            R"(Les listes enregistrées sont conservées.","details":["Exécutable différent du )"
            R"(modèle, conservé : 1234567890/a.exe"],"state":{"removed":0,"removedPaths":[],)"
            R"("skipped":1}})");
}

TEST(DeleteDummyGames, TellsTheFirstTwelveFailuresAndCountsThemAll) {
  DummyFolder folder;
  std::vector<std::string> paths;
  // i runs from 10 to 22, which gives thirteen different ten-digit id folders, one more than the
  // details can hold.
  for (int i = 10; i < 23; ++i)
    paths.push_back(folder.other("12345678" + std::to_string(i) + "/a.exe"));
  auto result = deleteDummyGames(folder.ctx, paths);
  ASSERT_EQ(result.details.size(), 12u);
  EXPECT_EQ(result.details.front(), "Exécutable différent du modèle, conservé : " + paths[0]);
  // The twelfth path closes the list, so it is the thirteenth that is dropped and not the first.
  EXPECT_EQ(result.details.back(), "Exécutable différent du modèle, conservé : " + paths[11]);
  // The state and the message both count the failure that has no detail, so neither may be derived
  // from the length of the list.
  EXPECT_EQ(result.state->at("skipped"), 13);
  EXPECT_EQ(result.message, "0 fichier(s) factice(s) supprimé(s), 13" + kSummaryTail);
}

TEST(DeleteDummyGames, RemovesEmptiedFoldersUpToTheIdFolderOnly) {
  DummyFolder folder;
  const std::vector<std::string> paths{
      folder.branded("1111111111/bin/a.exe"),      // alone: bin and the id folder go
      folder.branded("2222222222/bin/a.exe"),      // a second file in the id folder
      folder.branded("3333333333/bin/x64/a.exe"),  // a second file beside bin
      folder.branded("4444444444/a.exe"),          // directly in the id folder
  };
  // These two files decide where the removal of folders stops. In 2222222222 the emptied bin goes
  // but the id folder stays for readme.txt; in 3333333333 x64 goes and bin stays for a.dll.
  folder.put("2222222222/readme.txt", "x");
  folder.put("3333333333/bin/a.dll", "x");
  auto result = deleteDummyGames(folder.ctx, paths);
  EXPECT_EQ(result.state->at("removed"), 4);
  EXPECT_EQ(DummyFolder::namesIn(folder.games()),
            (std::vector<std::string>{"2222222222", "3333333333"}));
  EXPECT_EQ(DummyFolder::namesIn(folder.games() / "2222222222"),
            std::vector<std::string>{"readme.txt"});
  EXPECT_EQ(DummyFolder::namesIn(folder.games() / "3333333333" / "bin"),
            std::vector<std::string>{"a.dll"});

  // With every game gone, "games" itself stays, empty.
  const std::vector<std::string> last{folder.branded("5555555555/deep/er/a.exe")};
  // Clears what the first batch left, so that the deep dummy is all that "games" holds and the
  // climb could go too far.
  fs::remove_all(folder.games() / "2222222222");
  fs::remove_all(folder.games() / "3333333333");
  result = deleteDummyGames(folder.ctx, last);
  EXPECT_EQ(result.state->at("removed"), 1);
  // The levels er, deep and 5555555555 are all emptied and removed; the climb ends below "games".
  EXPECT_TRUE(fs::is_directory(folder.games()));
  EXPECT_TRUE(fs::is_empty(folder.games()));
}

TEST(DeleteDummyGames, LeavesListsNamesAndPlaytimeAsTheyWere) {
  DummyFolder folder;
  const std::string path = folder.branded("1234567890/a.exe");
  folder.ctx.config.profiles = std::vector<core::Profile>{{"Soir", std::vector{path}}};
  (*folder.ctx.config.aliases)[path] = "Mon jeu";
  folder.ctx.config.playtime = std::map<std::string, core::PlaytimeStats>{{path, {60, 30, 2}}};
  // A full copy taken before the call, so that a change to any part of the configuration shows,
  // not only to the three parts filled in above.
  const core::Config before = folder.ctx.config;
  const std::vector<std::string> paths{path};
  auto result = deleteDummyGames(folder.ctx, paths);
  ASSERT_EQ(removedPaths(result), paths);
  EXPECT_EQ(folder.ctx.config, before);
  // The saved list still names a file that no longer exists; deletion doesn't tidy it up.
  EXPECT_EQ(folder.ctx.config.profiles->front().paths, paths);
  // The configuration was set in memory only, so a file here would mean that the route had saved
  // it.
  EXPECT_FALSE(fs::exists(folder.temp.path() / core::kConfigFileName));
  // The library, by contrast, is read from the disk, and the deleted game is gone from it.
  EXPECT_TRUE(library::listGameMap(folder.ctx.programFolder).empty());
}

// Dummies below "games" often pass 260 characters on Windows.
TEST(DeleteDummyGames, ReachesLongPaths) {
  // Declared before the DummyFolder built inside it, so it is destroyed after it.
  korvane::test::TempFolder base;
  DummyFolder folder(korvane::test::longPathBelow(base.path()) / "Korvane");
  const std::vector<std::string> paths{folder.branded("5555555555/" + std::string(70, 'd') + "/" +
                                                      std::string(70, 'e') + "/game.exe")};
  auto result = deleteDummyGames(folder.ctx, paths);
  // Checked first because removedPaths reads the state, which a refusal would leave out.
  ASSERT_TRUE(result.state) << result.message;
  EXPECT_EQ(removedPaths(result), paths) << testing::PrintToString(result.details);
  EXPECT_TRUE(DummyFolder::namesIn(folder.games()).empty());
  // An error while looking at the folder becomes Other, so it fails the comparison instead of
  // being read as a value that isn't there.
  EXPECT_EQ(platform::entryKind(folder.games(), platform::Links::Follow)
                .value_or(platform::EntryKind::Other),
            platform::EntryKind::Folder);
}

TEST(DeleteDummyGames, AProgramFolderSpelledInOtherCaseStillHoldsItsGames) {
  // Where case counts, "Prog" and "PROG" are two different folders and the request below would
  // have no meaning.
  if (!platform::fileNamesIgnoreCase()) GTEST_SKIP() << "names keep their case here";
  korvane::test::TempFolder base;
  DummyFolder folder(base.path() / "Prog");
  // Long enough that the system may hand back the path as it was spelled.
  const std::vector<std::string> paths{folder.branded("5555555555/" + std::string(70, 'd') + "/" +
                                                      std::string(70, 'e') + "/" +
                                                      std::string(70, 'f') + "/game.exe")};
  // Changed after the dummy was made: the files lie under "Prog" while the route is told "PROG".
  // The check that a file lies inside the games folder therefore has to ignore case here, or it
  // would take the game for one outside.
  folder.ctx.programFolder = base.path() / "PROG";
  auto result = deleteDummyGames(folder.ctx, paths);
  ASSERT_TRUE(result.state) << result.message;
  EXPECT_EQ(removedPaths(result), paths) << testing::PrintToString(result.details);
}

#ifdef _WIN32
TEST(DeleteDummyGames, AFileInUseIsReportedAndStays) {
  DummyFolder folder;
  const std::vector<std::string> paths{folder.branded("1234567890/a.exe")};
  // Declared outside the block so that the file is closed again before the checks run.
  core::ApiResult result;
  {
    // Open without delete sharing, as the system keeps a running program.
    std::ifstream holder(folder.file(paths[0]), std::ios::binary);
    // If the file could not be opened, nothing would hold it and the deletion would succeed for
    // the wrong reason.
    ASSERT_TRUE(holder.is_open());
    result = deleteDummyGames(folder.ctx, paths);
  }
  ASSERT_EQ(result.details.size(), 1u) << result.message;
  // The path in brackets is the one from the request. The system's own text follows "remove " and
  // is left out of the comparison.
  EXPECT_EQ(result.details[0].rfind("Suppression impossible (1234567890/a.exe) : remove ", 0), 0u)
      << result.details[0];
  EXPECT_EQ(result.state->at("skipped"), 1);
  // The folder is kept along with the file, since it was not emptied.
  EXPECT_EQ(DummyFolder::namesIn(folder.games() / "1234567890"), std::vector<std::string>{"a.exe"});
}
#endif

#ifndef _WIN32
// Every entry below `folder`, links not followed.
std::vector<std::string> entriesBelow(const fs::path& folder) {
  // Used to compare a tree before and after a call. Sorting is needed because the order in which a
  // folder is read is not defined. A link is listed as an entry, but what lies behind it is not.
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The scan leaves links out, so a link is never a library key under its own
// name. On POSIX a name holding a backslash gives the key of the path beside it,
// which lets a link, a pipe, or a level that leads out of "games" meet the later
// checks.
TEST(DeleteDummyGames, NeverFollowsALinkOrLeavesTheGamesFolder) {
  struct Case {
    const char* what;
    std::function<void(DummyFolder&, const fs::path& outside)> prepare;
    std::string path;
    std::string message;  // the path follows
  };
  const std::string keyed = "1234567890/a/b.exe";
  // On POSIX a backslash is an ordinary character, so this makes one file named "a\b.exe" in the
  // id folder, which the library lists under the key "1234567890/a/b.exe". The folder "a" made
  // next is empty, leaving the key's real place free for the link or the pipe.
  const auto keyFile = [](DummyFolder& f) {
    f.branded("1234567890/a\\b.exe");
    fs::create_directories(f.file("1234567890/a"));
  };
  const Case cases[] = {
      {"a link to a runner copy, left out of the library",
       [](DummyFolder& f, const fs::path&) {
         f.branded("1234567890/real.exe");
         fs::create_symlink(f.file("1234567890/real.exe"), f.file("1234567890/link.exe"));
       },
       "1234567890/link.exe", "Introuvable : "},
      {"a link to a runner copy under a key",
       [&](DummyFolder& f, const fs::path&) {
         keyFile(f);
         // The link leads to an unchanged runner copy, so following it would find content that may
         // be deleted. Only looking at the entry itself turns it away.
         fs::create_symlink(f.file("1234567890/a\\b.exe"), f.file(keyed));
       },
       keyed, "Fichier non standard : "},
      {"a named pipe under a key",
       [&](DummyFolder& f, const fs::path&) {
         keyFile(f);
         // Opening a pipe for reading waits until someone writes to it, so the kind of entry has
         // to be checked before the content, or the test would hang.
         ASSERT_EQ(::mkfifo(f.file(keyed).c_str(), 0644), 0);
       },
       keyed, "Fichier non standard : "},
      {"a level that leads out of games",
       [](DummyFolder& f, const fs::path& outside) {
         f.branded("1234567890/a\\b.exe");
         // The outside file holds genuine runner bytes, so its content would pass. What protects
         // it is where it lies. keyFile is not used here because "a" must be a link and not a
         // folder.
         korvane::test::spit(outside / "b.exe", test::asText(builtInRunnerTemplate()));
         fs::create_directory_symlink(outside, f.file("1234567890/a"));
       },
       keyed, "Chemin hors du dossier games : "},
      {"nothing where the key points",
       [](DummyFolder& f, const fs::path&) { f.branded("1234567890/a\\b.exe"); }, keyed,
       "Inaccessible : "},
  };
  for (const auto& c : cases) {
    DummyFolder folder;
    korvane::test::TempFolder outside;
    c.prepare(folder, outside.path());
    // Taken after `prepare`, so that the links, pipes and folders it made are part of what must
    // stay unchanged.
    const auto gamesBefore = entriesBelow(folder.games());
    const auto outsideBefore = entriesBelow(outside.path());
    const std::vector<std::string> paths{c.path};
    auto result = deleteDummyGames(folder.ctx, paths);
    EXPECT_EQ(result.details, std::vector<std::string>{c.message + c.path}) << c.what;
    EXPECT_EQ(result.state->at("removed"), 0) << c.what;
    EXPECT_EQ(entriesBelow(folder.games()), gamesBefore) << c.what;
    EXPECT_EQ(entriesBelow(outside.path()), outsideBefore) << c.what;
  }
}

// What this process has read so far, in bytes, by the system's count.
std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  // The file holds lines of a name and a number, which the two reads take as a pair. "rchar:"
  // counts the bytes handed over by read calls even when they come from the cache, so a file read
  // before still counts.
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return 0;
}

// Runs `work` in a child whose address space may grow by `room` bytes at most,
// and gives what it returned, or how it ended.
std::string inChildWithin(std::uint64_t room, const std::function<std::string()>& work) {
  // One pipe carries the child's answer back to the parent: ends[0] is read, ends[1] is written.
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t pid = ::fork();
  // The child leaves through _exit, which skips destructors and exit handlers. Without that it
  // would remove the temporary folders that the parent still uses and go on to run tests of its
  // own.
  if (pid == 0) {
    ::close(ends[0]);
    ::alarm(30);  // a child that hangs ends, and with it the parent's read
    std::string out;
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t sizeKiB = 0;
    while (std::getline(status, line)) {
      // "VmSize:" is seven characters long, and stoull skips the blanks before the number, which
      // is in KiB.
      if (line.rfind("VmSize:", 0) == 0) sizeKiB = std::stoull(line.substr(7));
    }
    // The limit is on the whole address space, so what the process already holds has to be added.
    // With 100 MiB in use and 256 MiB of room it is set at 356 MiB. Soft and hard limit are the
    // same.
    const rlimit limit{sizeKiB * 1024 + room, sizeKiB * 1024 + room};
    // A size that could not be found gives "no limit" as well, so `work` never runs unconfined and
    // its answer can't be taken for a pass.
    if (sizeKiB == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      out = "no limit";
    } else {
      try {
        // Running out of room usually shows as an exception. It is turned into text so that the
        // parent can print it, and so that it doesn't climb into the child's copy of the test
        // runner.
        out = work();
      } catch (const std::exception& e) {
        out = std::string("threw ") + e.what();
      }
    }
    (void)!::write(ends[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string out;
  char chunk[4096];
  // Reading ends when the last write end is closed, which is why the parent closes its own first.
  // It also has to come before waitpid: a child with more to say than the pipe holds would wait
  // for a reader while the parent waited for it.
  for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  ::close(ends[0]);
  int status = 0;
  // A failed fork gets this far too: with no writer left the read ends at once, and pid is -1.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "no child";
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return out;
}

// A file larger than any runner is a different program to deletion and
// rebranding alike, told so before it is read: neither its bytes nor its size
// in memory are spent on it. At the limit it is still looked at.
TEST(DummyRoutes, AFileLargerThanAnyDummyIsADifferentProgramAndIsNotRead) {
  using Route = core::ApiResult (*)(core::Context&, std::span<const std::string>);
  // Both routes have the same signature, so a plain function pointer lets one loop test them
  // alike. `read` tells whether the content is expected to be read in full.
  struct Case {
    const char* what;
    Route route;
    std::uint64_t size;
    std::string detail;  // the path follows
    bool read;
  };
  const std::string deleted = "Exécutable différent du modèle, conservé : ";
  const std::string rebranded = "Fichier différent, conservé : ";
  // The pairs on either side of kMaxDummySize fix the limit as inclusive: that size is still read,
  // one byte more is not. The detail is the same in both, since a runner grown to the limit no
  // longer matches.
  const Case cases[] = {
      {"delete, 2 GiB", deleteDummyGames, std::uint64_t{2} << 30, deleted, false},
      {"delete, a byte past the limit", deleteDummyGames, kMaxDummySize + 1, deleted, false},
      {"delete, at the limit", deleteDummyGames, kMaxDummySize, deleted, true},
      {"rebrand, 2 GiB", rebrandDummyGames, std::uint64_t{2} << 30, rebranded, false},
      {"rebrand, a byte past the limit", rebrandDummyGames, kMaxDummySize + 1, rebranded, false},
      {"rebrand, at the limit", rebrandDummyGames, kMaxDummySize, rebranded, true},
  };
  // Far less than the 2 GiB file, far more than the route needs besides it.
  constexpr std::uint64_t kRoom = 256 << 20;
  for (const auto& c : cases) {
    DummyFolder folder;
    // Upstream runner bytes first, so only the size tells it from a dummy.
    const std::string path = folder.upstream("1234567890/big.exe");
    // Growing a file this way adds zero bytes at the end and keeps the runner's bytes at the
    // start, so a check of the beginning alone would be fooled.
    fs::resize_file(folder.file(path), c.size);
    // Taken after the resize, which changes the time itself.
    const auto changed = fs::last_write_time(folder.file(path));
    const std::string seen = inChildWithin(kRoom, [&] {
      const std::vector<std::string> paths{path};
      // Measured inside the child, just around the call, so that reads made while setting up don't
      // count.
      const std::uint64_t start = bytesRead();
      const core::ApiResult result = c.route(folder.ctx, paths);
      const std::uint64_t read = bytesRead() - start;
      std::string out;
      for (const auto& detail : result.details) out += detail + "\n";
      // The route also reads the template and other small files, so an exact number can't be
      // expected. At least the file's size means it was read whole; less than kRoom means it was
      // left alone. A number in between is printed, and fails the comparison.
      out += read >= c.size ? "read" : read < kRoom ? "not read" : std::to_string(read);
      return out;
    });
    // The texts that inChildWithin gives for its own failures match neither form, so a child that
    // died or threw fails here and says why.
    EXPECT_EQ(seen, c.detail + path + "\n" + (c.read ? "read" : "not read")) << c.what;
    EXPECT_EQ(fs::file_size(folder.file(path)), c.size) << c.what;
    EXPECT_EQ(fs::last_write_time(folder.file(path)), changed) << c.what;
    // A leftover beside the file would show that a rewrite had been started.
    EXPECT_EQ(DummyFolder::namesIn(folder.file(path).parent_path()),
              std::vector<std::string>{"big.exe"})
        << c.what;
  }
}

TEST(DeleteDummyGames, AGamesFolderThatIsALinkStillWorks) {
  DummyFolder folder;
  korvane::test::TempFolder real;
  // Comes before the dummy is made, so that branded() writes through the link and the game really
  // lies in `real`.
  fs::create_directory_symlink(real.path(), folder.games());
  const std::vector<std::string> paths{folder.branded("1234567890/bin/a.exe")};
  auto result = deleteDummyGames(folder.ctx, paths);
  EXPECT_EQ(removedPaths(result), paths);
  // The emptied bin and id folders are removed on the far side of the link, while the link itself
  // is kept just as a plain games folder would be.
  EXPECT_TRUE(fs::is_empty(real.path()));
  EXPECT_TRUE(fs::is_symlink(folder.games()));
}
#endif

}  // namespace
}  // namespace korvane::dummies

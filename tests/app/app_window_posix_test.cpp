// Opening interface windows with stand-in browsers: shell scripts that record
// their pid and arguments, then stay until the test lets them end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_window.h"
#include "core/callback_gate.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using test::eventually;

// Everything the hooks were told, in order; shared with watcher tasks.
struct Record {
  // Guards the three lists, which the hooks fill while the test may be reading.
  std::mutex mu;
  std::vector<std::string> log;
  std::vector<std::string> events;  // "enter <id>", "leave <id>"
  std::vector<std::string> fallback;

  // Returns a copy, so the caller compares a snapshot without holding the lock.
  std::vector<std::string> logLines() {
    std::lock_guard lock(mu);
    return log;
  }
  std::vector<std::string> eventList() {
    std::lock_guard lock(mu);
    return events;
  }
};

// The hooks share ownership of the record, so a watcher that reports late still writes to the
// record of its own case after the test has put a new one in record_.
WindowHooks hooksFor(const std::shared_ptr<Record>& record) {
  // The member pointer picks the list and the prefix marks the kind of event. Enter and leave go
  // to the same list, which keeps their relative order visible.
  auto add = [record](std::vector<std::string> Record::*list, std::string prefix) {
    return [record, list, prefix](const std::string& text) {
      std::lock_guard lock(record->mu);
      ((*record).*list).push_back(prefix + text);
    };
  };
  return {add(&Record::log, ""), add(&Record::events, "enter "), add(&Record::events, "leave ")};
}

// One run of a stand-in browser, read back from what it recorded.
struct BrowserRun {
  std::string pid;
  std::vector<std::string> args;

  std::string argument(const std::string& prefix) const {
    for (const auto& a : args) {
      if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    }
    return {};
  }
};

class AppWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Profile folders go to a temporary folder of the test's own.
    if (const char* old = std::getenv("TMPDIR")) oldTmpdir_ = old;
    // Set before a window is opened, because the profile folders are expected under whatever
    // TMPDIR names at that moment.
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    release();
    // Watchers still waiting finish before the next test.
    EXPECT_TRUE(eventually([&] { return profiles().empty(); })) << "profile folders left";
    // An empty optional means TMPDIR was not set at all, which differs from set to an empty
    // string, so it is then removed again.
    if (oldTmpdir_) {
      setenv("TMPDIR", oldTmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // A stand-in browser named `name` that ends with `exitCode` once released, or
  // at once when it does not `wait`; one that `ignoresEnd` ignores SIGTERM.
  std::string stub(const std::string& name, int exitCode = 0, bool wait = true,
                   bool ignoresEnd = false) {
    const fs::path path = dir_.path() / name;
    const std::string records = (dir_.path() / "runs").string();
    fs::create_directories(records);
    test::spit(path,
               "#!/bin/sh\n"
               "rec=\"" +
                   records + "/" + name +
                   ".$$\"\n"
                   "{ echo $$; for a in \"$@\"; do echo \"$a\"; done; } > \"$rec.tmp\"\n"
                   "/bin/mv \"$rec.tmp\" \"$rec\"\n"
                   "i=" +
                   std::string(wait ? "0" : "200") + (ignoresEnd ? "\ntrap '' TERM" : "") +
                   "\n"
                   "while [ ! -e \"" +
                   (dir_.path() / "release").string() +
                   "\" ] && [ $i -lt 200 ]; do\n"
                   "  /bin/sleep 0.05; i=$((i+1))\n"
                   "done\n"
                   "exit " +
                   std::to_string(exitCode) + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // What the stand-ins recorded so far, named "<stub>.<pid>".
  std::vector<std::pair<std::string, BrowserRun>> runs() {
    std::vector<std::pair<std::string, BrowserRun>> found;
    // With an error code given, a missing "runs" folder yields an empty list instead of an
    // exception; it exists only once stub() has been called.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "runs", ec)) {
      const std::string file = entry.path().filename().string();
      // A record still being written; it will show up under its final name.
      if (file.ends_with(".tmp")) continue;
      std::istringstream lines(test::slurp(entry.path()));
      BrowserRun run;
      std::getline(lines, run.pid);
      for (std::string line; std::getline(lines, line);) run.args.push_back(line);
      // Cuts at the last dot, so "browser.1234" gives "browser" and a dot inside the stub's name
      // would survive.
      found.emplace_back(file.substr(0, file.rfind('.')), run);
    }
    return found;
  }
  bool runsReach(std::size_t count) {
    return eventually([&] { return runs().size() >= count; }, std::chrono::seconds(5));
  }

  // Everything in tmp_ counts as a profile folder, which holds because TMPDIR points there and the
  // tests put their own files in dir_.
  std::vector<fs::path> profiles() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) found.push_back(entry.path());
    return found;
  }

  void release() { test::spit(dir_.path() / "release", ""); }

  WindowBrowsers browsers(std::vector<std::string> candidates) {
    // Captures the current record_ by value, so a later case that replaces the member does not
    // receive this one's addresses. The empty Status reports success.
    return {std::move(candidates), false, [record = record_](const std::string& address) -> Status {
              std::lock_guard lock(record->mu);
              record->fallback.push_back(address);
              return {};
            }};
  }

  // Holds the scripts, their records and the release file, apart from tmp_ so that profiles() does
  // not count them.
  test::TempFolder dir_;
  test::TempFolder tmp_;
  std::optional<std::string> oldTmpdir_;
  // Replaced at the start of each case in the tests that loop, so that one case's lines do not mix
  // with the next one's.
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// Captures the window's identifier, 32 lower-case hexadecimal digits, which the enter and leave
// events must repeat.
const std::regex kWindowAddress("http://127\\.0\\.0\\.1:5000/\\?window=([0-9a-f]{32})");

TEST_F(AppWindowTest, FirstBrowserOnTheListOpensTheWindowUntilItsProcessEnds) {
  // The window's end is told with the browser's own name.
  struct Case {
    int exitCode;
    std::string result;
    std::string program;
    std::string named;
  };
  // An exit code of 0 is reported as "<nil>" and 3 as "exit status 3". A program file known by
  // name is given its display name, as microsoft-edge becomes Edge, while an unknown one such as
  // "first" keeps its file name.
  for (const Case& c :
       {Case{0, "<nil>", "microsoft-edge", "Edge"},
        Case{3, "exit status 3", "chromium", "Chromium"}, Case{0, "<nil>", "first", "first"}}) {
    SCOPED_TRACE(c.program);
    record_ = std::make_shared<Record>();
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    openAppWindow("http://127.0.0.1:5000/", hooksFor(record_),
                  browsers({stub(c.program, c.exitCode), stub("second")}));

    ASSERT_TRUE(runsReach(1));
    auto all = runs();
    // The second candidate would have left a record too, so exactly one shows that the list stops
    // at the first browser that opens.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, c.program);
    const BrowserRun& run = all[0].second;
    std::smatch m;
    const std::string address = run.argument("--app=");
    ASSERT_TRUE(std::regex_match(address, m, kWindowAddress)) << address;
    const std::string id = m[1].str();
    const fs::path profile = run.argument("--user-data-dir=");
    EXPECT_EQ(run.args, edgeArguments(profile.string(), address, false));
    EXPECT_EQ(profile.parent_path(), tmp_.path());
    EXPECT_EQ(profile.filename().string().rfind("korvane-ui-", 0), 0u) << profile;
    EXPECT_TRUE(fs::is_directory(profile));
    // Entered while the browser runs, before anything else is said.
    EXPECT_EQ(record_->eventList(), std::vector<std::string>{"enter " + id});
    EXPECT_TRUE(record_->logLines().empty());

    release();
    // The checks after this do not wait, so they also require the watcher to tell the end and the
    // leave before it removes the profile folder.
    ASSERT_TRUE(eventually([&] { return !fs::exists(profile); }, std::chrono::seconds(5)));
    EXPECT_EQ(record_->eventList(), (std::vector<std::string>{"enter " + id, "leave " + id}));
    EXPECT_EQ(record_->logLines(),
              std::vector<std::string>{"Fenêtre " + c.named + " terminée (pid " + run.pid +
                                       ") : " + c.result});
    EXPECT_TRUE(record_->fallback.empty());
  }
}

TEST_F(AppWindowTest, ABrowserThatFailsAtOnceGivesWayToTheNextThenToTheDefaultOne) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> browsers;  // exit code, waits for release
    std::size_t started;                         // browsers run, in list order
    int opens;                                   // index of the one that opens; -1: none
  };
  const Case cases[] = {
      {"a failure, then one that stays", {{1, false}, {0, true}}, 2, 1},
      {"two failures", {{1, false}, {2, false}}, 2, -1},
      // Handing the window to a browser already running ends at once with success.
      {"a hand-over", {{0, false}, {0, true}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_ = std::make_shared<Record>();
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    std::vector<std::string> candidates;
    for (std::size_t i = 0; i < c.browsers.size(); ++i) {
      // The names follow the list order, b0 then b1, which lets the records be put back in that
      // order by sorting.
      candidates.push_back(
          stub("b" + std::to_string(i), c.browsers[i].first, c.browsers[i].second));
    }
    openAppWindow("http://127.0.0.1:5000/", hooksFor(record_), browsers(candidates));

    ASSERT_TRUE(runsReach(c.started));
    auto all = runs();
    // A directory listing comes in no particular order, and the loop below pairs records with
    // cases by index.
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(all.size(), c.started);
    // Every attempt shows the same window, so the page's own notices name it too.
    const std::string address = all[0].second.argument("--app=");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(address, m, kWindowAddress)) << address;
    const std::string id = m[1].str();
    std::vector<std::string> ends;
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].first, "b" + std::to_string(i));
      EXPECT_EQ(all[i].second.argument("--app="), address);
      // The browser that stays open has not ended, so no end line is expected for it. In the first
      // case b0 adds its "exit status 1" line and b1 is passed over.
      if (static_cast<int>(i) == c.opens && c.browsers[i].second) continue;
      const int code = c.browsers[i].first;
      ends.push_back("Fenêtre b" + std::to_string(i) + " terminée (pid " + all[i].second.pid +
                     ") : " + (code == 0 ? "<nil>" : "exit status " + std::to_string(code)));
    }

    if (c.opens < 0) {
      // Nothing was ever entered, so no grace period can end the program.
      EXPECT_TRUE(record_->eventList().empty());
      EXPECT_EQ(record_->fallback, std::vector<std::string>{address});
      // Read without waiting: the failures must already be logged, in list order, when
      // openAppWindow returns.
      EXPECT_EQ(record_->logLines(), ends);
    } else if (c.browsers[c.opens].second) {
      EXPECT_EQ(record_->eventList(), std::vector<std::string>{"enter " + id});
      EXPECT_EQ(record_->logLines(), ends);
      EXPECT_TRUE(record_->fallback.empty());
      // The failed attempts' profiles are gone; the open window keeps its own.
      EXPECT_EQ(profiles(),
                std::vector<fs::path>{all[c.opens].second.argument("--user-data-dir=")});
    } else {
      // A hand-over counts as an opened window, so it is entered and left like any other. The
      // leave may come after openAppWindow has returned, hence the wait.
      EXPECT_TRUE(eventually([&] { return record_->eventList().size() == 2; }));
      EXPECT_EQ(record_->eventList(), (std::vector<std::string>{"enter " + id, "leave " + id}));
      EXPECT_EQ(record_->logLines(), ends);
      EXPECT_TRUE(record_->fallback.empty());
    }
    // The next case empties dir_, so the browser of this one has to end and its watcher has to
    // clean up first.
    release();
    EXPECT_TRUE(eventually([&] { return profiles().empty(); })) << "profile folders left";
  }
}

TEST_F(AppWindowTest, BrowsersThatAreMissingOrCannotStartAreSkipped) {
  const fs::path folder = dir_.path() / "a-folder";
  fs::create_directory(folder);
  const fs::path notExecutable = dir_.path() / "not-executable";
  test::spit(notExecutable, "#!/bin/sh\n");
  // Without the execute permission the file exists but cannot be started, which is a different
  // case from a missing one.
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path badInterpreter = dir_.path() / "bad-interpreter";
  // This file may be executed, but the interpreter on its first line does not exist, so the start
  // itself fails.
  test::spit(badInterpreter, "#!/nowhere/sh\n");
  fs::permissions(badInterpreter, fs::perms::owner_all);

  EXPECT_TRUE(
      openAppWindow("http://127.0.0.1:5000/", hooksFor(record_),
                    browsers({(dir_.path() / "missing").string(), folder.string(),
                              notExecutable.string(), badInterpreter.string(), stub("last")})));
  ASSERT_TRUE(runsReach(1));
  EXPECT_EQ(runs()[0].first, "last");
  // The failed starts left no profile folder behind: only the running one is there.
  EXPECT_EQ(profiles(), std::vector<fs::path>{runs()[0].second.argument("--user-data-dir=")});
  const auto lines = record_->logLines();
  // Five candidates give two lines: the missing file and the folder are passed over silently, and
  // only the two files that fail to start are logged, in list order.
  ASSERT_EQ(lines.size(), 2u);
  // Only the beginning is compared, because the rest is the system's own error text.
  EXPECT_EQ(lines[0].rfind("Ouverture Edge impossible : start " + notExecutable.string() + ": ", 0),
            0u)
      << lines[0];
  EXPECT_EQ(
      lines[1].rfind("Ouverture Edge impossible : start " + badInterpreter.string() + ": ", 0), 0u)
      << lines[1];
  // The one enter belongs to "last"; a browser that did not start must not register a window.
  EXPECT_EQ(record_->eventList().size(), 1u);
}

TEST_F(AppWindowTest, WithoutABrowserTheDefaultOneGetsTheWindowAddress) {
  // The default browser took the page.
  EXPECT_TRUE(openAppWindow("http://127.0.0.1:5000/", hooksFor(record_),
                            browsers({(dir_.path() / "missing").string()})));
  ASSERT_EQ(record_->fallback.size(), 1u);
  EXPECT_TRUE(std::regex_match(record_->fallback[0], kWindowAddress)) << record_->fallback[0];
  // Nothing registered, nothing logged, no profile made.
  EXPECT_TRUE(record_->eventList().empty());
  EXPECT_TRUE(record_->logLines().empty());
  EXPECT_TRUE(profiles().empty());

  // An empty candidate list goes straight to the default browser. When that fails too, the call
  // returns false and the reason is logged.
  WindowBrowsers failing = browsers({});
  failing.openDefault = [](const std::string&) -> Status { return fail("no handler"); };
  EXPECT_FALSE(openAppWindow("http://127.0.0.1:5000/", hooksFor(record_), failing));
  // The first call logged nothing, so this single line can only come from the second.
  EXPECT_EQ(
      record_->logLines(),
      std::vector<std::string>{"Impossible d’ouvrir l’interface dans le navigateur : no handler"});
}

TEST_F(AppWindowTest, WithoutAProfileFolderTheBrowserIsNotStarted) {
  const fs::path missing = tmp_.path() / "missing";
  // TMPDIR now names a folder that does not exist, so a profile folder cannot be made in it.
  // TearDown puts the old value back, and tmp_ itself still exists for profiles() to list.
  setenv("TMPDIR", missing.c_str(), 1);
  openAppWindow("http://127.0.0.1:5000/", hooksFor(record_), browsers({stub("browser")}));
  EXPECT_EQ(record_->logLines(),
            std::vector<std::string>{"Profil Edge temporaire indisponible : mkdirtemp " +
                                     (missing / "korvane-ui-*").string() +
                                     ": No such file or directory"});
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(record_->eventList().empty());
  // With no browser started, the default one opens the window.
  ASSERT_EQ(record_->fallback.size(), 1u);
  EXPECT_TRUE(std::regex_match(record_->fallback[0], kWindowAddress)) << record_->fallback[0];
}

TEST_F(AppWindowTest, AnAddressThatDoesNotParseOpensNothing) {
  EXPECT_FALSE(openAppWindow("127.0.0.1:5000/", hooksFor(record_), browsers({stub("browser")})));
  const auto lines = record_->logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Adresse d’interface invalide : ", 0), 0u) << lines[0];
  EXPECT_TRUE(record_->fallback.empty());
  EXPECT_TRUE(runs().empty());
}

TEST_F(AppWindowTest, TwoCallsOpenTwoWindowsWithTheirOwnIdentifiersAndProfiles) {
  const std::string browser = stub("browser");
  // Both calls use the same script and record. The two runs stay apart because the record files
  // carry the pid.
  openAppWindow("http://127.0.0.1:5000/", hooksFor(record_), browsers({browser}));
  openAppWindow("http://127.0.0.1:5000/", hooksFor(record_), browsers({browser}));
  ASSERT_TRUE(runsReach(2));
  // The order of the two runs is unknown, but it does not matter since the checks treat both
  // alike.
  auto all = runs();
  const BrowserRun& a = all[0].second;
  const BrowserRun& b = all[1].second;
  EXPECT_NE(a.argument("--app="), b.argument("--app="));
  EXPECT_NE(a.argument("--user-data-dir="), b.argument("--user-data-dir="));
  EXPECT_EQ(profiles().size(), 2u);
  EXPECT_EQ(record_->eventList().size(), 2u);

  release();
  // Two enters and two leaves. With one of each found per identifier below, the four events are
  // fully accounted for.
  ASSERT_TRUE(eventually([&] { return record_->eventList().size() == 4; }));
  const auto events = record_->eventList();
  std::smatch m;
  for (const BrowserRun* run : {&a, &b}) {
    const std::string address = run->argument("--app=");
    ASSERT_TRUE(std::regex_match(address, m, kWindowAddress));
    for (const char* what : {"enter ", "leave "}) {
      EXPECT_EQ(std::count(events.begin(), events.end(), what + m[1].str()), 1) << what << address;
    }
  }
}

TEST_F(AppWindowTest, ClosingAllEndsEachBrowserOpenedAndRemovesItsProfileBeforeItReturns) {
  struct Case {
    std::string program;
    bool ignoresEnd;
    std::string result;
  };
  // A shell reports death by a signal as 128 plus its number, and the same form is expected here:
  // 128 + 15 is 143 and 128 + 9 is 137.
  const std::vector<Case> cases = {
      {"obliging", false, "exit status 143"},  // SIGTERM
      {"stubborn", true, "exit status 137"},   // SIGKILL once the bound has passed
  };
  // Collects the windows opened with it as last argument, so that closeAll can end them together.
  AppWindows opened;
  std::vector<std::string> ends;
  for (const Case& c : cases) {
    openAppWindow("http://127.0.0.1:5000/", hooksFor(record_),
                  browsers({stub(c.program, 0, true, c.ignoresEnd)}), &opened);
  }
  // A window of the default browser is not Korvane's to close.
  openAppWindow("http://127.0.0.1:5000/", hooksFor(record_),
                browsers({(dir_.path() / "missing").string()}), &opened);
  ASSERT_TRUE(runsReach(cases.size()));
  for (const auto& [program, run] : runs()) {
    // Records come in directory order, so each is matched to its case by the program's name.
    const auto c = std::find_if(cases.begin(), cases.end(),
                                [&](const Case& k) { return k.program == program; });
    ASSERT_NE(c, cases.end()) << program;
    ends.push_back("Fenêtre " + program + " terminée (pid " + run.pid + ") : " + c->result);
  }
  // Two profiles for three calls: the window given to the default browser has none.
  ASSERT_EQ(profiles().size(), cases.size());
  EXPECT_EQ(record_->fallback.size(), 1u);

  // The release file is never written before this, so the browsers can only have ended because of
  // this call.
  opened.closeAll();
  // Nothing left to wait for: the ends are told, once each, and the profiles gone.
  EXPECT_TRUE(profiles().empty());
  auto lines = record_->logLines();
  // The two browsers may end in either order, so both lists are sorted before they are compared.
  std::sort(lines.begin(), lines.end());
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(lines, ends);
  // An enter and a leave for each of the two browsers, four in all; the default browser's window
  // adds none.
  EXPECT_EQ(record_->eventList().size(), 2 * cases.size());
  for (const auto& [program, run] : runs()) {
    // A process that has ended keeps its /proc entry until its parent collects it, so a missing
    // entry shows that it was also waited for.
    EXPECT_FALSE(fs::exists("/proc/" + run.pid)) << program << " still runs";
  }

  // A window that opens once the run is ending is ended before the opening returns.
  openAppWindow("http://127.0.0.1:5000/", hooksFor(record_), browsers({stub("late")}), &opened);
  EXPECT_TRUE(profiles().empty());
  // Read again unsorted, so the newest line is the last one.
  lines = record_->logLines();
  ASSERT_EQ(lines.size(), cases.size() + 1);
  EXPECT_TRUE(std::regex_match(
      lines.back(), std::regex("Fenêtre late terminée \\(pid [0-9]+\\) : exit status 137")))
      << lines.back();
}

TEST_F(AppWindowTest, WatcherOfAClosedGateCallsNothingBackAndStillCleansUp) {
  auto record = std::make_unique<Record>();
  // Shared with the hooks, so the count can still be read and raised after `record` is gone.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Declared outside the block so that the wrapped hooks outlive the gate, as a watcher's copies
  // would.
  WindowHooks hooks;
  {
    // Destroyed at the end of this block while the browser still runs; from then on the wrapped
    // hooks must do nothing.
    core::CallbackGate gate;
    // Reaches into `record`, which is gone before the browser ends.
    auto touching = [&record, calls](const std::string& text) {
      ++*calls;
      std::lock_guard lock(record->mu);
      record->log.push_back(text);
    };
    hooks = {gate.wrap(touching), gate.wrap(touching), gate.wrap(touching)};
    openAppWindow("http://127.0.0.1:5000/", hooks, browsers({stub("browser")}));
    ASSERT_TRUE(runsReach(1));
    EXPECT_EQ(*calls, 1);  // enter
  }
  // From here a hook that got through would use a null pointer. Releasing the browser only
  // afterwards makes its end fall after both the gate and the record.
  record.reset();
  const fs::path profile = runs()[0].second.argument("--user-data-dir=");
  release();
  ASSERT_TRUE(eventually([&] { return !fs::exists(profile); }, std::chrono::seconds(5)));
  // An ungated watcher would also have reported the end line and the leave, bringing the count to
  // 3.
  EXPECT_EQ(*calls, 1);
}

TEST_F(AppWindowTest, AnAppThatGoesBeforeItsWindowIsNotCalledBack) {
  test::TempFolder program;
  auto app = std::make_unique<App>(program.path());
  ASSERT_TRUE(app->ctx.log.open(program.path() / "korvane.log"));
  app->windowBrowsers = [this] { return browsers({stub("browser")}); };
  app->openWindow("http://127.0.0.1:5000/");
  ASSERT_TRUE(runsReach(1));
  const fs::path profile = runs()[0].second.argument("--user-data-dir=");

  // The App goes while its window is still open; the browser is let go only after that, so the
  // watcher finds no App to report to.
  app.reset();
  release();
  ASSERT_TRUE(eventually([&] { return !fs::exists(profile); }, std::chrono::seconds(5)));
  // The end line that normally follows a browser's exit must be absent, and the opening itself
  // logs nothing.
  EXPECT_EQ(test::slurp(program.path() / "korvane.log"), "");
}

}  // namespace
}  // namespace korvane::app

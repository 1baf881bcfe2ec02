#include "app/window_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "catalog/catalog_bodies.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http.h"
#include "support/temp_folder.h"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

// A compromise: short enough to sleep through several times, long enough for a few enter and leave
// calls to finish well within it.
constexpr std::chrono::milliseconds kShortGrace{300};

// The search resumes one byte after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(UiWindowTracker, RunsTheActionOnceOnlyWhenTheLastWindowStaysClosed) {
  struct Step {
    bool open;
    std::string id;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int actions;
  };
  // The action depends on the last known window going, not on any leave() call: closing an unknown
  // id arms nothing, and a second report of the same closing does not run the action again.
  const std::vector<Case> cases = {
      {"last window closed", {{true, "a"}, {false, "a"}}, 1},
      {"page reloaded within the grace", {{true, "a"}, {false, "a"}, {true, "a"}}, 0},
      {"two windows, one closed", {{true, "a"}, {true, "b"}, {false, "a"}}, 0},
      {"two windows, both closed", {{true, "a"}, {true, "b"}, {false, "a"}, {false, "b"}}, 1},
      // The page and the Edge-window watcher both report the same window.
      {"one window left twice", {{true, "a"}, {false, "a"}, {false, "a"}}, 1},
      {"unknown id before any window", {{false, "x"}}, 0},
      {"unknown id while a window is open", {{true, "a"}, {false, "x"}}, 0},
      {"empty ids", {{true, ""}, {true, "a"}, {false, ""}}, 0},
  };
  // Each case on its own tracker, all waiting out their grace at once.
  std::vector<std::unique_ptr<std::atomic<int>>> counts;
  // Declared after counts so that the trackers, with any grace still pending, are destroyed before
  // the counters their actions write to. Each counter is allocated separately because the action
  // keeps its raw pointer, which must stay valid while the vector grows.
  std::vector<std::unique_ptr<UiWindowTracker>> trackers;
  for (const auto& c : cases) {
    counts.push_back(std::make_unique<std::atomic<int>>(0));
    trackers.push_back(
        std::make_unique<UiWindowTracker>(kShortGrace, [n = counts.back().get()] { ++*n; }));
    for (const auto& step : c.steps) {
      if (step.open) {
        trackers.back()->enter(step.id);
      } else {
        trackers.back()->leave(step.id);
      }
    }
  }
  // Three graces, 900 ms, give an unwanted action time to show itself. An expected one gets up to
  // 5 s more in the loop, in case the machine is slow.
  std::this_thread::sleep_for(kShortGrace * 3);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].actions > 0) test::eventually([&] { return *counts[i] > 0; }, 5s);
    EXPECT_EQ(*counts[i], cases[i].actions) << cases[i].what;
  }
}

TEST(UiWindowTracker, WindowOpenedAfterAGraceThatRanOutArmsAFreshOne) {
  std::atomic<int> actions{0};
  UiWindowTracker tracker(kShortGrace, [&] { ++actions; });
  tracker.enter("a");
  tracker.leave("a");
  // The first action must have run before "b" opens; otherwise that opening would call the grace
  // off and the count could not reach 2.
  ASSERT_TRUE(test::eventually([&] { return actions == 1; }, 5s));
  tracker.enter("b");
  tracker.leave("b");
  EXPECT_TRUE(test::eventually([&] { return actions == 2; }, 5s));
}

TEST(UiWindowTracker, TracksABoundedNumberOfWindows) {
  std::atomic<int> actions{0};
  UiWindowTracker tracker(kShortGrace, [&] { ++actions; });
  // Five more than the bound. Had they been kept, they would still be open after the loop below
  // and the action would not run.
  const std::size_t opened = UiWindowTracker::kMaxOpenWindows + 5;
  for (std::size_t i = 0; i < opened; ++i) tracker.enter("window-" + std::to_string(i));
  // Closing the tracked ones ends the program; the ones past the bound were never kept.
  for (std::size_t i = 0; i < UiWindowTracker::kMaxOpenWindows; ++i) {
    tracker.leave("window-" + std::to_string(i));
  }
  EXPECT_TRUE(test::eventually([&] { return actions == 1; }, 5s));
}

TEST(UiWindowTracker, GoingWithAPendingGraceRunsNothing) {
  std::atomic<int> actions{0};
  {
    UiWindowTracker tracker(kShortGrace, [&] { ++actions; });
    tracker.enter("a");
    // The grace is pending when the tracker is destroyed at the brace. The counter lives outside
    // that scope, so a late action would be counted and fail the check below.
    tracker.leave("a");
  }
  std::this_thread::sleep_for(kShortGrace * 2);
  EXPECT_EQ(actions, 0);
}

// A timer that never fires by itself. Every action armed is kept, cancelled or
// not: the test runs one when it likes, as the timer's thread does when it has
// fired and waits for the tracker's lock while a window opens.
class HeldTimer final : public Timer {
 public:
  // The tracker owns the timer, so the list of actions belongs to the test, which can still reach
  // it. It has to outlive the tracker.
  explicit HeldTimer(std::vector<std::function<void()>>& armed) : armed_(armed) {}
  void arm(std::chrono::milliseconds delay, std::function<void()> action) override {
    // The tracker must pass on the grace it was constructed with, unchanged.
    EXPECT_EQ(delay, kWindowGrace);
    armed_.push_back(std::move(action));
  }
  void cancel() override {}

 private:
  std::vector<std::function<void()>>& armed_;
};

// Plays steps on a tracker whose timer is a HeldTimer: "+a" opens window a, "-a"
// closes it, "!1" runs the first action armed, "x" tells the tracker that the
// program is ending, "g2" makes 2 games run (through `setGames`) and tells it.
void play(UiWindowTracker& tracker, std::vector<std::function<void()>>& armed,
          const std::vector<std::string>& steps, const std::function<void(int)>& setGames = {}) {
  for (const std::string& step : steps) {
    const std::string rest = step.substr(1);
    switch (step[0]) {
      case '+': tracker.enter(rest); break;
      case '-': tracker.leave(rest); break;
      case 'x': tracker.endGrace(); break;
      case 'g':
        ASSERT_TRUE(setGames);
        setGames(std::stoi(rest));
        tracker.gamesChanged();
        break;
      default: {
        const std::size_t n = std::stoul(rest);
        ASSERT_LE(n, armed.size());
        armed[n - 1]();
      }
    }
  }
}

TEST(UiWindowTracker, GraceCheckThatFiredBeforeAWindowOpenedDoesNothing) {
  // Steps as play() reads them.
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::size_t armed;
    int actions;
  };
  const std::vector<Case> cases = {
      {"nothing in between", {"+a", "-a", "!1"}, 1, 1},
      {"the window opened again", {"+a", "-a", "+a", "!1"}, 1, 0},
      {"opened and closed again: only the later check acts", {"+a", "-a", "+a", "-a", "!1"}, 2, 0},
      {"the later check", {"+a", "-a", "+a", "-a", "!1", "!2"}, 2, 1},
      {"another window came and went", {"+a", "-a", "+b", "-b", "!1"}, 2, 0},
      {"the later check run first", {"+a", "-a", "+b", "-b", "!2", "!1"}, 2, 1},
      {"the program ends during the grace", {"+a", "-a", "x", "!1"}, 1, 0},
      // The windows the end itself closes.
      {"the last window goes as the program ends", {"+a", "+b", "x", "-a", "-b"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::function<void()>> armed;
    int actions = 0;
    UiWindowTracker tracker(
        kWindowGrace, [&] { ++actions; }, std::make_unique<HeldTimer>(armed));
    play(tracker, armed, c.steps);
    EXPECT_EQ(armed.size(), c.armed);
    EXPECT_EQ(actions, c.actions);
  }
}

TEST(UiWindowTracker, GamesRunningKeepTheProgramBehindUntilTheLastEndsWithNoWindow) {
  // Steps as play() reads them.
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"nothing running: the last window ends the program", {"+a", "-a", "!1"}, {"end: window"}},
      {"games running: behind, no end", {"g2", "+a", "-a", "!1"}, {"behind 2"}},
      // Before the grace has decided, the check reads the games itself.
      {"the game ended within the window's grace", {"g1", "+a", "-a", "g0", "!1"}, {"end: window"}},
      {"a game started within the window's grace", {"+a", "-a", "g1", "!1"}, {"behind 1"}},
      {"the last game ended behind: the end waits for the grace",
       {"g1", "+a", "-a", "!1", "g0"},
       {"behind 1", "games 0"}},
      {"the last game ended behind, the grace passed",
       {"g1", "+a", "-a", "!1", "g0", "!2"},
       {"behind 1", "games 0", "end: last game"}},
      {"the count followed behind",
       {"g2", "+a", "-a", "!1", "g3", "g1"},
       {"behind 2", "games 3", "games 1"}},
      {"a launch within the last game's grace",
       {"g1", "+a", "-a", "!1", "g0", "g1", "!2"},
       {"behind 1", "games 0", "games 1"}},
      {"a window opened within the last game's grace",
       {"g1", "+a", "-a", "!1", "g0", "+b", "!2"},
       {"behind 1", "games 0", "left"}},
      {"a window opened behind: a game's end then ends nothing",
       {"g1", "+a", "-a", "!1", "+b", "g0"},
       {"behind 1", "left"}},
      {"behind again once that window closed",
       {"g1", "+a", "-a", "!1", "+b", "-b", "!2"},
       {"behind 1", "left", "behind 1"}},
      {"that window closed after the last game: the window's end",
       {"g1", "+a", "-a", "!1", "+b", "g0", "-b", "!2"},
       {"behind 1", "left", "end: window"}},
      {"no window was ever open: games ending end nothing", {"g1", "g0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::function<void()>> armed;
    std::vector<std::string> events;
    int games = 0;
    UiWindowTracker tracker(
        kWindowGrace, [&] { events.push_back("end: window"); },
        BackgroundHooks{
            .gamesRunning = [&] { return games; },
            .entered = [&](int n) { events.push_back("behind " + std::to_string(n)); },
            .changed = [&](int n) { events.push_back("games " + std::to_string(n)); },
            .left = [&] { events.push_back("left"); },
            .lastGameEnded = [&] { events.push_back("end: last game"); },
        },
        std::make_unique<HeldTimer>(armed));
    play(tracker, armed, c.steps, [&](int n) { games = n; });
    EXPECT_EQ(events, c.events);
  }
}

TEST(UiWindowTracker, WaitForNoneReturnsAsTheLastWindowGoesOrAtItsLimit) {
  UiWindowTracker tracker(kShortGrace, [] {});
  EXPECT_TRUE(tracker.waitForNone(0ms));
  tracker.enter("a");
  tracker.enter("b");
  tracker.leave("a");
  EXPECT_FALSE(tracker.waitForNone(50ms));
  std::thread last([&] {
    std::this_thread::sleep_for(50ms);
    tracker.leave("b");
  });
  // Far longer than the leave takes: only a missed wake-up would reach it.
  EXPECT_TRUE(tracker.waitForNone(30s));
  last.join();
}

// A shutdown whose steps are recorded instead of run, with its log in a file.
class ShutdownSteps : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and gtest does
  // not allow that in a constructor.
  ShutdownSteps() { EXPECT_TRUE(log_.open(folder_.path() / "korvane.log")); }

  Shutdown::Steps recording(core::ApiResult dummies, Status server) {
    return {.closeDummyWindows =
                [this, dummies] {
                  record("dummies");
                  return dummies;
                },
            .closeServer =
                [this, server] {
                  record("server");
                  return server;
                },
            .announceEnd = [this] { record("announce"); },
            .awaitPages = [this] { record("pages"); }};
  }
  void record(const std::string& step) {
    std::lock_guard lock(mu_);
    steps_.push_back(step);
  }
  std::string log() const { return test::slurp(folder_.path() / "korvane.log"); }

  test::TempFolder folder_;
  core::Logger log_;
  std::mutex mu_;
  std::vector<std::string> steps_;
};

TEST_F(ShutdownSteps, OnlyTheFirstOfConcurrentRequestsActs) {
  {
    Shutdown shutdown(log_, recording(core::success(), Status{}));
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back(
          [&shutdown, i] { shutdown.requestShutdown("raison " + std::to_string(i)); });
    }
    for (auto& t : callers) t.join();
    shutdown.requestShutdownAfter(1ms, "bouton Quitter");
  }  // waits for the shutdown under way
  EXPECT_EQ(steps_, (std::vector<std::string>{"announce", "dummies", "pages", "server"}));
  EXPECT_EQ(occurrences(log(), " Fermeture complète demandée : raison "), 1u) << log();
  EXPECT_EQ(occurrences(log(), "\n"), 1u) << log();
}

TEST_F(ShutdownSteps, FailuresAreLoggedAndTheServerIsClosedAllTheSame) {
  core::ApiResult refused = core::failure("Certaines fenêtres n’ont pas pu être fermées.");
  refused.details = {"1111111111/a.exe : accès refusé", "2222222222/b.exe : introuvable"};
  {
    Shutdown shutdown(log_, recording(refused, fail("déjà fermé")));
    shutdown.requestShutdown("bouton Quitter");
  }
  EXPECT_EQ(steps_, (std::vector<std::string>{"announce", "dummies", "pages", "server"}));
  const std::string text = log();
  const auto asked = text.find(" Fermeture complète demandée : bouton Quitter\n");
  const auto dummies = text.find(
      " Fermeture des fenêtres factices : Certaines fenêtres n’ont pas pu être fermées. "
      "([1111111111/a.exe : accès refusé 2222222222/b.exe : introuvable])\n");
  const auto server = text.find(" Arrêt du serveur local : déjà fermé\n");
  ASSERT_NE(asked, std::string::npos) << text;
  ASSERT_NE(dummies, std::string::npos) << text;
  ASSERT_NE(server, std::string::npos) << text;
  EXPECT_LT(asked, dummies);
  EXPECT_LT(dummies, server);
}

TEST_F(ShutdownSteps, DelayedRequestDroppedWhenTheShutdownGoesFirst) {
  {
    Shutdown shutdown(log_, recording(core::success(), Status{}));
    // Far longer than the test should take: the destructor has to drop the waiting request, not
    // sit out its delay.
    shutdown.requestShutdownAfter(10s, "bouton Quitter");
  }
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(log(), "");
}

// The window and quit routes of an App whose grace is short, its log in a file.
class LifecycleRoutes : public ::testing::Test {
 protected:
  // The grace is a parameter so that a derived fixture can choose one that suits the quit delay.
  explicit LifecycleRoutes(std::chrono::milliseconds grace = kShortGrace)
      : app_(folder_.path(), catalog::test::unreachableSources(), grace) {
    app_.identity.token = std::string(48, 'f');
    EXPECT_TRUE(app_.ctx.log.open(folder_.path() / "korvane.log"));
    registerRoutes(app_);
  }

  // Runs a guarded POST through its route as the server does.
  std::string post(const std::string& target, const std::string& body) {
    Request r;
    r.method = "POST";
    r.target = r.path = target;
    r.headers = {{"X-Lanceur-Token", app_.identity.token},
                 {"Origin", "http://" + app_.identity.address}};
    r.body = body;
    const Route* route = app_.router.find(r.path);
    // Makes sure the target has a route of its own, since the router also hands out a route for
    // paths it does not know.
    EXPECT_EQ(route->path, target);
    // A refusal comes back as its body, so a test that expects a normal reply shows the refusal
    // text when it fails.
    if (auto refused = route->checkHead(r)) return refused->body;
    return route->handle(r).body;
  }
  std::string log() const { return test::slurp(folder_.path() / "korvane.log"); }

  test::TempFolder folder_;
  App app_;
};

TEST_F(LifecycleRoutes, WindowIdsOf8To96BytesReachTheTracker) {
  const std::string ok = "{\"ok\":true}\n";
  const std::string refused = "{\"ok\":false,\"message\":\"Identifiant de fenêtre invalide.\"}\n";
  std::string e48;
  // "é" takes two bytes in UTF-8, so 48 of them make exactly 96. The limits count bytes, not
  // characters.
  for (int i = 0; i < 48; ++i) e48 += "é";
  struct Case {
    std::string id;
    const std::string& reply;
  };
  const Case cases[] = {
      {std::string(7, 'a'), refused},
      {std::string(8, 'b'), ok},
      {std::string(96, 'c'), ok},
      {std::string(97, 'd'), refused},
      {"", refused},
      {"éééa", refused},     // 4 characters, 7 bytes
      {"éééé", ok},          // 4 characters, 8 bytes
      {e48, ok},             // 96 bytes
      {e48 + "e", refused},  // 97 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post("/api/ui-open", "{\"id\":\"" + c.id + "\"}"), c.reply) << c.id.size();
  }
  // Only when every accepted window has gone does the grace end the program.
  for (const auto& c : cases) {
    // Four ids were accepted (8 and 96 letters, "éééé" and e48), so four windows are open. Closing
    // the refused ids gives the same refusal and leaves the tracker alone; the grace starts when
    // e48 goes.
    EXPECT_EQ(post("/api/ui-close", "{\"id\":\"" + c.id + "\"}"), c.reply) << c.id.size();
  }
  EXPECT_TRUE(test::eventually(
      [&] {
        return log().find(
                   " Fermeture complète demandée : dernière fenêtre de l’interface "
                   "fermée\n") != std::string::npos;
      },
      5s))
      << log();
}

TEST_F(LifecycleRoutes, NeverWaitBehindBusyWorkers) {
  for (const char* path : {"/api/ui-open", "/api/ui-close", "/api/quit"}) {
    const Route* route = app_.router.find(path);
    ASSERT_EQ(route->path, path);
    EXPECT_FALSE(route->blocking) << path;
    EXPECT_TRUE(route->readsBody) << path;
    Request get;
    get.method = "GET";
    // Without a token the GET is still answered with 405, not 403: the method is checked first
    // here too.
    EXPECT_EQ(route->checkHead(get)->status, 405) << path;
  }
}

// A grace longer than the quit delay, as in the product.
class QuitRoute : public LifecycleRoutes {
 protected:
  // The quit delay runs out 400 ms before the grace of a window closed at the same moment, so the
  // reason logged is the button and not the last window.
  QuitRoute() : LifecycleRoutes(kQuitDelay + 400ms) {}
};

TEST_F(QuitRoute, PressedTwiceShutsDownOnceForTheQuitButton) {
  const std::string reply =
      "{\"ok\":true,\"message\":\"Le lanceur va se fermer et arrêter les jeux lancés depuis "
      "celui-ci.\"}\n";
  // A window has to be open first; otherwise the close below would be for an unknown id and would
  // arm no grace.
  ASSERT_EQ(post("/api/ui-open", R"({"id":"0123456789abcdef"})"), "{\"ok\":true}\n");
  EXPECT_EQ(post("/api/quit", "{}"), reply);
  EXPECT_EQ(post("/api/quit", "{}"), reply);
  // The page closes its window after the reply, arming the grace as well.
  EXPECT_EQ(post("/api/ui-close", R"({"id":"0123456789abcdef"})"), "{\"ok\":true}\n");
  ASSERT_TRUE(test::eventually(
      [&] {
        return log().find(" Fermeture complète demandée : bouton Quitter\n") != std::string::npos;
      },
      5s))
      << log();
  // Past the grace too, and one more press after the shutdown.
  EXPECT_EQ(post("/api/quit", "{}"), reply);
  // Longer than both the grace (quit delay plus 400 ms) and the delay of the third press, so a
  // second shutdown from either would already be in the log.
  std::this_thread::sleep_for(kQuitDelay + 1s);
  EXPECT_EQ(occurrences(log(), "Fermeture complète demandée"), 1u) << log();
}

TEST_F(QuitRoute, OverTheWireRepliesThenClosesTheServer) {
  // The server is created inside the App because the quit route closes the App's own server.
  app_.server = std::make_unique<HttpServer>(app_.router, app_.identity,
                                             [this](const std::string& l) { app_.ctx.log.log(l); });
  ASSERT_TRUE(app_.server->listen("127.0.0.1:0"));
  // Port 0 is resolved by listen(), so the identity is updated afterwards and before the quit
  // headers are built: their Origin must name the real port.
  app_.identity.address = app_.server->localAddress();
  app_.identity.port = app_.server->localPort();
  auto serving = std::async(std::launch::async, [&] { return app_.server->serve(); });

  test::HttpCall quit;
  quit.method = "POST";
  quit.target = "/api/quit";
  quit.headers = {{"X-Lanceur-Token", app_.identity.token},
                  {"Origin", "http://" + app_.identity.address}};
  quit.body = "{}";
  auto reply = test::httpCall(app_.identity.port, quit);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Le lanceur va se fermer"), std::string::npos) << reply.body;

  // On failure the server is closed by hand before leaving, because the future's destructor waits
  // for serve() to return and the test would hang there.
  if (serving.wait_for(10s) != std::future_status::ready) {
    (void)app_.server->close();
    FAIL() << "the quit did not close the server\n" << log();
  }
  EXPECT_TRUE(serving.get());
  EXPECT_NE(log().find(" Fermeture complète demandée : bouton Quitter\n"), std::string::npos)
      << log();
  // Status 0 is the helper's result when no reply arrives: nothing listens on the port any more.
  EXPECT_EQ(test::httpCall(app_.identity.port, quit).status, 0);
}

// An end the page did not ask for: the pages learn it while the server still
// serves, and the server closes once the last of them has said it showed it.
TEST_F(QuitRoute, OverTheWireTheEndReachesThePagesBeforeTheServerCloses) {
  app_.server = std::make_unique<HttpServer>(app_.router, app_.identity,
                                             [this](const std::string& l) { app_.ctx.log.log(l); });
  ASSERT_TRUE(app_.server->listen("127.0.0.1:0"));
  app_.identity.address = app_.server->localAddress();
  app_.identity.port = app_.server->localPort();
  auto serving = std::async(std::launch::async, [&] { return app_.server->serve(); });
  const std::string going = "{\"ok\":true,\"ending\":false}\n";
  const std::string ended = "{\"ok\":true,\"ending\":true}\n";
  EXPECT_EQ(test::httpGet(app_.identity.port, "/api/ending").body, going);
  test::HttpCall post;
  post.method = "POST";
  post.target = "/api/ending";
  EXPECT_EQ(test::httpCall(app_.identity.port, post).status, 405);
  ASSERT_EQ(this->post("/api/ui-open", R"({"id":"0123456789abcdef"})"), "{\"ok\":true}\n");

  app_.shutdown.requestShutdown(std::string(kTerminateSignalReason));
  EXPECT_TRUE(test::eventually(
      [&] { return test::httpGet(app_.identity.port, "/api/ending").body == ended; }, 5s))
      << log();
  // The page has shown the note.
  EXPECT_EQ(this->post("/api/ui-close", R"({"id":"0123456789abcdef"})"), "{\"ok\":true}\n");
  if (serving.wait_for(10s) != std::future_status::ready) {
    (void)app_.server->close();
    FAIL() << "the shutdown did not close the server\n" << log();
  }
  EXPECT_TRUE(serving.get());
  // The window that went during the shutdown started no grace of its own.
  std::this_thread::sleep_for(kQuitDelay + 800ms);
  EXPECT_EQ(occurrences(log(), "Fermeture complète demandée"), 1u) << log();
}

}  // namespace
}  // namespace korvane::app

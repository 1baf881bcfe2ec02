/*
 * Drives BackgroundPresence through its seams and compares what it logs, prints and shows. The
 * fixture's seams write lines and menu actions to vectors, and showIcon hands out fake icons that
 * note their tips, balloons and removal in one shared IconRecord. Two mutexes guard these records,
 * since menu actions run on a thread other than the caller's. Each test declares its presence as a
 * local, so it is destroyed before the fixture members its seams refer to.
 */
#include "app/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace korvane::app {
namespace {

using namespace std::chrono_literals;

// What the icons shown so far were given and told, as the notification area
// would show them.
struct IconRecord {
  // Guards the fields below; the icons and the showIcon seam take it for each change.
  std::mutex mu;
  std::vector<platform::NotificationIconMenu> menus;
  std::vector<std::string> tips;  // the shown one's, in order
  std::vector<std::string> balloons;
  int shown = 0;
  // Counts destroyed icons, so shown minus removed is the number still visible.
  int removed = 0;
  platform::NotificationIconActions actions;  // the last icon's
};

class FakeIcon final : public platform::NotificationIcon {
 public:
  explicit FakeIcon(IconRecord& record) : record_(record) {}
  // Destroying the icon stands for taking it out of the notification area. This locks the record,
  // so an icon must not be destroyed by a thread that already holds the lock.
  ~FakeIcon() override {
    std::lock_guard lock(record_.mu);
    ++record_.removed;
  }
  void setTip(const std::string& tip) override {
    std::lock_guard lock(record_.mu);
    record_.tips.push_back(tip);
  }
  void showBalloon(const std::string& title, const std::string& text) override {
    std::lock_guard lock(record_.mu);
    record_.balloons.push_back(title + " | " + text);
  }

 private:
  IconRecord& record_;
};

class Background : public ::testing::Test {
 protected:
  BackgroundPresence::Seams seams(bool iconAvailable = true) {
    return {
        .log = [this](const std::string& line) { record(logLines_, line); },
        .writeOutput = [this](const std::string& text) { record(output_, text); },
        .language = [this] { return language_.load(); },
        .pageAddress = [] { return std::string("http://127.0.0.1:48730/"); },
        .actions = {.open = [this] { record(actions_, "open"); },
                    .stopLaunches = [this] { record(actions_, "stop"); },
                    .quit = [this] { record(actions_, "quit"); }},
        .showIcon = [this, iconAvailable](const platform::NotificationIconMenu& menu,
                                          platform::NotificationIconActions actions,
                                          const std::string& tip)
            -> Result<std::unique_ptr<platform::NotificationIcon>> {
          // Returns before the record is touched, so `shown` stays 0 when there is no notification
          // area.
          if (!iconAvailable) return fail("no notification area on this system");
          std::lock_guard lock(icon_.mu);
          ++icon_.shown;
          icon_.menus.push_back(menu);
          icon_.tips.push_back(tip);
          icon_.actions = std::move(actions);
          return std::make_unique<FakeIcon>(icon_);
        },
    };
  }
  void record(std::vector<std::string>& into, const std::string& what) {
    std::lock_guard lock(mu_);
    into.push_back(what);
  }
  // Takes a reference and copies under the lock, so the copy itself is protected from a record()
  // on another thread.
  std::vector<std::string> taken(const std::vector<std::string>& from) {
    std::lock_guard lock(mu_);
    return from;
  }

  std::atomic<core::Language> language_{core::Language::French};
  std::mutex mu_;
  std::vector<std::string> logLines_;
  std::vector<std::string> output_;
  std::vector<std::string> actions_;
  IconRecord icon_;
};

TEST_F(Background, SaysSoAndShowsTheIconInTheStoredLanguageWithOneBalloonARun) {
  BackgroundPresence presence(seams());
  presence.entered(2);
  presence.changed(1);
  presence.left();
  // Changed between two stays in the background: the second icon's menu, its tips and the printed
  // text turn English, while the log line stays French.
  language_ = core::Language::English;
  presence.entered(3);
  presence.changed(4);

  EXPECT_EQ(taken(logLines_), (std::vector<std::string>{
                                  "Korvane continue en arrière-plan : 2 jeu(x) en cours",
                                  "Korvane continue en arrière-plan : 3 jeu(x) en cours",
                              }));
  EXPECT_EQ(taken(output_),
            (std::vector<std::string>{
                "Korvane continue en arrière-plan : 2 jeu(x) en cours. Page : "
                "http://127.0.0.1:48730/ ; relancer Korvane y ouvre une fenêtre.\n",
                "Korvane keeps running in the background: 3 game(s) running. Page: "
                "http://127.0.0.1:48730/; starting Korvane again opens a window on it.\n",
            }));
  // Declared after `presence`, so it is released first; the second icon is still shown, and its
  // destructor needs this lock.
  std::lock_guard lock(icon_.mu);
  EXPECT_EQ(icon_.shown, 2);
  EXPECT_EQ(icon_.removed, 1);
  ASSERT_EQ(icon_.menus.size(), 2u);
  EXPECT_EQ(icon_.menus[0].open, "Ouvrir Korvane");
  EXPECT_EQ(icon_.menus[0].stopLaunches, "Arrêter mes lancements");
  EXPECT_EQ(icon_.menus[0].quit, "Quitter");
  EXPECT_EQ(icon_.menus[1].open, "Open Korvane");
  EXPECT_EQ(icon_.menus[1].stopLaunches, "Stop my launches");
  EXPECT_EQ(icon_.menus[1].quit, "Quit");
  // In each pair the first tip came with the icon and the second from changed().
  EXPECT_EQ(icon_.tips, (std::vector<std::string>{
                            "Korvane : 2 jeu(x) en cours",
                            "Korvane : 1 jeu(x) en cours",
                            "Korvane: 3 game(s) running",
                            "Korvane: 4 game(s) running",
                        }));
  // The second entry shows a new icon but no second balloon.
  ASSERT_EQ(icon_.balloons.size(), 1u);
  EXPECT_EQ(icon_.balloons[0].rfind("Korvane | Korvane continue en arrière-plan", 0), 0u)
      << icon_.balloons[0];
}

TEST_F(Background, WithoutANotificationAreaOnlyTheLinesSaySo) {
  BackgroundPresence presence(seams(false));
  presence.entered(1);
  // With no icon to update, changed() and left() must add no line of their own.
  presence.changed(0);
  presence.left();
  EXPECT_EQ(taken(logLines_),
            std::vector<std::string>{"Korvane continue en arrière-plan : 1 jeu(x) en cours"});
  EXPECT_EQ(taken(output_).size(), 1u);
  EXPECT_EQ(icon_.shown, 0);
}

TEST_F(Background, MenuChoicesRunOffTheIconsThreadInTheOrderChosen) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::thread::id> openedOn{};
  auto s = seams();
  // Replaces only the first action; the other two keep recording directly.
  s.actions.open = [&] {
    openedOn = std::this_thread::get_id();
    // Held until the icon's call has returned: a call that waited for it
    // would still hold the icon's thread here.
    (void)released.wait_for(5s);
    record(actions_, "open");
  };
  BackgroundPresence presence(std::move(s));
  presence.entered(1);
  platform::NotificationIconActions chosen;
  {
    std::lock_guard lock(icon_.mu);
    // Copied out so that the actions are called without holding the record's lock.
    chosen = icon_.actions;
  }
  // Called from the test's thread in place of the icon's. The first action is held until the
  // release, so the other two must queue behind it and return at once. Run in place, it would wait
  // out its 5 s and then fail the thread check at the end.
  chosen.open();
  chosen.stopLaunches();
  chosen.quit();
  release.set_value();
  ASSERT_TRUE(test::eventually([&] { return taken(actions_).size() == 3; }, 5s));
  EXPECT_EQ(taken(actions_), (std::vector<std::string>{"open", "stop", "quit"}));
  EXPECT_NE(openedOn.load(), std::this_thread::get_id());
}

TEST_F(Background, ClosedItShowsNothingMoreAndTheIconIsGone) {
  BackgroundPresence presence(seams());
  presence.entered(1);
  presence.close();
  // After close() neither call may have an effect: the log keeps its one line and the record its
  // one icon and one tip.
  presence.entered(2);
  presence.changed(3);
  EXPECT_EQ(taken(logLines_).size(), 1u);
  std::lock_guard lock(icon_.mu);
  EXPECT_EQ(icon_.shown, 1);
  EXPECT_EQ(icon_.removed, 1);
  EXPECT_EQ(icon_.tips, std::vector<std::string>{"Korvane : 1 jeu(x) en cours"});
}

}  // namespace
}  // namespace korvane::app

// Korvane going on with no window open while games run: the lines that say so
// in the log and on standard output, and, where there is a notification area,
// an icon whose menu opens a window, stops the games or quits.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/worker_pool.h"
#include "core/messages.h"
#include "platform/error.h"
#include "platform/notification_icon.h"

namespace korvane::app {

// "Korvane continue en arrière-plan : 2 jeu(x) en cours"
std::string backgroundLogLine(int games);
// Standard output's line: the games, the page's address and how to open a
// window again.
std::string backgroundOutputLine(int games, const std::string& pageAddress,
                                 core::Language language);
// The icon's texts.
platform::NotificationIconMenu iconMenu(core::Language language);
std::string iconTip(int games, core::Language language);

class BackgroundPresence {
 public:
  using ShowIcon = std::function<Result<std::unique_ptr<platform::NotificationIcon>>(
      const platform::NotificationIconMenu&, platform::NotificationIconActions,
      const std::string&)>;

  struct Seams {
    std::function<void(const std::string&)> log;
    std::function<void(const std::string&)> writeOutput;
    std::function<core::Language()> language;
    // "http://127.0.0.1:PORT/", known once the server listens.
    std::function<std::string()> pageAddress;
    // What the menu's entries do; each runs on a task of this object's own,
    // never on the icon's thread, and may take its time.
    platform::NotificationIconActions actions;
    ShowIcon showIcon = platform::showNotificationIcon;
  };

  explicit BackgroundPresence(Seams seams);
  // close()
  ~BackgroundPresence();
  BackgroundPresence(const BackgroundPresence&) = delete;
  BackgroundPresence& operator=(const BackgroundPresence&) = delete;

  // The last window has closed while `games` run: the lines, the icon, and the
  // first time in the run a balloon.
  void entered(int games);
  // The icon's tip follows the games running.
  void changed(int games);
  // A window opened again: the icon goes.
  void left();
  // The program is ending: the icon goes, none comes back, and the menu's work
  // is dropped or waited for. Never from one of the menu's tasks.
  void close();

 private:
  // Hands a menu choice over from the icon's thread.
  std::function<void()> handedOver(const std::function<void()>& action);

  const Seams seams_;
  std::mutex mu_;
  std::unique_ptr<platform::NotificationIcon> icon_;
  bool balloonShown_ = false;
  bool closed_ = false;
  // Serialises close(): the second caller waits for the first one's join.
  std::mutex closeMu_;
  WorkerPool tasks_{1, 8};
};

}  // namespace korvane::app

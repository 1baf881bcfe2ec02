// Korvane's icon in the notification area while it runs with no window open:
// a menu to open a window, stop the games it started or quit, a tip saying how
// many games run, and a balloon. Windows only; elsewhere there is no icon and
// showNotificationIcon says so with an error.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"

namespace korvane::platform {

struct NotificationIconMenu {
  std::string open;          // "Ouvrir Korvane" / "Open Korvane"
  std::string stopLaunches;  // "Arrêter mes lancements" / "Stop my launches"
  std::string quit;          // "Quitter" / "Quit"
};

// Called on the icon's own thread; each must return quickly (hand work over).
struct NotificationIconActions {
  std::function<void()> open;
  std::function<void()> stopLaunches;
  std::function<void()> quit;
};

class NotificationIcon {
 public:
  virtual ~NotificationIcon() = default;  // removes the icon and ends its thread
  virtual void setTip(const std::string& tip) = 0;
  virtual void showBalloon(const std::string& title, const std::string& text) = 0;
};

// Shows the icon with `tip` until the returned object goes.
Result<std::unique_ptr<NotificationIcon>> showNotificationIcon(const NotificationIconMenu& menu,
                                                               NotificationIconActions actions,
                                                               const std::string& tip);

}  // namespace korvane::platform

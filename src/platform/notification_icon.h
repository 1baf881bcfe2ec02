// Korvane's icon in the notification area while it runs with no window open:
// a menu to open a window, stop the games it started or quit, a tip saying how
// many games run, and a balloon. Windows only; elsewhere there is no icon and
// showNotificationIcon says so with an error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvane::platform {

struct NotificationIconMenu {
  std::string open;          // "Ouvrir Korvane" / "Open Korvane"
  std::string stopLaunches;  // "Arrêter mes lancements" / "Stop my launches"
  std::string quit;          // "Quitter" / "Quit"
};

// Called on the icon's own thread, which also answers the shell: each must
// return quickly, handing its work over to another thread (a menu or a balloon
// waits meanwhile), and must never destroy the icon itself. Empty ones do
// nothing. "open" also runs for a click on the icon (once for a double click)
// and for Enter on it.
struct NotificationIconActions {
  std::function<void()> open;
  std::function<void()> stopLaunches;
  std::function<void()> quit;
};

// setTip and showBalloon may be called from any thread; they return at once and
// the icon changes shortly after, on its own thread. Texts longer than the
// notification area holds (127 UTF-16 units for the tip, 63 for a balloon's
// title, 255 for its text) are cut.
class NotificationIcon {
 public:
  virtual ~NotificationIcon() = default;  // removes the icon and ends its thread
  virtual void setTip(const std::string& tip) = 0;
  virtual void showBalloon(const std::string& title, const std::string& text) = 0;
};

// Windows: the hidden window that hears the icon's clicks has this class, and
// the icon this id for the shell, fixed so that other programs (and tests) can
// find them.
inline constexpr std::string_view kNotificationIconWindowClass = "KorvaneNotificationIcon";
inline constexpr unsigned kNotificationIconId = 1;

// Shows the icon with `tip` until the returned object goes.
Result<std::unique_ptr<NotificationIcon>> showNotificationIcon(const NotificationIconMenu& menu,
                                                               NotificationIconActions actions,
                                                               const std::string& tip);

}  // namespace korvane::platform

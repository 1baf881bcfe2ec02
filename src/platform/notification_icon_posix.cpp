#include "platform/notification_icon.h"

namespace korvane::platform {

// No notification area to rely on here: the terminal line says how to reopen.
Result<std::unique_ptr<NotificationIcon>> showNotificationIcon(const NotificationIconMenu&,
                                                               NotificationIconActions,
                                                               const std::string&) {
  return fail("no notification area on this system");
}

}  // namespace korvane::platform

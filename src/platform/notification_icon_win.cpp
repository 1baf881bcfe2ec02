#include "platform/notification_icon.h"

namespace korvane::platform {

Result<std::unique_ptr<NotificationIcon>> showNotificationIcon(const NotificationIconMenu&,
                                                               NotificationIconActions,
                                                               const std::string&) {
  return fail("notification icon not available yet");
}

}  // namespace korvane::platform

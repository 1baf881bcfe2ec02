// Hands an address to the desktop's default browser.
#pragma once

#include <string>

#include "platform/error.h"

namespace korvane::platform {

// Starts the system's URL handler for `url` without waiting for it.
Status openInDefaultBrowser(const std::string& url);

}  // namespace korvane::platform

// Opens an interface window onto the page.
#pragma once

#include <string>

#include "core/logger.h"
#include "platform/error.h"

namespace korvane::app {

// "…?window=<32 hex>": the page address with its window identifier, the query
// parameters sorted by name and their values percent-encoded.
Result<std::string> windowAddress(const std::string& pageAddress, const std::string& windowId);

// Hands the window address to the default browser. Every failure is logged.
void openAppWindow(const std::string& pageAddress, core::Logger& log);

}  // namespace korvane::app

// The browsers that show the page in a window of its own, and the desktop's way
// of opening an address in the default browser.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/error.h"

namespace korvane::platform {

// The app-mode browsers to try, in order, as absolute paths. On Windows Microsoft
// Edge below the folders that "ProgramFiles(x86)", "ProgramFiles" and
// "LOCALAPPDATA" name (the file may be missing); elsewhere the Chromium-family
// programs found on PATH.
std::vector<std::string> appBrowserCandidates(const EnvironmentLookup& env = environmentVariable);

// The browser `program` (one of appBrowserCandidates) as the log names it:
// "Edge", "Chromium", "Chrome", or for another program its file name.
std::string appBrowserName(const std::string& program);

// True when windows can be drawn: always on Windows; elsewhere when DISPLAY or
// WAYLAND_DISPLAY names a display (an empty value names none).
bool hasDisplay(const EnvironmentLookup& env = environmentVariable);

// True when this process runs as the superuser (never on Windows).
bool runningAsSuperuser();

// Starts the desktop's URL handler for `url` without waiting for it.
Status openInDefaultBrowser(const std::string& url);

}  // namespace korvane::platform

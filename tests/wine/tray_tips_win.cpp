// Prints the tip of every icon in wine's notification area (wine_tray_win.h),
// one UTF-8 line each, left to right, as its tooltip shows it with the mouse on
// the icon; nothing when no icon is shown. Exit status 1 when an icon's tooltip
// shows nothing within 10 s. With "balloons", prints the texts of the balloons
// shown instead.
//
//   tray_tips.exe [balloons]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/windows_support.h"
#include "wine_tray_win.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "balloons") == 0) {
    for (const auto& text : korvane::wine_tray::shownTooltips(true)) {
      std::printf("%s\n", korvane::platform::win::toUtf8(text).c_str());
    }
    std::fflush(stdout);
    return 0;
  }
  int status = 0;
  for (HWND icon : korvane::wine_tray::icons()) {
    std::wstring tip;
    std::wstring seen;
    if (!korvane::wine_tray::hover(
            icon,
            [&](const std::wstring& text) {
              tip = text;
              return !text.empty();
            },
            seen)) {
      status = 1;
      continue;
    }
    std::printf("%s\n", korvane::platform::win::toUtf8(tip).c_str());
  }
  std::fflush(stdout);
  return status;
}

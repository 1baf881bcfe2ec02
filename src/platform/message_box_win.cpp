#include <windows.h>

#include <string>

#include "platform/message_box.h"
#include "platform/windows_support.h"

namespace korvane::platform {

void showMessageBox(std::string_view title, std::string_view text) {
  const std::wstring wideTitle = win::toWide(title);
  const std::wstring wideText = win::toWide(text);
  // Above the other windows: nothing else of Korvane is on screen to point to it.
  (void)::MessageBoxW(nullptr, wideText.c_str(), wideTitle.c_str(),
                      MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace korvane::platform

#include <windows.h>

#include <string>

#include "platform/terminal.h"
#include "platform/windows_support.h"

namespace korvane::platform {

void writeToTerminal(std::string_view line) {
  // A graphical program has standard error only when its parent passed one; a
  // console is a character device that answers GetConsoleMode.
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetFileType(err) != FILE_TYPE_CHAR || !::GetConsoleMode(err, &mode)) return;
  // Written as UTF-16, whatever the console's code page.
  const std::wstring wide = win::toWide(line);
  DWORD written = 0;
  (void)::WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace korvane::platform

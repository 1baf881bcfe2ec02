#include <windows.h>

#include <string>

#include "platform/terminal.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

bool usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void writeAll(DWORD which, std::string_view text) {
  HANDLE out = ::GetStdHandle(which);
  if (!usable(out)) return;
  DWORD mode = 0;
  if (::GetFileType(out) == FILE_TYPE_CHAR && ::GetConsoleMode(out, &mode)) {
    // A console takes UTF-16, whatever its code page.
    const std::wstring wide = win::toWide(text);
    DWORD written = 0;
    (void)::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A file or a pipe gets the UTF-8 bytes.
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace

void attachParentTerminal() {
  // Redirected streams come as handles already; only the missing ones go to the
  // console of the program that started this one, when it has one.
  const bool outMissing = !usable(::GetStdHandle(STD_OUTPUT_HANDLE));
  const bool errMissing = !usable(::GetStdHandle(STD_ERROR_HANDLE));
  if (!outMissing && !errMissing) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (!usable(console)) return;
  if (outMissing) ::SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (errMissing) ::SetStdHandle(STD_ERROR_HANDLE, console);
}

void writeOutput(std::string_view text) {
  writeAll(STD_OUTPUT_HANDLE, text);
}

void writeError(std::string_view text) {
  writeAll(STD_ERROR_HANDLE, text);
}

}  // namespace korvane::platform

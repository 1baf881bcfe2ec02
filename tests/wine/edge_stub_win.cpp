// Stands in for msedge.exe: writes its process id and its whole command line
// (UTF-8) to "edge-run-<pid>.txt" beside itself, then stays until a file named
// "release" appears there (10 s at most, or the tenths of a second written in a
// "stay-tenths" file beside it). Like Edge it holds "lockfile" open in the profile
// folder that --user-data-dir names, without delete sharing, while it runs. It
// exits with the number written in an "exit-code" file beside it, or 0.
// With a "window" file beside it, it also shows a window as Edge shows the app
// window, and ends as soon as that window is closed; one that holds "stay"
// ignores the request to close.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/windows_support.h"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

bool ignoresClose = false;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Closed, it ends at once, as the browser does once its last window has gone;
  // the window goes with the process.
  if (message == WM_CLOSE) {
    if (!ignoresClose) ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// False when the window could not be made.
bool showWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KorvaneEdgeStub";
  if (::RegisterClassW(&windowClass) == 0) return false;
  HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"Korvane", WS_OVERLAPPEDWINDOW, 0,
                                  0, 320, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return false;
  ::ShowWindow(window, SW_SHOWNORMAL);
  return true;
}

// Handles what reached the window; false once it has been closed.
bool pumpMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return false;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return true;
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  const fs::path folder = fs::path(std::wstring(self, n)).parent_path();
  const std::string pid = std::to_string(::GetCurrentProcessId());
  const std::string record = pid + "\n" + platform::win::toUtf8(::GetCommandLineW()) + "\n";
  // Written under another name first, so a reader never sees half of it.
  const fs::path temporary = folder / ("edge-run-" + pid + ".tmp");
  if (!platform::writeFlushedFile(temporary, record, platform::OpenMode::CreateTruncate, 0644) ||
      !platform::renameReplace(temporary, folder / ("edge-run-" + pid + ".txt"))) {
    return 3;
  }
  platform::win::ScopedHandle lock;
  const std::wstring commandLine = ::GetCommandLineW();
  const std::wstring option = L"--user-data-dir=";
  if (auto at = commandLine.find(option); at != std::wstring::npos) {
    const std::size_t start = at + option.size();
    const std::wstring profile = commandLine.substr(start, commandLine.find(L' ', start) - start);
    lock.reset(::CreateFileW((profile + L"\\lockfile").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  }
  auto shown = platform::readWholeFile(folder / "window");
  if (shown) {
    ignoresClose = shown->starts_with("stay");
    if (!showWindow()) return 4;
  }
  auto stay = platform::readWholeFile(folder / "stay-tenths");
  const int rounds = stay ? 2 * std::atoi(stay->c_str()) : 200;
  const std::wstring release = (folder / "release").wstring();
  for (int i = 0; i < rounds && ::GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES;
       ++i) {
    if (shown && !pumpMessages()) break;
    ::Sleep(50);
  }
  auto code = platform::readWholeFile(folder / "exit-code");
  return code ? std::atoi(code->c_str()) : 0;
}

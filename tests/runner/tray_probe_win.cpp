// Plays a restarted Explorer to a running runner: drops the runner's
// notification-area icon from the shell's list, announces "TaskbarCreated" to
// every top-level window, and waits for the icon to come back. What it sees is
// what the shell itself knows: NIM_MODIFY succeeds only for an icon it holds.
// Exit code 0 when the icon came back; otherwise 1 with the reason on stdout.
#include <windows.h>
// shellapi.h builds on windows.h and must follow it.
#include <shellapi.h>

#include <cstdio>

namespace {

constexpr wchar_t kTrayWindowClass[] = L"KvRunnerTrayWindow";
constexpr UINT kIconId = 1;
constexpr DWORD kDeadlineMs = 10000;

NOTIFYICONDATAW iconOf(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

// Changing nothing is refused for an icon the shell does not have.
bool shellHasIcon(HWND window) {
  NOTIFYICONDATAW data = iconOf(window);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

template <typename Condition>
bool waitFor(Condition condition) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < kDeadlineMs) {
    if (condition()) return true;
    Sleep(100);
  }
  return false;
}

int failWith(const char* reason) {
  std::printf("%s\n", reason);
  return 1;
}

}  // namespace

int main() {
  HWND tray = nullptr;
  if (!waitFor([&] { return (tray = FindWindowW(kTrayWindowClass, nullptr)) != nullptr; })) {
    return failWith("no runner tray window");
  }
  if (!waitFor([&] { return shellHasIcon(tray); })) return failWith("the shell has no runner icon");

  NOTIFYICONDATAW data = iconOf(tray);
  if (!Shell_NotifyIconW(NIM_DELETE, &data)) return failWith("could not drop the runner icon");
  if (shellHasIcon(tray)) return failWith("the dropped icon is still known to the shell");

  UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  if (taskbarCreated == 0) return failWith("RegisterWindowMessageW failed");
  if (!PostMessageW(HWND_BROADCAST, taskbarCreated, 0, 0)) return failWith("broadcast failed");

  if (!waitFor([&] { return shellHasIcon(tray); })) {
    return failWith("the runner did not add its icon again");
  }
  std::printf("icon added again\n");
  return 0;
}

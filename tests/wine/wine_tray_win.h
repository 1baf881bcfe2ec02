// Wine's notification area as a test program sees it. With no X tray manager on
// the display (a test's own Xvfb), wine's X11 driver shows every icon in a
// "Wine System Tray" window of its own: one child window per icon, each with a
// tooltip (owned by that window) that shows the icon's tip when the mouse rests
// on it; balloons are tooltips of the balloon style. Mouse messages posted to an
// icon's window are relayed to its program as a real click would be.
#pragma once

#include <windows.h>
// commctrl.h builds on windows.h and must follow it.
#include <commctrl.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace korvane::wine_tray {

inline constexpr wchar_t kTrayClass[] = L"__winex11_standalone_tray";
inline constexpr wchar_t kIconClass[] = L"__winex11_tray_icon";

// Polls `condition` every 50 ms for `deadlineMs` at most.
inline bool until(const std::function<bool()>& condition, DWORD deadlineMs = 10000) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < deadlineMs) {
    if (condition()) return true;
    ::Sleep(50);
  }
  return condition();
}

// The windows of the icons shown, left to right; none while the tray is hidden.
inline std::vector<HWND> icons() {
  std::vector<HWND> found;
  HWND tray = ::FindWindowW(kTrayClass, nullptr);
  if (tray == nullptr || !::IsWindowVisible(tray)) return found;
  for (HWND icon = ::FindWindowExW(tray, nullptr, kIconClass, nullptr); icon != nullptr;
       icon = ::FindWindowExW(tray, icon, kIconClass, nullptr)) {
    if (::IsWindowVisible(icon)) found.push_back(icon);
  }
  return found;
}

inline POINT centreOf(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return {client.right / 2, client.bottom / 2};
}

// Posts a mouse message at the middle of `window`.
inline void post(HWND window, UINT message, WPARAM keys = 0) {
  const POINT at = centreOf(window);
  ::PostMessageW(window, message, keys, MAKELPARAM(at.x, at.y));
}

// A window's text, asked of its own thread (the tray's tooltips belong to
// another process, whose text GetWindowText does not ask for).
inline std::wstring windowText(HWND window) {
  wchar_t text[512] = L"";
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 2000, &length);
  return text;
}

// The texts of the shown tooltips of the tray's process: balloons or tips.
inline std::vector<std::wstring> shownTooltips(bool balloons) {
  struct Search {
    DWORD trayProcess = 0;
    bool balloons = false;
    std::vector<std::wstring> texts;
  } search;
  search.balloons = balloons;
  ::GetWindowThreadProcessId(::FindWindowW(kTrayClass, nullptr), &search.trayProcess);
  ::EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(raw);
        wchar_t name[64] = L"";
        ::GetClassNameW(window, name, std::size(name));
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        const bool balloon = (::GetWindowLongW(window, GWL_STYLE) & TTS_BALLOON) != 0;
        if (std::wstring(name) == TOOLTIPS_CLASSW && process == s.trayProcess &&
            ::IsWindowVisible(window) && balloon == s.balloons) {
          s.texts.push_back(windowText(window));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.texts;
}

// Rests the mouse on `icon` until its tooltip shows a text `accept` takes;
// false otherwise, with the texts last seen in `seen`.
inline bool hover(HWND icon, const std::function<bool(const std::wstring&)>& accept,
                  std::wstring& seen, DWORD deadlineMs = 10000) {
  // Above any window that may cover it (a game's): the tooltip shows for the
  // window under the mouse.
  ::SetWindowPos(::GetAncestor(icon, GA_ROOT), HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT frame{};
  ::GetWindowRect(icon, &frame);
  const DWORD start = ::GetTickCount();
  do {
    // The mouse goes away first, and with it any tip shown, so that the one
    // shown next is this icon's as it is now; then it comes to rest on the icon.
    ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 1, ::GetSystemMetrics(SM_CYSCREEN) - 1);
    until([] { return shownTooltips(false).empty(); }, 2000);
    ::SetCursorPos((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2);
    post(icon, WM_MOUSEMOVE);
    const bool shown = until(
        [&] {
          seen.clear();
          for (const auto& text : shownTooltips(false)) {
            if (accept(text)) return true;
            seen += L"[" + text + L"]";
          }
          return false;
        },
        2000);
    if (shown) return true;
  } while (::GetTickCount() - start < deadlineMs);
  return false;
}

}  // namespace korvane::wine_tray

/*
 * Shows a notification-area icon and turns clicks on it into queued menu choices. Creation builds
 * the menu, the image and a hidden window, and adds the icon last, because the shell needs the
 * window to report to. A click reaches the window procedure, which opens the menu and pushes the
 * choice; acting on it is left to whoever drains the queue. The same window hears that the taskbar
 * was recreated and adds the icon again from the stored image and text.
 */
#include "runner/tray_win.h"

#include <shellapi.h>

#include <algorithm>

namespace korvane::runner {
namespace {

constexpr wchar_t kTrayWindowClass[] = L"KvRunnerTrayWindow";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

// Ids start at 1 because TrackPopupMenu returns 0 when the menu is dismissed without a choice.
constexpr UINT kShowId = 1;
constexpr UINT kHideId = 2;
constexpr UINT kQuitId = 3;

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(HINSTANCE instance, const std::wstring& tip,
                                                   MenuEventQueue& events) {
  // Owned from the start, so each early return below runs the destructor, which frees just the
  // parts that exist by then.
  std::unique_ptr<TrayIcon> tray(new TrayIcon(events));

  tray->menu_ = CreatePopupMenu();
  if (tray->menu_ == nullptr) return fail("Failed to create tray menu");
  AppendMenuW(tray->menu_, MF_STRING, kShowId, L"Show");
  AppendMenuW(tray->menu_, MF_STRING, kHideId, L"Hide");
  AppendMenuW(tray->menu_, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(tray->menu_, MF_STRING, kQuitId, L"Quit");

  tray->icon_ = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  if (tray->icon_ == nullptr) return fail("Failed to load tray icon image");

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TrayIcon::windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kTrayWindowClass;
  RegisterClassExW(&wc);
  tray->window_ =
      CreateWindowExW(0, kTrayWindowClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (tray->window_ == nullptr) return fail("Failed to create tray icon");
  // Messages sent while the window is being created arrive before this pointer is set; the window
  // procedure finds null then and uses the default handling.
  SetWindowLongPtrW(tray->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));

  // Explorer announces a restart with this message; the icons it had are gone then.
  tray->taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  if (tray->taskbarCreated_ != 0) {
    // An elevated runner would otherwise never hear from a non-elevated Explorer.
    ChangeWindowMessageFilterEx(tray->window_, tray->taskbarCreated_, MSGFLT_ALLOW, nullptr);
  }

  tray->tip_ = tip;
  if (!tray->add()) return fail("Failed to create tray icon");
  return tray;
}

bool TrayIcon::add() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_;
  // The hover text is cut to what the field holds, keeping its terminating zero.
  std::size_t tipLength = std::min(tip_.size(), std::size(data.szTip) - 1);
  // The structure starts zeroed, so the element after the copied text is already the terminator.
  std::copy_n(tip_.begin(), tipLength, data.szTip);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  added_ = true;
  return true;
}

TrayIcon::~TrayIcon() {
  // The shell knows the icon by window and id, so it is removed while the window still exists.
  if (added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (window_ != nullptr) DestroyWindow(window_);
  if (menu_ != nullptr) DestroyMenu(menu_);
  if (icon_ != nullptr) DestroyIcon(icon_);
}

void TrayIcon::showMenu() {
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_);
  // Blocks until the menu closes and returns the chosen id itself; no WM_COMMAND is sent to the
  // window.
  UINT chosen = static_cast<UINT>(TrackPopupMenu(
      menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
  // A posted message makes the main loop's GetMessageW return, so the loop comes round to the
  // queue and finds the choice.
  PostMessageW(window_, WM_NULL, 0, 0);
  switch (chosen) {
    case kShowId: events_.push(MenuEvent::kShow); break;
    case kHideId: events_.push(MenuEvent::kHide); break;
    case kQuitId: events_.push(MenuEvent::kQuit); break;
    default: break;
  }
}

LRESULT CALLBACK TrayIcon::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* tray = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The number is assigned at run time and cannot be a case label. The zero test matters: after a
  // failed registration, the WM_NULL (0) that showMenu posts would match and add the icon again.
  if (tray != nullptr && tray->taskbarCreated_ != 0 && message == tray->taskbarCreated_) {
    // Same icon, hover text and menu as before; a failure waits for the next announcement.
    tray->add();
    return 0;
  }
  if (message == kIconMessage) {
    UINT mouse = LOWORD(lparam);
    if (tray != nullptr &&
        (mouse == WM_RBUTTONUP || mouse == WM_LBUTTONUP || mouse == WM_CONTEXTMENU)) {
      tray->showMenu();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace korvane::runner

// The runner's notification-area icon (Win32) with its Show / Hide / Quit menu.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/error.h"
#include "runner/tray.h"

namespace korvane::runner {

class TrayIcon {
 public:
  // Adds the icon (icon resource 1, hover text `tip`). Menu choices are pushed
  // onto `events`, which must outlive the icon. The error text is the
  // diagnostic the runner writes before it gives up.
  static Result<std::unique_ptr<TrayIcon>> create(HINSTANCE instance, const std::wstring& tip,
                                                  MenuEventQueue& events);
  ~TrayIcon();

  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  explicit TrayIcon(MenuEventQueue& events) : events_(events) {}
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  void showMenu();

  MenuEventQueue& events_;
  // Hidden but top-level (not message-only): it receives the icon's mouse
  // notifications and the broadcast a restarted Explorer sends.
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring tip_;
  UINT taskbarCreated_ = 0;
  bool added_ = false;
};

}  // namespace korvane::runner

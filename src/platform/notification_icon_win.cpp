#include <windows.h>
// shellapi.h builds on windows.h and must follow it.
#include <shellapi.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/notification_icon.h"
#include "platform/thread.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

// The shell's mouse and keyboard notifications for the icon.
constexpr UINT kIconMessage = WM_APP + 1;
// Posted by the owner: the tip or the balloon changed, or the icon goes.
constexpr UINT kTipChanged = WM_APP + 2;
constexpr UINT kBalloonAsked = WM_APP + 3;
constexpr UINT kStop = WM_APP + 4;

constexpr UINT kOpenId = 1;
constexpr UINT kStopLaunchesId = 2;
constexpr UINT kQuitId = 3;

// Copies `text` into a fixed field of the shell's structure, cut to what the
// field holds with its terminating zero, and never between the two halves of a
// character outside the Basic Multilingual Plane.
template <std::size_t N>
void copyCut(std::wstring_view text, wchar_t (&field)[N]) {
  std::size_t length = std::min(text.size(), N - 1);
  if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
  text.copy(field, length);
  field[length] = L'\0';
}

// A menu entry's text as given: "&" marks a keyboard shortcut in menus, "&&"
// shows it.
std::wstring menuText(const std::string& text) {
  std::wstring out;
  for (wchar_t c : win::toWide(text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

class WindowsNotificationIcon final : public NotificationIcon {
 public:
  WindowsNotificationIcon(const NotificationIconMenu& menu, NotificationIconActions actions,
                          const std::string& tip)
      : actions_(std::move(actions)),
        openText_(menuText(menu.open)),
        stopLaunchesText_(menuText(menu.stopLaunches)),
        quitText_(menuText(menu.quit)),
        tip_(win::toWide(tip)) {}

  // Starts the icon's thread and waits until the icon is in the notification
  // area, or it could not be put there.
  Status start() {
    // The promise goes with the thread, which still uses it after handing over.
    auto shown = std::make_shared<std::promise<Status>>();
    auto result = shown->get_future();
    auto thread = Thread::start([this, shown] { run(*shown); });
    if (!thread) return fail("notification icon: " + thread.error().text, thread.error().cause);
    thread_.emplace(std::move(*thread));
    Status status = result.get();
    if (!status) thread_.reset();  // joins it
    return status;
  }

  ~WindowsNotificationIcon() override {
    if (!thread_) return;
    // Posted messages keep their order: a tip or balloon asked for just before
    // is handled first.
    ::PostMessageW(window_, kStop, 0, 0);
    thread_.reset();  // joins it
  }

  void setTip(const std::string& tip) override {
    {
      std::lock_guard lock(mu_);
      tip_ = win::toWide(tip);
    }
    // Handled on the icon's thread: the caller never waits for the shell.
    ::PostMessageW(window_, kTipChanged, 0, 0);
  }

  void showBalloon(const std::string& title, const std::string& text) override {
    {
      std::lock_guard lock(mu_);
      balloonTitle_ = win::toWide(title);
      balloonText_ = win::toWide(text);
    }
    ::PostMessageW(window_, kBalloonAsked, 0, 0);
  }

 private:
  // The icon's thread: its window, the icon, then the window's messages until
  // kStop.
  void run(std::promise<Status>& shown) {
    Status made = make();
    if (!made) {
      release();
      shown.set_value(std::move(made));
      return;
    }
    shown.set_value({});
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    release();
  }

  Status make() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The program's own icon (resource 1), at the size the notification area draws.
    icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                            ::GetSystemMetrics(SM_CXSMICON),
                                            ::GetSystemMetrics(SM_CYSMICON), 0));
    if (icon_ == nullptr) return failWithLastError("notification icon: icon image");

    menu_ = ::CreatePopupMenu();
    if (menu_ == nullptr || !::AppendMenuW(menu_, MF_STRING, kOpenId, openText_.c_str()) ||
        !::AppendMenuW(menu_, MF_STRING, kStopLaunchesId, stopLaunchesText_.c_str()) ||
        !::AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr) ||
        !::AppendMenuW(menu_, MF_STRING, kQuitId, quitText_.c_str())) {
      return failWithLastError("notification icon: menu");
    }
    // Shown in bold: what a click on the icon does.
    ::SetMenuDefaultItem(menu_, kOpenId, FALSE);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowsNotificationIcon::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className_.c_str();
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return failWithLastError("notification icon: window class");
    }
    // Top-level but never shown: a message-only window would not hear the
    // "TaskbarCreated" broadcast of a restarted Explorer.
    window_ = ::CreateWindowExW(0, className_.c_str(), L"Korvane", WS_OVERLAPPED, 0, 0, 0, 0,
                                nullptr, nullptr, instance, this);
    if (window_ == nullptr) return failWithLastError("notification icon: window");

    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    if (taskbarCreated_ != 0) {
      // An elevated Korvane would otherwise never hear from a non-elevated Explorer.
      ::ChangeWindowMessageFilterEx(window_, taskbarCreated_, MSGFLT_ALLOW, nullptr);
    }
    if (!add()) return fail("notification icon: the notification area refused it");
    return {};
  }

  static std::unexpected<Error> failWithLastError(const std::string& what) {
    const DWORD code = ::GetLastError();
    if (code == 0) return fail(what);
    return fail(what + ": " + win::errorText(code), win::errorCause(code));
  }

  // Frees what make() made, on the icon's thread.
  void release() {
    if (window_ != nullptr) {
      // Refused when the icon is not there (Explorer gone): nothing to remove then.
      NOTIFYICONDATAW data = iconData();
      ::Shell_NotifyIconW(NIM_DELETE, &data);
      ::DestroyWindow(window_);
    }
    if (menu_ != nullptr) ::DestroyMenu(menu_);
    if (icon_ != nullptr) ::DestroyIcon(icon_);
    menu_ = nullptr;
    icon_ = nullptr;
  }

  NOTIFYICONDATAW iconData() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kNotificationIconId;
    return data;
  }

  // Puts the icon in the notification area (again, after Explorer restarted).
  bool add() {
    NOTIFYICONDATAW data = iconData();
    // With version 4 the standard tip is only shown when asked for (NIF_SHOWTIP).
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_;
    {
      std::lock_guard lock(mu_);
      copyCut(tip_, data.szTip);
    }
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // Version 4: a right click or the keyboard's menu key comes as WM_CONTEXTMENU
    // with the point to show the menu at. A shell without it sends plain mouse
    // messages.
    data.uVersion = NOTIFYICON_VERSION_4;
    version4_ = ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    return true;
  }

  // Refused, harmlessly, while the icon is not in the notification area.
  void updateTip() {
    NOTIFYICONDATAW data = iconData();
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    {
      std::lock_guard lock(mu_);
      copyCut(tip_, data.szTip);
    }
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void showAskedBalloon() {
    NOTIFYICONDATAW data = iconData();
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    {
      std::lock_guard lock(mu_);
      copyCut(balloonTitle_, data.szInfoTitle);
      copyCut(balloonText_, data.szInfo);
    }
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void showMenu(POINT at) {
    // Without the foreground the menu would not close when the user clicks
    // elsewhere.
    ::SetForegroundWindow(window_);
    const UINT align =
        ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    // The chosen entry comes back as WM_COMMAND.
    ::TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window_,
                       nullptr);
    // Lets the menu close on the next click outside it (the menu's own loop
    // needs one more message to see its end).
    ::PostMessageW(window_, WM_NULL, 0, 0);
  }

  // Runs an action on this thread. Actions hand their work over and return, so
  // that the icon keeps answering the shell; one that throws changes nothing.
  static void call(const std::function<void()>& action) {
    if (!action) return;
    try {
      action();
    } catch (...) {
    }
  }

  void onIconMessage(WPARAM wParam, LPARAM lParam) {
    const UINT event = version4_ ? LOWORD(lParam) : static_cast<UINT>(lParam);
    switch (event) {
      case WM_CONTEXTMENU:
        // Version 4 only: the anchor point, in screen coordinates, is in wParam.
        showMenu(POINT{static_cast<short>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam))});
        return;
      case WM_RBUTTONUP:
        if (!version4_) {
          POINT at{};
          ::GetCursorPos(&at);
          showMenu(at);
        }
        return;
      case WM_LBUTTONDOWN:
        // A press of its own: the double click before it, if any, is over.
        secondClick_ = false;
        return;
      case WM_LBUTTONDBLCLK:
        // The second press of a double click: its release opens no second window.
        secondClick_ = true;
        return;
      case WM_LBUTTONUP:
        if (secondClick_) {
          secondClick_ = false;
          return;
        }
        call(actions_.open);
        return;
      case NIN_KEYSELECT: call(actions_.open); return;
      default: return;
    }
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self =
        reinterpret_cast<WindowsNotificationIcon*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    if (self->taskbarCreated_ != 0 && message == self->taskbarCreated_) {
      // Explorer restarted without the icons it had: the same icon, tip and menu
      // again. A failure waits for the next announcement; so does an icon still
      // there, when another program made the announcement.
      self->add();
      return 0;
    }
    switch (message) {
      case kIconMessage: self->onIconMessage(wParam, lParam); return 0;
      case WM_COMMAND:
        switch (LOWORD(wParam)) {
          case kOpenId: call(self->actions_.open); break;
          case kStopLaunchesId: call(self->actions_.stopLaunches); break;
          case kQuitId: call(self->actions_.quit); break;
          default: break;
        }
        return 0;
      case kTipChanged: self->updateTip(); return 0;
      case kBalloonAsked: self->showAskedBalloon(); return 0;
      case kStop:
        // An open menu closes first; its loop ends before the window goes.
        ::EndMenu();
        ::PostQuitMessage(0);
        return 0;
      case WM_CLOSE:
        // Only the owner ends the icon.
        return 0;
      default: return ::DefWindowProcW(window, message, wParam, lParam);
    }
  }

  const std::wstring className_ = win::toWide(kNotificationIconWindowClass);
  const NotificationIconActions actions_;
  const std::wstring openText_;
  const std::wstring stopLaunchesText_;
  const std::wstring quitText_;

  std::mutex mu_;  // guards the texts below, set by the owner, read by the icon's thread
  std::wstring tip_;
  std::wstring balloonTitle_;
  std::wstring balloonText_;

  // Set before start() returns, then only read by the owner.
  HWND window_ = nullptr;
  std::optional<Thread> thread_;

  // The icon's thread's own.
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbarCreated_ = 0;
  bool version4_ = false;
  bool secondClick_ = false;
};

}  // namespace

Result<std::unique_ptr<NotificationIcon>> showNotificationIcon(const NotificationIconMenu& menu,
                                                               NotificationIconActions actions,
                                                               const std::string& tip) {
  auto icon = std::make_unique<WindowsNotificationIcon>(menu, std::move(actions), tip);
  if (auto started = icon->start(); !started) return fail(std::move(started.error()));
  return icon;
}

}  // namespace korvane::platform

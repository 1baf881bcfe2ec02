// The runner's Win32 front end: a small window that stays up until it is
// closed, quit from its notification-area menu, or terminated.
#include <windows.h>
// shellapi.h builds on windows.h and must follow it.
#include <shellapi.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runner/builtin_texts.h"
#include "runner/runner_args.h"
#include "runner/tray.h"
#include "runner/tray_win.h"

namespace korvane::runner {
namespace {

constexpr wchar_t kMainWindowClass[] = L"KvRunnerMainWindow";
constexpr int kButtonId = 1001;
constexpr int kWindowSize = 400;
constexpr int kButtonWidth = 150;
constexpr int kButtonHeight = 25;
constexpr int kButtonBottomGap = 40;
constexpr LONG_PTR kHiddenStyles = WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;

struct WindowState {
  HWND button = nullptr;
};

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// A GUI-subsystem program has no console; stderr is whatever handle the parent
// passed down, if any.
void writeStderr(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string systemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::wstring_view text(buffer, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

std::vector<std::wstring> commandLineArgs() {
  int count = 0;
  std::unique_ptr<wchar_t*, decltype(&LocalFree)> argv(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  std::vector<std::wstring> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.emplace_back(argv.get()[i]);
  return args;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_SIZE:
      if (state != nullptr && state->button != nullptr) {
        SetWindowPos(state->button, nullptr, 10, HIWORD(lparam) - kButtonBottomGap, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The window does not clip its children (the labels must show its white
        // background), so erasing a newly uncovered strip would paint over the
        // moved button. Repaint the window, then every control on top of it.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wparam) == kButtonId) {
        // Opening the page may fail (no browser); the runner does not care.
        ShellExecuteW(nullptr, L"open", widen(kSourcePageUrl).c_str(), nullptr, nullptr,
                      SW_SHOWNORMAL);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      // Labels paint no background of their own: the white window shows through.
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

struct FontDeleter {
  void operator()(HFONT font) const { DeleteObject(font); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The font the system uses for message boxes (Segoe UI on current Windows);
// nullptr when it cannot be had, and the controls keep their default font.
Font createMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  return Font(CreateFontIndirectW(&metrics.lfMessageFont));
}

// Measured with the font the label will draw with.
int labelWidth(HWND window, HFONT font, const std::wstring& text) {
  constexpr int kFallback = 200;
  HDC dc = GetDC(window);
  if (dc == nullptr) return kFallback;
  HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  BOOL ok = GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (previous != nullptr) SelectObject(dc, previous);
  ReleaseDC(window, dc);
  return ok ? size.cx + 20 : kFallback;
}

HWND createChild(HWND parent, HINSTANCE instance, HFONT font, const wchar_t* kind,
                 const std::wstring& text, DWORD style, int x, int y, int width, int height,
                 int id) {
  HWND child = CreateWindowExW(
      WS_EX_TRANSPARENT, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width, height,
      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  if (child != nullptr && font != nullptr) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  return child;
}

void createLabel(HWND parent, HINSTANCE instance, HFONT font, const std::wstring& text, int y) {
  createChild(parent, instance, font, L"STATIC", text, 0, 10, y, labelWidth(parent, font, text), 20,
              0);
}

void hideWindow(HWND window) {
  LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  SetWindowLongPtrW(window, GWL_EXSTYLE,
                    (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | kHiddenStyles);
  ShowWindow(window, SW_HIDE);
}

void showWindow(HWND window) {
  LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  SetWindowLongPtrW(window, GWL_EXSTYLE, (ex & ~kHiddenStyles) | WS_EX_APPWINDOW);
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
}

int run() {
  std::vector<std::wstring> args = commandLineArgs();
  RunnerArgs<std::wstring> options = parseRunnerArgs(std::span<const std::wstring>(args));
  std::wstring title = options.title ? *options.title : widen(projectName());

  HINSTANCE instance = GetModuleHandleW(nullptr);

  MenuEventQueue events;
  std::unique_ptr<TrayIcon> tray;
  if (instance != nullptr) {
    auto created = TrayIcon::create(instance, title, events);
    if (!created) {
      writeStderr(created.error().text + "\n");
      return 1;
    }
    tray = std::move(*created);
  }

  if (instance == nullptr) {
    writeStderr("Failed to create window: " + systemErrorText(GetLastError()) + "\n");
    return 0;
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &mainWindowProc;
  wc.hInstance = instance;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = kMainWindowClass;
  if (RegisterClassExW(&wc) == 0) {
    writeStderr("Failed to create window: " + systemErrorText(GetLastError()) + "\n");
    return 0;
  }

  // Declared before the window: the controls use it until the window is gone.
  Font font = createMessageFont();
  WindowState state;
  HWND window =
      CreateWindowExW(0, kMainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, kWindowSize, kWindowSize, nullptr, nullptr, instance, &state);
  if (window == nullptr) {
    writeStderr("Failed to create window: " + systemErrorText(GetLastError()) + "\n");
    return 0;
  }

  // A control that cannot be created is simply left out.
  createLabel(window, instance, font.get(), title, 40);
  createLabel(window, instance, font.get(), widen(projectName()), 10);
  createLabel(window, instance, font.get(), widen(attributionLine()), 60);
  // Placed for the default size; every WM_SIZE from here on keeps it at the bottom.
  state.button = createChild(window, instance, font.get(), L"BUTTON", widen(sourceButtonLabel()),
                             BS_PUSHBUTTON, 10, 320, kButtonWidth, kButtonHeight, kButtonId);

  if (options.tray) {
    hideWindow(window);
  } else {
    ShowWindow(window, SW_SHOWNOACTIVATE);
  }

  MSG message{};
  for (;;) {
    if (std::optional<MenuEvent> event = events.tryPop()) {
      switch (*event) {
        case MenuEvent::kQuit: PostQuitMessage(0); break;
        case MenuEvent::kShow: showWindow(window); break;
        case MenuEvent::kHide: hideWindow(window); break;
      }
    }
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Quit from the menu leaves the window up; it goes before its font does.
  if (IsWindow(window)) DestroyWindow(window);
  return 0;
}

}  // namespace
}  // namespace korvane::runner

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return korvane::runner::run();
}

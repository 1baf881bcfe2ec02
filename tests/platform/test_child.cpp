#include "test_child.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the Windows types first.
#include <shellapi.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "platform/file.h"
#include "platform/instance_lock.h"
#include "platform/sha256.h"

namespace korvane::platform::test {

namespace {

#ifdef _WIN32
bool streamIsNull(DWORD which) {
  // NUL is a character device that, unlike a console, has no console mode.
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
         !::GetConsoleMode(h, &mode);
}
bool stdioIsNull() {
  return streamIsNull(STD_INPUT_HANDLE) && streamIsNull(STD_OUTPUT_HANDLE) &&
         streamIsNull(STD_ERROR_HANDLE);
}
#else
bool stdioIsNull() {
  struct stat null {};
  if (::stat("/dev/null", &null) != 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat s {};
    if (::fstat(fd, &s) != 0 || !S_ISCHR(s.st_mode) || s.st_rdev != null.st_rdev) return false;
  }
  return true;
}
#endif

#ifdef _WIN32
LRESULT CALLBACK closingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// A visible window, as a browser shows one: 0 once it has been closed, 1 when
// `limit` passed first, 4 when there is no window system to show it.
int showWindowUntilClosed(std::chrono::milliseconds limit) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = closingWindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KorvanePlatformTestChild";
  if (::RegisterClassW(&windowClass) == 0) return 4;
  HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"child", WS_OVERLAPPEDWINDOW, 0, 0,
                                  200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 4;
  ::ShowWindow(window, SW_SHOWNORMAL);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return 0;
      ::DispatchMessageW(&message);
    }
    ::Sleep(20);
  }
  return 1;
}
#endif

}  // namespace

int runChild(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[0] == "exit") return std::stoi(args[1]);
  if (args.size() >= 2 && args[0] == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
    return 0;
  }
  if (args.size() >= 2 && args[0] == "record") {
    std::string text = stdioIsNull() ? "null-stdio\n" : "inherited-stdio\n";
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::string& a = args[i];
      text += toHex(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size())) + "\n";
    }
    auto file = File::open(toPath(args[1]), OpenMode::CreateExclusive);
    if (!file || !file->writeAll(text) || !file->close()) return 20;
    return 0;
  }
  if (args.size() >= 2 && args[0] == "lock") {
    auto lock = InstanceLock::acquire(toPath(args[1]));
    if (lock) return 0;
    return isHeldElsewhere(lock.error()) ? 3 : 4;
  }
#ifndef _WIN32
  if (args.size() >= 2 && args[0] == "signals") {
    // The ignored and blocked signal sets, as the system tells them.
    auto status = readWholeFile("/proc/self/status");
    if (!status) return 20;
    std::string text;
    for (std::string_view field : {"SigIgn:", "SigBlk:"}) {
      const auto at = status->find(field);
      if (at == std::string::npos) return 20;
      text += status->substr(at, status->find('\n', at) + 1 - at);
    }
    auto file = File::open(toPath(args[1]), OpenMode::CreateExclusive);
    if (!file || !file->writeAll(text) || !file->close()) return 20;
    return 0;
  }
#endif
#ifdef _WIN32
  if (args.size() >= 3 && args[0] == "handle") {
    // What the handle value names in this process: a file's path, or nothing.
    auto* handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(args[2])));
    wchar_t name[32768];
    DWORD n = ::GetFinalPathNameByHandleW(handle, name, 32768, FILE_NAME_NORMALIZED);
    std::string text = n > 0 && n < 32768 ? fromPath(std::filesystem::path(std::wstring(name, n)))
                                          : std::string("none");
    auto file = File::open(toPath(args[1]), OpenMode::CreateExclusive);
    if (!file || !file->writeAll(text) || !file->close()) return 20;
    return 0;
  }
  if (args.size() >= 2 && args[0] == "window") {
    return showWindowUntilClosed(std::chrono::milliseconds(std::stoi(args[1])));
  }
  if (args.size() >= 3 && args[0] == "rename") {
    // As another program would: by path, with the system's own sharing checks.
    if (::MoveFileExW(toPath(args[1]).c_str(), toPath(args[2]).c_str(), 0)) return 0;
    return static_cast<int>(::GetLastError());
  }
#endif
  return 10;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  // The strings share one block, so a single LocalFree releases them. Element 0 is the program
  // itself.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(fromPath(std::filesystem::path(wide[i])));
  ::LocalFree(wide);
#else
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
#endif
  return out;
}

}  // namespace korvane::platform::test

// Small Windows helpers shared by the *_win.cpp sources: UTF-8 <-> UTF-16, error
// texts and codes, and an owning HANDLE.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace korvane::platform::win {

// Invalid sequences become U+FFFD, as the system's own conversions do.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// The system's message for `code`, without its trailing line end and full stop;
// "error <code>" when the system has none. `module` names a library whose message
// table holds the code (WinHTTP errors live in winhttp.dll).
std::string errorText(DWORD code, HMODULE module = nullptr);

// The portable condition for the codes callers test (not found, already exists,
// access denied); otherwise the code itself in the system category.
std::error_code errorCause(DWORD code);

// Owns a kernel HANDLE (INVALID_HANDLE_VALUE and null both mean "none").
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE h) : handle_(h) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = h;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace korvane::platform::win

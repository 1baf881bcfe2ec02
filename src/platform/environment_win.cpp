#include <windows.h>

#include "platform/environment.h"
#include "platform/windows_support.h"

namespace korvane::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = win::toWide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is both "not set" and "set to the empty text"; only the error tells them apart.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value that did not fit gives the size it needs, terminating null included.
    if (n < value.size()) return win::toUtf8(std::wstring_view(value.data(), n));
    value.resize(n);
  }
}

}  // namespace korvane::platform

#include <windows.h>

#include <vector>

#include "platform/program_folder.h"
#include "platform/windows_file_rules.h"
#include "platform/windows_support.h"

namespace korvane::platform {

Result<std::string> executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) {
      DWORD code = ::GetLastError();
      return fail("GetModuleFileNameW: " + win::errorText(code), win::errorCause(code));
    }
    // A full buffer means the path was cut; the system does not say by how much.
    // A program started by its extended-length path gets that form back.
    if (n < size) return win::toUtf8(windowsOrdinaryForm(std::wstring_view(buffer.data(), n)));
    if (buffer.size() >= 32768) return fail("GetModuleFileNameW: path too long");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace korvane::platform

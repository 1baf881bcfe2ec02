#include <windows.h>

#include <array>
#include <cstdint>

#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/temp_folder.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

// The user's temporary folder, with its trailing backslash (TMP, TEMP, the
// profile's folder or the Windows folder, in the system's order).
Result<std::wstring> temporaryFolderText() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) {
    DWORD code = ::GetLastError();
    return fail("GetTempPathW: " + win::errorText(code), win::errorCause(code));
  }
  return std::wstring(base, n);
}

}  // namespace

Result<std::filesystem::path> temporaryFolder() {
  auto folder = temporaryFolderText();
  if (!folder) return fail(folder.error());
  return std::filesystem::path(*folder);
}

Result<std::filesystem::path> makeTemporaryFolder(std::string_view prefix) {
  auto base = temporaryFolderText();
  if (!base) return fail(base.error());
  const std::wstring folder = *base;
  // A random rest makes a clash unlikely; a name that exists already is simply
  // drawn again.
  for (int attempt = 0;; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (auto ok = secureRandom(random); !ok) return fail(ok.error());
    const std::wstring path = folder + win::toWide(prefix) + win::toWide(toHex(random));
    if (::CreateDirectoryW(path.c_str(), nullptr)) return std::filesystem::path(path);
    DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS || attempt == 100) {
      return fail("mkdir " + win::toUtf8(path) + ": " + win::errorText(code),
                  win::errorCause(code));
    }
  }
}

}  // namespace korvane::platform

#include <windows.h>

#include <cstdint>

#include "platform/browser_profile.h"
#include "platform/file.h"

namespace korvane::platform {

bool isStaleBrowserProfile(const std::filesystem::path& folder,
                           std::chrono::system_clock::time_point before) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(extendedLengthPath(folder).c_str(), GetFileExInfoStandard, &data)) {
    return false;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  // 100 ns steps since 1601; the Unix epoch is 11,644,473,600 s later.
  const std::int64_t ticks =
      (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds((ticks - 116444736000000000LL) * 100)));
  if (changed >= before) return false;
  // A running Edge holds its lock file open without delete sharing, so removing
  // it fails; a browser that is gone left a lock anyone may remove.
  if (::DeleteFileW(extendedLengthPath(folder / L"lockfile").c_str())) return true;
  const DWORD code = ::GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace korvane::platform

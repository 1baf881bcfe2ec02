#include <windows.h>

#include <cstdint>

#include "platform/file.h"
#include "platform/file_time.h"
#include "platform/windows_support.h"

namespace korvane::platform {

// 100 ns units from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr std::int64_t kFrom1601To1970 = 116444736000000000;

Result<FileTime> modificationTime(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(extendedLengthPath(path).c_str(), GetFileExInfoStandard, &data)) {
    return fail(fileError("stat", path, win::errorCause(::GetLastError())));
  }
  const std::uint64_t units =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  // A valid FILETIME keeps its top bit clear, so the count fits a signed one.
  return FileTime(FileTime::duration(static_cast<std::int64_t>(units) - kFrom1601To1970));
}

}  // namespace korvane::platform

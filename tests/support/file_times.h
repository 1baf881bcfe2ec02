// Sets a file's modification time straight through the system: the C++
// library's own file times end in 2262.
#pragma once

#include <cstdint>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace korvane::test {

// `seconds` after 1970-01-01 UTC; false when the system refuses.
inline bool setModifiedAt(const std::filesystem::path& file, std::int64_t seconds) {
#ifdef _WIN32
  HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // 100 ns units since 1601.
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600) * 10000000u;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool set = ::SetFileTime(handle, nullptr, nullptr, &time) != 0;
  ::CloseHandle(handle);
  return set;
#else
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
#endif
}

}  // namespace korvane::test

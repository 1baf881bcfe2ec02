// The short (8.3) spelling that Windows gives a path, for the tests that reach a
// place through it as a program started that way does.
#pragma once

#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace korvane::test {

// Nothing where names have one spelling only, or when the system gives none.
inline std::optional<std::filesystem::path> shortPathForm(const std::filesystem::path& path) {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD got =
      ::GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (got == 0 || got >= buffer.size()) return std::nullopt;
  buffer.resize(got);
  return std::filesystem::path(buffer);
#else
  (void)path;
  return std::nullopt;
#endif
}

}  // namespace korvane::test

// Links for Windows tests. Under Wine a Windows program cannot make links
// (CreateSymbolicLinkW reports success and makes nothing, junctions are refused
// with ERROR_NOT_SUPPORTED), yet Unix links are the links a Windows program
// meets there: a Unix link to a folder shows as a folder with a reparse point
// and no tag, a Unix link to a file as a plain file. Wine starts Unix programs
// too, so `ln -s` makes them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/windows_support.h"

namespace korvane::test {

// The Unix path of `path` where Wine can tell it; empty elsewhere.
inline std::string wineUnixPath(const std::filesystem::path& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* text = convert(path.c_str());
  if (text == nullptr) return {};
  std::string result(text);
  ::HeapFree(::GetProcessHeap(), 0, text);
  return result;
}

// Starts a Unix program under Wine. Wine hands back no handle to wait on, so
// the caller watches for its effect.
inline bool startUnixProgram(const std::wstring& program, std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
    return false;
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  return true;
}

// Waits up to 5 s for an entry at `at` to be there (or gone).
inline bool awaitEntry(const std::filesystem::path& at, bool there) {
  for (int i = 0; i < 500; ++i) {
    if ((::GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES) == there) return true;
    ::Sleep(10);
  }
  return false;
}

inline std::wstring quotedForUnix(const std::string& text) {
  return L"\"" + platform::win::toWide(text) + L"\"";
}

// Makes the Unix link `at` leading to `target`; false where that cannot be.
inline bool plantUnixLink(const std::filesystem::path& target, const std::filesystem::path& at) {
  const std::string from = wineUnixPath(target);
  const std::string to = wineUnixPath(at);
  if (from.empty() || to.empty()) return false;
  return startUnixProgram(L"Z:\\bin\\ln",
                          L"ln -s " + quotedForUnix(from) + L" " + quotedForUnix(to)) &&
         awaitEntry(at, true);
}

// Removes the Unix link at `at` itself; the C++ library would go through it.
inline void removeUnixLink(const std::filesystem::path& at) {
  const std::string path = wineUnixPath(at);
  if (!path.empty() && startUnixProgram(L"Z:\\bin\\rm", L"rm -f " + quotedForUnix(path)))
    (void)awaitEntry(at, false);
}

}  // namespace korvane::test

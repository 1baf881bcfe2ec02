#include <windows.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/app_browser.h"
#include "platform/process.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

// The folders Edge installs below, in the order they are tried.
constexpr std::array<std::string_view, 3> kEdgeFolderVariables = {
    "ProgramFiles(x86)",
    "ProgramFiles",
    "LOCALAPPDATA",
};

}  // namespace

std::string appBrowserName(const std::string& program) {
  const std::filesystem::path file = std::filesystem::path(win::toWide(program)).filename();
  if (_wcsicmp(file.c_str(), L"msedge.exe") == 0) return "Edge";
  return win::toUtf8(file.stem().wstring());
}

std::vector<std::string> appBrowserCandidates(const EnvironmentLookup& env) {
  std::vector<std::string> candidates;
  for (std::string_view variable : kEdgeFolderVariables) {
    // An unset or relative folder would name a program below whatever folder
    // Korvane runs in; such a candidate is left out.
    const std::string folder = env(std::string(variable)).value_or("");
    if (folder.empty() || !std::filesystem::path(win::toWide(folder)).is_absolute()) continue;
    std::string path = folder;
    if (!path.ends_with('\\') && !path.ends_with('/')) path += '\\';
    candidates.push_back(path + "Microsoft\\Edge\\Application\\msedge.exe");
  }
  return candidates;
}

bool hasDisplay(const EnvironmentLookup&) {
  return true;
}

bool runningAsSuperuser() {
  return false;
}

Status openInDefaultBrowser(const std::string& url) {
  // The shell's URL handler, taken from the system folder rather than by its bare
  // name, which the system would also look up in the current folder.
  wchar_t folder[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    DWORD code = ::GetLastError();
    return fail("GetSystemDirectoryW: " + win::errorText(code), win::errorCause(code));
  }
  std::string rundll = win::toUtf8(std::wstring_view(folder, n)) + "\\rundll32.exe";
  // rundll32 hands the rest of its command line to the handler unparsed; page
  // addresses hold no spaces or quotes, so the address goes through unquoted.
  auto process = Process::start(rundll, {"url.dll,FileProtocolHandler", url});
  if (!process) return fail(process.error());
  // Not waited for: its outcome is the browser's business.
  return {};
}

}  // namespace korvane::platform

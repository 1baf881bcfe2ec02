// Stands in for msedge.exe: writes its process id and its whole command line
// (UTF-8) to "edge-run-<pid>.txt" beside itself, then stays until a file named
// "release" appears there (10 s at most, or the tenths of a second written in a
// "stay-tenths" file beside it). Like Edge it holds "lockfile" open in the profile
// folder that --user-data-dir names, without delete sharing, while it runs. It
// exits with the number written in an "exit-code" file beside it, or 0.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/windows_support.h"

namespace fs = std::filesystem;
using namespace korvane;

int main() {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  const fs::path folder = fs::path(std::wstring(self, n)).parent_path();
  const std::string pid = std::to_string(::GetCurrentProcessId());
  const std::string record = pid + "\n" + platform::win::toUtf8(::GetCommandLineW()) + "\n";
  // Written under another name first, so a reader never sees half of it.
  const fs::path temporary = folder / ("edge-run-" + pid + ".tmp");
  if (!platform::writeFlushedFile(temporary, record, platform::OpenMode::CreateTruncate, 0644) ||
      !platform::renameReplace(temporary, folder / ("edge-run-" + pid + ".txt"))) {
    return 3;
  }
  platform::win::ScopedHandle lock;
  const std::wstring commandLine = ::GetCommandLineW();
  const std::wstring option = L"--user-data-dir=";
  if (auto at = commandLine.find(option); at != std::wstring::npos) {
    const std::size_t start = at + option.size();
    const std::wstring profile = commandLine.substr(start, commandLine.find(L' ', start) - start);
    lock.reset(::CreateFileW((profile + L"\\lockfile").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  }
  auto stay = platform::readWholeFile(folder / "stay-tenths");
  const int rounds = stay ? 2 * std::atoi(stay->c_str()) : 200;
  const std::wstring release = (folder / "release").wstring();
  for (int i = 0; i < rounds && ::GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES;
       ++i) {
    ::Sleep(50);
  }
  auto code = platform::readWholeFile(folder / "exit-code");
  return code ? std::atoi(code->c_str()) : 0;
}

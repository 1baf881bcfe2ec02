#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <string>

#include "platform/process_list.h"
#include "platform/windows_file_rules.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

// Enough to end the process and read its image path, and no more, so that
// processes of other users and services open where they allow it.
constexpr DWORD kTerminateAndQuery = PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;
static_assert(kTerminateAndQuery == 0x1001);
static_assert(sizeof(void*) != 8 || sizeof(PROCESSENTRY32W) == 568);

// The longest path the system hands back, in UTF-16 units.
constexpr DWORD kImagePathUnits = 32768;

class OpenedProcess final : public ListedProcess {
 public:
  OpenedProcess(DWORD pid, HANDLE handle, std::string imagePath)
      : pid_(pid), handle_(handle), imagePath_(std::move(imagePath)) {}

  long pid() const override { return static_cast<long>(pid_); }
  const std::string& imagePath() const override { return imagePath_; }
  Status terminate() override {
    if (::TerminateProcess(handle_, 0)) return {};
    DWORD code = ::GetLastError();
    return fail("TerminateProcess: " + win::errorText(code), win::errorCause(code));
  }

 private:
  DWORD pid_;
  HANDLE handle_;
  std::string imagePath_;
};

// The Win32 path of the open process's executable, in the ordinary form that
// GetModuleFileNameW gives this program's own path; empty when it cannot be read.
std::string imagePathOf(HANDLE process, std::wstring& buffer) {
  DWORD size = kImagePathUnits;
  if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size) || size == 0) return {};
  return win::toUtf8(windowsOrdinaryForm(std::wstring_view(buffer.data(), size)));
}

}  // namespace

long currentProcessId() {
  return static_cast<long>(::GetCurrentProcessId());
}

Status forEachProcess(const std::function<void(ListedProcess&)>& visit) {
  win::ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) {
    DWORD code = ::GetLastError();
    return fail(win::errorText(code), win::errorCause(code));
  }
  const long self = currentProcessId();
  std::wstring buffer(kImagePathUnits, L'\0');
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       entry.dwSize = sizeof(entry), more = ::Process32NextW(snapshot.get(), &entry)) {
    const DWORD pid = entry.th32ProcessID;
    if (pid == 0 || static_cast<long>(pid) == self) continue;
    win::ScopedHandle process(::OpenProcess(kTerminateAndQuery, FALSE, pid));
    if (!process.valid()) continue;
    std::string image = imagePathOf(process.get(), buffer);
    if (image.empty()) continue;
    OpenedProcess opened(pid, process.get(), std::move(image));
    visit(opened);
  }
  return {};
}

}  // namespace korvane::platform

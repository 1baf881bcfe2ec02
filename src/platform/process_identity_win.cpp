#include <windows.h>

#include <memory>
#include <string>

#include "platform/process_handle_win.h"
#include "platform/process_identity.h"
#include "platform/windows_file_rules.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

constexpr DWORD kImagePathUnits = 32768;

// The identity of the process behind `process`; none once it has ended.
std::optional<ProcessIdentity> identityOf(HANDLE process, long pid) {
  if (::WaitForSingleObject(process, 0) != WAIT_TIMEOUT) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  std::wstring buffer(kImagePathUnits, L'\0');
  DWORD size = kImagePathUnits;
  if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size) || size == 0)
    return std::nullopt;
  ProcessIdentity identity;
  identity.pid = pid;
  identity.startTime =
      (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  identity.image = win::toUtf8(windowsOrdinaryForm(std::wstring_view(buffer.data(), size)));
  return identity;
}

}  // namespace

std::optional<ProcessIdentity> identifyProcess(long pid) {
  if (pid <= 0) return std::nullopt;
  win::ScopedHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                          static_cast<DWORD>(pid)));
  if (!process.valid()) return std::nullopt;
  return identityOf(process.get(), pid);
}

Result<Process> adoptProcess(const ProcessIdentity& expected) {
  // Held open, the id cannot go to another process; checked through the handle.
  win::ScopedHandle process(
      ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                    static_cast<DWORD>(expected.pid)));
  if (!process.valid()) {
    const DWORD code = ::GetLastError();
    return fail("process " + std::to_string(expected.pid) + ": " + win::errorText(code),
                win::errorCause(code));
  }
  auto now = identityOf(process.get(), expected.pid);
  if (!now || *now != expected) {
    return fail("process " + std::to_string(expected.pid) + " is another one",
                std::make_error_code(std::errc::no_such_process));
  }
  auto handle = std::make_unique<Process::Handle>();
  handle->process = std::move(process);
  return Process(std::move(handle));
}

}  // namespace korvane::platform

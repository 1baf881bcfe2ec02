#include <windows.h>

#include <memory>
#include <span>

#include "platform/command_line_win.h"
#include "platform/process.h"
#include "platform/windows_support.h"

namespace korvane::platform {

struct Process::Handle {
  win::ScopedHandle process;
};

Process::Process(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

namespace {

Error lastError(std::string_view what) {
  DWORD code = ::GetLastError();
  return Error(std::string(what) + ": " + win::errorText(code), win::errorCause(code));
}

// An inheritable handle on the null device, for one of the child's streams.
win::ScopedHandle openNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return win::ScopedHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherit, OPEN_EXISTING, 0, nullptr));
}

// Restricts inheritance to the listed handles, so a child never picks up another
// thread's inheritable handles.
class HandleList {
 public:
  explicit HandleList(std::span<HANDLE> handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size_bytes(), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<unsigned char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

Result<Process> Process::start(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workingFolder) {
  std::wstring wideProgram = win::toWide(program);
  std::vector<std::wstring> wideArgs;
  wideArgs.reserve(args.size());
  for (const auto& a : args) wideArgs.push_back(win::toWide(a));
  std::wstring commandLine = buildCommandLine(wideProgram, wideArgs);
  std::wstring wideFolder = win::toWide(workingFolder);

  win::ScopedHandle nulIn = openNul(GENERIC_READ);
  win::ScopedHandle nulOut = openNul(GENERIC_WRITE);
  if (!nulIn.valid() || !nulOut.valid()) return fail(lastError("start " + program + ": open NUL"));
  HANDLE inherited[] = {nulIn.get(), nulOut.get()};
  HandleList handleList(inherited);
  if (handleList.get() == nullptr) return fail(lastError("start " + program + ": attribute list"));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nulIn.get();
  startup.StartupInfo.hStdOutput = nulOut.get();
  startup.StartupInfo.hStdError = nulOut.get();
  startup.lpAttributeList = handleList.get();

  // No console for console programs (a GUI parent would flash one up); GUI
  // programs ignore the flag.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, wideFolder.empty() ? nullptr : wideFolder.c_str(),
                        &startup.StartupInfo, &info)) {
    return fail(lastError("start " + program));
  }
  ::CloseHandle(info.hThread);
  auto handle = std::make_unique<Handle>();
  handle->process.reset(info.hProcess);
  return Process(std::move(handle));
}

long Process::pid() const {
  return handle_ ? static_cast<long>(::GetProcessId(handle_->process.get())) : -1;
}

Result<ExitStatus> Process::wait() {
  if (::WaitForSingleObject(handle_->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return fail(lastError("wait"));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_->process.get(), &code)) return fail(lastError("wait"));
  ExitStatus exit;
  exit.code = static_cast<int>(code);
  return exit;
}

Status Process::terminate(int exitCode) {
  HANDLE h = handle_->process.get();
  auto finished = [h] { return ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0; };
  auto alreadyFinished = [] {
    return fail("process already finished", std::make_error_code(std::errc::no_such_process));
  };
  if (finished()) return alreadyFinished();
  if (!::TerminateProcess(h, static_cast<UINT>(exitCode))) {
    // It may have ended between the check and the call.
    Error error = lastError("terminate");
    if (finished()) return alreadyFinished();
    return fail(std::move(error));
  }
  return {};
}

}  // namespace korvane::platform

#include <windows.h>

#include <memory>
#include <span>

#include "platform/command_line_win.h"
#include "platform/path_limits.h"
#include "platform/process.h"
#include "platform/process_handle_win.h"
#include "platform/windows_file_rules.h"
#include "platform/windows_support.h"

namespace korvane::platform {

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

// The system keeps a process's working folder with a trailing backslash, in at
// most MAX_PATH characters with the terminating null.
bool fitsAsWorkingFolder(const std::wstring& folder) {
  return folder.size() + (folder.ends_with(L'\\') ? 0 : 1) < MAX_PATH;
}

}  // namespace

// What Windows allows for a long path here (without the long-path opt-in, and with
// it too for the working folder):
// - the application name may be long in its extended-length form ("\\?\C:\..."),
//   because it is then not parsed out of the command line; the command line keeps
//   the ordinary path as the program's first argument. A short path goes as it is,
//   so that the child sees its usual image path.
// - the working folder must fit in MAX_PATH (CreateProcessW fails otherwise, and
//   the extended-length form does not lift that), so a longer one is passed in its
//   8.3 short form; a volume that keeps no short names makes the start fail with a
//   clear message. The program path is never shortened: its file and folder names
//   are what Discord recognises a game by.
Result<Process> Process::start(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workingFolder) {
  std::wstring wideProgram = win::toWide(program);
  std::vector<std::wstring> wideArgs;
  wideArgs.reserve(args.size());
  for (const auto& a : args) wideArgs.push_back(win::toWide(a));
  std::wstring commandLine = buildCommandLine(wideProgram, wideArgs);
  std::wstring wideFolder = win::toWide(workingFolder);
  // The bound dummy creation holds new dummies to, so that what is added starts.
  const std::wstring applicationName = wideProgram.size() <= kWindowsPathLimits.whole
                                           ? wideProgram
                                           : windowsExtendedLengthForm(wideProgram);
  if (!wideFolder.empty() && !fitsAsWorkingFolder(wideFolder)) {
    const std::wstring longForm = windowsExtendedLengthForm(wideFolder);
    // The first call gives the size with the terminating null, the second the length.
    std::wstring shortForm(::GetShortPathNameW(longForm.c_str(), nullptr, 0), L'\0');
    DWORD n = shortForm.empty() ? 0
                                : ::GetShortPathNameW(longForm.c_str(), shortForm.data(),
                                                      static_cast<DWORD>(shortForm.size()));
    if (n == 0 || n >= shortForm.size()) {
      return fail(lastError("start " + program + ": dossier de travail " + workingFolder));
    }
    shortForm = windowsOrdinaryForm(std::wstring_view(shortForm.data(), n));
    if (!fitsAsWorkingFolder(shortForm)) {
      const std::string length = std::to_string(wideFolder.size());
      return failInOwnWords(PlatformWords::WorkingFolderTooLong, {program, length, workingFolder},
                            "start " + program + ": dossier de travail trop long pour Windows (" +
                                length +
                                " caractères, au plus 258, et sans nom court) : " + workingFolder);
    }
    wideFolder = shortForm;
  }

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
  if (!::CreateProcessW(applicationName.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, wideFolder.empty() ? nullptr : wideFolder.c_str(),
                        &startup.StartupInfo, &info)) {
    Error error = lastError("start " + program);
    // Some systems (Wine among them) start no program from a long path at all.
    if (applicationName != wideProgram) {
      error.text += " (chemin de " + std::to_string(wideProgram.size()) + " caractères)";
    }
    return fail(std::move(error));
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

std::optional<Result<ExitStatus>> Process::tryWait() {
  const DWORD waited = ::WaitForSingleObject(handle_->process.get(), 0);
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  if (waited != WAIT_OBJECT_0) return fail(lastError("wait"));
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

namespace {

struct CloseRequest {
  DWORD pid = 0;
  int asked = 0;
};

BOOL CALLBACK askWindowToClose(HWND window, LPARAM param) {
  auto& request = *reinterpret_cast<CloseRequest*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  // Hidden windows are the browser's own machinery, not something a person closes.
  if (owner == request.pid && ::IsWindowVisible(window) && ::PostMessageW(window, WM_CLOSE, 0, 0)) {
    ++request.asked;
  }
  return TRUE;
}

}  // namespace

Status Process::askToEnd() {
  HANDLE h = handle_->process.get();
  if (::WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
    return fail("process already finished", std::make_error_code(std::errc::no_such_process));
  }
  CloseRequest request{::GetProcessId(h), 0};
  if (request.pid == 0) return fail(lastError("close"));
  ::EnumWindows(askWindowToClose, reinterpret_cast<LPARAM>(&request));
  if (request.asked == 0) {
    return fail("close: no window to close", std::make_error_code(std::errc::no_such_process));
  }
  return {};
}

}  // namespace korvane::platform

// Child processes: started from an argument list (never through a shell), with
// null standard streams, waited for and forcibly ended.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace korvane::platform {

struct ExitStatus {
  // The exit code, or on POSIX 128 + the signal number for a killed process.
  int code = 0;
  bool signaled = false;
};

// How the log tells a process's end: "exit status N".
inline std::string exitStatusText(const ExitStatus& status) {
  return "exit status " + std::to_string(status.code);
}

struct ProcessIdentity;

class Process {
 public:
  // Starts `program` with `args` (not including the program itself) in
  // `workingFolder` (empty: the current folder). All paths in UTF-8.
  static Result<Process> start(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workingFolder = {});

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();  // Releases the handle; does not end the process.

  long pid() const;
  // Blocks until the process ends. May be called once.
  Result<ExitStatus> wait();
  // Without blocking: nothing while the process runs, its end once it has ended
  // (reaped on POSIX). Gives the end once, like wait(), which is not called after.
  std::optional<Result<ExitStatus>> tryWait();
  // Ends the process at once with `exitCode` (Windows) or SIGKILL (POSIX).
  Status terminate(int exitCode);
  // Asks the process to end by itself, as closing its windows would: SIGTERM
  // (POSIX), WM_CLOSE to each of its visible top-level windows (Windows, where it
  // fails when the process shows none). It may take its time, or refuse.
  Status askToEnd();

 private:
  // Watches many processes through their system handles.
  friend class ProcessWaitSet;
  friend Result<Process> adoptProcess(const ProcessIdentity& expected);
  struct Handle;
  explicit Process(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace korvane::platform

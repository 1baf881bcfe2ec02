#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "platform/file.h"
#include "platform/process_handle_posix.h"
#include "platform/process_identity.h"

namespace korvane::platform {

namespace {

std::error_code errnoCode(int e) {
  return {e, std::generic_category()};
}

// Field 22 of /proc/<pid>/stat, and whether the process is a zombie (ended,
// waiting for its parent). The name (field 2) may hold spaces and parentheses:
// the fields are counted from the last ')'.
struct StatFields {
  unsigned long long startTime = 0;
  bool zombie = false;
};

std::optional<StatFields> readStat(long pid) {
  auto text = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const std::string_view all(*text);
  const std::size_t close = all.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = all.substr(close + 1);
  StatFields fields;
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field <= 22; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view value = rest.substr(0, end);
    if (field == 3) fields.zombie = value == "Z" || value == "X";
    if (field == 22) {
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), fields.startTime);
      if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
    }
    rest.remove_prefix(end);
  }
  return fields;
}

std::optional<std::string> readImage(long pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

int pidfdOpen(long pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

}  // namespace

std::optional<ProcessIdentity> identifyProcess(long pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = readStat(pid);
  if (!stat || stat->zombie) return std::nullopt;
  auto image = readImage(pid);
  if (!image) return std::nullopt;
  // Read again: the image must belong to the process whose start time we hold.
  auto again = readStat(pid);
  if (!again || again->zombie || again->startTime != stat->startTime) return std::nullopt;
  return ProcessIdentity{pid, stat->startTime, std::move(*image)};
}

Result<Process> adoptProcess(const ProcessIdentity& expected) {
  auto handle = std::make_unique<Process::Handle>();
  handle->pid = static_cast<pid_t>(expected.pid);
  handle->adopted = true;
  handle->startTime = expected.startTime;
  // Opened before the check: once the check passes the descriptor is known to
  // name that process, whatever becomes of its id.
  handle->pidfd = pidfdOpen(expected.pid);
  if (handle->pidfd < 0 && errno == ESRCH) {
    return fail("process " + std::to_string(expected.pid) + " not running", errnoCode(ESRCH));
  }
  auto now = identifyProcess(expected.pid);
  if (!now || *now != expected) {
    return fail("process " + std::to_string(expected.pid) + " is another one", errnoCode(ESRCH));
  }
  return Process(std::move(handle));
}

// The parts of Process that differ for a process taken back.
namespace adopted {

bool ended(int pidfd, pid_t pid, unsigned long long startTime) {
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    int n = 0;
    do {
      n = ::poll(&ready, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0;
  }
  auto stat = readStat(pid);
  return !stat || stat->zombie || stat->startTime != startTime;
}

Status kill(int pidfd, pid_t pid, unsigned long long startTime) {
  if (ended(pidfd, pid, startTime)) return fail("process already finished", errnoCode(ESRCH));
  const int rc =
      pidfd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0))
                 : ::kill(pid, SIGKILL);
  if (rc != 0) {
    std::error_code cause = errnoCode(errno);
    return fail("kill: " + cause.message(), cause);
  }
  return {};
}

}  // namespace adopted

}  // namespace korvane::platform

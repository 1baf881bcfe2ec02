#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include "platform/descriptor_posix.h"
#include "platform/process_list.h"

namespace korvane::platform {

namespace {

std::error_code errnoCode(int e) {
  return {e, std::generic_category()};
}

// Straight system calls: Debian's glibc 2.36 declares its pidfd wrappers without
// C linkage, so C++ cannot link them.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdKill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A /proc entry name that is a process id; 0 for any other name.
pid_t pidOfName(const char* name) {
  pid_t pid = 0;
  const char* end = name + std::char_traits<char>::length(name);
  auto [rest, error] = std::from_chars(name, end, pid);
  return error == std::errc() && rest == end ? pid : 0;
}

// The target of /proc/<pid>/exe; empty when it cannot be read (kernel threads,
// processes of other users).
std::string executableOf(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    // A full buffer may be a cut path.
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// Held through a pidfd: a signal sent through it never reaches a process that
// took over the id after this one ended.
class OpenedProcess final : public ListedProcess {
 public:
  OpenedProcess(pid_t pid, int pidfd, std::string imagePath)
      : pid_(pid), pidfd_(pidfd), imagePath_(std::move(imagePath)) {}

  long pid() const override { return pid_; }
  const std::string& imagePath() const override { return imagePath_; }
  Status terminate() override {
    if (pidfdKill(pidfd_) == 0) return {};
    std::error_code cause = errnoCode(errno);
    return fail("kill: " + cause.message(), cause);
  }

 private:
  pid_t pid_;
  int pidfd_;
  std::string imagePath_;
};

}  // namespace

long currentProcessId() {
  return static_cast<long>(::getpid());
}

Status forEachProcess(const std::function<void(ListedProcess&)>& visit) {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) {
    std::error_code cause = errnoCode(errno);
    return fail(cause.message(), cause);
  }
  const long self = currentProcessId();
  while (const dirent* entry = ::readdir(proc.get())) {
    const pid_t pid = pidOfName(entry->d_name);
    if (pid <= 0 || pid == self) continue;
    Descriptor pidfd(pidfdOpen(pid));
    if (!pidfd.valid()) continue;
    std::string image = executableOf(pid);
    if (image.empty()) continue;
    OpenedProcess process(pid, pidfd.get(), std::move(image));
    visit(process);
  }
  return {};
}

}  // namespace korvane::platform

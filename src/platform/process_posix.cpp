#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/process.h"
#include "platform/process_handle_posix.h"

extern char** environ;

namespace korvane::platform {

Process::Process(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

namespace {

std::error_code errnoCode(int e) {
  return {e, std::generic_category()};
}

ExitStatus exitOf(int status) {
  ExitStatus exit;
  if (WIFSIGNALED(status)) {
    exit.signaled = true;
    exit.code = 128 + WTERMSIG(status);
  } else {
    exit.code = WEXITSTATUS(status);
  }
  return exit;
}

}  // namespace

Result<Process> Process::start(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workingFolder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
#ifdef KORVANE_HAVE_SPAWN_CLOSEFROM
  // Every descriptor of Korvane's is close-on-exec already; this also covers the
  // few that libraries make without the flag (libcurl's sockets) and a socket
  // accepted by another thread an instant before it is marked.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    std::error_code cause = errnoCode(rc);
    return fail("start " + program + ": " + cause.message(), cause);
  }
#endif

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A child starts as from a shell: no signal blocked, none ignored. Korvane
  // blocks its end signals in every thread for its watcher, and a dummy or a
  // browser started with them blocked could not be interrupted or terminated.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Filled by hand: sigfillset leaves out the C library's own two signals, which
  // the spawn would otherwise hand on ignored.
  sigset_t every;
  std::memset(&every, 0xff, sizeof every);
  posix_spawnattr_setsigdefault(&attributes, &every);
  // A group of its own: a Ctrl+C or hangup at Korvane's terminal reaches the
  // whole foreground group, and a dummy killed by it would end before Korvane's
  // shutdown closes it as the quit button does.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::error_code cause = errnoCode(rc);
    return fail("start " + program + ": " + cause.message(), cause);
  }
  auto handle = std::make_unique<Handle>();
  handle->pid = pid;
  return Process(std::move(handle));
}

long Process::pid() const {
  return handle_ ? handle_->pid : -1;
}

Result<ExitStatus> Process::wait() {
  if (handle_->adopted) {
    // Not a child: its end is seen, never reaped nor its status known.
    while (!adopted::ended(handle_->pidfd, handle_->pid, handle_->startTime)) {
      pollfd ready{handle_->pidfd, POLLIN, 0};
      if (handle_->pidfd < 0 || ::poll(&ready, 1, -1) < 0) ::usleep(50'000);
    }
    std::lock_guard lock(handle_->mu);
    handle_->reaped = true;
    return ExitStatus{};
  }
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(handle_->pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) {
      std::error_code cause = errnoCode(errno);
      return fail("wait: " + cause.message(), cause);
    }
  }
  std::lock_guard lock(handle_->mu);
  int status = 0;
  ::waitpid(handle_->pid, &status, 0);
  handle_->reaped = true;
  return exitOf(status);
}

std::optional<Result<ExitStatus>> Process::tryWait() {
  std::lock_guard lock(handle_->mu);
  if (handle_->reaped) return fail("wait: process already reaped", errnoCode(ECHILD));
  if (handle_->adopted) {
    if (!adopted::ended(handle_->pidfd, handle_->pid, handle_->startTime)) return std::nullopt;
    handle_->reaped = true;
    return ExitStatus{};
  }
  int status = 0;
  pid_t got = -1;
  do {
    got = ::waitpid(handle_->pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  if (got < 0) {
    std::error_code cause = errnoCode(errno);
    return fail("wait: " + cause.message(), cause);
  }
  handle_->reaped = true;
  return exitOf(status);
}

Status Process::terminate(int /*exitCode*/) {
  std::lock_guard lock(handle_->mu);
  if (handle_->reaped) return fail("process already finished", errnoCode(ESRCH));
  if (handle_->adopted) return adopted::kill(handle_->pidfd, handle_->pid, handle_->startTime);
  if (::kill(handle_->pid, SIGKILL) != 0) {
    std::error_code cause = errnoCode(errno);
    return fail("kill: " + cause.message(), cause);
  }
  return {};
}

Status Process::askToEnd() {
  std::lock_guard lock(handle_->mu);
  if (handle_->reaped) return fail("process already finished", errnoCode(ESRCH));
  // Only a child's pid is kept from reuse until it is reaped.
  if (handle_->adopted) return fail("not a child of this process", errnoCode(EPERM));
  if (::kill(handle_->pid, SIGTERM) != 0) {
    std::error_code cause = errnoCode(errno);
    return fail("kill: " + cause.message(), cause);
  }
  return {};
}

}  // namespace korvane::platform

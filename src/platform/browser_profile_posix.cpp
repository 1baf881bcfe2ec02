#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>

#include "platform/browser_profile.h"

namespace korvane::platform {

namespace {

// Whether Chromium's lock in `folder` names a browser that still runs.
bool lockedByLiveBrowser(const std::filesystem::path& folder) {
  const std::string lock = (folder / "SingletonLock").string();
  char target[PATH_MAX];
  const ssize_t n = ::readlink(lock.c_str(), target, sizeof target);
  if (n < 0) return errno != ENOENT;  // anything but a missing lock is not understood
  const std::string_view text(target, static_cast<std::size_t>(n));
  const std::size_t dash = text.rfind('-');
  if (dash == std::string_view::npos) return true;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || text.substr(0, dash) != host) return true;
  pid_t pid = 0;
  const std::string_view digits = text.substr(dash + 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

bool isStaleBrowserProfile(const std::filesystem::path& folder,
                           std::chrono::system_clock::time_point before) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // In a shared temporary folder another user's folder is never ours to remove.
  if (info.st_uid != ::geteuid()) return false;
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  if (changed >= before) return false;
  return !lockedByLiveBrowser(folder);
}

}  // namespace korvane::platform

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/descriptor_posix.h"
#include "platform/file.h"
#include "platform/folder_watch.h"

namespace korvane::platform {

namespace fs = std::filesystem;

namespace {

// What changes a folder's listing. Attribute and content changes are left out:
// the library reads names and kinds only, and a storm of writes would cost a
// read each.
constexpr std::uint32_t kListingEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Below the root no level is followed through a link.
constexpr std::uint32_t kFolderMask = kListingEvents | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kRootMask = kListingEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::error_code errnoCode(int e) {
  return {e, std::generic_category()};
}

}  // namespace

struct FolderWatch::State {
  fs::path root;
  std::string rootName;  // the root's name in its parent
  Descriptor wakeFd;
  Descriptor inotify;
  int parentWd = -1;
  int rootWd = -1;
  // Each watched folder below the root, both ways; "" is the root itself.
  std::unordered_map<int, std::string> pathOf;
  std::map<std::string, int, std::less<>> wdOf;
  // Events are read into this; large enough for a few thousand short names.
  alignas(inotify_event) std::array<char, 64 * 1024> buffer{};

  Status watchRoot() {
    inotify = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.get() < 0) return fail(fileError("inotify", root, errnoCode(errno)));
    pathOf.clear();
    wdOf.clear();
    const fs::path parent = root.parent_path().empty() ? fs::path(".") : root.parent_path();
    parentWd = ::inotify_add_watch(inotify.get(), parent.c_str(), kListingEvents | IN_ONLYDIR);
    if (parentWd < 0) return fail(fileError("inotify", parent, errnoCode(errno)));
    rootWd = ::inotify_add_watch(inotify.get(), root.c_str(), kRootMask);
    if (rootWd < 0) {
      // Missing: the parent's watch tells when it comes.
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return fail(fileError("inotify", root, errnoCode(errno)));
    }
    pathOf[rootWd] = "";
    wdOf[""] = rootWd;
    return {};
  }

  void forget(std::string_view relative) {
    auto it = wdOf.lower_bound(relative);
    while (it != wdOf.end()) {
      const std::string_view path = it->first;
      const bool below =
          path == relative || (path.size() > relative.size() && path.starts_with(relative) &&
                               path[relative.size()] == '/');
      if (!below) {
        // "a-b" sorts between "a" and "a/b": only a name that does not start
        // with `relative` ends the range.
        if (!path.starts_with(relative)) break;
        ++it;
        continue;
      }
      ::inotify_rm_watch(inotify.get(), it->second);
      pathOf.erase(it->second);
      it = wdOf.erase(it);
    }
  }
};

FolderWatch::FolderWatch() = default;
FolderWatch::FolderWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderWatch::FolderWatch(FolderWatch&& other) noexcept = default;
FolderWatch& FolderWatch::operator=(FolderWatch&& other) noexcept = default;
FolderWatch::~FolderWatch() = default;

Result<FolderWatch> FolderWatch::open(const fs::path& root) {
  auto state = std::make_unique<State>();
  state->root = root;
  state->rootName = root.filename().string();
  state->wakeFd = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (state->wakeFd.get() < 0) return fail(fileError("eventfd", root, errnoCode(errno)));
  if (auto watched = state->watchRoot(); !watched) return fail(watched.error());
  return FolderWatch(std::move(state));
}

Status FolderWatch::reset() {
  return state_->watchRoot();
}

std::expected<void, WatchFailure> FolderWatch::watchFolder(std::string_view relative) {
  State& s = *state_;
  if (relative.empty()) return {};  // the root's own watch
  const fs::path folder = s.root / toPath(relative);
  const int wd = ::inotify_add_watch(s.inotify.get(), folder.c_str(), kFolderMask);
  if (wd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ELOOP: return std::unexpected(WatchFailure::Gone);
      case EACCES: return std::unexpected(WatchFailure::Unreadable);
      default: return std::unexpected(WatchFailure::Exhausted);
    }
  }
  // The same folder reached under a new name (renamed, then read again) keeps
  // its watch: only the name it is known by changes.
  if (auto known = s.pathOf.find(wd); known != s.pathOf.end()) s.wdOf.erase(known->second);
  s.pathOf[wd] = std::string(relative);
  s.wdOf[std::string(relative)] = wd;
  return {};
}

void FolderWatch::forgetFolder(std::string_view relative) {
  state_->forget(relative);
}

void FolderWatch::wake() {
  const std::uint64_t one = 1;
  // A full counter is woken already.
  (void)!::write(state_->wakeFd.get(), &one, sizeof one);
}

Result<FolderWatch::Outcome> FolderWatch::wait(std::vector<std::string>& changed, bool block) {
  State& s = *state_;
  std::array<pollfd, 2> fds{pollfd{s.inotify.get(), POLLIN, 0}, pollfd{s.wakeFd.get(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds.data(), fds.size(), block ? -1 : 0);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("poll", s.root, errnoCode(errno)));
    }
    break;
  }
  if ((fds[1].revents & POLLIN) != 0) return Outcome::Woken;
  if ((fds[0].revents & POLLIN) == 0) return Outcome::Changes;

  const ssize_t n = ::read(s.inotify.get(), s.buffer.data(), s.buffer.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return Outcome::Changes;
    return fail(fileError("inotify", s.root, errnoCode(errno)));
  }
  bool lost = false;
  for (ssize_t at = 0; at < n;) {
    inotify_event event;
    std::memcpy(&event, s.buffer.data() + at, sizeof event);
    const std::string_view name =
        event.len == 0 ? std::string_view()
                       : std::string_view(s.buffer.data() + at + sizeof event);  // NUL-padded
    at += static_cast<ssize_t>(sizeof event + event.len);

    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      lost = true;
      continue;
    }
    if (event.wd == s.parentWd) {
      if (name == s.rootName || (event.mask & IN_IGNORED) != 0) lost = true;
      continue;
    }
    if (event.wd == s.rootWd &&
        (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
      lost = true;
      continue;
    }
    auto folder = s.pathOf.find(event.wd);
    if (folder == s.pathOf.end()) continue;  // forgotten meanwhile
    if ((event.mask & IN_IGNORED) != 0) {
      // Removed with its folder; the parent tells of the removal itself.
      s.wdOf.erase(folder->second);
      s.pathOf.erase(folder);
      continue;
    }
    if (name.empty()) continue;
    changed.push_back(folder->second.empty() ? std::string(name)
                                             : folder->second + "/" + std::string(name));
  }
  if (lost) {
    changed.clear();
    return Outcome::Lost;
  }
  return Outcome::Changes;
}

}  // namespace korvane::platform

// Following the changes other programs make below a folder, as the system
// reports them, so that a copy of what the folder holds can be kept current
// without reading it all again.
//
// Linux: inotify, one watch per folder (the caller names each folder it reads,
// before reading it). Windows: ReadDirectoryChangesW on the folder with its
// subtree. Both also watch the folder's parent, so that the folder itself being
// created, removed or replaced is told.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace korvane::platform {

// Why a folder could not be watched.
enum class WatchFailure {
  Gone,        // it is no longer a folder there (removed, renamed, replaced)
  Unreadable,  // no permission: its listing fails as well
  Exhausted,   // a system limit on watches or memory
};

class FolderWatch {
 public:
  // Watches `root` (a link to it is followed) and its parent's entry for it. A
  // missing `root` is watched for its creation. Fails where the system has no
  // watches to give.
  static Result<FolderWatch> open(const std::filesystem::path& root);

  FolderWatch();
  FolderWatch(FolderWatch&& other) noexcept;
  FolderWatch& operator=(FolderWatch&& other) noexcept;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // False for a default-made watch, or one moved from: it follows nothing and
  // holds none of the system's watches.
  bool watching() const { return state_ != nullptr; }

  // Follows the folder `relative` below the root (UTF-8, "/" between levels).
  // Called before the folder is listed, so nothing made after the listing goes
  // untold. Where the root's watch covers its subtree this does nothing.
  std::expected<void, WatchFailure> watchFolder(std::string_view relative);
  // Stops following `relative` and every folder below it.
  void forgetFolder(std::string_view relative);

  enum class Outcome {
    Changes,  // `changed` names what changed
    Lost,     // notifications were lost, or the root itself was made, removed
              // or replaced: everything must be read again, after reset()
    Woken,    // wake() was called
  };
  // Waits until the system reports changes, then appends the paths (relative to
  // the root, "/" between levels) of the entries created, removed or renamed to
  // `changed`. A folder named there may have changed as a whole (moved in with
  // its content). Returns at once, with nothing, when nothing is pending and
  // `block` is false.
  Result<Outcome> wait(std::vector<std::string>& changed, bool block = true);

  // Makes the current and every later wait() return Woken. Any thread.
  void wake();

  // Drops every watch and what is pending, and watches the root (and its parent)
  // anew, as open() does.
  Status reset();

  struct State;  // per-system handles

 private:
  explicit FolderWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvane::platform

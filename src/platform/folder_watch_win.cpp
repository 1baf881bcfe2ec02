/*
 * Reports name changes below a folder through two overlapped directory reads: one on the root with
 * its subtree, one on the root's parent, which shows the root itself coming or going. Opening
 * builds the shared state and starts both reads; waiting sleeps on their events and a wake event,
 * turns a finished read into names and starts the next one. After a Lost result the caller has to
 * reset the watch, since a failed read is not started again.
 */
#include <windows.h>

#include <array>
#include <utility>

#include "platform/file.h"
#include "platform/folder_watch.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kListingFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;

Error watchError(const fs::path& folder, DWORD code) {
  return Error("watch " + fromPath(folder) + ": " + win::errorText(code), win::errorCause(code));
}

// One folder handle with its pending read of changes.
struct DirectoryWatch {
  win::ScopedHandle folder;
  win::ScopedHandle done;  // signalled when the read completes
  // The system writes to this and to the buffer while a read is pending, so the object must keep
  // its address until close. State sits behind a unique_ptr, so moving a FolderWatch leaves both
  // in place.
  OVERLAPPED overlapped{};
  bool subtree = false;
  bool pending = false;
  // DWORD-aligned, as the records in it must be.
  alignas(DWORD) std::array<std::byte, 64 * 1024> buffer{};

  bool isOpen() const { return folder.valid(); }

  // Another process may rename or remove the folder while it is watched.
  DWORD open(const fs::path& path, bool withSubtree) {
    subtree = withSubtree;
    folder.reset(::CreateFileW(extendedLengthPath(path).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                               nullptr));
    if (!folder.valid()) return ::GetLastError();
    // Manual-reset: a satisfied wait leaves the event set, and start clears it before the next
    // read.
    done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid()) return ::GetLastError();
    return start();
  }

  DWORD start() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done.get();
    ::ResetEvent(done.get());
    if (!::ReadDirectoryChangesW(folder.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                 subtree ? TRUE : FALSE, kListingFilter, nullptr, &overlapped,
                                 nullptr)) {
      return ::GetLastError();
    }
    pending = true;
    return ERROR_SUCCESS;
  }

  // The completed read: the names it holds, or false when changes were lost.
  bool collect(std::vector<std::string>& names) {
    // The read is over, so close must not cancel it, even if the restart below fails.
    pending = false;
    DWORD bytes = 0;
    // Failed (ERROR_NOTIFY_ENUM_DIR: the system's buffer overflowed; the folder
    // gone) or empty (the reply did not fit): changes are lost either way.
    if (!::GetOverlappedResult(folder.get(), &overlapped, &bytes, FALSE) || bytes == 0) {
      return false;
    }
    // Offsets count from the current record, and 0 marks the last. FileNameLength is in bytes:
    // "sub\a.txt" has 18, so 9 characters, and comes out as "sub/a.txt".
    for (DWORD at = 0;;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer.data() + at);
      std::string name =
          win::toUtf8(std::wstring_view(record->FileName, record->FileNameLength / sizeof(WCHAR)));
      for (char& c : name) {
        if (c == '\\') c = '/';
      }
      names.push_back(std::move(name));
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
    // Restarted only once the names are copied out, because the new read reuses the buffer.
    return start() == ERROR_SUCCESS;
  }

  void close() {
    // Cancelling is only a request. The blocking call waits until the system has finished with the
    // buffer and overlapped, which may be freed right after.
    if (pending) {
      ::CancelIoEx(folder.get(), &overlapped);
      DWORD bytes = 0;
      (void)::GetOverlappedResult(folder.get(), &overlapped, &bytes, TRUE);
      pending = false;
    }
    folder.reset();
    done.reset();
  }

  ~DirectoryWatch() { close(); }
};

bool sameNameIgnoringCase(std::string_view a, const std::wstring& b) {
  const std::wstring wide = win::toWide(a);
  return ::CompareStringOrdinal(wide.data(), static_cast<int>(wide.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

struct FolderWatch::State {
  fs::path root;
  std::wstring rootName;
  win::ScopedHandle wake;
  DirectoryWatch parent;
  DirectoryWatch tree;  // the root with its subtree; closed while the root is missing

  Status watchRoot() {
    tree.close();
    parent.close();
    const fs::path above = root.parent_path().empty() ? fs::path(".") : root.parent_path();
    // The parent goes first: a root created between the two opens is then still reported.
    if (DWORD code = parent.open(above, false); code != ERROR_SUCCESS)
      return fail(watchError(above, code));
    if (DWORD code = tree.open(root, true); code != ERROR_SUCCESS) {
      // Opening can fail with the folder handle already valid; closing makes isOpen false, so wait
      // leaves the tree out.
      tree.close();
      // Missing: the parent's watch tells when it comes.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY) {
        return {};
      }
      return fail(watchError(root, code));
    }
    return {};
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
  state->rootName = root.filename().wstring();
  state->wake.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->wake.valid()) return fail(watchError(root, ::GetLastError()));
  if (auto watched = state->watchRoot(); !watched) return fail(watched.error());
  return FolderWatch(std::move(state));
}

Status FolderWatch::reset() {
  return state_->watchRoot();
}

std::expected<void, WatchFailure> FolderWatch::watchFolder(std::string_view) {
  return {};  // the root's watch covers its whole subtree
}

void FolderWatch::forgetFolder(std::string_view) {}

// The event is manual-reset and wait does not clear it, so later waits also return Woken.
void FolderWatch::wake() {
  ::SetEvent(state_->wake.get());
}

Result<FolderWatch::Outcome> FolderWatch::wait(std::vector<std::string>& changed, bool block) {
  State& s = *state_;
  // With several events set, the lowest index wins: wake, then parent, then tree.
  std::array<HANDLE, 3> handles{};
  DWORD count = 0;
  handles[count++] = s.wake.get();
  handles[count++] = s.parent.done.get();
  if (s.tree.isOpen()) handles[count++] = s.tree.done.get();
  const DWORD signalled =
      ::WaitForMultipleObjects(count, handles.data(), FALSE, block ? INFINITE : 0);
  if (signalled == WAIT_TIMEOUT) return Outcome::Changes;
  if (signalled == WAIT_FAILED) return fail(watchError(s.root, ::GetLastError()));
  if (signalled == WAIT_OBJECT_0) return Outcome::Woken;
  if (signalled == WAIT_OBJECT_0 + 1) {
    std::vector<std::string> names;
    if (!s.parent.collect(names)) return Outcome::Lost;
    // The parent also reports the root's siblings; only the root's own name makes the watch stale.
    for (const std::string& name : names) {
      if (sameNameIgnoringCase(name, s.rootName)) return Outcome::Lost;
    }
    return Outcome::Changes;
  }
  const std::size_t before = changed.size();
  if (!s.tree.collect(changed)) {
    // Names may have been added before the restart failed; the caller's earlier entries stay.
    changed.resize(before);
    return Outcome::Lost;
  }
  return Outcome::Changes;
}

}  // namespace korvane::platform

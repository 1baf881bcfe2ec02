/*
 * Implements files and folders on Linux on top of open descriptors, so that a step below an opened
 * folder starts from its descriptor and not from a full path. AnchoredFolder::open makes the first
 * State, openFolder derives deeper ones from it, and each file keeps a shared hold on the State of
 * its folder. Names are checked by plainName before the system sees them, and links met below the
 * anchor are not followed. Operations that move or remove an opened file first compare device and
 * inode numbers, to see that the name still stands for the open descriptor. New files start as
 * temporary and are deleted by their destructor until place or remove clears that flag.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/anchored_folder.h"
#include "platform/folder_listing_posix.h"

namespace korvane::platform {

namespace fs = std::filesystem;

// Owns one folder descriptor. It is shared as const, so several folders, files and deeper levels
// can hold it, and the descriptor closes when the last of them lets go.
struct AnchoredFolder::State {
  int fd = -1;
  // Text for messages and for path(); look-ups below this folder go through fd, so a path that has
  // gone stale does not redirect them.
  fs::path path;
  // The level above, held as long as this one.
  std::shared_ptr<const State> parent;

  State(int f, fs::path p, std::shared_ptr<const State> up)
      : fd(f), path(std::move(p)), parent(std::move(up)) {}
  // A copy would hold the same descriptor number, and the second destructor would close it again,
  // perhaps after the system had given that number to another file.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

// The state behind an AnchoredFile. It sits on the heap at a fixed address, which is why place,
// moveOver and remove can keep a raw pointer to it after moving the AnchoredFile that owns it.
struct AnchoredFile::State {
  int fd = -1;
  std::string name;
  // Keeps the folder's descriptor open for as long as the file lives, even if the AnchoredFolder
  // object is gone; the destructor needs it to look up and unlink a temporary name.
  std::shared_ptr<const AnchoredFolder::State> folder;
  // Made by createTemporary and not placed yet: removed with the file.
  bool temporary = false;

  State(int f, std::string n, std::shared_ptr<const AnchoredFolder::State> in, bool temp)
      : fd(f), name(std::move(n)), folder(std::move(in)), temporary(temp) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  fs::path path() const { return folder->path / toPath(name); }
  // May be called twice: fd becomes -1, so the destructor's own call after place or moveOver does
  // nothing.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

namespace {

std::error_code errnoCode(int e) {
  return {e, std::generic_category()};
}

std::error_code lastError() {
  return errnoCode(errno);
}

// Builds the failure and records its reason in one step. The caller passes errno as cause by
// value, so it is read before building the message can change it.
std::unexpected<Error> refused(AnchorRefusal* out, AnchorRefusal why, std::string_view op,
                               const fs::path& path, int cause) {
  if (out != nullptr) *out = why;
  return fail(fileError(op, path, errnoCode(cause)));
}

// One level of a path: no separator, no NUL, and neither empty nor "." nor "..".
bool plainName(std::string_view name) {
  // The length 2 is needed because a plain literal would end at its NUL. A NUL has to be refused
  // since the system calls take c_str(): "a\0b" would pass as one name here but open "a" there.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// An inode number is unique only within its device, so both are compared. The match means the same
// file only while one side is held open, because a freed inode number can be given to a new file.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` of the folder `folderFd` only while it still names the file open
// at `fileFd`. True when it went.
Result<bool> unlinkIfSame(int folderFd, const std::string& name, int fileFd, const fs::path& path) {
  struct stat opened {};
  if (::fstat(fileFd, &opened) != 0) return fail(fileError("stat", path, lastError()));
  struct stat named {};
  // The link itself is examined, not its target, so a link put under this name that leads back to
  // the open file still counts as a different entry.
  if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(fileError("stat", path, lastError()));
  }
  if (!sameFile(opened, named)) return false;
  if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
    // Gone between the look and the removal: answered like a name that was missing from the start,
    // with false and no error.
    if (errno == ENOENT) return false;
    return fail(fileError("remove", path, lastError()));
  }
  return true;
}

// openat2 where the kernel has it: one call for the whole relative path, refusing
// every link and every step out. -1 with errno on failure.
int openBeneath(int fd, const std::string& relative) {
#ifdef SYS_openat2
  // Starts zeroed because the kernel rejects a non-zero mode when nothing is to be created.
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, fd, relative.c_str(), &how, sizeof how));
#else
  (void)fd;
  (void)relative;
  // Looks like a kernel without the call, so openFolder takes its level walk in both cases.
  errno = ENOSYS;
  return -1;
#endif
}

// Why `name` of `fd` could not be opened as a folder (or a file), from the
// entry itself.
AnchorRefusal refusalOf(int fd, const std::string& name, int cause, bool wantFolder) {
  // Looks at the entry after the failed open, so the answer describes what stands there now. None
  // means that the entry has the wanted kind or could not be examined; the caller then has to go
  // by cause.
  if (cause == ENOENT) return AnchorRefusal::Missing;
  struct stat info {};
  if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? AnchorRefusal::Missing : AnchorRefusal::None;
  }
  // Tested before the kind, so that a link leading to a folder is told as Link and not as
  // NotFolder.
  if (S_ISLNK(info.st_mode)) return AnchorRefusal::Link;
  if (wantFolder && !S_ISDIR(info.st_mode)) return AnchorRefusal::NotFolder;
  if (!wantFolder && !S_ISREG(info.st_mode)) return AnchorRefusal::NotRegular;
  return AnchorRefusal::None;
}

}  // namespace

AnchoredFile::State::~State() {
  // Nothing here allocates: a destructor that ran short would end the process.
  struct stat opened {};
  struct stat named {};
  // The descriptor must still be open during the comparison, hence close() comes last. If the name
  // is gone or stands for another file by now, nothing is unlinked.
  if (temporary && fd >= 0 && ::fstat(fd, &opened) == 0 &&
      ::fstatat(folder->fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      sameFile(opened, named))
    (void)::unlinkat(folder->fd, name.c_str(), 0);
  close();
}

// ---- AnchoredFile ----

AnchoredFile::AnchoredFile() = default;
AnchoredFile::AnchoredFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AnchoredFile::AnchoredFile(AnchoredFile&& other) noexcept = default;
AnchoredFile& AnchoredFile::operator=(AnchoredFile&& other) noexcept = default;
AnchoredFile::~AnchoredFile() = default;

bool AnchoredFile::isOpen() const {
  return state_ && state_->fd >= 0;
}

// The reference points into the state and ends with it. An empty or moved-from file gives a
// lasting empty string, which lets remove name such a file in its error message.
const std::string& AnchoredFile::name() const {
  static const std::string none;
  return state_ ? state_->name : none;
}

namespace {

// Shared by the four queries below. A null state is what place, moveOver and remove leave behind
// in the caller's file, and it yields EBADF here instead of a crash.
Result<struct stat> statOpen(const AnchoredFile::State* state) {
  if (state == nullptr || state->fd < 0) return fail("stat: file not open", errnoCode(EBADF));
  struct stat info {};
  if (::fstat(state->fd, &info) != 0) return fail(fileError("stat", state->path(), lastError()));
  return info;
}

}  // namespace

Result<EntryInfo> AnchoredFile::info() const {
  auto info = statOpen(state_.get());
  if (!info) return fail(info.error());
  // Keeps the nine permission bits and drops the file type and the set-id and sticky bits: a
  // regular file of mode 0100644 gives 0644.
  return EntryInfo{kindOfMode(info->st_mode), static_cast<unsigned>(info->st_mode) & 0777};
}

Result<std::uint64_t> AnchoredFile::size() const {
  auto info = statOpen(state_.get());
  if (!info) return fail(info.error());
  return static_cast<std::uint64_t>(info->st_size);
}

Result<std::chrono::system_clock::time_point> AnchoredFile::modificationTime() const {
  auto info = statOpen(state_.get());
  if (!info) return fail(info.error());
  // Both parts are added as nanoseconds before the cast, so 5 s and 250 ns become 5000000250 ns;
  // the cast then cuts this to the step of the system clock.
  const auto since =
      std::chrono::seconds(info->st_mtim.tv_sec) + std::chrono::nanoseconds(info->st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

Result<FileIdentity> AnchoredFile::identity() const {
  auto info = statOpen(state_.get());
  if (!info) return fail(info.error());
  return FileIdentity{static_cast<std::uint64_t>(info->st_dev),
                      static_cast<std::uint64_t>(info->st_ino)};
}

// May return fewer bytes than asked for. Zero means the end of the file, on which
// streamAnchoredFile stops, but an empty span gives zero too. A call interrupted by a signal is
// repeated.
Result<std::size_t> AnchoredFile::read(std::span<std::uint8_t> out) {
  if (!isOpen()) return fail("read: file not open", errnoCode(EBADF));
  for (;;) {
    ssize_t n = ::read(state_->fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(fileError("read", state_->path(), lastError()));
  }
}

Status AnchoredFile::writeAll(std::span<const std::uint8_t> bytes) {
  if (!isOpen()) return fail("write: file not open", errnoCode(EBADF));
  // One call may take only part of the data: if 4 of 10 bytes are written, the span shrinks to the
  // last 6 and the loop goes on. After a failure, the earlier parts stay in the file.
  while (!bytes.empty()) {
    ssize_t n = ::write(state_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("write", state_->path(), lastError()));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status AnchoredFile::sync() {
  if (!isOpen()) return fail("fsync: file not open", errnoCode(EBADF));
  if (::fsync(state_->fd) != 0) return fail(fileError("fsync", state_->path(), lastError()));
  return {};
}

Status AnchoredFile::setPermissions(unsigned permissions) {
  if (!isOpen()) return fail("chmod: file not open", errnoCode(EBADF));
  // Unlike the mode given when a file is created, this one is not reduced by the process's umask,
  // so 0666 is set as 0666.
  if (::fchmod(state_->fd, static_cast<mode_t>(permissions & 0777)) != 0)
    return fail(fileError("chmod", state_->path(), lastError()));
  return {};
}

// ---- AnchoredFolder ----

AnchoredFolder::AnchoredFolder() = default;
AnchoredFolder::AnchoredFolder(std::shared_ptr<const State> state) : state_(std::move(state)) {}
AnchoredFolder::AnchoredFolder(AnchoredFolder&& other) noexcept = default;
AnchoredFolder& AnchoredFolder::operator=(AnchoredFolder&& other) noexcept = default;
AnchoredFolder::~AnchoredFolder() = default;

Result<AnchoredFolder> AnchoredFolder::open(const fs::path& folder) {
  // The anchor itself follows links: where "games" leads is the user's choice.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fileError("open", folder, lastError()));
  return AnchoredFolder(std::make_shared<const State>(fd, folder, nullptr));
}

bool AnchoredFolder::isOpen() const {
  return state_ && state_->fd >= 0;
}

const fs::path& AnchoredFolder::path() const {
  static const fs::path none;
  return state_ ? state_->path : none;
}

// Checks the whole relative path first, then tries a single call, then goes level by level.
// Nothing is opened or created before every level name has passed, so "a/../b" fails with EINVAL
// without making "a".
Result<AnchoredFolder> AnchoredFolder::openFolder(std::string_view relative, MissingLevels missing,
                                                  AnchorRefusal* refusal) const {
  if (refusal != nullptr) *refusal = AnchorRefusal::None;
  if (!isOpen()) return fail("open: folder not open", errnoCode(EBADF));
  std::vector<std::string> levels;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    // For "a/bc" the first slash is at 1, giving "a" and start 2; then no slash is found, and
    // substr cuts the huge count down to the rest, "bc". An empty path, a slash at either end or a
    // double slash produces an empty level, which plainName refuses.
    const std::string_view level = relative.substr(start, slash - start);
    if (!plainName(level)) {
      return refused(refusal, AnchorRefusal::None, "open", state_->path / toPath(relative), EINVAL);
    }
    levels.emplace_back(level);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  // The whole way at once where the kernel can refuse links on it; anything but
  // success goes the level walk, which tells what stood in the way.
  const std::string joined(relative);
  // This call does not create anything, so with MissingLevels::Create a missing level leads to the
  // walk below. On success the new state has this folder as its direct parent, and the levels
  // between are not held.
  if (const int fd = openBeneath(state_->fd, joined); fd >= 0) {
    return AnchoredFolder(std::make_shared<const State>(fd, state_->path / toPath(joined), state_));
  }

  // Each round opens one name below current and then makes the result current. The parent pointers
  // keep the descriptors of all passed levels open.
  std::shared_ptr<const State> current = state_;
  for (const std::string& level : levels) {
    const fs::path path = current->path / toPath(level);
    int fd = -1;
    int cause = 0;
    AnchorRefusal why = AnchorRefusal::None;
    // Four tries bound the loop when others keep changing the level. Making a missing folder uses
    // up one try, and the next one opens it. If it vanishes each time, the loop ends with ENOENT
    // and the refusal None.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
      fd = ::openat(current->fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) break;
      cause = errno;
      if (cause == ENOENT && missing == MissingLevels::Create) {
        // EEXIST is no failure: somebody else may have made the folder first. If a file or a link
        // stands there instead, the next openat refuses it.
        if (::mkdirat(current->fd, level.c_str(), 0755) != 0 && errno != EEXIST) {
          return refused(refusal, AnchorRefusal::None, "mkdir", path, errno);
        }
        continue;
      }
      why = refusalOf(current->fd, level, cause, true);
      // A folder again by now: the level changed between the two looks, so the
      // refusal is told from a look that agrees with itself.
      if (why == AnchorRefusal::None && (cause == ENOTDIR || cause == ELOOP)) continue;
      break;
    }
    // With O_DIRECTORY set, the system may report a link as ENOTDIR, so the code for the message
    // is chosen from what refusalOf saw, and the bare cause serves for the rest.
    if (fd < 0) {
      // A link or a file standing in a level's place: the system's own words.
      const int told = why == AnchorRefusal::Link        ? ELOOP
                       : why == AnchorRefusal::NotFolder ? ENOTDIR
                                                         : cause;
      return refused(refusal, why, "open", path, told);
    }
    current = std::make_shared<const State>(fd, path, current);
  }
  return AnchoredFolder(std::move(current));
}

Result<EntryInfo> AnchoredFolder::entryInfo(std::string_view name) const {
  if (!isOpen()) return fail("stat: folder not open", errnoCode(EBADF));
  const fs::path path = state_->path / toPath(name);
  if (!plainName(name)) return fail(fileError("stat", path, errnoCode(EINVAL)));
  struct stat info {};
  // The temporary string supplies the closing NUL that a string_view does not promise, and it
  // lives until the call returns. A missing entry is a successful answer of kind Missing, not an
  // error.
  if (::fstatat(state_->fd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryInfo{EntryKind::Missing, 0};
    return fail(fileError("stat", path, lastError()));
  }
  return EntryInfo{kindOfMode(info.st_mode), static_cast<unsigned>(info.st_mode) & 0777};
}

Status AnchoredFolder::list(const std::function<void(const FolderEntry&)>& visit) const {
  if (!isOpen()) return fail("list: folder not open", errnoCode(EBADF));
  // The listing gets a descriptor of its own: closedir closes it.
  const int fd = ::openat(state_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fileError("list", state_->path, lastError()));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved before close, which may overwrite errno.
    const std::error_code cause = lastError();
    ::close(fd);
    return fail(fileError("list", state_->path, cause));
  }
  // Closes the stream on return and also if visit throws. The descriptor belongs to the stream
  // from here on, so it must not be closed separately.
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};
  return readFolderListing(dir, state_->path, visit);
}

Result<AnchoredFile> AnchoredFolder::openFile(std::string_view name, bool /*forRemoval*/,
                                              AnchorRefusal* refusal) const {
  if (refusal != nullptr) *refusal = AnchorRefusal::None;
  if (!isOpen()) return fail("open: folder not open", errnoCode(EBADF));
  const fs::path path = state_->path / toPath(name);
  if (!plainName(name)) return refused(refusal, AnchorRefusal::None, "open", path, EINVAL);
  const std::string entry(name);
  // Non-blocking, so a named pipe standing there is refused instead of waited on.
  const int fd = ::openat(state_->fd, entry.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Saved first, because the look-up inside refusalOf sets errno again.
    const int cause = errno;
    AnchorRefusal why = refusalOf(state_->fd, entry, cause, false);
    // The entry changed after the failed open or could not be examined, so the error itself
    // decides: ELOOP came from a link, ENXIO from a special file such as a socket. removeFile
    // turns any refusal other than None into false, so this choice separates "not removed" from an
    // error.
    if (why == AnchorRefusal::None && (cause == ENXIO || cause == ELOOP)) {
      why = cause == ELOOP ? AnchorRefusal::Link : AnchorRefusal::NotRegular;
    }
    return refused(refusal, why, "open", path, cause);
  }
  // Takes ownership before the checks, so that each later return closes the descriptor. The false
  // flag keeps the destructor from deleting a file that was merely opened.
  AnchoredFile file(std::make_unique<AnchoredFile::State>(fd, entry, state_, false));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refused(refusal, AnchorRefusal::None, "stat", path, errno);
  // Judged on the descriptor, not on the name, so a swap after the open cannot change the answer.
  // A folder opens without error when read-only and is caught here.
  if (!S_ISREG(info.st_mode)) {
    return refused(refusal, AnchorRefusal::NotRegular, "open", path,
                   S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  // Reads from a regular file never block anyway; the flag goes for clarity.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

// The file is open for writing only. Its mode is limited to the nine permission bits and reduced
// by the umask.
Result<AnchoredFile> AnchoredFolder::createTemporary(std::string_view namePrefix,
                                                     unsigned permissions) const {
  if (!isOpen()) return fail("create: folder not open", errnoCode(EBADF));
  for (int attempt = 0;; ++attempt) {
    auto name = temporaryFileName(namePrefix);
    if (!name) return fail(name.error());
    const fs::path path = state_->path / toPath(*name);
    // The random part and the suffix are plain, so this catches a prefix that contains a slash or
    // a NUL.
    if (!plainName(*name)) return fail(fileError("create", path, errnoCode(EINVAL)));
    const int fd =
        ::openat(state_->fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(permissions & 0777));
    if (fd < 0) {
      // A taken name is retried with a fresh number on attempts 0, 1 and 2; the fourth collision
      // is reported as an error.
      if (errno == EEXIST && attempt < 3) continue;
      return fail(fileError("open", path, lastError()));
    }
    return AnchoredFile(std::make_unique<AnchoredFile::State>(fd, std::move(*name), state_, true));
  }
}

// Like createTemporary but with the caller's name and a single try: an existing entry, even a
// dangling link, fails with EEXIST. The file still counts as temporary and goes with its object
// unless place clears the flag.
Result<AnchoredFile> AnchoredFolder::createFile(std::string_view name, unsigned permissions) const {
  if (!isOpen()) return fail("create: folder not open", errnoCode(EBADF));
  const fs::path path = state_->path / toPath(name);
  if (!plainName(name)) return fail(fileError("create", path, errnoCode(EINVAL)));
  std::string entry(name);
  const int fd =
      ::openat(state_->fd, entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(permissions & 0777));
  if (fd < 0) return fail(fileError("open", path, lastError()));
  return AnchoredFile(std::make_unique<AnchoredFile::State>(fd, std::move(entry), state_, true));
}

Result<bool> AnchoredFolder::place(AnchoredFile& file, std::string_view name,
                                   Placement placement) const {
  if (!isOpen()) return fail("rename: folder not open", errnoCode(EBADF));
  AnchoredFile::State* pending = file.state_.get();
  const fs::path target = state_->path / toPath(name);
  // The folder is compared by its state, not by its path: a second AnchoredFolder opened on the
  // same path does not match. A file refused here stays with the caller, as it has not been moved
  // yet.
  if (pending == nullptr || !pending->temporary || pending->fd < 0 ||
      pending->folder.get() != state_.get()) {
    return fail(fileError("rename", target, errnoCode(EINVAL)));
  }
  // Whatever happens below, the file is done with: placed, or removed with it.
  AnchoredFile done = std::move(file);
  if (!plainName(name)) return fail(fileError("rename", target, errnoCode(EINVAL)));
  const std::string to(name);
  const char* from = pending->name.c_str();

  // The temporary name must still be the file written, or the move would carry
  // someone else's file into place.
  struct stat opened {};
  struct stat named {};
  if (::fstat(pending->fd, &opened) != 0 ||
      ::fstatat(state_->fd, from, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, named)) {
    return fail(fileError("rename", pending->path(), errnoCode(ENOENT)));
  }

  if (placement == Placement::Replace) {
    if (::renameat(state_->fd, from, state_->fd, to.c_str()) != 0)
      return fail(fileError("rename", target, lastError()));
  } else {
    int moved = ::renameat2(state_->fd, from, state_->fd, to.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // Older kernels and some file systems do not know the flag; a link fails on
      // an existing name just as well.
      moved = ::linkat(state_->fd, from, state_->fd, to.c_str(), 0);
      if (moved == 0) (void)::unlinkat(state_->fd, from, 0);
    }
    if (moved != 0) {
      // The target exists and is left alone. The result is false, and the unplaced file is deleted
      // as done goes out of scope.
      if (errno == EEXIST) return false;
      return fail(fileError("rename", target, lastError()));
    }
  }
  // The old name no longer belongs to this file, so the destructor must not look for it to delete
  // it.
  pending->temporary = false;
  pending->close();
  // The file is in place either way; the folder flush only narrows the window in
  // which a power cut could forget the new name.
  (void)::fsync(state_->fd);
  return true;
}

// The counterpart of place for a file that came from openFile: temporary files are refused, and an
// existing target is replaced. If the move fails, the source keeps its name, since its destructor
// deletes nothing. A bad target name is refused before the file is taken from the caller, unlike
// in place.
Status AnchoredFolder::moveOver(AnchoredFile& file, std::string_view name) const {
  if (!isOpen()) return fail("rename: folder not open", errnoCode(EBADF));
  AnchoredFile::State* opened = file.state_.get();
  const fs::path target = state_->path / toPath(name);
  if (opened == nullptr || opened->temporary || opened->fd < 0 ||
      opened->folder.get() != state_.get() || !plainName(name)) {
    return fail(fileError("rename", target, errnoCode(EINVAL)));
  }
  AnchoredFile done = std::move(file);
  struct stat held {};
  struct stat named {};
  if (::fstat(opened->fd, &held) != 0 ||
      ::fstatat(state_->fd, opened->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(held, named)) {
    return fail(fileError("rename", opened->path(), errnoCode(ENOENT)));
  }
  const std::string to(name);
  if (::renameat(state_->fd, opened->name.c_str(), state_->fd, to.c_str()) != 0)
    return fail(fileError("rename", target, lastError()));
  opened->close();
  (void)::fsync(state_->fd);
  return {};
}

// Accepts opened and temporary files alike, and uses the file up once the first checks pass. False
// means that the name was gone or stood for another file, which is then left in place.
Result<bool> AnchoredFolder::remove(AnchoredFile& file) const {
  if (!isOpen()) return fail("remove: folder not open", errnoCode(EBADF));
  AnchoredFile::State* opened = file.state_.get();
  if (opened == nullptr || opened->fd < 0 || opened->folder.get() != state_.get()) {
    return fail(fileError("remove", state_->path / toPath(file.name()), errnoCode(EINVAL)));
  }
  AnchoredFile done = std::move(file);
  auto removed = unlinkIfSame(state_->fd, opened->name, opened->fd, opened->path());
  // If the removal did not succeed, the flag stays set, and the destructor of done tries a
  // temporary file once more.
  if (removed && *removed) opened->temporary = false;
  return removed;
}

Result<bool> AnchoredFolder::removeEmptyFolder(std::string_view name) const {
  if (!isOpen()) return fail("remove: folder not open", errnoCode(EBADF));
  const fs::path path = state_->path / toPath(name);
  if (!plainName(name)) return fail(fileError("remove", path, errnoCode(EINVAL)));
  const std::string entry(name);
  struct stat info {};
  if (::fstatat(state_->fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(fileError("stat", path, lastError()));
  }
  if (!S_ISDIR(info.st_mode)) return false;
  // Only ever an empty folder, and never through a link: the call refuses both.
  if (::unlinkat(state_->fd, entry.c_str(), AT_REMOVEDIR) != 0) {
    // These are answers, not errors: the folder has entries, which POSIX lets a system report in
    // either of two ways, or it vanished or was replaced after the look above.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT || errno == ENOTDIR) return false;
    return fail(fileError("remove", path, lastError()));
  }
  return true;
}

namespace {

// Profiles are a few levels deep; a deeper tree is refused rather than held open
// level by level.
constexpr int kMaxTreeDepth = 128;

// Removes one entry and, for a folder, its contents first. An entry that is already gone counts as
// success, so others may delete in the same tree meanwhile.
Status removeTreeAt(int parentFd, const std::string& name, const fs::path& path, int depth) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A file or a link goes by its name, never followed; only a folder is refused.
    if (::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    // EISDIR is Linux's answer to unlinking a folder and EPERM the one POSIX names; both lead on
    // to the attempt to open it as a folder.
    if (errno != EISDIR && errno != EPERM) return fail(fileError("remove", path, lastError()));
    // The top entry has depth 0, so a folder at depth 127 is still emptied and one at 128 is
    // refused. Files at depth 128 still go, because the unlink comes before this test.
    if (depth >= kMaxTreeDepth) return fail(fileError("remove", path, errnoCode(ELOOP)));
    const int fd =
        ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Swapped for a link or a file meanwhile: removed as such next time round.
      if (errno == ELOOP || errno == ENOTDIR) continue;
      if (errno == ENOENT) return {};
      return fail(fileError("open", path, lastError()));
    }
    // Serves as the owner of fd, closing it on each way out of this round. It needs no parent, as
    // the caller's frame holds the level above.
    const AnchoredFolder::State level(fd, path, nullptr);
    // Listed whole first: the folder is not changed while it is read.
    std::vector<std::string> names;
    {
      const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (listing < 0) return fail(fileError("list", path, lastError()));
      DIR* dir = ::fdopendir(listing);
      if (dir == nullptr) {
        const std::error_code cause = lastError();
        ::close(listing);
        return fail(fileError("list", path, cause));
      }
      // The block around this closes the stream before the recursion starts, so a waiting level
      // costs one descriptor instead of two.
      struct DirCloser {
        DIR* dir;
        ~DirCloser() { ::closedir(dir); }
      } closer{dir};
      if (auto listed = readFolderListing(
              dir, path, [&](const FolderEntry& entry) { names.push_back(fromPath(entry.name)); });
          !listed)
        return listed;
    }
    // Stops at the first failure. What was removed before it stays removed, and the folder itself
    // remains.
    for (const std::string& inner : names) {
      if (auto removed = removeTreeAt(fd, inner, path / toPath(inner), depth + 1); !removed)
        return removed;
    }
    // Only the emptied folder itself: a link or a file put in its place is refused.
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    // An entry added after the listing ends up here as a folder that is not empty; the folder is
    // not listed a second time.
    return fail(fileError("remove", path, lastError()));
  }
  // Reached when all four rounds found a folder to the unlink but a link or a file to the open.
  return fail(fileError("remove", path, errnoCode(EAGAIN)));
}

}  // namespace

Status AnchoredFolder::removeTree(std::string_view name) const {
  if (!isOpen()) return fail("remove: folder not open", errnoCode(EBADF));
  const fs::path path = state_->path / toPath(name);
  if (!plainName(name)) return fail(fileError("remove", path, errnoCode(EINVAL)));
  return removeTreeAt(state_->fd, std::string(name), path, 0);
}

// Reports a failed flush, whereas place and moveOver ignore theirs. A caller that must know that
// new names have reached the disk has to call this.
Status AnchoredFolder::sync() const {
  if (!isOpen()) return fail("fsync: folder not open", errnoCode(EBADF));
  if (::fsync(state_->fd) != 0) return fail(fileError("fsync", state_->path, lastError()));
  return {};
}

}  // namespace korvane::platform

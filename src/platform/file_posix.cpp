/*
 * Carries out the file layer with POSIX calls and turns a failed call's errno into an Error that
 * names the operation and the path. A File owns one descriptor, with -1 for none, and hands it on
 * when moved, so that it is closed once. entryInfo is the base on which entryKind and isLink
 * stand, and makeDirectories uses entryKind to tell an existing folder from an obstacle.
 * readFolderListing works on a DIR that its caller opened and must close, as listFolder does.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/folder_listing_posix.h"

namespace korvane::platform {

namespace fs = std::filesystem;

fs::path toPath(std::string_view utf8) {
  return fs::path(std::string(utf8));
}

std::string fromPath(const fs::path& path) {
  return path.string();
}

Error fileError(std::string_view op, const fs::path& path, std::error_code cause) {
  return Error(std::string(op) + " " + fromPath(path) + ": " + cause.message(), cause);
}

namespace {
// Must run before another library call can overwrite errno.
std::error_code lastError() {
  return {errno, std::generic_category()};
}
}  // namespace

Result<File> File::open(const fs::path& path, OpenMode mode, unsigned permissions) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::CreateExclusive: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    // O_NOFOLLOW refuses a link as the last part of the path, so appending cannot end up in the
    // file it points to. CreateExclusive needs no such flag, since O_EXCL fails on a link already.
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW; break;
  }
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  if (fd < 0) return fail(fileError("open", path, lastError()));
  File file;
  file.path_ = path;
  file.fd_ = fd;
  return file;
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

bool File::isOpen() const {
  return fd_ >= 0;
}

Result<std::size_t> File::read(std::span<std::uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    // A short read is returned as it is, so callers read on until 0. Only a call cut off by a
    // signal is repeated.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(fileError("read", path_, lastError()));
  }
}

Status File::writeAll(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("write", path_, lastError()));
    }
    // The system may take only part: if 4 of 10 bytes went out, the loop goes on with the last 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::writeAll(std::string_view bytes) {
  return writeAll(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status File::sync() {
  if (::fsync(fd_) != 0) return fail(fileError("fsync", path_, lastError()));
  return {};
}

Status File::close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  // Cleared whatever the result, so that neither a second close() nor the destructor touches a
  // number the system may have given to another file.
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return fail(fileError("close", path_, lastError()));
  return {};
}

fs::path extendedLengthPath(const fs::path& path) {
  return path;
}

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<EntryInfo> entryInfo(const fs::path& path, Links links) {
  struct stat info {};
  const int rc =
      links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc == 0)
    return EntryInfo{kindOfMode(info.st_mode), static_cast<unsigned>(info.st_mode) & 0777};
  // A file standing where a folder level should be means nothing is there.
  if (errno == ENOENT || errno == ENOTDIR) return EntryInfo{EntryKind::Missing, 0};
  return fail(fileError("stat", path, lastError()));
}

Result<EntryKind> entryKind(const fs::path& path, Links links) {
  auto info = entryInfo(path, links);
  if (!info) return fail(info.error());
  return info->kind;
}

Result<FileIdentity> fileIdentity(const fs::path& path) {
  struct stat info {};
  // Inode numbers are unique only within one device, so both values are needed. Hard links to one
  // file compare equal.
  if (::stat(path.c_str(), &info) != 0) return fail(fileError("stat", path, lastError()));
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

Status setPermissions(const fs::path& path, unsigned permissions) {
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions & 0777)) != 0)
    return fail(fileError("chmod", path, lastError()));
  return {};
}

Result<fs::path> resolveLinks(const fs::path& path) {
  struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
  };
  // With a null buffer realpath allocates the result with malloc, so it must go back through free.
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return fail(fileError("realpath", path, lastError()));
  return fs::path(resolved.get());
}

bool isLink(const fs::path& path) {
  auto kind = entryKind(path, Links::DoNotFollow);
  return kind && *kind == EntryKind::Link;
}

Status readFolderListing(DIR* dir, const fs::path& folder,
                         const std::function<void(const FolderEntry&)>& visit) {
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // reset on every round because `visit` or fstatat may have left a value there.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail(fileError("list", folder, lastError()));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The listing's own type costs no system call, which matters to the library
    // scan behind every state poll; only file systems that leave it out cost one.
    EntryKind kind = EntryKind::Other;
    switch (entry->d_type) {
      case DT_REG: kind = EntryKind::File; break;
      case DT_DIR: kind = EntryKind::Folder; break;
      case DT_LNK: kind = EntryKind::Link; break;
      case DT_UNKNOWN: {
        struct stat info {};
        // An entry that cannot be examined, for example one removed since it was listed, is left
        // out; `continue` here moves the outer loop to the next entry.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kindOfMode(info.st_mode);
        break;
      }
      default: break;
    }
    visit(FolderEntry{fs::path(std::string(name)), kind});
  }
}

Status listFolder(const fs::path& folder, const std::function<void(const FolderEntry&)>& visit) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return fail(fileError("list", folder, lastError()));
  return readFolderListing(dir.get(), folder, visit);
}

bool fileNamesIgnoreCase() {
  return false;
}

Result<std::string> diskSpelling(const fs::path& /*folder*/, std::string_view relative) {
  return std::string(relative);
}

Result<bool> removeEntry(const fs::path& path) {
  // remove() unlinks files and links and uses rmdir for folders, so a folder with content is an
  // error.
  if (::remove(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(fileError("remove", path, lastError()));
}

Status makeDirectories(const fs::path& path, unsigned permissions) {
  fs::path partial;
  // For "/a/b" the levels tried are "/", "/a" and "/a/b". Creation is tried first and the level
  // looked at only on failure, so a folder made meanwhile by another process is accepted.
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(permissions)) == 0) continue;
    // Kept because entryKind makes a system call that can change errno.
    const int cause = errno;
    // Existing levels (the root, "/home", a link to a folder) are walked through.
    if (auto kind = entryKind(partial, Links::Follow); kind && *kind == EntryKind::Folder) continue;
    // Something other than a folder holds the name; it is reported as ENOTDIR, so
    // isAlreadyExists() stays false for it.
    if (cause == EEXIST)
      return fail(fileError("mkdir", partial, {ENOTDIR, std::generic_category()}));
    return fail(fileError("mkdir", partial, {cause, std::generic_category()}));
  }
  return {};
}

namespace {
Error pairError(std::string_view op, const fs::path& from, const fs::path& to,
                std::error_code cause) {
  return Error(std::string(op) + " " + fromPath(from) + " " + fromPath(to) + ": " + cause.message(),
               cause);
}
}  // namespace

Status renameReplace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(pairError("rename", from, to, lastError()));
  return {};
}

Status renameNoReplace(const fs::path& from, const fs::path& to) {
#ifdef __linux__
  // The kernel checks the target and renames in one step, so no other process can slip a file in
  // between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Older kernels and some file systems do not know the flag; a link fails on an
  // existing name just as well.
  if (errno != EINVAL && errno != ENOSYS) return fail(pairError("rename", from, to, lastError()));
#endif
  // For a moment both names lead to the file. Hard links to folders are refused, so this way
  // serves files only.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(pairError("link", from, to, lastError()));
  (void)::unlink(from.c_str());
  return {};
}

Status hardLink(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return fail(pairError("link", from, to, lastError()));
  return {};
}

Status syncFolder(const fs::path& folder) {
  // The parent of a bare file name is empty and stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fileError("open", folder, lastError()));
  const int rc = ::fsync(fd);
  // Taken before ::close, which may overwrite errno.
  const std::error_code cause = lastError();
  ::close(fd);
  if (rc != 0) return fail(fileError("fsync", folder, cause));
  return {};
}

}  // namespace korvane::platform

/*
 * Carries out the file layer with Win32 calls. A path takes its extended-length form on the way
 * into the system and its ordinary form in messages, so functions keep both at hand. Link
 * decisions join the file attributes with the reparse tag, which windowsEntryKind turns into an
 * EntryKind; entryInfo does this for one path, listFolder for each entry, and open for an append
 * handle. To follow links, a function opens the path without FILE_FLAG_OPEN_REPARSE_POINT and asks
 * the handle. Failures are read with GetLastError, which must come before any other call that
 * could replace the code.
 */
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/windows_file_rules.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace fs = std::filesystem;

// The rules header has its own copies of these system values. They must agree, because raw
// attributes and tags from the system are handed to its rules; a mismatch stops the build.
static_assert(kWindowsDirectoryAttribute == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kWindowsReparsePointAttribute == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(kWindowsSymlinkTag == IO_REPARSE_TAG_SYMLINK);
static_assert(kWindowsMountPointTag == IO_REPARSE_TAG_MOUNT_POINT);

fs::path toPath(std::string_view utf8) {
  return fs::path(win::toWide(utf8));
}

std::string fromPath(const fs::path& path) {
  return win::toUtf8(path.native());
}

namespace {

// The system's wording for codes of the system category; libstdc++'s message()
// does not consult FormatMessage for them.
std::string reasonText(std::error_code cause) {
  if (cause.category() == std::system_category()) {
    return win::errorText(static_cast<DWORD>(cause.value()));
  }
  return cause.message();
}

Error fileErrorCode(std::string_view op, const fs::path& path, DWORD code) {
  return Error(std::string(op) + " " + fromPath(path) + ": " + win::errorText(code),
               win::errorCause(code));
}

// Call it straight after the failed system call; where another call comes between, save the code
// and use fileErrorCode.
Error lastFileError(std::string_view op, const fs::path& path) {
  return fileErrorCode(op, path, ::GetLastError());
}

bool isMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

struct FindCloser {
  void operator()(HANDLE h) const { ::FindClose(h); }
};
// A search handle, which FindClose ends (not CloseHandle).
using ScopedFind = std::unique_ptr<void, FindCloser>;

// The entry at `systemPath` itself as a search finds it (no wildcards in the
// name): its spelling on disk, attributes and reparse tag.
Result<WIN32_FIND_DATAW> findEntry(const fs::path& systemPath) {
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(systemPath.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // The error has neither operation nor path; diskSpelling adds them, and entryInfo does not
    // report it.
    return fail(Error(win::errorText(code), win::errorCause(code)));
  }
  ScopedFind closer(h);
  return data;
}

}  // namespace

fs::path extendedLengthPath(const fs::path& path) {
  return fs::path(windowsExtendedLengthForm(path.native()));
}

Error fileError(std::string_view op, const fs::path& path, std::error_code cause) {
  return Error(std::string(op) + " " + fromPath(path) + ": " + reasonText(cause), cause);
}

Result<File> File::open(const fs::path& path, OpenMode mode, unsigned /*permissions*/) {
  DWORD access = GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::Read:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case OpenMode::CreateExclusive: disposition = CREATE_NEW; break;
    case OpenMode::CreateTruncate: disposition = CREATE_ALWAYS; break;
    case OpenMode::Append:
      // Without FILE_WRITE_DATA every write lands at the end, like O_APPEND.
      access = FILE_APPEND_DATA;
      disposition = OPEN_ALWAYS;
      break;
  }
  // Sharing delete too lets a reader's open file be renamed over or removed, as
  // on POSIX.
  // A new file, or one appended to, is never reached through a link: the link
  // itself is opened, and refused.
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL |
      (mode == OpenMode::CreateExclusive || mode == OpenMode::Append ? FILE_FLAG_OPEN_REPARSE_POINT
                                                                     : 0);
  HANDLE h = ::CreateFileW(extendedLengthPath(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, flags, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, while a File without a handle
  // holds null. Returning here keeps the invalid value out of `handle_`, where isOpen() would take
  // it for an open file.
  if (h == INVALID_HANDLE_VALUE) return fail(lastFileError("open", path));
  if (mode == OpenMode::Append) {
    // OPEN_ALWAYS may have opened a link that was already there. The check asks the handle, not
    // the path, so the entry checked is the one that will be written, even if the name changes
    // meanwhile. CREATE_NEW needs no check, as it succeeds only on a new entry.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        windowsEntryKind(tag.FileAttributes, tag.ReparseTag) != EntryKind::File) {
      ::CloseHandle(h);
      ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
      return fail(lastFileError("open", path));
    }
  }
  File file;
  file.path_ = path;
  file.handle_ = h;
  return file;
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

File::~File() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

bool File::isOpen() const {
  return handle_ != nullptr;
}

Result<std::size_t> File::read(std::span<std::uint8_t> out) {
  // ReadFile counts in 32 bits. A span of 4 GiB cast directly would ask for 0 bytes and look like
  // the end of the file; the cap makes it a read of at most 1 GiB, which the caller repeats.
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(handle_, out.data(), want, &got, nullptr)) {
    // The writing end of a pipe has closed, which POSIX read reports as 0 bytes; this gives the
    // same end of file.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(lastFileError("read", path_));
  }
  return static_cast<std::size_t>(got);
}

Status File::writeAll(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_, bytes.data(), want, &written, nullptr)) {
      return fail(lastFileError("write", path_));
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

Status File::writeAll(std::string_view bytes) {
  return writeAll(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status File::close() {
  if (handle_ == nullptr) return {};
  HANDLE h = handle_;
  // Cleared before the close, so a failed close is not tried again by the destructor on the same
  // handle.
  handle_ = nullptr;
  if (!::CloseHandle(h)) return fail(lastFileError("close", path_));
  return {};
}

namespace {

// Go's reading of the attributes, the one Windows programs share: the read-only
// flag is all there is.
unsigned permissionsOf(DWORD attributes) {
  // A plain folder gives 0666 | 0111 = 0777 and a read-only one 0444 | 0111 = 0555.
  unsigned bits = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) bits |= 0111;
  return bits;
}

}  // namespace

Result<EntryInfo> entryInfo(const fs::path& path, Links links) {
  const fs::path systemPath = extendedLengthPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(systemPath.c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = ::GetLastError();
    if (isMissing(code)) return EntryInfo{EntryKind::Missing, 0};
    return fail(fileErrorCode("stat", path, code));
  }
  DWORD tag = 0;  // read only for entries that carry a reparse point
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The attribute query has no field for the reparse tag; a search returns it in dwReserved0.
    if (auto found = findEntry(systemPath)) tag = found->dwReserved0;
  }
  const EntryKind kind = windowsEntryKind(data.dwFileAttributes, tag);
  if (kind != EntryKind::Link || links == Links::DoNotFollow) {
    return EntryInfo{kind, permissionsOf(data.dwFileAttributes)};
  }

  // Opening without FILE_FLAG_OPEN_REPARSE_POINT resolves every link on the way.
  win::ScopedHandle target(
      ::CreateFileW(systemPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) {
    DWORD code = ::GetLastError();
    if (isMissing(code)) return EntryInfo{EntryKind::Missing, 0};
    return fail(fileErrorCode("stat", path, code));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(target.get(), &info)) return fail(lastFileError("stat", path));
  // Both values come from the target's attributes, so the read-only flag of the link itself plays
  // no part.
  return EntryInfo{
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File,
      permissionsOf(info.dwFileAttributes)};
}

Result<EntryKind> entryKind(const fs::path& path, Links links) {
  auto info = entryInfo(path, links);
  if (!info) return fail(info.error());
  return info->kind;
}

Result<FileIdentity> fileIdentity(const fs::path& path) {
  // Access 0 asks only to query the entry, and FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW
  // open a folder.
  win::ScopedHandle file(::CreateFileW(
      extendedLengthPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return fail(lastFileError("stat", path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) return fail(lastFileError("stat", path));
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

Status setPermissions(const fs::path& path, unsigned permissions) {
  const fs::path systemPath = extendedLengthPath(path);
  const DWORD attributes = ::GetFileAttributesW(systemPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(lastFileError("chmod", path));
  // 0644 clears the read-only flag and 0444 sets it; the other attributes pass through unchanged.
  // When the result equals the present value, nothing is written.
  const DWORD wanted = (permissions & 0200) != 0 ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                                 : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted != attributes && !::SetFileAttributesW(systemPath.c_str(), wanted))
    return fail(lastFileError("chmod", path));
  return {};
}

namespace {

// `path` itself when no level of it is a link: then it is its own resolution.
Result<fs::path> pathWithoutLinks(const fs::path& path, const Error& otherwise) {
  const fs::path absolute(windowsOrdinaryForm(windowsExtendedLengthForm(path.native())));
  // A relative path starts at a folder whose own levels would go unchecked, so the caller's error
  // is returned.
  if (!absolute.is_absolute()) return fail(otherwise);
  fs::path level;
  for (const auto& part : absolute) {
    // For "C:\a\b" the levels checked are "C:\a" and "C:\a\b"; one link among them means that the
    // path text is not the real place, so `otherwise` is returned.
    level /= part;
    if (!level.has_relative_path()) continue;  // "C:\" or "\\server\share\"
    auto kind = entryKind(level, Links::DoNotFollow);
    if (!kind) return fail(kind.error());
    if (*kind == EntryKind::Link) return fail(otherwise);
  }
  return absolute;
}

}  // namespace

Result<fs::path> resolveLinks(const fs::path& path) {
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT resolves every link on the way;
  // the handle then names where it really lies.
  win::ScopedHandle target(::CreateFileW(
      extendedLengthPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) return fail(lastFileError("resolve", path));
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(target.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success the count leaves out the terminating zero; when the buffer is too small it
    // includes it. A name of 300 characters first gives 301, the buffer grows to 301, and the next
    // call returns 300, which is below the size and ends the loop.
    if (n > 0 && n < buffer.size()) {
      buffer.resize(n);
      return fs::path(windowsOrdinaryForm(buffer));
    }
    if (n > 0) {
      buffer.resize(n);  // the size it needs, the terminating zero included
      continue;
    }
    // Wine names no handle past 260 characters; a path without links is still
    // its own resolution there.
    const DWORD code = ::GetLastError();
    const Error error = fileErrorCode("resolve", path, code);
    if (code == ERROR_MORE_DATA) return pathWithoutLinks(path, error);
    return fail(error);
  }
}

bool isLink(const fs::path& path) {
  auto kind = entryKind(path, Links::DoNotFollow);
  return kind && *kind == EntryKind::Link;
}

Status listFolder(const fs::path& folder, const std::function<void(const FolderEntry&)>& visit) {
  std::wstring pattern = extendedLengthPath(folder).native();
  // The system takes the extended form literally, so a doubled separator must not arise:
  // "C:\games" gets "\*" and "C:\" only "*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // An empty drive root lacks even "." and "..".
    if (code == ERROR_FILE_NOT_FOUND) return {};
    // A missing folder comes here with ERROR_PATH_NOT_FOUND, so it is an error and not an empty
    // listing.
    return fail(fileErrorCode("list", folder, code));
  }
  ScopedFind closer(h);
  // The first search call has already filled `data`, so the body runs before FindNextFileW. A
  // `continue` jumps to the loop's condition and so still fetches the next entry.
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    visit(FolderEntry{fs::path(name), windowsEntryKind(data.dwFileAttributes, data.dwReserved0)});
  } while (::FindNextFileW(h, &data));
  // FindNextFileW returns false at the end and on an error alike; only this one code means the
  // listing is complete.
  if (DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
    return fail(fileErrorCode("list", folder, code));
  }
  return {};
}

bool fileNamesIgnoreCase() {
  return true;
}

Result<std::string> diskSpelling(const fs::path& folder, std::string_view relative) {
  std::string spelled;
  fs::path current = folder;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    // At the last level `slash` is npos, and substr cuts the oversized length down to the rest. An
    // empty `relative`, a doubled slash or a trailing one gives an empty level, which is refused
    // below.
    const std::string_view level = relative.substr(start, slash - start);
    current /= toPath(level);
    // A wildcard would make the search match other names.
    if (level.empty() || level.find_first_of("*?") != std::string_view::npos) {
      return failInOwnWords(PlatformWords::NameInvalid, {fromPath(current)},
                            "find " + fromPath(current) + ": nom invalide");
    }
    // The search takes each level as asked and returns it as stored: "TOOLS/a.EXE" looks up
    // "TOOLS", then "a.EXE" below it, and could yield "Tools/a.exe".
    auto found = findEntry(extendedLengthPath(current));
    if (!found)
      return fail(
          Error("find " + fromPath(current) + ": " + found.error().text, found.error().cause));
    if (!spelled.empty()) spelled += '/';
    spelled += win::toUtf8(found->cFileName);
    if (slash == std::string_view::npos) return spelled;
    start = slash + 1;
  }
}

Result<bool> removeEntry(const fs::path& path) {
  const fs::path systemPath = extendedLengthPath(path);
  const DWORD attributes = ::GetFileAttributesW(systemPath.c_str());
  BOOL removed = FALSE;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A link to a folder goes as a folder; that removes the link alone.
    removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(systemPath.c_str())
                                                           : ::DeleteFileW(systemPath.c_str());
  }
  if (removed) return true;
  // If the attributes could not be read, neither removal ran and this is still that call's code;
  // otherwise it is the failed removal's.
  DWORD code = ::GetLastError();
  if (isMissing(code)) return false;
  return fail(fileErrorCode("remove", path, code));
}

Status makeDirectories(const fs::path& path, unsigned /*permissions*/) {
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    // "C:" and "\\" alone are not folders to create.
    if (!partial.has_relative_path()) continue;
    // Creating first and looking only after a failure accepts a folder that another process made
    // in between.
    if (::CreateDirectoryW(extendedLengthPath(partial).c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    if (auto kind = entryKind(partial, Links::Follow); kind && *kind == EntryKind::Folder) continue;
    return fail(
        Error("mkdir " + fromPath(partial) + ": " + win::errorText(code), win::errorCause(code)));
  }
  return {};
}

Status renameReplace(const fs::path& from, const fs::path& to) {
  // Write-through makes the call wait until the move is on disk. MOVEFILE_COPY_ALLOWED is left
  // out, so a move to another volume fails instead of turning into a copy that could be seen half
  // done.
  if (!::MoveFileExW(extendedLengthPath(from).c_str(), extendedLengthPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = ::GetLastError();
    return fail(Error("rename " + fromPath(from) + " " + fromPath(to) + ": " + win::errorText(code),
                      win::errorCause(code)));
  }
  return {};
}

Status File::sync() {
  if (!::FlushFileBuffers(handle_)) return fail(lastFileError("flush", path_));
  return {};
}

namespace {
Error lastPairError(std::string_view op, const fs::path& from, const fs::path& to) {
  const DWORD code = ::GetLastError();
  return Error(
      std::string(op) + " " + fromPath(from) + " " + fromPath(to) + ": " + win::errorText(code),
      win::errorCause(code));
}
}  // namespace

Status renameNoReplace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing target.
  if (!::MoveFileExW(extendedLengthPath(from).c_str(), extendedLengthPath(to).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    return fail(lastPairError("rename", from, to));
  }
  return {};
}

Status hardLink(const fs::path& from, const fs::path& to) {
  // CreateHardLinkW takes the new name first and the existing file second, the reverse of this
  // function's order.
  if (!::CreateHardLinkW(extendedLengthPath(to).c_str(), extendedLengthPath(from).c_str(),
                         nullptr)) {
    return fail(lastPairError("link", from, to));
  }
  return {};
}

// renameReplace and renameNoReplace already wait for the disk through MOVEFILE_WRITE_THROUGH, so a
// caller such as PendingFile::place needs no separate case for Windows.
Status syncFolder(const fs::path& /*folder*/) {
  return {};
}

}  // namespace korvane::platform

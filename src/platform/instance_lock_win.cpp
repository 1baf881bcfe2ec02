/*
 * Holds a file through the share mode of an open handle, so opening and taking the hold are one
 * step and no separate lock call follows. handle_ is null when nothing is held; otherwise
 * acquire(), writeRecord() and the destructor work on that same handle. readLockRecord() opens a
 * second handle whose access and sharing fit beside the holder's. Both openers check through
 * isPlainFile() what they got before using its content.
 */
#include <windows.h>

#include <utility>

#include "platform/instance_lock.h"
#include "platform/windows_file_rules.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace fs = std::filesystem;

namespace {

// A sharing violation is how Windows reports another holder, so it gets the cause
// isHeldElsewhere() tests for; other codes keep their own through win::errorCause().
Error lockError(std::string_view op, const fs::path& path, DWORD code) {
  return Error(std::string(op) + " " + fromPath(path) + ": " + win::errorText(code),
               code == ERROR_SHARING_VIOLATION
                   ? std::make_error_code(std::errc::device_or_resource_busy)
                   : win::errorCause(code));
}

Error notAFile(std::string_view op, const fs::path& path) {
  return Error(std::string(op) + " " + fromPath(path) + ": not a regular file",
               std::make_error_code(std::errc::invalid_argument));
}

// True when the open handle is an ordinary file, not a link opened as itself.
Result<bool> isPlainFile(HANDLE handle, const fs::path& path) {
  FILE_ATTRIBUTE_TAG_INFO tagInfo{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo, sizeof tagInfo))
    return fail(lockError("stat", path, ::GetLastError()));
  return windowsEntryKind(tagInfo.FileAttributes, tagInfo.ReparseTag) == EntryKind::File;
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const fs::path& path) {
  // Read sharing alone: a second holder (which needs write access) is refused
  // while a reader may still learn the record; without delete sharing the file
  // cannot be renamed or replaced while held. The handle is not inheritable.
  HANDLE h = ::CreateFileW(extendedLengthPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null, so this must be tested before
  // the handle is stored: held() would take that value for a hold.
  if (h == INVALID_HANDLE_VALUE) return fail(lockError("open", path, ::GetLastError()));
  InstanceLock lock;
  lock.path_ = path;
  lock.handle_ = h;
  auto plain = isPlainFile(h, path);
  // Two separate outcomes: the query itself failed, or it worked and the entry is not an ordinary
  // file. Either way the lock's destructor closes the handle.
  if (!plain) return fail(plain.error());
  if (!*plain) return fail(notAFile("open", path));
  return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  // Without this test, moving onto itself would close the handle and then keep the closed value.
  if (this != &other) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  // Closing the handle ends its share mode, which is what lets the next acquire() open the file.
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

bool InstanceLock::held() const {
  return handle_ != nullptr;
}

Status InstanceLock::writeRecord(std::string_view record) {
  if (handle_ == nullptr) return fail(lockError("write", path_, ERROR_INVALID_HANDLE));
  LARGE_INTEGER start{};
  // SetEndOfFile cuts at the current file pointer, so the pointer goes to the start first. After a
  // 20-byte record it stands at 20, and without the move the old 20 bytes would stay in front of
  // the new ones.
  if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_))
    return fail(lockError("truncate", path_, ::GetLastError()));
  std::size_t done = 0;
  while (done < record.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(record.size() - done);
    if (!::WriteFile(handle_, record.data() + done, chunk, &written, nullptr) || written == 0)
      return fail(lockError("write", path_, ::GetLastError()));
    // WriteFile moves the file pointer on by itself; only the position in the record is tracked
    // here.
    done += written;
  }
  if (!::FlushFileBuffers(handle_)) return fail(lockError("flush", path_, ::GetLastError()));
  return {};
}

bool isHeldElsewhere(const Error& error) {
  return error.cause == std::errc::device_or_resource_busy;
}

Result<std::string> readLockRecord(const fs::path& path, std::size_t maxBytes) {
  // Sharing is checked both ways: the holder has write access, so a reader that did not share
  // writing would be refused. It asks for reading alone, which the holder does share.
  HANDLE h = ::CreateFileW(extendedLengthPath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lockError("open", path, ::GetLastError()));
  win::ScopedHandle handle(h);
  auto plain = isPlainFile(h, path);
  if (!plain) return fail(plain.error());
  if (!*plain) return fail(notAFile("open", path));
  std::string out(maxBytes, '\0');
  std::size_t got = 0;
  while (got < maxBytes) {
    DWORD n = 0;
    if (!::ReadFile(h, out.data() + got, static_cast<DWORD>(maxBytes - got), &n, nullptr))
      return fail(lockError("read", path, ::GetLastError()));
    // A successful read of zero bytes is the end of the file; a record shorter than maxBytes ends
    // here, and the resize drops the unused zeros.
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

}  // namespace korvane::platform

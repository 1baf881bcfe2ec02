#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/file.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace fs = std::filesystem;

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

Error lastFileError(std::string_view op, const fs::path& path) {
  DWORD code = ::GetLastError();
  return Error(std::string(op) + " " + fromPath(path) + ": " + win::errorText(code),
               win::errorCause(code));
}

}  // namespace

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
  HANDLE h =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastFileError("open", path));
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
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(handle_, out.data(), want, &got, nullptr)) {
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
  handle_ = nullptr;
  if (!::CloseHandle(h)) return fail(lastFileError("close", path_));
  return {};
}

bool isLink(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool isLink(const fs::directory_entry& entry) {
  return isLink(entry.path());
}

Status makeDirectories(const fs::path& path, unsigned /*permissions*/) {
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    // "C:" and "\\" alone are not folders to create.
    if (!partial.has_relative_path()) continue;
    if (::CreateDirectoryW(partial.c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    std::error_code ec;
    if (fs::is_directory(partial, ec)) continue;
    return fail(
        Error("mkdir " + fromPath(partial) + ": " + win::errorText(code), win::errorCause(code)));
  }
  return {};
}

Status renameReplace(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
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
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return fail(lastPairError("rename", from, to));
  }
  return {};
}

Status hardLink(const fs::path& from, const fs::path& to) {
  if (!::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) {
    return fail(lastPairError("link", from, to));
  }
  return {};
}

Status syncFolder(const fs::path& /*folder*/) {
  return {};
}

}  // namespace korvane::platform

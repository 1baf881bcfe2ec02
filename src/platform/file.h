// Files addressed by UTF-8 paths, opened through the OS so that creation can be
// exclusive and permission bits can be set where the file system has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvane::platform {

// Conversions between UTF-8 text and std::filesystem paths (UTF-16 on Windows).
std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& path);

// An error for a failed file-system step, worded "<op> <path>: <reason>", with the
// cause attached.
Error fileError(std::string_view op, const std::filesystem::path& path, std::error_code cause);

enum class OpenMode {
  Read,             // read-only, must exist
  CreateExclusive,  // write-only, fails when anything exists at the path
  CreateTruncate,   // write-only, created or emptied
  Append,           // write-only, created when missing, writes go to the end
};

class File {
 public:
  // `permissions` applies when the file is created (ignored on Windows).
  static Result<File> open(const std::filesystem::path& path, OpenMode mode,
                           unsigned permissions = 0644);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool isOpen() const;
  // Reads up to out.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> out);
  Status writeAll(std::span<const std::uint8_t> bytes);
  Status writeAll(std::string_view bytes);
  // Closes and reports the close's own error; the destructor closes silently.
  Status close();

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Reads the whole file, handing each chunk to `sink` in order.
Status streamFile(const std::filesystem::path& path,
                  const std::function<void(std::span<const std::uint8_t>)>& sink);
Result<std::string> readWholeFile(const std::filesystem::path& path);

// True when the entry at `path` is itself a link (a symbolic link, or on Windows any
// reparse point such as a junction). The C++ library cannot see those on Windows.
bool isLink(const std::filesystem::path& path);
// The same for an entry met while listing a folder; on POSIX it costs no extra
// system call, which matters to the library scan behind every state poll.
bool isLink(const std::filesystem::directory_entry& entry);

// Creates `path` and every missing folder above it (`permissions` where the file
// system has them). A folder that exists already is fine.
Status makeDirectories(const std::filesystem::path& path, unsigned permissions = 0755);

// Renames `from` over `to`, replacing `to` when it exists.
Status renameReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane::platform

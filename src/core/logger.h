// The process-wide log: "korvane.log" in the program folder, one line per event,
// each line prefixed with the local date and time. At 1 MiB it moves to
// "korvane.log.1" (the one older generation kept) and a new one begins.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace korvane::core {

class Logger {
 public:
  static constexpr std::uint64_t kRotateBytes = 1 << 20;

  // `rotateBytes`: the size at which the log moves aside (tests use less).
  explicit Logger(std::uint64_t rotateBytes = kRotateBytes) : rotateBytes_(rotateBytes) {}

  // Opens `path` for appending (created 0644 when missing), moving it aside
  // first when it has reached the size. When that fails the log goes to
  // standard error instead, and the error is returned.
  Status open(const std::filesystem::path& path);
  void close();

  // Writes "YYYY/MM/DD HH:MM:SS message", adding the line end when missing. The
  // write that brings the file to the size moves it aside after it; a move that
  // fails leaves the file growing, the line in it, and is tried again later.
  void log(std::string_view message);

 private:
  // Renames the log to "<name>.1" in its folder, replacing the older one, and
  // opens a new one; the file is closed meanwhile. On failure the same file
  // is reopened and the error returned.
  Status rotateLocked();
  // Opens the log for appending; a link at its name is removed and told.
  Status reopenLocked();
  // Writes the line telling that the link at `name` gave way to a new file.
  void noteReplacedLinkLocked(const std::string& name);

  std::mutex mu_;
  platform::File file_;
  std::filesystem::path path_;
  const std::uint64_t rotateBytes_;
  std::uint64_t size_ = 0;
  // The size at which the next move is tried: after a failed one, another
  // tenth of the size later, so that a move that cannot succeed costs little.
  std::uint64_t nextRotation_ = 0;
};

// "2026/12/20 01:27:19 " for the given instant in local time.
std::string logPrefix(std::chrono::system_clock::time_point when);
// "20261220-012719", the same instant as a file name can carry it.
std::string fileNameTimestamp(std::chrono::system_clock::time_point when);

}  // namespace korvane::core

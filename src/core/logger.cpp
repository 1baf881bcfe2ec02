/*
 * Appends timestamped lines to a file, or to standard error while no file is open. One mutex
 * covers replacing, closing and writing the file, so threads can log while another opens or closes
 * it.
 */
#include "core/logger.h"

#include <cstdio>

#include "platform/local_time.h"

namespace korvane::core {

Status Logger::open(const std::filesystem::path& path) {
  // Opened before the lock is taken, so logging is not held up meanwhile; on failure file_ stays
  // as it was.
  auto file = platform::File::open(path, platform::OpenMode::Append, 0644);
  if (!file) return fail(file.error());
  std::lock_guard lock(mu_);
  file_ = std::move(*file);
  return {};
}

void Logger::close() {
  std::lock_guard lock(mu_);
  (void)file_.close();
}

namespace {

std::string localTime(std::chrono::system_clock::time_point when, const char* format) {
  const platform::LocalTime local = platform::toLocalTime(when);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, local.year, local.month, local.day, local.hour,
                local.minute, local.second);
  return buffer;
}

}  // namespace

std::string logPrefix(std::chrono::system_clock::time_point when) {
  return localTime(when, "%04d/%02d/%02d %02d:%02d:%02d ");
}

std::string fileNameTimestamp(std::chrono::system_clock::time_point when) {
  return localTime(when, "%04d%02d%02d-%02d%02d%02d");
}

void Logger::log(std::string_view message) {
  // The line is completed first and written under the lock, so lines from different threads do not
  // mix.
  std::string line = logPrefix(std::chrono::system_clock::now());
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu_);
  if (file_.isOpen()) {
    (void)file_.writeAll(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace korvane::core

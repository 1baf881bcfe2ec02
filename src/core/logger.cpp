#include "core/logger.h"

#include <cstdio>
#include <ctime>

namespace korvane::core {

Status Logger::open(const std::filesystem::path& path) {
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
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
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

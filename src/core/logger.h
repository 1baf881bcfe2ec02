// The process-wide log: "korvane.log" in the program folder, one line per event,
// each line prefixed with the local date and time.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace korvane::core {

class Logger {
 public:
  // Opens `path` for appending (created 0644 when missing). When that fails the
  // log goes to standard error instead, and the error is returned.
  Status open(const std::filesystem::path& path);
  void close();

  // Writes "YYYY/MM/DD HH:MM:SS message", adding the line end when missing.
  void log(std::string_view message);

 private:
  std::mutex mu_;
  platform::File file_;
};

// "2026/12/20 01:27:19 " for the given instant in local time.
std::string logPrefix(std::chrono::system_clock::time_point when);
// "20261220-012719", the same instant as a file name can carry it.
std::string fileNameTimestamp(std::chrono::system_clock::time_point when);

}  // namespace korvane::core

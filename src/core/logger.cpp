#include "core/logger.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/anchored_folder.h"
#include "platform/local_time.h"

namespace korvane::core {

namespace {

// The size of the log file as its folder holds it, never through a link; 0
// when it is missing or cannot be read.
std::uint64_t sizeInFolder(const platform::AnchoredFolder& folder, const std::string& name) {
  auto file = folder.openFile(name);
  if (!file) return 0;
  auto size = file->size();
  return size ? *size : 0;
}

}  // namespace

Status Logger::open(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  path_ = path;
  size_ = 0;
  nextRotation_ = rotateBytes_;
  if (auto folder = platform::AnchoredFolder::open(path.parent_path())) {
    size_ = sizeInFolder(*folder, platform::fromPath(path.filename()));
  }
  if (size_ >= nextRotation_) {
    // Its failure is told in the log itself once it is open.
    if (auto rotated = rotateLocked(); !rotated) {
      const std::string line = logPrefix(std::chrono::system_clock::now()) +
                               "Rotation du journal impossible : " + rotated.error().text + "\n";
      if (file_.isOpen() && file_.writeAll(line)) size_ += line.size();
    }
    return file_.isOpen() ? Status{} : fail("open: " + platform::fromPath(path));
  }
  return reopenLocked();
}

Status Logger::reopenLocked() {
  // Never appended through a link: one standing at the name is removed itself
  // and a new log begins there.
  auto file = platform::File::open(path_, platform::OpenMode::Append, 0644);
  bool replaced = false;
  if (!file && platform::isLink(path_)) {
    replaced = static_cast<bool>(platform::removeEntry(path_));
    if (replaced) file = platform::File::open(path_, platform::OpenMode::Append, 0644);
  }
  if (!file) return fail(file.error());
  file_ = std::move(*file);
  if (replaced) noteReplacedLinkLocked(platform::fromPath(path_.filename()));
  return {};
}

void Logger::noteReplacedLinkLocked(const std::string& name) {
  const std::string line = logPrefix(std::chrono::system_clock::now()) +
                           "Lien remplacé par un nouveau journal : " + name + "\n";
  if (file_.isOpen() && file_.writeAll(line)) size_ += line.size();
}

Status Logger::rotateLocked() {
  (void)file_.close();
  // A link at the older generation's name is replaced by the move, never
  // written through; the new log says so.
  std::string replacedLink;
  // The file is closed meanwhile: whatever happens here, it is opened again.
  Status moved = [&]() -> Status {
    try {
      const std::string name = platform::fromPath(path_.filename());
      auto folder = platform::AnchoredFolder::open(path_.parent_path());
      if (!folder) return fail(folder.error());
      auto file = folder->openFile(name, true);
      if (!file) return fail(file.error());
      const bool link = folder->entryInfo(name + ".1")
                            .value_or(platform::EntryInfo{platform::EntryKind::Missing, 0})
                            .kind == platform::EntryKind::Link;
      auto over = folder->moveOver(*file, name + ".1");
      if (over && link) replacedLink = name + ".1";
      return over;
    } catch (const std::exception& e) {
      return fail(std::string("rotate: ") + e.what());
    }
  }();
  if (moved) {
    size_ = 0;
    nextRotation_ = rotateBytes_;
  } else {
    nextRotation_ = size_ + std::max<std::uint64_t>(rotateBytes_ / 10, 1);
  }
  if (auto reopened = reopenLocked(); !reopened && moved) return reopened;
  if (!replacedLink.empty()) noteReplacedLinkLocked(replacedLink);
  return moved;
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
  std::string line = logPrefix(std::chrono::system_clock::now());
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu_);
  if (!file_.isOpen()) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  if (!file_.writeAll(line)) return;
  size_ += line.size();
  if (size_ < nextRotation_) return;
  // After the line: whatever the move does, the line is in one of the files.
  if (auto rotated = rotateLocked(); !rotated && file_.isOpen()) {
    const std::string failed = logPrefix(std::chrono::system_clock::now()) +
                               "Rotation du journal impossible : " + rotated.error().text + "\n";
    if (file_.writeAll(failed)) size_ += failed.size();
  }
}

}  // namespace korvane::core

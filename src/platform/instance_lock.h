// An exclusive hold on one file, kept as long as the object lives, and the short
// record its holder keeps in it for whoever finds the file held.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvane::platform {

class InstanceLock {
 public:
  // Opens `path` (created when missing, never through a link: a link there is a
  // failure) and takes it for this object alone. Another holder, in this process
  // or another, makes it fail at once with isHeldElsewhere(). The descriptor is
  // kept from child processes, so a dummy never inherits the hold.
  static Result<InstanceLock> acquire(const std::filesystem::path& path);

  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Releases the hold; the file stays for the next holder.
  ~InstanceLock();

  bool held() const;
  // Replaces the file's content with `record` through the held descriptor and
  // flushes it: a reader sees the whole record or an empty file.
  Status writeRecord(std::string_view record);

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// True for the failure acquire() gives when another holder has the file.
bool isHeldElsewhere(const Error& error);

// The record in the file at `path`, at most `maxBytes` of it, read without taking
// the hold and never through a link.
Result<std::string> readLockRecord(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace korvane::platform

/*
 * Holds a file through an flock on an open descriptor and keeps a short record inside it.
 * acquire() opens, checks the file type, then locks; the descriptor it stores in fd_ is both the
 * hold and the way writeRecord() reaches the file, and -1 means no hold. readLockRecord() opens a
 * descriptor of its own and takes no lock, so it works while another holder has the file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/instance_lock.h"

namespace korvane::platform {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

Error lockError(std::string_view op, const fs::path& path, std::error_code cause) {
  return Error(std::string(op) + " " + path.string() + ": " + cause.message(), cause);
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const fs::path& path) {
  // No O_TRUNC: an attempt that is refused further down leaves the holder's record as it was.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  if (fd < 0) return fail(lockError("open", path, lastError()));
  InstanceLock lock;
  lock.path_ = path;
  // From here the destructor closes the descriptor on every failing return.
  lock.fd_ = fd;
  // A fifo or a device in its place would block or misbehave on writes.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(lockError("stat", path, lastError()));
  if (!S_ISREG(st.st_mode))
    return fail(lockError("open", path, std::make_error_code(std::errc::invalid_argument)));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Turned into the one cause isHeldElsewhere() looks for.
    if (errno == EWOULDBLOCK)
      return fail(
          lockError("lock", path, std::make_error_code(std::errc::device_or_resource_busy)));
    return fail(lockError("lock", path, lastError()));
  }
  return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  // Moving onto itself would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::held() const {
  return fd_ >= 0;
}

Status InstanceLock::writeRecord(std::string_view record) {
  if (fd_ < 0)
    return fail(lockError("write", path_, std::make_error_code(std::errc::bad_file_descriptor)));
  // Emptied first, or a shorter record would keep the old tail: "xy" over "abcd" would read
  // "xycd".
  if (::ftruncate(fd_, 0) != 0) return fail(lockError("truncate", path_, lastError()));
  std::size_t done = 0;
  while (done < record.size()) {
    // A write may be partial: if 6 of 10 bytes go out, the next call sends the other 4 at offset
    // 6.
    ssize_t n = ::pwrite(fd_, record.data() + done, record.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(lockError("write", path_, lastError()));
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd_) != 0) return fail(lockError("flush", path_, lastError()));
  return {};
}

bool isHeldElsewhere(const Error& error) {
  return error.cause == std::errc::device_or_resource_busy;
}

Result<std::string> readLockRecord(const fs::path& path, std::size_t maxBytes) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a fifo, so the type check
  // below is reached.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(lockError("open", path, lastError()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(lockError("stat", path, lastError()));
  if (!S_ISREG(st.st_mode))
    return fail(lockError("open", path, std::make_error_code(std::errc::invalid_argument)));
  std::string out(maxBytes, '\0');
  std::size_t got = 0;
  while (got < maxBytes) {
    ssize_t n = ::pread(fd, out.data() + got, maxBytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(lockError("read", path, lastError()));
    // End of file before the limit: with maxBytes 8 and a 5-byte file, got stays 5 and the padding
    // is cut off below. A longer file is cut at maxBytes without an error.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace korvane::platform

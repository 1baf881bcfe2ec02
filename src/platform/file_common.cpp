/*
 * Builds on the system-specific file layer the operations that work the same on Windows and POSIX:
 * reading in chunks, flushed writes, linking with a copy as fallback, and new files that appear
 * under their name only when complete. For the last, control runs through create, write, finish
 * and place in that order, and a failure on the way leaves the removal of the temporary file to
 * PendingFile. A non-empty `temporary_` means the object still owns a file on disk, so moves,
 * discard and a successful place empty it.
 */
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

#include "platform/anchored_folder.h"
#include "platform/random.h"

namespace korvane::platform {

namespace fs = std::filesystem;

// The span given to `sink` points into one buffer that the next read overwrites, so a sink must
// copy what it wants to keep. When each read fills the buffer, 150000 bytes arrive as 65536, 65536
// and 18928.
Status streamFile(const fs::path& path,
                  const std::function<void(std::span<const std::uint8_t>)>& sink) {
  auto file = File::open(path, OpenMode::Read);
  if (!file) return fail(file.error());
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    sink(std::span<const std::uint8_t>(buffer.data(), *n));
  }
}

Result<std::string> readWholeFile(const fs::path& path) {
  std::string content;
  auto read = streamFile(path, [&](std::span<const std::uint8_t> chunk) {
    content.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  });
  if (!read) return fail(read.error());
  return content;
}

Status writeFlushedFile(const fs::path& path, std::string_view bytes, OpenMode mode,
                        unsigned permissions) {
  auto file = File::open(path, mode, permissions);
  if (!file) return fail(file.error());
  if (auto written = file->writeAll(bytes); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  return file->close();
}

namespace {

Status copyInto(const fs::path& from, File& out) {
  Status written;
  auto read = streamFile(from, [&](std::span<const std::uint8_t> chunk) {
    // The sink cannot stop the stream, so the first write error is kept and the later chunks are
    // read but not written.
    if (written) written = out.writeAll(chunk);
  });
  if (!read) return read;
  if (!written) return written;
  if (auto synced = out.sync(); !synced) return synced;
  return out.close();
}

}  // namespace

Status linkOrCopy(const fs::path& from, const fs::path& to) {
  auto linked = hardLink(from, to);
  // An existing target or a missing path would defeat a copy too; other errors lead on to the
  // copy.
  if (linked || linked.error().isAlreadyExists() || linked.error().isNotFound()) return linked;
  auto out = File::open(to, OpenMode::CreateExclusive, 0600);
  if (!out) return fail(out.error());
  if (auto copied = copyInto(from, *out); !copied) {
    // The exclusive open succeeded, so this call made `to` and may remove it.
    out = File();
    (void)removeEntry(to);
    return copied;
  }
  return {};
}

Result<PendingFile> PendingFile::create(const fs::path& target, unsigned permissions,
                                        std::string_view namePrefix) {
  // The same folder keeps the temporary file on the target's file system, which a rename cannot
  // leave.
  const fs::path folder = target.parent_path();
  // A random name, so that concurrent writers of one target never share a file.
  for (int attempt = 0;; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (auto ok = secureRandom(random); !ok) return fail(ok.error());
    std::uint64_t number = 0;
    for (std::uint8_t byte : random) number = (number << 8) | byte;
    fs::path temporary = folder / toPath(std::string(namePrefix) + std::to_string(number) + ".tmp");
    auto file = File::open(temporary, OpenMode::CreateExclusive, permissions);
    if (!file) {
      // Only a name collision is retried, at most three times; another error returns at once.
      if (file.error().isAlreadyExists() && attempt < 3) continue;
      return fail(file.error());
    }
    PendingFile pending;
    pending.target_ = target;
    pending.temporary_ = std::move(temporary);
    pending.file_ = std::move(*file);
    return pending;
  }
}

// A moved-from path may keep its text, so the name is exchanged for an empty one; otherwise two
// destructors would try to remove the same file.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // Drops this object's own temporary file first, or it would stay on disk with no owner.
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    file_ = std::move(other.file_);
  }
  return *this;
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::discard() {
  file_ = File();  // closed first: Windows cannot remove an open file
  if (temporary_.empty()) return;
  // A file already gone gives false, not an error, so the second try runs only when the removal
  // failed.
  if (!removeEntry(temporary_)) {
    // Windows refuses to remove a read-only file, which the file may have become.
    (void)setPermissions(temporary_, 0600);
    (void)removeEntry(temporary_);
  }
  temporary_.clear();
}

Status PendingFile::finish() {
  if (auto synced = file_.sync(); !synced) return synced;
  return file_.close();
}

Result<bool> PendingFile::place(Placement placement) {
  auto moved = placement == Placement::Replace ? renameReplace(temporary_, target_)
                                               : renameNoReplace(temporary_, target_);
  if (!moved) {
    discard();
    if (moved.error().isAlreadyExists() && placement == Placement::NeverReplace) return false;
    return fail(moved.error());
  }
  temporary_.clear();
  // The file is in place either way; the folder flush only narrows the window in
  // which a power cut could forget the new name.
  (void)syncFolder(target_.parent_path());
  return true;
}

Result<bool> writeFileAtomically(const fs::path& target, unsigned permissions,
                                 PendingFile::Placement placement,
                                 const std::function<Status(File&)>& write) {
  auto pending = PendingFile::create(target, permissions);
  if (!pending) return fail(pending.error());
  // `write` must leave the file open, because finish() flushes it before closing.
  if (auto written = write(pending->file()); !written) return fail(written.error());
  if (auto finished = pending->finish(); !finished) return fail(finished.error());
  return pending->place(placement);
}

Status removeTree(const fs::path& path) {
  // From the folder above, held: no level below is reached through a link, even
  // one swapped in while the removal runs.
  fs::path target = path;
  // "a/b/" has an empty last part and becomes "a/b"; a bare root has no relative part and stays as
  // it is.
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  auto parent = AnchoredFolder::open(target.parent_path());
  if (!parent) {
    auto kind = entryKind(target, Links::DoNotFollow);
    if (kind && *kind == EntryKind::Missing) return {};
    return fail(parent.error());
  }
  return parent->removeTree(fromPath(target.filename()));
}

}  // namespace korvane::platform

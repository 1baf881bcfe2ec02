// Files addressed by UTF-8 paths, opened through the OS so that creation can be
// exclusive and permission bits can be set where the file system has them.
#pragma once

#include <compare>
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
  // Flushes what was written to the disk itself (fsync, FlushFileBuffers), so a
  // crash or power cut after a rename cannot leave the new name on empty content.
  Status sync();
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
// Opens `path` in `mode` (a writing one), writes `bytes`, flushes them to the disk
// and closes the file, so a rename that follows cannot show an empty name.
Status writeFlushedFile(const std::filesystem::path& path, std::string_view bytes, OpenMode mode,
                        unsigned permissions);

// The form in which this layer hands `path` to the system. On Windows an absolute
// path takes the extended-length form ("\\?\C:\...", "\\?\UNC\server\share\..."),
// which lifts the 260-character limit that dummies below "games" often pass;
// relative paths stay as they are. On POSIX the path itself. Only for system
// calls: messages show the ordinary path.
std::filesystem::path extendedLengthPath(const std::filesystem::path& path);

enum class EntryKind { Missing, File, Folder, Link, Other };

enum class Links { Follow, DoNotFollow };

// What stands at `path`. With Links::Follow a link counts as what it points to (a
// broken link as Missing); otherwise a link is Link. On Windows only symbolic links
// and junctions are links: files and folders that carry other reparse points
// (OneDrive placeholders, deduplicated or compressed files) are ordinary entries.
Result<EntryKind> entryKind(const std::filesystem::path& path, Links links);

// True when the entry at `path` is itself a link, as entryKind counts them.
bool isLink(const std::filesystem::path& path);

struct EntryInfo {
  EntryKind kind;
  // The lowest nine mode bits. Windows keeps only a read-only flag: 0444 with
  // it, 0666 without (folders add 0111).
  unsigned permissions;
};

// entryKind and the permission bits of what stands at `path`, read in one step.
Result<EntryInfo> entryInfo(const std::filesystem::path& path, Links links);

// Which file stands at a path: the volume and the file's number on it. Two paths
// with one identity name the same file, whatever links or spellings lead there.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file at `path`, links followed.
Result<FileIdentity> fileIdentity(const std::filesystem::path& path);

// Gives the entry at `path` the permission bits `permissions` (lowest nine). On
// Windows only the owner's write bit counts: without it the entry is read-only.
Status setPermissions(const std::filesystem::path& path, unsigned permissions);

// `path` with every link on the way resolved, as an absolute path in the ordinary
// form. Fails when any level is missing or cannot be read.
Result<std::filesystem::path> resolveLinks(const std::filesystem::path& path);

struct FolderEntry {
  std::filesystem::path name;  // the name alone, as the disk spells it
  EntryKind kind;              // links not followed; never Missing
};

// Hands each entry of `folder` ("." and ".." left out) to `visit`. The C++
// library's folder listing cannot reach long paths on Windows. An error stops the
// listing; entries already visited stay visited.
Status listFolder(const std::filesystem::path& folder,
                  const std::function<void(const FolderEntry&)>& visit);

// True where the file system ignores letter case in names (Windows).
bool fileNamesIgnoreCase();

// `relative` (UTF-8, "/" separators, below `folder`, every level existing) with each
// level spelled as the disk spells it, in the same form. Where names ignore case a
// lookup of "dup.EXE" finds "Dup.exe"; elsewhere the text comes back unchanged.
Result<std::string> diskSpelling(const std::filesystem::path& folder, std::string_view relative);

// Removes the file, link or empty folder at `path`. False when nothing was there.
Result<bool> removeEntry(const std::filesystem::path& path);

// Removes `path` with everything below it; links inside are removed, never
// followed, through the folder above held open (AnchoredFolder::removeTree).
// Nothing there is fine. The first failure stops the removal.
Status removeTree(const std::filesystem::path& path);

// Creates `path` and every missing folder above it (`permissions` where the file
// system has them). A folder that exists already is fine.
Status makeDirectories(const std::filesystem::path& path, unsigned permissions = 0755);

// Renames `from` over `to`, replacing `to` when it exists, in one step.
Status renameReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when nothing stands at `to`; otherwise fails with an
// error whose isAlreadyExists() holds and leaves both entries as they were.
Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file `from` the second name `to` (a hard link). Fails when anything
// stands at `to`.
Status hardLink(const std::filesystem::path& from, const std::filesystem::path& to);

// A hard link, or a flushed copy where the file system has no hard links (FAT).
// Fails, with isAlreadyExists(), when anything stands at `to`; a half-made copy is
// removed.
Status linkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the renames and links done in `folder` durable (fsync of the folder on
// POSIX; Windows renames ask for write-through themselves).
Status syncFolder(const std::filesystem::path& folder);

// A new file written under a temporary name in its target's folder, then moved into
// place in one step, so the target name never shows a half-written file. The
// temporary name never ends in ".exe", so a library scan never takes it for a game.
// The temporary file is removed on every way out that does not place it.
class PendingFile {
 public:
  enum class Placement {
    Replace,       // an existing target is replaced
    NeverReplace,  // an existing target is kept and the new file dropped
  };

  // Creates the temporary file "<namePrefix><random decimal>.tmp" beside the
  // target (`permissions` where the file system has them), exclusively.
  static Result<PendingFile> create(const std::filesystem::path& target,
                                    unsigned permissions = 0644,
                                    std::string_view namePrefix = ".korvane-copy-");

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  File& file() { return file_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // Flushes the content to the disk and closes the file.
  Status finish();
  // After finish(): moves the file to its target and makes that durable. True when
  // placed; false, without an error, when NeverReplace found something at the target.
  Result<bool> place(Placement placement);

 private:
  PendingFile() = default;
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  File file_;
};

// The whole of PendingFile: `write` fills the file, which is then flushed, closed
// and placed. An error of `write` is returned as it is.
Result<bool> writeFileAtomically(const std::filesystem::path& target, unsigned permissions,
                                 PendingFile::Placement placement,
                                 const std::function<Status(File&)>& write);

}  // namespace korvane::platform

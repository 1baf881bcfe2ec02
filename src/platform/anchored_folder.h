// A folder held open, below which every step is taken relative to what was
// checked. A check of a path followed by an act on the same path is a race
// another process can win: swap a folder level for a link in between and the act
// lands elsewhere. Here each level is opened from the one above it without
// following links and kept open, so a file is checked and then removed, written
// or renamed as the very object that was checked.
//
// Linux keeps a directory descriptor per level and uses the *at calls with
// O_NOFOLLOW. Windows holds every level from the anchor down without
// FILE_SHARE_DELETE, so no level can be renamed or replaced while it is held, and
// opens files with FILE_FLAG_OPEN_REPARSE_POINT.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace korvane::platform {

// Why a step below an anchor was refused, beside the system's own failures.
enum class AnchorRefusal {
  None,        // a system failure (see the error's cause), or no refusal at all
  Link,        // a level or the file itself is a link (or a Windows junction)
  NotFolder,   // a level is a file, a device or anything else but a folder
  NotRegular,  // the file is a folder, a device, a pipe or anything else but a file
  Missing,     // a level or the file is not there
};

class AnchoredFolder;

// A file opened (or created) inside an anchored folder, through which it is
// read, written, flushed, renamed and removed. A temporary file (createTemporary)
// that is neither placed nor removed is removed when it is destroyed, so no way
// out of a copy or a rebrand leaves it behind.
class AnchoredFile {
 public:
  AnchoredFile();
  AnchoredFile(AnchoredFile&& other) noexcept;
  AnchoredFile& operator=(AnchoredFile&& other) noexcept;
  AnchoredFile(const AnchoredFile&) = delete;
  AnchoredFile& operator=(const AnchoredFile&) = delete;
  ~AnchoredFile();

  bool isOpen() const;
  // The file's name in its folder, as it was opened or created.
  const std::string& name() const;
  // Kind (always File) and permission bits, read from the open file itself.
  Result<EntryInfo> info() const;
  // Size in bytes, from the open file itself.
  Result<std::uint64_t> size() const;
  // When its content last changed, from the open file itself.
  Result<std::chrono::system_clock::time_point> modificationTime() const;
  // Which file it is (volume and file number), to tell whether another path
  // names this very file.
  Result<FileIdentity> identity() const;

  // Reads up to out.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> out);
  Status writeAll(std::span<const std::uint8_t> bytes);
  // Flushes what was written to the disk itself.
  Status sync();
  // Gives the open file the permission bits `permissions` (lowest nine; on
  // Windows only the owner's write bit counts).
  Status setPermissions(unsigned permissions);

  struct State;  // per-system handles

 private:
  friend class AnchoredFolder;
  explicit AnchoredFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads the open file from where it stands to its end (all of it when nothing
// was read yet), handing each chunk to `sink`.
Status streamAnchoredFile(AnchoredFile& file,
                          const std::function<void(std::span<const std::uint8_t>)>& sink);

// "<namePrefix><random decimal>.tmp": the name createTemporary gives.
Result<std::string> temporaryFileName(std::string_view namePrefix);
// True for a name temporaryFileName could have given with `namePrefix`.
bool isTemporaryFileName(std::string_view name, std::string_view namePrefix);

enum class MissingLevels { Fail, Create };

class AnchoredFolder {
 public:
  // Opens `folder` itself as the anchor. Links on the way to it, and the folder
  // itself being a link, are the user's own choice and are followed; the result
  // must be a folder.
  static Result<AnchoredFolder> open(const std::filesystem::path& folder);

  AnchoredFolder();
  AnchoredFolder(AnchoredFolder&& other) noexcept;
  AnchoredFolder& operator=(AnchoredFolder&& other) noexcept;
  AnchoredFolder(const AnchoredFolder&) = delete;
  AnchoredFolder& operator=(const AnchoredFolder&) = delete;
  ~AnchoredFolder();

  bool isOpen() const;
  // The folder's path as it was reached, for messages only: never used to act.
  const std::filesystem::path& path() const;

  // The folder `relative` below this one (UTF-8, "/" between levels; an empty,
  // "." or ".." level is refused), reached level by level without following a
  // link. With MissingLevels::Create missing levels are made (0755 where the file
  // system has modes). The folders on the way stay held as long as the result
  // lives. A refusal is told by `refusal`.
  Result<AnchoredFolder> openFolder(std::string_view relative,
                                    MissingLevels missing = MissingLevels::Fail,
                                    AnchorRefusal* refusal = nullptr) const;

  // What stands at `name` in this folder, links not followed.
  Result<EntryInfo> entryInfo(std::string_view name) const;

  // Hands each entry of this folder ("." and ".." left out) to `visit`.
  Status list(const std::function<void(const FolderEntry&)>& visit) const;

  // Opens the regular file `name` of this folder for reading, never through a
  // link. With `forRemoval` the file is opened so that remove() can delete it
  // through the same handle (Windows asks for delete access up front, and no
  // other program may write or delete it while it is open).
  Result<AnchoredFile> openFile(std::string_view name, bool forRemoval = false,
                                AnchorRefusal* refusal = nullptr) const;

  // Creates "<namePrefix><random decimal>.tmp" in this folder, exclusively, for
  // writing (`permissions` where the file system has modes). The name never ends
  // in ".exe", so no library scan takes it for a game.
  Result<AnchoredFile> createTemporary(std::string_view namePrefix, unsigned permissions) const;

  // Creates `name` in this folder, exclusively and never through a link, for
  // writing (`permissions` where the file system has modes): a temporary file
  // with a fixed name, placed or removed as createTemporary's are. Fails when
  // anything stands at `name`.
  Result<AnchoredFile> createFile(std::string_view name, unsigned permissions) const;

  enum class Placement { Replace, NeverReplace };
  // Moves `file`, created in this folder by createTemporary and flushed, to
  // `name` in this folder and closes it. True when placed; false, without an
  // error, when NeverReplace found something at `name` (the temporary file is
  // then removed). On an error the temporary file is removed too.
  Result<bool> place(AnchoredFile& file, std::string_view name, Placement placement) const;

  // Moves `file`, opened in this folder (forRemoval), to `name` in this folder,
  // replacing what stands there, in one rename, and closes it. Only that very
  // file moves: when its name has come to name another file, nothing does.
  Status moveOver(AnchoredFile& file, std::string_view name) const;

  // Removes `file`, opened in this folder (forRemoval) or created here, and
  // closes it. Only that very file goes: when its name has come to name another
  // file meanwhile, nothing is removed and the result is false.
  Result<bool> remove(AnchoredFile& file) const;

  // Removes the regular file `name` of this folder, never a link nor a folder.
  // False when nothing (or not a regular file) stands there.
  Result<bool> removeFile(std::string_view name) const;

  // Removes the folder `name` of this folder when it is empty and not a link.
  // False when it is not empty, not a folder, or gone.
  Result<bool> removeEmptyFolder(std::string_view name) const;

  // Removes `name` of this folder with everything below it. Every level is
  // opened without following a link and emptied through its own handle; a link
  // met anywhere, `name` included, is removed itself and never entered. Nothing
  // there is fine. The first failure stops the removal.
  Status removeTree(std::string_view name) const;

  // Makes the renames and removals done in this folder durable.
  Status sync() const;

  struct State;  // per-system handles, with the chain of levels above

 private:
  explicit AnchoredFolder(std::shared_ptr<const State> state);
  std::shared_ptr<const State> state_;
};

}  // namespace korvane::platform

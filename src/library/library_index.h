// The library kept in memory: one scan of the games folder in the background at
// start, then kept current. Korvane's own writes are read back in the same step
// (refresh); other programs' changes come from the system's notifications, and
// only the entries they name are read again. Lost notifications, a watch that
// cannot be made or a games folder replaced as a whole cost a full scan. Where
// the system's watches run out, every watch is given back to it and the whole
// tree is read again in the background, at a pace that keeps the cost small;
// only where even that cannot run does every reader scan, as without an index.
// While notifications come, a check in the background compares the folders'
// change times with those it saw, reads again the application ids whose folders
// changed, and mends what the notifications missed: Wine tells what changes
// inside a folder renamed or moved in under its old name, or not at all. Such
// folders are checked often; the whole tree slowly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "library/game_library.h"
#include "platform/file.h"
#include "platform/file_time.h"
#include "platform/folder_watch.h"
#include "platform/thread.h"

namespace korvane::library {

// The library at one moment, shared by the readers of that moment and never
// changed afterwards.
class LibrarySnapshot {
 public:
  explicit LibrarySnapshot(GameMap games, bool scanning = false)
      : games(std::move(games)), scanning(scanning) {}
  const GameMap games;
  // Taken while the first scan runs: what it has read so far, not yet all.
  const bool scanning;
  // The application ids that have a dummy (the first level of each path), made
  // on first use.
  const InstalledIds& ids() const;

  struct Named {
    const Game* game;
    std::string lowerName;
  };
  // Every game by its scanned name lower-cased, then by path, made on first use:
  // the state's order once the few aliases are merged in.
  const std::vector<Named>& byLowerName() const;

 private:
  mutable std::once_flag idsOnce_;
  mutable InstalledIds ids_;
  mutable std::once_flag byLowerNameOnce_;
  mutable std::vector<Named> byLowerName_;
};

class LibraryIndex {
 public:
  explicit LibraryIndex(std::filesystem::path programFolder);
  ~LibraryIndex();
  LibraryIndex(const LibraryIndex&) = delete;
  LibraryIndex& operator=(const LibraryIndex&) = delete;

  // Starts the watcher thread: the first scan, then the changes as they come.
  void start();

  // The library now. While the first scan runs this waits for it: a scan of the
  // reader's own would cover the same tree and end later. Before start(), and
  // where changes cannot be followed, a scan of its own.
  std::shared_ptr<const LibrarySnapshot> snapshot();
  // The library as far as it is known, without waiting: while the first scan
  // runs, what it has read so far with own writes applied (marked scanning), so
  // that a reader can show something at once; otherwise snapshot().
  std::shared_ptr<const LibrarySnapshot> snapshotSoFar();

  // Korvane's own write at the game path `gamePath` (a dummy created, removed or
  // replaced): read back now, so the next snapshot shows it.
  void refresh(std::string_view gamePath);

  // True while the snapshots come from memory kept current by the system's
  // notifications (not by reading the tree again at a pace).
  bool following() const;

  // Where the index tells of running out of the system's watches; set before
  // start().
  void logWith(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // For tests, which must know when another program's change has arrived: a
  // ticket taken before `path` (relative to the games folder) is changed, then
  // awaited. Met once the watcher has applied a change reported for that very
  // path, or has read everything again since the ticket was taken.
  std::uint64_t expectChange(std::string path);
  bool awaitChange(std::uint64_t ticket, std::chrono::milliseconds limit);
  // For tests: while the returned lock lives the watcher applies nothing it hears
  // of and reads nothing again (own writes still are applied), so that changes
  // pile up in the system's queue.
  std::unique_lock<std::mutex> holdWatcher() { return std::unique_lock(held_); }

  // For tests, set before start(): the listing of one folder, in place of the
  // system's (which may refuse a folder for a moment, as Windows does while
  // another program holds it), and a step each full scan takes once it has read
  // the tree and before it is put in place.
  using ListFolder = std::function<Status(
      const std::filesystem::path&, const std::function<void(const platform::FolderEntry&)>&)>;
  void listFoldersWith(ListFolder list) { listFolder_ = std::move(list); }
  void onScanRead(std::function<void()> step) { scanRead_ = std::move(step); }

 private:
  // Rescanned: no watch held, the tree read again at a pace.
  enum class Mode { NotStarted, FirstScan, Following, Rescanned, Unfollowed };
  struct Expectation {
    std::string path;
    std::uint64_t scansBefore;  // full scans begun when it was taken
    bool met = false;
  };
  enum class WalkEnd { Done, Rescan, Unfollow };
  // What stands at one path, read from the disk.
  struct Reading {
    std::string path;
    std::string onDisk;  // as the disk spells it
    platform::EntryKind kind = platform::EntryKind::Missing;
  };

  Reading read(std::string path) const;
  void applyOwnLocked(const Reading& reading);
  static void applyOwn(GameMap& games, const Reading& reading);
  void addScanned(GameMap& below);
  void forgetScannedLocked();
  void run();
  void follow();
  // A whole reading of the tree begins: own writes are noted from now on, and
  // with `dropsFound` what a scan read before is dropped. Returns its number.
  std::uint64_t beginScan(bool dropsFound);
  // The own writes noted since the scan began, read back now; `overflowed` when
  // there were too many to note. Called with update_ held.
  std::vector<Reading> readTouched(bool& overflowed);
  bool fullScan();
  void applyChanges(std::vector<std::string>& changed);
  WalkEnd examine(const std::string& path);
  WalkEnd walk(const std::string& folder, GameMap& into);
  void unfollow();
  void rescanAtAPace();
  bool rescan(bool& again);
  void unindexed();
  // A folder's change time as the background check last saw it; unsettled
  // when it was so recent that a change in the same tick could hide behind it.
  struct Stamp {
    platform::FileTime time;
    bool settled = false;
  };
  using Stamps = std::map<std::string, Stamp, std::less<>>;
  void checkInBackground();
  bool checkPause(std::chrono::steady_clock::duration pause);
  bool unchangedSince(std::string_view folder);
  void checkId(const std::string& id);
  void checkArrived();
  void listBelow(const std::string& folder, GameMap& into, Stamps* stamps) const;
  void eraseBelow(const std::string& path);
  void changedLocked();
  void meetLocked(std::string_view path);

  const std::filesystem::path programFolder_;
  const std::filesystem::path root_;
  platform::FolderWatch watch_;
  ListFolder listFolder_ = platform::listFolder;
  std::function<void()> scanRead_;
  std::function<void(const std::string&)> log_;
  std::optional<platform::Thread> watcher_;
  std::optional<platform::Thread> checker_;
  // The background check's own.
  Stamps stamps_;
  std::vector<std::string> checkIds_;
  std::size_t nextCheck_ = 0;  // in checkIds_
  std::atomic<bool> stopping_{false};

  // Held by whoever reads the disk to change `games_` (the watcher for one entry,
  // an own write), so that no reading older than another is applied after it.
  std::mutex update_;
  // Taken by the watcher around each pass; see holdWatcher.
  std::mutex held_;

  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::condition_variable checkWake_;  // the background check, at stop
  Mode mode_ = Mode::NotStarted;
  GameMap games_;
  std::shared_ptr<const LibrarySnapshot> published_;  // null once games_ changed
  // What the running full scan has read so far, by listed path.
  GameMap scanFound_;
  // The first scan's findings so far with the own writes made meanwhile (their
  // readings, in order), made when first asked; null once either changed.
  std::vector<Reading> ownDuringFirstScan_;
  std::shared_ptr<const LibrarySnapshot> soFar_;
  // Own writes made while a full scan runs, read back once it is in place.
  bool scanning_ = false;
  std::vector<std::string> touched_;
  bool touchedOverflow_ = false;
  // A walk met a folder it could not watch: read everything again.
  bool rescanWanted_ = false;
  // The watches ran out and the log has not been told yet.
  bool exhaustionUntold_ = false;
  std::uint64_t scansBegun_ = 0;
  // Folders another program made, renamed or moved in, newest last: checked
  // often by the background check.
  std::vector<std::string> arrived_;
  std::uint64_t nextTicket_ = 0;
  std::map<std::uint64_t, Expectation> expected_;
};

// The library for a reader: the context's index, or a scan when it has none.
std::shared_ptr<const LibrarySnapshot> currentLibrary(core::Context& ctx);
// The same for a reader that only shows the library (the state, the search):
// while the first scan runs, what it has read so far.
std::shared_ptr<const LibrarySnapshot> libraryKnownSoFar(core::Context& ctx);

// Tells the context's index, if any, of Korvane's own write at `gamePath`.
void noteOwnWrite(core::Context& ctx, std::string_view gamePath);

}  // namespace korvane::library

#include "library/library_index.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "platform/file.h"
#include "platform/file_time.h"
#include "text/unicode.h"

namespace korvane::library {

namespace fs = std::filesystem;

namespace {

// Changes read in one pass at most; a storm is taken in passes of this size.
constexpr std::size_t kMaxBatch = 8192;
// Own writes noted during one full scan at most; past it the scan is redone.
constexpr std::size_t kMaxTouched = 100000;
// A listing refused for a moment is tried again this often, this far apart.
constexpr int kListAttempts = 50;
constexpr auto kListPause = std::chrono::milliseconds(10);
// Without watches the tree is read again after a pause of this many times the
// last reading, and never more often than the floor: the readings then cost at
// most a tenth of one core.
constexpr int kRescanShare = 10;
constexpr auto kRescanFloor = std::chrono::seconds(2);

std::string exhaustedLine(std::chrono::steady_clock::duration pause) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(pause).count();
  return "Surveillances de dossiers du système épuisées : Korvane les rend et relit le dossier "
         "games toutes les " +
         std::to_string(seconds) + " s";
}
// The background check wakes this often, and its slow round over the tree rests
// this many times as long as it read, so that a large tree costs a small share
// of the disk and of Wine's server.
constexpr auto kCheckRest = std::chrono::milliseconds(200);
constexpr int kCheckRestShare = 19;
// The slow round over the tree reads this long at most between two rests.
constexpr auto kCheckSlice = std::chrono::milliseconds(20);
// Folders come from outside that are checked often, the newest kept.
constexpr std::size_t kMaxArrived = 32;

std::string_view firstLevel(std::string_view path) {
  return path.substr(0, path.find('/'));
}

// What stands at `path` below `root` as the scan sees it: a level above it that
// is not a folder (a link included: links are never followed) leaves nothing
// there, and so does whatever cannot be read.
platform::EntryKind kindBelow(const fs::path& root, std::string_view path) {
  fs::path at = root;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    at /= platform::toPath(path.substr(start, slash - start));
    auto kind = platform::entryKind(at, platform::Links::DoNotFollow);
    if (!kind) return platform::EntryKind::Missing;
    if (slash == std::string_view::npos) return *kind;
    if (*kind != platform::EntryKind::Folder) return platform::EntryKind::Missing;
    start = slash + 1;
  }
}

// `path` as the disk spells it, where names ignore case ("A.exe" renamed to
// "a.exe" still answers to "A.exe").
std::string diskName(const fs::path& root, const std::string& path) {
  if (!platform::fileNamesIgnoreCase()) return path;
  return platform::diskSpelling(root, path).value_or(path);
}

// Entries are kept under their path as listed; the scan's key turns backslashes
// (legal in POSIX names) into levels, so two listed paths may give one game.
void addListed(GameMap& into, const std::string& listed) {
  if (!hasExeExtension(listed)) return;
  if (auto game = scannedGame(slashPath(listed))) into.insert_or_assign(listed, std::move(*game));
}

// Lists `folder` as a scan sees it. Another program that renames a folder still
// holds it open a moment after the rename is told, and until it closes it the
// folder cannot be listed (a sharing violation): such a refusal is waited out,
// or the folder would pass for empty until it changes again. A folder gone or
// unreadable is left out at once, as a scan leaves it out.
void listSteadily(const LibraryIndex::ListFolder& listFolder, const fs::path& folder,
                  const std::function<void(const platform::FolderEntry&)>& visit) {
  std::vector<platform::FolderEntry> entries;
  for (int attempt = 1;; ++attempt) {
    entries.clear();
    auto listed =
        listFolder(folder, [&](const platform::FolderEntry& entry) { entries.push_back(entry); });
    if (listed || attempt == kListAttempts || listed.error().isNotFound() ||
        listed.error().cause == std::errc::not_a_directory ||
        listed.error().cause == std::errc::permission_denied) {
      break;
    }
    std::this_thread::sleep_for(kListPause);
  }
  for (const platform::FolderEntry& entry : entries) visit(entry);
}

// The application ids' folders in the games folder. Executables in the root or
// under a first level that is no id are no games, so those folders are neither
// read nor watched.
std::vector<std::string> listIds(const LibraryIndex::ListFolder& listFolder, const fs::path& root) {
  std::vector<std::string> ids;
  listSteadily(listFolder, root, [&](const platform::FolderEntry& entry) {
    std::string name = platform::fromPath(entry.name);
    if (entry.kind == platform::EntryKind::Folder && isNumeric(name))
      ids.push_back(std::move(name));
  });
  return ids;
}

GameMap publish(const GameMap& listed) {
  GameMap games;
  for (const auto& [path, game] : listed) games.insert_or_assign(game.path, game);
  return games;
}

}  // namespace

const InstalledIds& LibrarySnapshot::ids() const {
  std::call_once(idsOnce_, [this] {
    ids_.reserve(games.size());
    for (const auto& [path, game] : games) ids_.emplace(firstLevel(path));
  });
  return ids_;
}

const std::vector<LibrarySnapshot::Named>& LibrarySnapshot::byLowerName() const {
  std::call_once(byLowerNameOnce_, [this] {
    byLowerName_.reserve(games.size());
    for (const auto& [path, game] : games)
      byLowerName_.push_back({&game, text::toLower(game.name)});
    std::sort(byLowerName_.begin(), byLowerName_.end(), [](const Named& a, const Named& b) {
      if (a.lowerName != b.lowerName) return a.lowerName < b.lowerName;
      return a.game->path < b.game->path;
    });
  });
  return byLowerName_;
}

LibraryIndex::LibraryIndex(fs::path programFolder)
    : programFolder_(std::move(programFolder)), root_(programFolder_ / "games") {}

LibraryIndex::~LibraryIndex() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  checkWake_.notify_all();
  if (checker_) checker_->join();
  if (watcher_) {
    {
      // The watcher may be giving its watches back meanwhile, or pausing
      // between two readings of the tree.
      std::lock_guard lock(mutex_);
      if (watch_.watching()) watch_.wake();
      changed_.notify_all();
    }
    watcher_->join();
  }
}

void LibraryIndex::start() {
  auto watch = platform::FolderWatch::open(root_);
  std::lock_guard lock(mutex_);
  // Without a watch the thread reads the tree again at a pace instead.
  if (watch) watch_ = std::move(*watch);
  mode_ = Mode::FirstScan;
  auto thread = platform::Thread::start([this] { run(); });
  if (!thread) {
    mode_ = Mode::Unfollowed;
    return;
  }
  watcher_.emplace(std::move(*thread));
  // Without it the notifications alone keep the index: it only mends.
  if (auto checker = platform::Thread::start([this] { checkInBackground(); }))
    checker_.emplace(std::move(*checker));
}

bool LibraryIndex::following() const {
  std::lock_guard lock(mutex_);
  return mode_ == Mode::Following;
}

std::shared_ptr<const LibrarySnapshot> LibraryIndex::snapshot() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return mode_ != Mode::FirstScan; });
  if (mode_ == Mode::Following || mode_ == Mode::Rescanned) {
    if (!published_) published_ = std::make_shared<const LibrarySnapshot>(publish(games_));
    return published_;
  }
  lock.unlock();
  return std::make_shared<const LibrarySnapshot>(listGameMap(programFolder_));
}

std::shared_ptr<const LibrarySnapshot> LibraryIndex::snapshotSoFar() {
  {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::FirstScan) {
      if (!soFar_) {
        // Own writes come last: the scan may have read a folder before one changed it.
        GameMap known = scanFound_;
        for (const Reading& reading : ownDuringFirstScan_) applyOwn(known, reading);
        soFar_ = std::make_shared<const LibrarySnapshot>(publish(known), true);
      }
      return soFar_;
    }
  }
  return snapshot();
}

LibraryIndex::Reading LibraryIndex::read(std::string path) const {
  Reading reading;
  reading.kind = kindBelow(root_, path);
  reading.onDisk = reading.kind == platform::EntryKind::Missing ? path : diskName(root_, path);
  reading.path = std::move(path);
  return reading;
}

void LibraryIndex::applyOwn(GameMap& games, const Reading& reading) {
  // A folder standing there is the watcher's to read; a dummy is never one.
  if (reading.kind != platform::EntryKind::Folder) {
    games.erase(reading.path);
    games.erase(reading.onDisk);
  }
  if (reading.kind == platform::EntryKind::File) addListed(games, reading.onDisk);
}

void LibraryIndex::applyOwnLocked(const Reading& reading) {
  applyOwn(games_, reading);
  changedLocked();
}

void LibraryIndex::refresh(std::string_view gamePath) {
  {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::FirstScan && mode_ != Mode::Following && mode_ != Mode::Rescanned) return;
  }
  std::lock_guard update(update_);
  const Reading reading = read(std::string(gamePath));
  std::lock_guard lock(mutex_);
  applyOwnLocked(reading);
  if (scanning_) {
    if (touched_.size() < kMaxTouched) {
      touched_.push_back(reading.path);
      if (mode_ == Mode::FirstScan) {
        ownDuringFirstScan_.push_back(reading);
        soFar_.reset();
      }
    } else {
      touchedOverflow_ = true;
    }
  }
}

std::uint64_t LibraryIndex::expectChange(std::string path) {
  std::lock_guard lock(mutex_);
  const std::uint64_t ticket = ++nextTicket_;
  expected_[ticket] = Expectation{std::move(path), scansBegun_, mode_ == Mode::Unfollowed};
  return ticket;
}

bool LibraryIndex::awaitChange(std::uint64_t ticket, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const bool met = changed_.wait_for(lock, limit, [&] {
    auto it = expected_.find(ticket);
    return it == expected_.end() || it->second.met;
  });
  expected_.erase(ticket);
  return met;
}

void LibraryIndex::changedLocked() {
  published_.reset();
}

void LibraryIndex::meetLocked(std::string_view path) {
  for (auto& [ticket, expectation] : expected_) {
    if (expectation.path == path) expectation.met = true;
  }
}

void LibraryIndex::eraseBelow(const std::string& path) {
  games_.erase(path);
  const std::string prefix = path + "/";
  auto it = games_.lower_bound(prefix);
  while (it != games_.end() && it->first.starts_with(prefix)) it = games_.erase(it);
}

void LibraryIndex::unfollow() {
  // Out of watches (or of what the system needs to give notifications): those
  // taken go back to the system at once, where other programs need them, and
  // the readers are served from the tree read again at a pace (rescanAtAPace).
  // Until the first such reading is in place they keep what they had.
  std::lock_guard lock(mutex_);
  watch_ = platform::FolderWatch();
  exhaustionUntold_ = true;
}

void LibraryIndex::unindexed() {
  std::lock_guard lock(mutex_);
  watch_ = platform::FolderWatch();
  mode_ = Mode::Unfollowed;
  games_.clear();
  published_.reset();
  forgetScannedLocked();
  for (auto& [ticket, expectation] : expected_) expectation.met = true;
  changed_.notify_all();
}

void LibraryIndex::run() {
  // Out of memory or any other failure here costs the index, never the process:
  // the readers go back to scanning.
  try {
    if (watch_.watching()) {
      follow();
    } else {
      unfollow();
    }
  } catch (const std::exception&) {
    unfollow();
  }
  if (!stopping_) rescanAtAPace();
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::FirstScan) {
    mode_ = Mode::Unfollowed;
    changed_.notify_all();
  }
}

void LibraryIndex::follow() {
  bool rescan = true;
  bool first = true;
  std::vector<std::string> changed;
  while (!stopping_) {
    if (rescan) {
      // Lost notifications, a replaced root: everything is read again through a
      // new watch, which drops what was pending.
      if (!first && !watch_.reset()) return unfollow();
      // The first scan applies nothing heard of, so a test holding the watcher
      // back from the start still gets it.
      std::unique_lock held(held_, std::defer_lock);
      if (!first) held.lock();
      first = false;
      if (!fullScan()) return;
      if (held.owns_lock()) held.unlock();
      std::lock_guard lock(mutex_);
      rescan = std::exchange(rescanWanted_, false);
      continue;
    }
    changed.clear();
    auto outcome = watch_.wait(changed, true);
    // What is pending already is taken in the same pass, so a storm of changes
    // costs few passes.
    while (outcome && *outcome == platform::FolderWatch::Outcome::Changes &&
           changed.size() < kMaxBatch) {
      const std::size_t before = changed.size();
      outcome = watch_.wait(changed, false);
      if (changed.size() == before) break;
    }
    if (!outcome) return unfollow();
    switch (*outcome) {
      case platform::FolderWatch::Outcome::Woken: return;
      case platform::FolderWatch::Outcome::Lost: rescan = true; continue;
      case platform::FolderWatch::Outcome::Changes: break;
    }
    {
      std::lock_guard held(held_);
      applyChanges(changed);
    }
    if (stopping_) return;
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::Unfollowed || !watch_.watching()) return;
    rescan = std::exchange(rescanWanted_, false);
  }
}

std::uint64_t LibraryIndex::beginScan(bool dropsFound) {
  std::lock_guard lock(mutex_);
  scanning_ = true;
  touched_.clear();
  touchedOverflow_ = false;
  if (dropsFound) scanFound_.clear();
  return ++scansBegun_;
}

std::vector<LibraryIndex::Reading> LibraryIndex::readTouched(bool& overflowed) {
  std::vector<std::string> touched;
  {
    std::lock_guard lock(mutex_);
    touched.swap(touched_);
    overflowed = touchedOverflow_;
  }
  std::vector<Reading> readings;
  readings.reserve(touched.size());
  for (std::string& path : touched) readings.push_back(read(std::move(path)));
  return readings;
}

bool LibraryIndex::fullScan() {
  const std::uint64_t scan = beginScan(true);
  bool again = false;
  const std::vector<std::string> ids = listIds(listFolder_, root_);
  for (const std::string& id : ids) {
    GameMap below;
    const WalkEnd end = walk(id, below);
    addScanned(below);
    switch (end) {
      case WalkEnd::Done: break;
      case WalkEnd::Rescan: again = true; break;
      // What was read so far still answers while the tree is read again.
      case WalkEnd::Unfollow: unfollow(); return false;
    }
    if (stopping_) return false;
  }
  if (scanRead_) scanRead_();

  {
    // Own writes wait meanwhile, so the list below is complete. The scan may have
    // read a folder before such a write changed it: those paths are read back
    // and applied together with the scan, so no reader sees the scan without them.
    std::lock_guard update(update_);
    bool overflowed = false;
    const std::vector<Reading> readings = readTouched(overflowed);
    again = again || overflowed;
    std::lock_guard lock(mutex_);
    games_ = std::exchange(scanFound_, {});
    for (const Reading& reading : readings) applyOwnLocked(reading);
    forgetScannedLocked();
    scanning_ = false;
    mode_ = Mode::Following;
    changedLocked();
    for (auto& [ticket, expectation] : expected_) {
      if (expectation.scansBefore < scan) expectation.met = true;
    }
    rescanWanted_ = rescanWanted_ || again;
    changed_.notify_all();
  }
  return true;
}

void LibraryIndex::addScanned(GameMap& below) {
  // Each id's folder is its own part of the tree: no key is in both.
  std::lock_guard lock(mutex_);
  scanFound_.merge(below);
  if (mode_ == Mode::FirstScan) soFar_.reset();
}

void LibraryIndex::forgetScannedLocked() {
  // A whole reading is in place, or readers scan: what the first scan read so
  // far is of no more use.
  scanFound_.clear();
  ownDuringFirstScan_.clear();
  soFar_.reset();
}

void LibraryIndex::applyChanges(std::vector<std::string>& changed) {
  std::unordered_set<std::string_view> seen;
  bool again = false;
  for (const std::string& path : changed) {
    if (!seen.insert(path).second) continue;
    if (!isNumeric(firstLevel(path))) continue;
    switch (examine(path)) {
      case WalkEnd::Done: break;
      case WalkEnd::Rescan: again = true; break;
      case WalkEnd::Unfollow: return unfollow();
    }
    if (stopping_) return;
  }
  std::lock_guard lock(mutex_);
  for (const std::string& path : changed) meetLocked(path);
  rescanWanted_ = rescanWanted_ || again;
  changed_.notify_all();
}

LibraryIndex::WalkEnd LibraryIndex::examine(const std::string& path) {
  std::lock_guard update(update_);
  const platform::EntryKind kind = kindBelow(root_, path);
  const std::string onDisk = kind == platform::EntryKind::Missing ? path : diskName(root_, path);
  // Whatever was known below this name is read anew or gone.
  watch_.forgetFolder(path);
  if (onDisk != path) watch_.forgetFolder(onDisk);
  GameMap found;
  WalkEnd end = WalkEnd::Done;
  if (kind == platform::EntryKind::Folder) end = walk(onDisk, found);
  if (end == WalkEnd::Unfollow) return end;

  std::lock_guard lock(mutex_);
  eraseBelow(path);
  if (onDisk != path) eraseBelow(onDisk);
  if (kind == platform::EntryKind::File) addListed(games_, onDisk);
  games_.merge(found);
  changedLocked();
  if (kind == platform::EntryKind::Folder) {
    std::erase(arrived_, onDisk);
    if (arrived_.size() >= kMaxArrived) arrived_.erase(arrived_.begin());
    arrived_.push_back(onDisk);
  }
  return end;
}

LibraryIndex::WalkEnd LibraryIndex::walk(const std::string& folder, GameMap& into) {
  WalkEnd end = WalkEnd::Done;
  // An explicit stack keeps a deeply nested tree from exhausting the call stack.
  std::vector<std::string> stack{folder};
  while (!stack.empty() && !stopping_) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    // Watched before it is listed: whatever comes after the listing is told.
    if (auto watched = watch_.watchFolder(current); !watched) {
      switch (watched.error()) {
        // Gone between the listing above and here: read everything again.
        case platform::WatchFailure::Gone: end = WalkEnd::Rescan; continue;
        // Its listing fails too: the scan leaves it out as well.
        case platform::WatchFailure::Unreadable: continue;
        case platform::WatchFailure::Exhausted: return WalkEnd::Unfollow;
      }
    }
    listSteadily(listFolder_, root_ / platform::toPath(current),
                 [&](const platform::FolderEntry& entry) {
                   std::string path = current + "/" + platform::fromPath(entry.name);
                   if (entry.kind == platform::EntryKind::Folder) {
                     stack.push_back(std::move(path));
                   } else if (entry.kind == platform::EntryKind::File) {
                     addListed(into, path);
                   }
                 });
  }
  return end;
}

void LibraryIndex::rescanAtAPace() {
  // Out of memory here costs the index: the readers go back to scanning.
  try {
    for (bool again = false;;) {
      std::chrono::steady_clock::duration took{};
      {
        std::lock_guard held(held_);
        const auto began = std::chrono::steady_clock::now();
        if (!rescan(again)) return;
        took = std::chrono::steady_clock::now() - began;
      }
      const auto pause =
          again ? std::chrono::steady_clock::duration::zero()
                : std::max<std::chrono::steady_clock::duration>(kRescanFloor, took * kRescanShare);
      std::unique_lock lock(mutex_);
      if (std::exchange(exhaustionUntold_, false) && log_) {
        lock.unlock();
        log_(exhaustedLine(pause == pause.zero() ? kRescanFloor : pause));
        lock.lock();
      }
      if (changed_.wait_for(lock, pause, [this] { return stopping_.load(); })) return;
    }
  } catch (const std::exception&) {
    unindexed();
  }
}

bool LibraryIndex::rescan(bool& again) {
  // What the first scan read so far, if it ran short of watches, still answers.
  const std::uint64_t scan = beginScan(false);
  // As a full scan reads it, with no watch taken.
  GameMap found;
  std::vector<std::string> stack = listIds(listFolder_, root_);
  while (!stack.empty()) {
    if (stopping_) return false;
    const std::string current = std::move(stack.back());
    stack.pop_back();
    listSteadily(listFolder_, root_ / platform::toPath(current),
                 [&](const platform::FolderEntry& entry) {
                   std::string path = current + "/" + platform::fromPath(entry.name);
                   if (entry.kind == platform::EntryKind::Folder) {
                     stack.push_back(std::move(path));
                   } else if (entry.kind == platform::EntryKind::File) {
                     addListed(found, path);
                   }
                 });
  }
  if (scanRead_) scanRead_();

  // Own writes made meanwhile are read back and applied with it, as after a
  // full scan.
  std::lock_guard update(update_);
  const std::vector<Reading> readings = readTouched(again);
  std::lock_guard lock(mutex_);
  // A reading that finds what was there keeps the snapshot the readers share.
  std::shared_ptr<const LibrarySnapshot> kept = std::move(published_);
  games_.swap(found);
  for (const Reading& reading : readings) applyOwnLocked(reading);
  published_ = games_ == found ? std::move(kept) : nullptr;
  forgetScannedLocked();
  scanning_ = false;
  if (mode_ != Mode::Unfollowed) mode_ = Mode::Rescanned;
  for (auto& [ticket, expectation] : expected_) {
    if (expectation.scansBefore < scan) expectation.met = true;
  }
  changed_.notify_all();
  return true;
}

bool LibraryIndex::checkPause(std::chrono::steady_clock::duration pause) {
  std::unique_lock lock(mutex_);
  checkWake_.wait_for(lock, pause, [this] { return stopping_.load(); });
  return !stopping_;
}

namespace {

// A change time this close to the moment it was read may hide a change made in
// the same tick of the file system's clock.
constexpr auto kUnsettled = std::chrono::seconds(1);

bool isAtOrBelow(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

void LibraryIndex::checkInBackground() {
  try {
    // The folders come from outside are checked at every wake; the slow round
    // goes on once it has rested for what it read last.
    auto slowDue = std::chrono::steady_clock::now();
    while (checkPause(kCheckRest)) {
      {
        std::lock_guard lock(mutex_);
        if (mode_ != Mode::Following || scanning_) continue;
      }
      checkArrived();
      const auto began = std::chrono::steady_clock::now();
      if (began < slowDue) continue;
      if (nextCheck_ >= checkIds_.size()) {
        nextCheck_ = 0;
        // The ids on the disk, read again when the games folder changed, and
        // those in the index: a folder gone unheard of is met as well as one come.
        std::vector<std::string> ids;
        if (unchangedSince("")) {
          // No entry of the games folder came or went.
          ids = std::move(checkIds_);
        } else {
          auto time = platform::modificationTime(root_);
          ids = listIds(listFolder_, root_);
          stamps_.erase("");
          if (time) {
            stamps_.emplace("",
                            Stamp{*time, *time < std::chrono::system_clock::now() - kUnsettled});
          }
        }
        {
          std::lock_guard lock(mutex_);
          for (const auto& [path, game] : games_) {
            const std::string_view id = firstLevel(path);
            if (ids.empty() || ids.back() != id) ids.emplace_back(id);
          }
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // Times kept of folders no longer there nor in the index.
        std::erase_if(stamps_, [&](const auto& stamp) {
          return !stamp.first.empty() &&
                 !std::binary_search(ids.begin(), ids.end(), firstLevel(stamp.first));
        });
        checkIds_ = std::move(ids);
      }
      while (nextCheck_ < checkIds_.size() && !stopping_ &&
             std::chrono::steady_clock::now() - began < kCheckSlice) {
        checkId(checkIds_[nextCheck_++]);
      }
      const auto ended = std::chrono::steady_clock::now();
      slowDue = ended + (ended - began) * kCheckRestShare;
    }
  } catch (const std::exception&) {
    // Short of memory: the notifications still keep the index.
  }
}

void LibraryIndex::checkArrived() {
  std::vector<std::string> arrived;
  {
    std::lock_guard lock(mutex_);
    arrived = arrived_;
  }
  std::vector<std::string> ids;
  std::vector<std::string> gone;
  for (const std::string& folder : arrived) {
    if (unchangedSince(folder)) continue;
    ids.emplace_back(firstLevel(folder));
    // Read once more, then left to the slow round.
    if (kindBelow(root_, folder) != platform::EntryKind::Folder) gone.push_back(folder);
  }
  if (!gone.empty()) {
    std::lock_guard lock(mutex_);
    std::erase_if(arrived_, [&](const std::string& folder) {
      return std::find(gone.begin(), gone.end(), folder) != gone.end();
    });
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const std::string& id : ids) {
    if (stopping_) return;
    checkId(id);
  }
}

// True when every folder seen at or below `folder` last time has its change
// time still, long settled. Only a folder's times are read, never its listing:
// a listing holds the folder open, and under Wine another program's rename of
// it fails meanwhile.
bool LibraryIndex::unchangedSince(std::string_view folder) {
  auto it = stamps_.lower_bound(folder);
  bool any = false;
  for (; it != stamps_.end(); ++it) {
    if (!isAtOrBelow(it->first, folder)) {
      // "1-b" sorts between "1" and "1/b".
      if (!it->first.starts_with(folder) || folder.empty()) break;
      continue;
    }
    any = true;
    if (!it->second.settled) return false;
    auto time = platform::modificationTime(root_ / platform::toPath(it->first));
    if (!time || *time != it->second.time) return false;
    if (stopping_) return true;
  }
  return any;
}

void LibraryIndex::checkId(const std::string& id) {
  if (unchangedSince(id)) return;
  for (auto it = stamps_.lower_bound(id); it != stamps_.end() && it->first.starts_with(id);) {
    it = isAtOrBelow(it->first, id) ? stamps_.erase(it) : std::next(it);
  }
  GameMap found;
  if (kindBelow(root_, id) == platform::EntryKind::Folder) listBelow(id, found, &stamps_);
  const std::string prefix = id + "/";
  auto same = [&] {
    auto it = games_.lower_bound(prefix);
    for (const auto& [path, game] : found) {
      if (it == games_.end() || it->first != path || !(it->second == game)) return false;
      ++it;
    }
    return it == games_.end() || !it->first.starts_with(prefix);
  };
  {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::Following || scanning_ || same()) return;
  }
  // A difference may be a change the watcher is applying: read again under the
  // lock every reading of the disk takes, and put what is there in place. A
  // test holding the watcher back holds this too.
  std::lock_guard held(held_);
  std::lock_guard update(update_);
  found.clear();
  if (kindBelow(root_, id) == platform::EntryKind::Folder) listBelow(id, found, nullptr);
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::Following || scanning_ || same()) return;
  eraseBelow(id);
  games_.merge(found);
  changedLocked();
  changed_.notify_all();
}

// The games below `folder` as a scan lists them, no watch made; with `stamps`,
// each folder's change time read before its listing.
void LibraryIndex::listBelow(const std::string& folder, GameMap& into, Stamps* stamps) const {
  std::vector<std::string> stack{folder};
  while (!stack.empty() && !stopping_) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    const fs::path at = root_ / platform::toPath(current);
    if (stamps) {
      if (auto time = platform::modificationTime(at)) {
        stamps->insert_or_assign(
            current, Stamp{*time, *time < std::chrono::system_clock::now() - kUnsettled});
      }
    }
    listSteadily(listFolder_, at, [&](const platform::FolderEntry& entry) {
      std::string path = current + "/" + platform::fromPath(entry.name);
      if (entry.kind == platform::EntryKind::Folder) {
        stack.push_back(std::move(path));
      } else if (entry.kind == platform::EntryKind::File) {
        addListed(into, path);
      }
    });
  }
}

std::shared_ptr<const LibrarySnapshot> currentLibrary(core::Context& ctx) {
  if (ctx.library) return ctx.library->snapshot();
  return std::make_shared<const LibrarySnapshot>(listGameMap(ctx.programFolder));
}

std::shared_ptr<const LibrarySnapshot> libraryKnownSoFar(core::Context& ctx) {
  if (ctx.library) return ctx.library->snapshotSoFar();
  return std::make_shared<const LibrarySnapshot>(listGameMap(ctx.programFolder));
}

void noteOwnWrite(core::Context& ctx, std::string_view gamePath) {
  if (ctx.library) ctx.library->refresh(gamePath);
}

}  // namespace korvane::library

// The state that every subsystem shares, built once by start-up (and by tests
// with a temporary program folder).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/config.h"
#include "core/dummy_waiter.h"
#include "core/logger.h"
#include "core/messages.h"
#include "core/running_games.h"
#include "platform/path_limits.h"

namespace korvane::library {
class LibraryIndex;
}

namespace korvane::core {

struct Context {
  // Every file Korvane keeps is addressed relative to this folder.
  std::filesystem::path programFolder;
  Logger log;

  // The state lock: guards `config` and the table of launched dummies. Not
  // re-entrant; functions named ...Locked expect it held.
  std::mutex stateLock;
  Config config = Config::empty();
  // False while the configuration file on disk is one that could not be decoded:
  // the next save must not make it the backup generation over a good one (it is
  // kept aside under a name of its own already).
  bool backupConfigOnSave = true;
  // config.language as read by those who may not wait for the state lock (the
  // busy reply, written on the server's socket threads). Stored with the lock
  // held, whenever config.language is loaded or set.
  std::atomic<Language> storedLanguage{Language::French};
  // Guarded by stateLock too.
  RunningTable running;
  // Paths whose dummy is being started, outside the lock; a launch reserves the
  // path here before it starts and moves it into `running` once started (or drops
  // it when the start fails), so that two launches never start one path twice.
  // Readers of the table never see a half-started entry. Guarded by stateLock.
  std::set<std::string> startingDummies;
  // Signalled (with stateLock) whenever a dummy leaves `running`.
  std::condition_variable dummyEnded;
  // Told, with no lock held, after a launch or an end changed `running` or
  // `startingDummies`; it reads the table itself, so that of two changes told
  // out of order the last reading still sees both. Set before any launch.
  std::function<void()> runningChanged;
  // The last timed sessions ended by their deadline, oldest first (at most
  // kTimedEndsKept), and how many there were in all. Guarded by stateLock.
  std::deque<TimedEnd> timedEnds;
  std::int64_t timedEndCount = 0;

  // Tasks that wait for launched dummies; the end of the process waits (a
  // while) until none is left.
  WaiterCount dummyWaiters;
  // The library kept in memory (library/library_index.h); none: every reader
  // scans the games folder. Declared only here, as the index builds on this.
  std::shared_ptr<library::LibraryIndex> library;
  // The monotonic clock playtime and session deadlines are measured on; tests
  // may set another, and wake the deadline timer (DummyWaiter::clockMoved) when
  // they move it.
  std::function<Instant()> now = [] { return MonotonicClock::now(); };
  // The calendar clock, for what is kept across runs (when a session ended);
  // tests may set another.
  std::function<std::chrono::system_clock::time_point()> wallNow = [] {
    return std::chrono::system_clock::now();
  };
  // How long a dummy's path may be for the system to start it; tests hold
  // another system's bounds to the folder they have.
  platform::PathLimits pathLimits = platform::kSystemPathLimits;
  // What saveConfigLocked writes the file with; tests count or slow the writes.
  std::function<Status(const std::filesystem::path& folder, const Config& config,
                       bool backupCurrent)>
      writeConfigFile = saveConfigFile;

  // The one thread that waits for every launched dummy. Last, so that it stops
  // before the state its closing uses goes.
  DummyWaiter dummyWaiter;
};

// Fills ctx.config from the program folder's configuration file, or from its
// backup generation when the file is missing or invalid ("Config restaurée depuis
// listes-jeux.json.bak"). A missing or unreadable file with no usable backup leaves
// the empty configuration silently. A file that cannot be decoded is logged as
// "Config invalide: %v", ignored whole and kept aside under a name no save ever
// writes, which is logged too.
void loadConfig(Context& ctx);

// Writes ctx.config to its file. The caller holds ctx.stateLock.
Status saveConfigLocked(Context& ctx);

}  // namespace korvane::core

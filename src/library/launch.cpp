#include "library/launch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "library/launch_journal.h"
#include "library/library_index.h"
#include "library/playtime.h"
#include "platform/file.h"

namespace korvane::library {

namespace {

// After the table changed, its lock released.
void tellRunningChanged(core::Context& ctx) noexcept {
  try {
    if (ctx.runningChanged) ctx.runningChanged();
  } catch (const std::exception&) {
  }
}

// Closes the sessions of dummies that ended together: each is booked at the same
// instant and leaves the table, then one save writes them all, before a stop
// waiting for them is woken. Another launch may have replaced an entry
// meanwhile; only the very process that ended is booked and removed.
void closeDummySessions(core::Context& ctx, std::vector<core::EndedDummy>& ended) noexcept {
  // Out of memory costs a log line or this save at worst, never the process or
  // a dummy's place in the count.
  std::vector<std::string> names;
  std::vector<core::StopReason> reasons;
  bool closed = false;
  try {
    names.resize(ended.size());
    reasons.resize(ended.size(), core::StopReason::Itself);
    std::lock_guard lock(ctx.stateLock);
    const core::Instant now = ctx.now();
    for (std::size_t i = 0; i < ended.size(); ++i) {
      const auto& dummy = ended[i];
      auto entry = ctx.running.find(dummy.name);
      if (entry == ctx.running.end() || entry->second.process != dummy.process) continue;
      try {
        Game game;
        game.path = dummy.name;
        game.name = entry->second.libraryName;
        names[i] = displayName(ctx.config, game);
        reasons[i] = entry->second.stopReason.value_or(core::StopReason::Itself);
      } catch (const std::exception&) {
      }
      try {
        finishPlaytimeLocked(ctx, dummy.name, now);
      } catch (const std::exception&) {
      }
      ctx.running.erase(entry);
      closed = true;
    }
    if (closed) {
      saveLaunchJournalLocked(ctx);
      if (auto saved = core::saveConfigLocked(ctx); !saved) {
        ctx.log.log("Sauvegarde durée échouée : " + saved.error().text);
      }
      ctx.dummyEnded.notify_all();
    }
  } catch (const std::exception&) {
  }
  for (std::size_t i = 0; i < ended.size(); ++i) {
    try {
      const bool known = i < names.size() && i < reasons.size();
      ctx.log.log(stopLogLine(ended[i].name, known ? names[i] : std::string(),
                              known ? reasons[i] : core::StopReason::Itself, ended[i].status));
    } catch (const std::exception&) {
    }
  }
  // After the stop lines: what follows from the last end is told after it.
  if (closed) tellRunningChanged(ctx);
  // Last: the final drain may end the process as soon as this reaches zero.
  for (std::size_t i = 0; i < ended.size(); ++i) ctx.dummyWaiters.lower();
}

// The minutes of the session from `started` to `now`, rounded to the nearest.
std::int64_t roundedMinutes(core::Instant started, core::Instant now) {
  if (now <= started) return 0;
  return std::chrono::duration_cast<std::chrono::minutes>(now - started + std::chrono::seconds(30))
      .count();
}

// Ends the dummies whose timed session has come to its end, as a stop does but
// without waiting: this runs on the waiter's thread, which closes their sessions
// once it sees them end. A deadline moved or cleared meanwhile, or an entry that
// holds another process by now, is left alone.
void endTimedSessions(core::Context& ctx,
                      std::vector<std::shared_ptr<platform::Process>>& due) noexcept {
  try {
    std::vector<std::shared_ptr<platform::Process>> ending;
    std::vector<std::string> lines;
    {
      std::lock_guard lock(ctx.stateLock);
      const core::Instant now = ctx.now();
      std::unordered_set<const platform::Process*> asked;
      for (const auto& process : due) asked.insert(process.get());
      ending.reserve(due.size());
      lines.reserve(due.size());
      for (auto& [path, entry] : ctx.running) {
        if (!asked.contains(entry.process.get())) continue;
        if (!entry.deadline || *entry.deadline > now) continue;
        entry.deadline.reset();
        entry.stopReason = core::StopReason::Timer;
        Game game;
        game.path = path;
        game.name = entry.libraryName;
        core::TimedEnd end{++ctx.timedEndCount, path, displayName(ctx.config, game),
                           roundedMinutes(entry.started, now)};
        lines.push_back("Session minutée terminée : " + end.name + " après " +
                        std::to_string(end.minutes) + " min");
        ctx.timedEnds.push_back(std::move(end));
        if (ctx.timedEnds.size() > core::kTimedEndsKept) ctx.timedEnds.pop_front();
        ending.push_back(entry.process);
      }
    }
    for (const std::string& line : lines) ctx.log.log(line);
    // Their ends are closed, and saved, as one batch; one that cannot be ended
    // runs on untimed, as after a stop.
    ctx.dummyWaiter.expect(ending);
    for (const auto& process : ending) {
      if (!process->terminate(1)) ctx.dummyWaiter.release(process.get());
    }
  } catch (const std::exception&) {
  }
}

// Hands `process` to the one waiter. Should it fail (no thread, no wait), a
// dummy nobody watches would never leave the table: it is ended at once and
// closed here.
Status watchDummy(core::Context& ctx, const std::string& path,
                  const std::shared_ptr<platform::Process>& process) {
  core::DummyWaiter::Handlers handlers;
  handlers.close = [&ctx](std::vector<core::EndedDummy>& ended) { closeDummySessions(ctx, ended); };
  handlers.endDue = [&ctx](std::vector<std::shared_ptr<platform::Process>>& due) {
    endTimedSessions(ctx, due);
  };
  handlers.now = [&ctx] { return ctx.now(); };
  auto watched = ctx.dummyWaiter.watch(path, process, handlers);
  if (watched) return watched;
  (void)process->terminate(1);
  auto status = process->wait();
  try {
    std::vector<core::EndedDummy> one;
    one.push_back(core::EndedDummy{path, process, std::move(status)});
    closeDummySessions(ctx, one);
  } catch (const std::exception&) {
    ctx.dummyWaiters.lower();
  }
  return watched;
}

core::Message launchMessage(int launched, int alreadyActive, int errors, int minutes) {
  std::vector<core::Message> message{
      core::Message(core::MessageKey::Launched, {std::to_string(launched)})};
  if (alreadyActive > 0)
    message.emplace_back(core::MessageKey::AlsoAlreadyActive,
                         std::vector<core::Message>{std::to_string(alreadyActive)});
  if (errors > 0)
    message.emplace_back(core::MessageKey::AlsoErrors,
                         std::vector<core::Message>{std::to_string(errors)});
  if (minutes > 0 && launched > 0)
    message.emplace_back(core::MessageKey::AlsoStoppingIn,
                         std::vector<core::Message>{std::to_string(minutes)});
  return core::Message::joined(std::move(message));
}

// A dummy stopped by hand ends untimed, and is told as stopped for `reason`
// unless another stop asked first.
void markStoppedLocked(core::Context& ctx, core::RunningGame& entry, core::StopReason reason) {
  if (!entry.stopReason) entry.stopReason = core::StopReasonScope::current(reason);
  if (!entry.deadline) return;
  entry.deadline.reset();
  (void)ctx.dummyWaiter.setDeadline(entry.process, std::nullopt);
}

// How long a stop waits for the ended dummies to leave the table, so that the
// state fetched right after the reply no longer shows them running.
constexpr std::chrono::seconds kStopSettle{2};

core::ApiResult terminateAll(core::Context& ctx,
                             const std::vector<std::shared_ptr<platform::Process>>& processes) {
  // Forced, at once; a process that cannot be ended stays in the table until it
  // ends by itself. The ends of the others are closed, and saved, as one batch.
  ctx.dummyWaiter.expect(processes);
  std::unordered_set<const platform::Process*> ending;
  for (const auto& process : processes) {
    auto ended = process->terminate(1);
    // One that ended already is on its way out through the waiter, which may
    // not have booked it yet: it is waited for like the others.
    if (ended || ended.error().cause == std::errc::no_such_process) {
      ending.insert(process.get());
    } else {
      ctx.dummyWaiter.release(process.get());
      // It runs on: its end, whenever it comes, is its own.
      std::lock_guard lock(ctx.stateLock);
      for (auto& [path, entry] : ctx.running) {
        if (entry.process == process) entry.stopReason.reset();
      }
    }
  }
  if (!ending.empty()) {
    std::unique_lock lock(ctx.stateLock);
    ctx.dummyEnded.wait_for(lock, kStopSettle, [&] {
      return std::none_of(ctx.running.begin(), ctx.running.end(), [&](const auto& entry) {
        return ending.contains(entry.second.process.get());
      });
    });
  }
  return core::success(
      core::Message(core::MessageKey::StopRequested, {std::to_string(processes.size())}));
}

// A name as one log line can carry it: a line end or another control character
// in an alias would break the line or hide text, so each becomes a space.
std::string oneLine(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace

std::string launchLogLine(std::string_view name, std::string_view path, int minutes) {
  std::string line = "Jeu lancé : " + oneLine(name) + " (" + std::string(path) + ")";
  if (minutes > 0) line += ", arrêt dans " + std::to_string(minutes) + " min";
  return line;
}

std::string stopLogLine(std::string_view path, std::string_view name, core::StopReason reason,
                        const Result<platform::ExitStatus>& status) {
  std::string line = "Jeu arrêté " + std::string(path) + ": ";
  // The raw end only where it says something: a game that failed by itself, or
  // a wait that failed. A stop's forced end is the stop's doing.
  if (!status) {
    line += status.error().text + " — ";
  } else if (reason == core::StopReason::Itself && status->code != 0) {
    line += platform::exitStatusText(*status) + " — ";
  }
  line += name.empty() ? std::string(path) : oneLine(name);
  line += ", ";
  line += core::stopReasonText(reason);
  return line;
}

void markStopping(core::Context& ctx, core::StopReason reason) {
  std::lock_guard lock(ctx.stateLock);
  for (auto& [path, entry] : ctx.running) markStoppedLocked(ctx, entry, reason);
}

Result<platform::Process> DummyCommand::start() const {
  return platform::Process::start(program, args, workingFolder);
}

DummyCommand commandForGame(const std::filesystem::path& executable, const Game& game) {
  DummyCommand command;
  command.program = platform::fromPath(executable);
  command.args = {"--title", game.name};
  command.workingFolder = platform::fromPath(executable.parent_path());
  return command;
}

Status watchRunningDummy(core::Context& ctx, const std::string& path,
                         const std::shared_ptr<platform::Process>& process) {
  return watchDummy(ctx, path, process);
}

bool isRunningLocked(const core::Context& ctx, std::string_view path) {
  return ctx.running.contains(std::string(path)) || ctx.startingDummies.contains(std::string(path));
}

std::optional<int> timerMinutes(const core::MinutesMember& minutes, bool required) {
  if (!minutes.sent) return required ? std::nullopt : std::optional<int>(0);
  if (!minutes.whole || minutes.value < 0 || minutes.value > core::kMaxTimerMinutes)
    return std::nullopt;
  return static_cast<int>(minutes.value);
}

core::ApiResult launch(core::Context& ctx, const core::Payload& payload) {
  const std::optional<int> minutes = timerMinutes(payload.minutes, false);
  if (!minutes) return core::failure(core::MessageKey::TimerMinutesInvalid);
  return launch(ctx, payload.paths, *minutes);
}

core::ApiResult launch(core::Context& ctx, std::span<const std::string> paths, int minutes) {
  const std::shared_ptr<const LibrarySnapshot> library = currentLibrary(ctx);
  const GameMap& games = library->games;
  const std::vector<std::string> selected = uniquePaths(games, paths);
  if (selected.empty()) return core::failure(core::MessageKey::LaunchNothingAvailable);

  int launched = 0;
  int alreadyActive = 0;
  std::vector<core::Message> details;
  for (const std::string& path : selected) {
    Game game = games.at(path);
    const std::string libraryName = game.name;
    {
      // The test and the reservation are one step: of two overlapping launches
      // of one path, exactly one starts a process.
      std::lock_guard lock(ctx.stateLock);
      if (isRunningLocked(ctx, path)) {
        ++alreadyActive;
        continue;
      }
      ctx.startingDummies.insert(path);
      game.name = displayName(ctx.config, game);
    }

    auto started = commandForGame(dummyPath(ctx.programFolder, path), game).start();
    if (!started) {
      {
        std::lock_guard lock(ctx.stateLock);
        ctx.startingDummies.erase(path);
      }
      tellRunningChanged(ctx);
      details.push_back(core::Message(core::MessageKey::ItemFailure, {game.name, started.error()}));
      continue;
    }
    auto process = std::make_shared<platform::Process>(std::move(*started));
    // Read before any waiter can reap it, while the id is surely its own.
    auto identity = platform::identifyProcess(process->pid());
    {
      std::lock_guard lock(ctx.stateLock);
      ctx.startingDummies.erase(path);
      const core::Instant now = ctx.now();
      core::RunningGame entry{process, now, now};
      if (minutes > 0) entry.deadline = now + std::chrono::minutes(minutes);
      entry.libraryName = libraryName;
      entry.identity = std::move(identity);
      ctx.running[path] = std::move(entry);
    }
    // Before the waiter has it, so that its end is never told first. Out of
    // memory costs the line, never the watch.
    try {
      ctx.log.log(launchLogLine(game.name, path, minutes));
    } catch (const std::exception&) {
    }
    // Counted before the waiter has it, so the drain never sees it missing.
    ctx.dummyWaiters.raise();
    tellRunningChanged(ctx);
    if (auto watched = watchDummy(ctx, path, process); !watched) {
      details.push_back(core::Message(core::MessageKey::ItemFailure, {game.name, watched.error()}));
      continue;
    }
    if (minutes > 0) {
      // The table's deadline as it is now: a timer set meanwhile has the last word.
      std::lock_guard lock(ctx.stateLock);
      auto entry = ctx.running.find(path);
      if (entry != ctx.running.end() && entry->second.process == process &&
          !ctx.dummyWaiter.setDeadline(process, entry->second.deadline)) {
        entry->second.deadline.reset();
      }
    }
    ++launched;
  }
  if (launched > 0) {
    std::lock_guard lock(ctx.stateLock);
    saveLaunchJournalLocked(ctx);
  }

  const int errors = static_cast<int>(details.size());
  core::ApiResult result;
  result.ok = !(errors > 0 && launched == 0 && alreadyActive == 0);
  result.say(launchMessage(launched, alreadyActive, errors, minutes));
  result.setDetails(std::move(details));
  return result;
}

core::ApiResult stop(core::Context& ctx, std::span<const std::string> paths) {
  std::vector<std::shared_ptr<platform::Process>> processes;
  {
    std::lock_guard lock(ctx.stateLock);
    std::set<std::string_view> seen;
    for (const auto& path : paths) {
      if (!seen.insert(path).second) continue;
      auto entry = ctx.running.find(path);
      if (entry == ctx.running.end()) continue;
      markStoppedLocked(ctx, entry->second, core::StopReason::Page);
      processes.push_back(entry->second.process);
    }
    if (!processes.empty()) saveLaunchJournalLocked(ctx);
  }
  return terminateAll(ctx, processes);
}

core::ApiResult setTimer(core::Context& ctx, const core::Payload& payload) {
  const std::optional<int> minutes = timerMinutes(payload.minutes, true);
  if (!minutes) return core::failure(core::MessageKey::TimerMinutesInvalid);
  int timed = 0;
  int notRunning = 0;
  {
    std::lock_guard lock(ctx.stateLock);
    std::optional<core::Instant> deadline;
    if (*minutes > 0) deadline = ctx.now() + std::chrono::minutes(*minutes);
    std::set<std::string_view> seen;
    for (const auto& path : payload.paths) {
      if (!seen.insert(path).second) continue;
      auto entry = ctx.running.find(path);
      if (entry == ctx.running.end() || !entry->second.process) {
        ++notRunning;
        continue;
      }
      entry->second.deadline = deadline;
      if (!ctx.dummyWaiter.setDeadline(entry->second.process, deadline)) {
        entry->second.deadline.reset();
      }
      ++timed;
    }
    if (timed > 0) saveLaunchJournalLocked(ctx);
  }
  core::Message also;
  if (notRunning > 0) {
    also = core::Message(core::MessageKey::AlsoNotRunning, {std::to_string(notRunning)});
  }
  if (*minutes == 0) {
    return core::success(
        core::Message(core::MessageKey::TimerCleared, {std::to_string(timed), std::move(also)}));
  }
  return core::success(
      core::Message(core::MessageKey::TimerSet,
                    {std::to_string(*minutes), std::to_string(timed), std::move(also)}));
}

core::ApiResult stopAll(core::Context& ctx) {
  std::vector<std::shared_ptr<platform::Process>> processes;
  {
    std::lock_guard lock(ctx.stateLock);
    for (auto& [path, game] : ctx.running) {
      markStoppedLocked(ctx, game, core::StopReason::StopAll);
      processes.push_back(game.process);
    }
    if (!processes.empty()) saveLaunchJournalLocked(ctx);
  }
  return terminateAll(ctx, processes);
}

}  // namespace korvane::library

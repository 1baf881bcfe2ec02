#include "library/launch_journal.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/json_io.h"
#include "core/logger.h"
#include "library/game_library.h"
#include "library/launch.h"
#include "library/playtime.h"
#include "platform/file.h"

namespace korvane::library {

namespace {

namespace fs = std::filesystem;
using WallClock = std::chrono::system_clock;

std::int64_t wallMillis(WallClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// A century either way: a journal edited by hand cannot overflow the clocks.
constexpr std::int64_t kFarMillis = 100LL * 366 * 24 * 3600 * 1000;

std::int64_t clampedMillis(std::int64_t millis) {
  return std::clamp(millis, -kFarMillis, kFarMillis);
}

// The instant of the monotonic clock that the wall-clock `millis` was, given
// the two clocks read together.
core::Instant monotonicAt(std::int64_t millis, core::Instant monoNow, std::int64_t wallNow) {
  return monoNow + std::chrono::milliseconds(clampedMillis(clampedMillis(millis) - wallNow));
}

std::int64_t wallAt(core::Instant at, core::Instant monoNow, std::int64_t wallNow) {
  return wallNow + std::chrono::duration_cast<std::chrono::milliseconds>(at - monoNow).count();
}

fs::path journalFile(const fs::path& folder) {
  return folder / platform::toPath(std::string(kLaunchJournalFileName));
}

const core::Json& member(const core::Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) {
    throw std::invalid_argument(std::string("missing ") + name);
  }
  return object.at(name);
}

std::int64_t integer(const core::Json& object, const char* name) {
  const core::Json& value = member(object, name);
  if (!value.is_number_integer()) throw std::invalid_argument(std::string(name) + " not a number");
  return value.get<std::int64_t>();
}

std::string text(const core::Json& object, const char* name) {
  const core::Json& value = member(object, name);
  if (!value.is_string()) throw std::invalid_argument(std::string(name) + " not a string");
  return value.get<std::string>();
}

void keepAside(core::Context& ctx, const fs::path& file) {
  const std::string aside =
      platform::fromPath(file) + ".illisible-" + core::fileNameTimestamp(WallClock::now());
  if (auto kept = platform::renameReplace(file, platform::toPath(aside)); kept) {
    ctx.log.log("Journal des jeux lancés illisible conservé sous " + aside);
  } else {
    ctx.log.log("Journal des jeux lancés illisible non conservé : " + kept.error().text);
    (void)platform::removeEntry(file);
  }
}

// The dummy below `games` that `image` must be for the entry to be taken back.
bool isDummyOf(const core::Context& ctx, const JournalEntry& entry) {
  std::error_code ec;
  return fs::equivalent(platform::toPath(entry.process.image),
                        dummyPath(ctx.programFolder, entry.path), ec) &&
         !ec;
}

}  // namespace

std::string encodeLaunchJournal(const std::vector<JournalEntry>& entries) {
  core::Json games = core::Json::array();
  for (const JournalEntry& e : entries) {
    core::Json item = core::Json::object();
    item["path"] = e.path;
    item["name"] = e.name;
    item["pid"] = e.process.pid;
    item["processStart"] = e.process.startTime;
    item["image"] = e.process.image;
    item["sessionStart"] = e.sessionStart;
    if (e.deadline) item["deadline"] = *e.deadline;
    item["bookedSeconds"] = e.bookedSeconds;
    item["seenAt"] = e.seenAt;
    games.push_back(std::move(item));
  }
  core::Json root = core::Json::object();
  root["games"] = std::move(games);
  return core::writeJson(root, 2) + "\n";
}

Result<std::vector<JournalEntry>> decodeLaunchJournal(std::string_view bytes) {
  auto doc = core::parseJsonDocument(bytes);
  if (!doc) return fail(doc.error());
  std::vector<JournalEntry> entries;
  try {
    const core::Json& games = member(*doc, "games");
    if (!games.is_array()) throw std::invalid_argument("games not a list");
    for (const core::Json& item : games) {
      JournalEntry e;
      e.path = text(item, "path");
      e.name = text(item, "name");
      e.process.pid = static_cast<long>(integer(item, "pid"));
      const core::Json& start = member(item, "processStart");
      if (!start.is_number_unsigned()) throw std::invalid_argument("processStart not a number");
      e.process.startTime = start.get<std::uint64_t>();
      e.process.image = text(item, "image");
      e.sessionStart = integer(item, "sessionStart");
      if (item.contains("deadline")) e.deadline = integer(item, "deadline");
      e.bookedSeconds = integer(item, "bookedSeconds");
      e.seenAt = integer(item, "seenAt");
      if (e.process.pid <= 0 || e.bookedSeconds < 0) throw std::invalid_argument("bad entry");
      entries.push_back(std::move(e));
    }
  } catch (const std::exception& e) {
    return fail(std::string("launch journal: ") + e.what());
  }
  return entries;
}

Status writeLaunchJournal(const fs::path& folder, const std::vector<JournalEntry>& entries) {
  const fs::path current = journalFile(folder);
  const fs::path temporary =
      folder / platform::toPath(std::string(kLaunchJournalFileName) + ".tmp");
  const std::string bytes = encodeLaunchJournal(entries);
  // A crash's leftover, or a link planted there, goes first: the file is made
  // anew and exclusively, never written through a link. On the disk before the
  // rename, or a crash could leave the name on no content.
  (void)platform::removeEntry(temporary);
  if (auto written =
          platform::writeFlushedFile(temporary, bytes, platform::OpenMode::CreateExclusive, 0600);
      !written) {
    (void)platform::removeEntry(temporary);
    return written;
  }
  if (auto placed = platform::renameReplace(temporary, current); !placed) {
    (void)platform::removeEntry(temporary);
    return placed;
  }
  (void)platform::syncFolder(folder);
  return {};
}

std::vector<JournalEntry> readLaunchJournal(core::Context& ctx) {
  const fs::path file = journalFile(ctx.programFolder);
  auto bytes = platform::readWholeFile(file);
  if (!bytes) {
    if (!bytes.error().isNotFound()) {
      ctx.log.log("Journal des jeux lancés illisible : " + bytes.error().text);
    }
    return {};
  }
  auto entries = decodeLaunchJournal(*bytes);
  if (!entries) {
    ctx.log.log("Journal des jeux lancés illisible : " + entries.error().text);
    keepAside(ctx, file);
    return {};
  }
  return std::move(*entries);
}

void saveLaunchJournalLocked(core::Context& ctx) noexcept {
  try {
    saveLaunchJournalLocked(ctx, ctx.now());
  } catch (const std::exception&) {
  }
}

void saveLaunchJournalLocked(core::Context& ctx, core::Instant monoNow) noexcept {
  try {
    const std::int64_t wallNow = wallMillis(WallClock::now());
    std::vector<JournalEntry> entries;
    entries.reserve(ctx.running.size());
    for (const auto& [path, game] : ctx.running) {
      if (!game.identity) continue;
      JournalEntry e;
      e.path = path;
      e.name = game.libraryName;
      e.process = *game.identity;
      e.sessionStart = wallAt(game.started, monoNow, wallNow);
      if (game.deadline) e.deadline = wallAt(*game.deadline, monoNow, wallNow);
      e.bookedSeconds = core::wholeSeconds(game.started, game.accrualMark);
      e.seenAt = wallNow;
      entries.push_back(std::move(e));
    }
    if (auto written = writeLaunchJournal(ctx.programFolder, entries); !written) {
      ctx.log.log("Écriture du journal des jeux lancés échouée : " + written.error().text);
    }
  } catch (const std::exception& e) {
    ctx.log.log(std::string("Écriture du journal des jeux lancés échouée : ") + e.what());
  }
}

void resumeLaunchedGames(core::Context& ctx) {
  const std::vector<JournalEntry> entries = readLaunchJournal(ctx);
  if (entries.empty()) return;

  struct Resumed {
    std::string path;
    std::shared_ptr<platform::Process> process;
    std::optional<core::Instant> deadline;
  };
  std::vector<Resumed> resumed;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(ctx.stateLock);
    const core::Instant monoNow = ctx.now();
    const std::int64_t wallNow = wallMillis(WallClock::now());
    for (const JournalEntry& e : entries) {
      if (ctx.running.contains(e.path)) continue;
      Game game;
      game.path = e.path;
      game.name = e.name;
      const std::string name = displayName(ctx.config, game);
      const core::Instant started = monotonicAt(e.sessionStart, monoNow, wallNow);
      const std::int64_t booked = std::min(e.bookedSeconds, kFarMillis / 1000);
      core::RunningGame entry{nullptr, started, started + std::chrono::seconds(booked)};
      entry.libraryName = e.name;
      std::optional<core::Instant> deadline;
      if (e.deadline) deadline = monotonicAt(*e.deadline, monoNow, wallNow);

      std::optional<Result<platform::Process>> adopted;
      if (isDummyOf(ctx, e)) adopted = platform::adoptProcess(e.process);
      if (!adopted || !*adopted) {
        // Ended while Korvane was down, or the id is another process's by now:
        // the session closes where it was last seen.
        ctx.running[e.path] = std::move(entry);
        finishPlaytimeLocked(ctx, e.path, monotonicAt(e.seenAt, monoNow, wallNow));
        ctx.running.erase(e.path);
        continue;
      }
      auto process = std::make_shared<platform::Process>(std::move(**adopted));
      if (deadline && *deadline <= monoNow) {
        // Its time ran out meanwhile: it ends now, booked to its deadline.
        (void)process->terminate(1);
        ctx.running[e.path] = std::move(entry);
        finishPlaytimeLocked(ctx, e.path, *deadline);
        ctx.running.erase(e.path);
        core::TimedEnd end{++ctx.timedEndCount, e.path, name,
                           std::chrono::duration_cast<std::chrono::minutes>(
                               *deadline - started + std::chrono::seconds(30))
                               .count()};
        lines.push_back("Session minutée terminée : " + end.name + " après " +
                        std::to_string(end.minutes) + " min");
        ctx.timedEnds.push_back(std::move(end));
        if (ctx.timedEnds.size() > core::kTimedEndsKept) ctx.timedEnds.pop_front();
        continue;
      }
      entry.process = process;
      entry.deadline = deadline;
      entry.identity = e.process;
      ctx.running[e.path] = std::move(entry);
      resumed.push_back(Resumed{e.path, process, deadline});
      lines.push_back("Jeu repris après redémarrage : " + name + " (" + e.path + ")");
    }
    saveLaunchJournalLocked(ctx);
    if (auto saved = core::saveConfigLocked(ctx); !saved) {
      ctx.log.log("Sauvegarde durée échouée : " + saved.error().text);
    }
  }
  for (const std::string& line : lines) ctx.log.log(line);
  for (const Resumed& game : resumed) {
    // Counted before the waiter has it, as a launch does.
    ctx.dummyWaiters.raise();
    if (!watchRunningDummy(ctx, game.path, game.process)) continue;
    if (game.deadline) {
      std::lock_guard lock(ctx.stateLock);
      auto entry = ctx.running.find(game.path);
      if (entry != ctx.running.end() && entry->second.process == game.process &&
          !ctx.dummyWaiter.setDeadline(game.process, entry->second.deadline)) {
        entry->second.deadline.reset();
      }
    }
  }
}

}  // namespace korvane::library

#include "library/state.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "library/game_library.h"
#include "library/library_index.h"
#include "library/playtime.h"
#include "platform/file.h"
#include "text/unicode.h"

namespace korvane::library {
namespace {

// A table entry counts as a running dummy once its process has started; an entry
// without one only reserves its path during a launch.
bool isLaunched(const core::RunningGame& entry) {
  return entry.process != nullptr;
}

// Sort key: the name lower-cased, compared byte by byte, then a tie-breaker.
struct Keyed {
  std::string key;
  std::size_t index;
};

template <class T, class Name, class Tie>
std::vector<T> sortedByLowerName(std::vector<T> items, Name name, Tie tie) {
  std::vector<Keyed> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.push_back({text::toLower(name(items[i])), i});
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return tie(items[a.index], items[b.index]);
  });
  std::vector<T> out;
  out.reserve(items.size());
  for (const Keyed& k : keys) out.push_back(std::move(items[k.index]));
  return out;
}

core::Json profileJson(const core::Profile& profile) {
  core::Json paths = nullptr;
  if (profile.paths) paths = *profile.paths;
  return core::Json{{"name", profile.name}, {"paths", std::move(paths)}};
}

void forEachTrackedTime(const std::map<std::string, core::PlaytimeStats>& playtime,
                        const FigureSink& add) {
  for (const auto& [path, stats] : playtime) {
    const std::string_view id = gameIDInPath(path);
    if (!id.empty()) add(id, std::max<std::int64_t>(stats.totalSeconds, 0));
  }
}

// Sums what `forEach` gives per id.
template <class ForEach>
std::map<std::string, std::int64_t> summedById(ForEach&& forEach) {
  std::map<std::string, std::int64_t> byId;
  forEach([&byId](std::string_view id, std::int64_t seconds) {
    std::int64_t& sum = byId[std::string(id)];
    sum = saturatingAdd(sum, seconds);
  });
  return byId;
}

}  // namespace

void forEachPlaytimeLocked(const core::Context& ctx, core::Instant now, const FigureSink& add) {
  if (ctx.config.playtime) forEachTrackedTime(*ctx.config.playtime, add);
  for (const auto& [path, entry] : ctx.running) {
    if (!isLaunched(entry) || entry.accrualMark == core::Instant{}) continue;
    const std::string_view id = gameIDInPath(path);
    if (!id.empty()) add(id, core::wholeSeconds(entry.accrualMark, now));
  }
}

void forEachLastEnded(const std::map<std::string, core::PlaytimeStats>& playtime,
                      const FigureSink& add) {
  for (const auto& [path, stats] : playtime) {
    if (stats.lastEnded == 0) continue;
    const std::string_view id = gameIDInPath(path);
    if (!id.empty()) add(id, stats.lastEnded);
  }
}

std::map<std::string, std::int64_t> trackedTimeByGameID(
    const std::map<std::string, core::PlaytimeStats>& playtime) {
  return summedById([&](const FigureSink& add) { forEachTrackedTime(playtime, add); });
}

std::map<std::string, std::int64_t> playtimeByGameIDLocked(const core::Context& ctx,
                                                           core::Instant now) {
  return summedById([&](const FigureSink& add) { forEachPlaytimeLocked(ctx, now, add); });
}

std::map<std::string, std::int64_t> lastEndedByGameID(
    const std::map<std::string, core::PlaytimeStats>& playtime) {
  std::map<std::string, std::int64_t> byId;
  forEachLastEnded(playtime, [&byId](std::string_view id, std::int64_t end) {
    auto [it, added] = byId.try_emplace(std::string(id), end);
    if (!added) it->second = std::max(it->second, end);
  });
  return byId;
}

namespace {

// One game of the snapshot: the scanned entry, the name shown and the live
// figures. The strings stay in the library snapshot, which outlives the rows.
struct Row {
  const Game* scanned = nullptr;
  const std::string* name = nullptr;
  const std::string* lowerName = nullptr;  // sort key
  bool running = false;
  std::int64_t sessionSeconds = 0;
  std::int64_t totalSeconds = 0;
  std::int64_t lastSeconds = 0;
  std::int64_t sessions = 0;
  std::int64_t lastEnded = 0;
  std::optional<std::int64_t> stopsInSeconds;
};

// Everything the state object holds, gathered in one consistent step.
struct StateParts {
  std::shared_ptr<const LibrarySnapshot> library;
  std::vector<Row> games;               // sorted
  std::vector<core::Profile> profiles;  // sorted
  std::map<std::string, std::int64_t> playtimeById;
  std::int64_t running = 0;
  std::vector<core::TimedEnd> timedEnds;
  std::string language;
  bool iconDownloads = true;
  // Aliases copied out of the configuration, and their sort keys, which rows
  // point into.
  std::vector<std::string> names;
  std::vector<std::string> lowerNames;
};

bool byLowerName(const Row& a, const Row& b) {
  if (*a.lowerName != *b.lowerName) return *a.lowerName < *b.lowerName;
  return a.scanned->path < b.scanned->path;
}

StateParts gatherState(core::Context& ctx) {
  StateParts parts;
  // From the index, or a walk when there is none; never under the state lock.
  // While the first scan runs, what it has read so far: the page shows that at
  // once rather than wait for the whole tree.
  parts.library = libraryKnownSoFar(ctx);
  const GameMap& library = parts.library->games;
  // The snapshot's own order; only the aliased games are sorted here.
  const auto& ordered = parts.library->byLowerName();
  std::vector<Row> aliasedRows;
  parts.games.reserve(library.size());
  {
    std::lock_guard lock(ctx.stateLock);
    const core::Config& config = ctx.config;
    parts.playtimeById = playtimeByGameIDLocked(ctx, ctx.now());
    for (const auto& [path, entry] : ctx.running) parts.running += isLaunched(entry) ? 1 : 0;

    // Aliases are copied: the rows must not point into the configuration once
    // the lock is released. Reserved first, so the pointers stay put.
    std::size_t aliased = 0;
    for (const auto& [path, game] : library) {
      if (&displayName(config, game) != &game.name) ++aliased;
    }
    parts.names.reserve(aliased);
    aliasedRows.reserve(aliased);
    for (const auto& [gamePointer, lowerName] : ordered) {
      const Game& game = *gamePointer;
      const std::string& path = game.path;
      Row row;
      row.scanned = &game;
      row.name = &game.name;
      row.lowerName = &lowerName;
      const std::string& name = displayName(config, game);
      if (&name != &game.name) row.name = &parts.names.emplace_back(name);
      if (config.playtime) {
        auto stats = config.playtime->find(path);
        if (stats != config.playtime->end()) {
          row.totalSeconds = stats->second.totalSeconds;
          row.lastSeconds = stats->second.lastSeconds;
          row.sessions = stats->second.sessions;
          row.lastEnded = stats->second.lastEnded;
        }
      }
      auto entry = ctx.running.find(path);
      if (entry != ctx.running.end() && isLaunched(entry->second)) {
        const core::Instant at = ctx.now();
        row.running = true;
        row.sessionSeconds = core::wholeSeconds(entry->second.started, at);
        // An unset mark adds nothing here either, as in the per-id sums.
        if (entry->second.accrualMark != core::Instant{}) {
          row.totalSeconds =
              saturatingAdd(row.totalSeconds, core::wholeSeconds(entry->second.accrualMark, at));
        }
        if (entry->second.deadline) {
          row.stopsInSeconds = core::wholeSeconds(at, *entry->second.deadline);
        }
      }
      (&name != &game.name ? aliasedRows : parts.games).push_back(std::move(row));
    }
    if (config.profiles) parts.profiles = *config.profiles;
    parts.timedEnds.assign(ctx.timedEnds.begin(), ctx.timedEnds.end());
    parts.language = config.language;
    parts.iconDownloads = config.iconDownloads.value_or(true);
  }
  // Everything below works on copies, so the lock is not needed for it.

  parts.lowerNames.reserve(aliasedRows.size());
  for (Row& row : aliasedRows)
    row.lowerName = &parts.lowerNames.emplace_back(text::toLower(*row.name));
  std::sort(aliasedRows.begin(), aliasedRows.end(), byLowerName);
  const auto plainEnd = static_cast<std::ptrdiff_t>(parts.games.size());
  parts.games.insert(parts.games.end(), aliasedRows.begin(), aliasedRows.end());
  std::inplace_merge(parts.games.begin(), parts.games.begin() + plainEnd, parts.games.end(),
                     byLowerName);
  parts.profiles = sortedByLowerName(
      std::move(parts.profiles),
      [](const core::Profile& p) -> const std::string& { return p.name; },
      [](const core::Profile&, const core::Profile&) { return false; });
  return parts;
}

Game gameOf(const Row& row) {
  Game game = *row.scanned;
  game.name = *row.name;
  game.running = row.running;
  game.sessionSeconds = row.sessionSeconds;
  game.totalSeconds = row.totalSeconds;
  game.lastSeconds = row.lastSeconds;
  game.sessions = row.sessions;
  game.lastEnded = row.lastEnded;
  return game;
}

// Appends `text` as a JSON string, exactly as core::writeJson writes it.
void appendString(std::string& out, std::string_view text) {
  // Plain ASCII needs no escape at all, and most names and paths are that.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += core::writeJson(core::Json(std::string(text)));
}

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, written.ptr);
}

void appendGame(std::string& out, const Row& row) {
  out += "{\"path\":";
  appendString(out, row.scanned->path);
  out += ",\"name\":";
  appendString(out, *row.name);
  out += ",\"detail\":";
  appendString(out, row.scanned->detail);
  out += row.running ? ",\"running\":true" : ",\"running\":false";
  out += ",\"sessionSeconds\":";
  appendNumber(out, row.sessionSeconds);
  out += ",\"totalSeconds\":";
  appendNumber(out, row.totalSeconds);
  out += ",\"lastSeconds\":";
  appendNumber(out, row.lastSeconds);
  out += ",\"sessions\":";
  appendNumber(out, row.sessions);
  out += ",\"lastEnded\":";
  appendNumber(out, row.lastEnded);
  if (row.stopsInSeconds) {
    out += ",\"stopsInSeconds\":";
    appendNumber(out, *row.stopsInSeconds);
  }
  out += '}';
}

core::Json timedEndJson(const core::TimedEnd& end) {
  return core::Json{
      {"seq", end.seq}, {"path", end.path}, {"name", end.name}, {"minutes", end.minutes}};
}

}  // namespace

core::Json getState(core::Context& ctx) {
  const StateParts parts = gatherState(ctx);

  // Out of memory, these trees go without allocating (see releaseJson).
  core::Json gamesJson = core::Json::array();
  core::JsonRelease releaseGames(gamesJson);
  gamesJson.get_ref<core::Json::array_t&>().reserve(parts.games.size());
  for (const Row& row : parts.games) {
    core::Json& game = gamesJson.emplace_back(gameOf(row).toJson());
    if (row.stopsInSeconds) game["stopsInSeconds"] = *row.stopsInSeconds;
  }
  core::Json profilesJson = core::Json::array();
  core::JsonRelease releaseProfiles(profilesJson);
  for (const core::Profile& profile : parts.profiles) profilesJson.push_back(profileJson(profile));
  core::Json byId = core::Json::object();
  core::JsonRelease releaseById(byId);
  for (const auto& [id, seconds] : parts.playtimeById) byId[id] = seconds;

  core::Json state = core::Json::object();
  core::JsonRelease releaseState(state);
  state["dir"] = platform::fromPath(ctx.programFolder);
  // Each member is made before its tree moves in: a failure leaves the tree with
  // its owner, released above, rather than in a temporary.
  auto moveInto = [&state](const char* key, core::Json& tree) {
    core::Json& member = state[key];
    member = std::move(tree);
  };
  moveInto("games", gamesJson);
  state["iconDownloads"] = parts.iconDownloads;
  state["language"] = parts.language;
  moveInto("playtimeById", byId);
  moveInto("profiles", profilesJson);
  state["running"] = parts.running;
  state["scanning"] = parts.library->scanning;
  core::Json timedEnds = core::Json::array();
  core::JsonRelease releaseTimedEnds(timedEnds);
  for (const core::TimedEnd& end : parts.timedEnds) timedEnds.push_back(timedEndJson(end));
  moveInto("timedEnds", timedEnds);
  releaseState.dismiss();
  return state;
}

std::string stateReply(core::Context& ctx) {
  const StateParts parts = gatherState(ctx);
  std::string out;
  // Each game takes about its three texts and a hundred bytes of keys and figures.
  std::size_t size = 256;
  for (const Row& row : parts.games) {
    size += 180 + row.scanned->path.size() + row.name->size() + row.scanned->detail.size();
  }
  out.reserve(size);
  out += "{\"ok\":true,\"state\":{\"dir\":";
  appendString(out, platform::fromPath(ctx.programFolder));
  out += ",\"games\":[";
  for (std::size_t i = 0; i < parts.games.size(); ++i) {
    if (i > 0) out += ',';
    appendGame(out, parts.games[i]);
  }
  out += parts.iconDownloads ? "],\"iconDownloads\":true" : "],\"iconDownloads\":false";
  out += ",\"language\":";
  appendString(out, parts.language);
  out += ",\"playtimeById\":{";
  bool first = true;
  for (const auto& [id, seconds] : parts.playtimeById) {
    if (!first) out += ',';
    first = false;
    appendString(out, id);
    out += ':';
    appendNumber(out, seconds);
  }
  out += "},\"profiles\":[";
  for (std::size_t i = 0; i < parts.profiles.size(); ++i) {
    if (i > 0) out += ',';
    out += core::writeJson(profileJson(parts.profiles[i]));
  }
  out += "],\"running\":";
  appendNumber(out, parts.running);
  out += parts.library->scanning ? ",\"scanning\":true" : ",\"scanning\":false";
  out += ",\"timedEnds\":[";
  for (std::size_t i = 0; i < parts.timedEnds.size(); ++i) {
    if (i > 0) out += ',';
    out += core::writeJson(timedEndJson(parts.timedEnds[i]));
  }
  out += "]}}\n";
  return out;
}

}  // namespace korvane::library

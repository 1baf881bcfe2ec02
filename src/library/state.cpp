#include "library/state.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "library/game_library.h"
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

}  // namespace

std::map<std::string, std::int64_t> trackedTimeByGameID(
    const std::map<std::string, core::PlaytimeStats>& playtime) {
  std::map<std::string, std::int64_t> byId;
  for (const auto& [path, stats] : playtime) {
    std::string id = gameIDFromPath(path);
    if (id.empty()) continue;
    std::int64_t& sum = byId[id];
    sum = saturatingAdd(sum, std::max<std::int64_t>(stats.totalSeconds, 0));
  }
  return byId;
}

core::Json getState(core::Context& ctx) {
  // The walk is the slow part; it never runs under the state lock.
  GameMap library = listGameMap(ctx.programFolder);

  std::vector<Game> games;
  std::vector<core::Profile> profiles;
  std::map<std::string, std::int64_t> playtimeById;
  std::int64_t running = 0;
  std::string language;
  {
    std::lock_guard lock(ctx.stateLock);
    const core::Config& config = ctx.config;
    const core::Instant now = ctx.now();
    if (config.playtime) playtimeById = trackedTimeByGameID(*config.playtime);
    for (const auto& [path, entry] : ctx.running) {
      if (!isLaunched(entry)) continue;
      ++running;
      std::string id = gameIDFromPath(path);
      if (id.empty() || entry.accrualMark == core::Instant{}) continue;
      std::int64_t& sum = playtimeById[id];
      sum = saturatingAdd(sum, core::wholeSeconds(entry.accrualMark, now));
    }

    games.reserve(library.size());
    for (auto& [path, scanned] : library) {
      Game game = std::move(scanned);
      game.name = displayName(config, game);
      if (config.playtime) {
        auto stats = config.playtime->find(path);
        if (stats != config.playtime->end()) {
          game.totalSeconds = stats->second.totalSeconds;
          game.lastSeconds = stats->second.lastSeconds;
          game.sessions = stats->second.sessions;
        }
      }
      auto entry = ctx.running.find(path);
      if (entry != ctx.running.end() && isLaunched(entry->second)) {
        const core::Instant at = ctx.now();
        game.running = true;
        game.sessionSeconds = core::wholeSeconds(entry->second.started, at);
        // An unset mark adds nothing here either, as in the per-id sums.
        if (entry->second.accrualMark != core::Instant{}) {
          game.totalSeconds =
              saturatingAdd(game.totalSeconds, core::wholeSeconds(entry->second.accrualMark, at));
        }
      }
      games.push_back(std::move(game));
    }
    if (config.profiles) profiles = *config.profiles;
    language = config.language;
  }
  // Everything below works on copies, so the lock is not needed for it.

  games = sortedByLowerName(
      std::move(games), [](const Game& g) -> const std::string& { return g.name; },
      [](const Game& a, const Game& b) { return a.path < b.path; });
  profiles = sortedByLowerName(
      std::move(profiles), [](const core::Profile& p) -> const std::string& { return p.name; },
      [](const core::Profile&, const core::Profile&) { return false; });

  // Out of memory, these trees go without allocating (see releaseJson).
  core::Json gamesJson = core::Json::array();
  core::JsonRelease releaseGames(gamesJson);
  gamesJson.get_ref<core::Json::array_t&>().reserve(games.size());
  for (const Game& game : games) gamesJson.push_back(game.toJson());
  core::Json profilesJson = core::Json::array();
  core::JsonRelease releaseProfiles(profilesJson);
  for (const core::Profile& profile : profiles) profilesJson.push_back(profileJson(profile));
  core::Json byId = core::Json::object();
  core::JsonRelease releaseById(byId);
  for (const auto& [id, seconds] : playtimeById) byId[id] = seconds;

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
  state["language"] = language;
  moveInto("playtimeById", byId);
  moveInto("profiles", profilesJson);
  state["running"] = running;
  releaseState.dismiss();
  return state;
}

}  // namespace korvane::library

// The snapshot the page polls: every dummy with its display name, live playtime
// and time left in a timed session, the saved lists, the running count, the
// program folder, the language, the playtime summed per application id, the
// last timed sessions their deadline ended, and whether the first scan of the
// library still runs (the games are then those it has read so far).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/context.h"
#include "core/json_io.h"

namespace korvane::library {

// Seconds recorded per application id: each record counts under the id its path
// starts with (records of deleted dummies included), a negative total as 0.
// Records whose path names no id are left out.
std::map<std::string, std::int64_t> trackedTimeByGameID(
    const std::map<std::string, core::PlaytimeStats>& playtime);

// The state's playtime per application id: trackedTimeByGameID of the
// configuration plus the whole seconds running dummies have not booked yet. The
// caller holds ctx.stateLock.
std::map<std::string, std::int64_t> playtimeByGameIDLocked(const core::Context& ctx,
                                                           core::Instant now);

// The latest end of a session per application id, over the records of its paths;
// ids whose records never ended are left out, like records that name no id.
std::map<std::string, std::int64_t> lastEndedByGameID(
    const std::map<std::string, core::PlaytimeStats>& playtime);

// What the two above gather, piece by piece with the id read in place, for a
// caller that keeps its own table: `add(id, seconds)` for each record (a negative
// total as 0) and each running dummy's unbooked seconds, to be summed with
// saturatingAdd; `add(id, end)` for each ended record, the latest to be kept.
// The caller holds ctx.stateLock.
using FigureSink = std::function<void(std::string_view id, std::int64_t figure)>;
void forEachPlaytimeLocked(const core::Context& ctx, core::Instant now, const FigureSink& add);
void forEachLastEnded(const std::map<std::string, core::PlaytimeStats>& playtime,
                      const FigureSink& add);

// The state object of GET "/api/state", its members in byte order of their keys.
// The library is read (from the index, or walked) before the state lock is
// taken. Never fails.
core::Json getState(core::Context& ctx);

// The whole reply of GET "/api/state" ({"ok":true,"state":...} and a line end),
// the very bytes core::writeJson gives for it, written straight from the library
// with no document tree of every game.
std::string stateReply(core::Context& ctx);

}  // namespace korvane::library

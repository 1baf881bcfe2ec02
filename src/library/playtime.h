// Playtime of launched dummies: whole seconds booked into the configuration's
// records while a dummy runs, and the session closed when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "core/context.h"

namespace korvane::library {

// How often the saver books and writes playtime.
inline constexpr std::chrono::seconds kPlaytimeSavePeriod{30};

// `total` plus `more`, held at the 64-bit bounds instead of wrapping: a figure
// edited by hand up to the maximum stays there rather than turning negative.
std::int64_t saturatingAdd(std::int64_t total, std::int64_t more);

// Books the whole seconds from the path's accrual mark to `now` and moves the
// mark by exactly that many seconds, so the fraction left counts toward the next
// booking. True when something was added. The caller holds ctx.stateLock.
bool accruePlaytimeLocked(core::Context& ctx, const std::string& path, core::Instant now);

// Books the rest of the session and closes it: its length becomes lastSeconds and
// sessions grows by one. The caller holds ctx.stateLock and removes the entry.
void finishPlaytimeLocked(core::Context& ctx, const std::string& path, core::Instant now);

// Sleeps until `deadline` on the monotonic clock (true), or until `stop` is
// requested (false, at once).
bool sleepOnMonotonicClock(core::Instant deadline, std::stop_token stop);

// What the saver's ticks are scheduled on: the monotonic clock, so that setting
// the system clock neither hurries nor holds back a save. Tests give one whose
// time they move.
struct TickClock {
  std::function<core::Instant()> now = [] { return core::MonotonicClock::now(); };
  // True once now() has reached `deadline`; false as soon as `stop` is requested.
  std::function<bool(core::Instant deadline, std::stop_token stop)> sleepUntil =
      sleepOnMonotonicClock;
};

// Every `interval` on `ticks` (the first tick one interval after the call), books
// every running dummy at ctx.now() and saves the configuration when something was
// booked. Ticks missed while one is handled are not made up. Returns only when
// `stop` is requested; start-up passes a token that is never stopped while the
// process serves.
void persistPlaytimeEvery(core::Context& ctx, std::chrono::nanoseconds interval,
                          std::stop_token stop = {}, const TickClock& ticks = {});

}  // namespace korvane::library

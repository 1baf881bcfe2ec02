#include "library/playtime.h"

#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>

#include "library/launch_journal.h"

namespace korvane::library {

namespace {

core::PlaytimeStats& recordLocked(core::Context& ctx, const std::string& path) {
  if (!ctx.config.playtime) ctx.config.playtime.emplace();
  return (*ctx.config.playtime)[path];
}

}  // namespace

std::int64_t saturatingAdd(std::int64_t total, std::int64_t more) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(total, more, &sum)) return sum;
  // A sum overflows only when both operands share a sign, so the sign of `more` picks the bound.
  return more > 0 ? std::numeric_limits<std::int64_t>::max()
                  : std::numeric_limits<std::int64_t>::min();
}

bool accruePlaytimeLocked(core::Context& ctx, const std::string& path, core::Instant now) {
  if (!ctx.config.playtime) ctx.config.playtime.emplace();
  auto entry = ctx.running.find(path);
  if (entry == ctx.running.end()) return false;
  const std::int64_t n = core::wholeSeconds(entry->second.accrualMark, now);
  // Returning before recordLocked keeps this call from creating a record when there is nothing to
  // add.
  if (n == 0) return false;
  core::PlaytimeStats& record = recordLocked(ctx, path);
  record.totalSeconds = saturatingAdd(record.totalSeconds, n);
  // With the mark at 10.0 s and now at 12.7 s, 2 is booked and the mark becomes 12.0.
  entry->second.accrualMark += std::chrono::seconds(n);
  return true;
}

void finishPlaytimeLocked(core::Context& ctx, const std::string& path, core::Instant now) {
  if (!ctx.config.playtime) ctx.config.playtime.emplace();
  accruePlaytimeLocked(ctx, path, now);
  auto entry = ctx.running.find(path);
  if (entry == ctx.running.end()) return;
  core::PlaytimeStats& record = recordLocked(ctx, path);
  record.lastSeconds = core::wholeSeconds(entry->second.started, now);
  record.sessions = saturatingAdd(record.sessions, 1);
  record.lastEnded =
      std::chrono::duration_cast<std::chrono::seconds>(ctx.wallNow().time_since_epoch()).count();
}

bool sleepOnMonotonicClock(core::Instant deadline, std::stop_token stop) {
  static_assert(core::MonotonicClock::is_steady);
  std::mutex mu;
  std::condition_variable_any never;
  // Nothing notifies this condition and its predicate stays false, so a spurious wake-up resumes
  // waiting.
  std::unique_lock lock(mu);
  (void)never.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

void persistPlaytimeEvery(core::Context& ctx, std::chrono::nanoseconds interval,
                          std::stop_token stop, const TickClock& ticks) {
  // The ticks follow their own clock; only the booking reads ctx.now().
  auto next = ticks.now() + interval;
  for (;;) {
    if (!ticks.sleepUntil(next, stop) || stop.stop_requested()) return;
    // Out of memory skips this tick, not the saver: the next one books the same
    // seconds.
    try {
      std::lock_guard state(ctx.stateLock);
      const core::Instant now = ctx.now();
      bool booked = false;
      for (const auto& [path, game] : ctx.running) booked |= accruePlaytimeLocked(ctx, path, now);
      if (booked) {
        saveLaunchJournalLocked(ctx, now);
        if (auto saved = core::saveConfigLocked(ctx); !saved) {
          ctx.log.log("Sauvegarde durée périodique échouée : " + saved.error().text);
        }
      }
    } catch (const std::exception&) {
    }
    // Like a ticker that drops the ticks it could not deliver.
    const auto current = ticks.now();
    next += interval;
    if (next <= current) next += ((current - next) / interval + 1) * interval;
  }
}

}  // namespace korvane::library

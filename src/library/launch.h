// Launching and stopping dummies: the running table's writers, the dummy waiter
// that closes each session, and the running test of deletion and rebranding.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/context.h"
#include "library/game_library.h"
#include "platform/process.h"

namespace korvane::library {

// A dummy's process, described but not started.
struct DummyCommand {
  std::string program;
  // Exactly "--title" and the display name: an argument list, never a shell
  // line (on Windows quoted so that CommandLineToArgvW gives them back).
  std::vector<std::string> args;
  // The dummy's own folder.
  std::string workingFolder;

  // Starts it with null standard streams and the inherited environment.
  Result<platform::Process> start() const;
};

// The command for the dummy at `executable`; `game.name` is its display name.
DummyCommand commandForGame(const std::filesystem::path& executable, const Game& game);

// "/api/launch": starts the dummies of `paths` that do not run yet. With
// `minutes` > 0, each one started is stopped that many minutes after its start.
core::ApiResult launch(core::Context& ctx, std::span<const std::string> paths, int minutes = 0);
// "/api/launch" with its body: a `minutes` that is not a whole number from 0 to
// kMaxTimerMinutes is refused before anything starts.
core::ApiResult launch(core::Context& ctx, const core::Payload& payload);
// "/api/timer": sets (minutes > 0, from now) or clears (0) the deadline of the
// listed dummies that run; `minutes` is required.
core::ApiResult setTimer(core::Context& ctx, const core::Payload& payload);

// The minutes of a timed session as a body gives them: 0 (no limit) when absent
// and not `required`, none when not valid.
std::optional<int> timerMinutes(const core::MinutesMember& minutes, bool required);
// "/api/stop": ends the listed dummies that run. The table is left to the waiters;
// the reply waits (2 s at most) until they have taken the ended dummies out.
core::ApiResult stop(core::Context& ctx, std::span<const std::string> paths);
// "/api/stop-all": ends every dummy in the running table, and waits as stop does.
core::ApiResult stopAll(core::Context& ctx);

// Every dummy of the running table is about to be ended for `reason` (or the
// reason of the thread's StopReasonScope): its end is told as such, not as an
// end by itself. One already marked keeps the reason of the first stop.
void markStopping(core::Context& ctx, core::StopReason reason);

// "Jeu lancé : <name> (<path>)", with ", arrêt dans <minutes> min" when timed.
std::string launchLogLine(std::string_view name, std::string_view path, int minutes);
// "Jeu arrêté <path>: <name>, <reason>"; the raw end goes before the name, as
// "Jeu arrêté <path>: exit status 3 — <name>, <reason>", when the game failed by
// itself or its wait failed. The path stands for a name that is not known.
std::string stopLogLine(std::string_view path, std::string_view name, core::StopReason reason,
                        const Result<platform::ExitStatus>& status);

// Hands the dummy of `path`, in the running table already and counted in
// ctx.dummyWaiters, to the one waiter; should that fail it is ended and closed.
Status watchRunningDummy(core::Context& ctx, const std::string& path,
                         const std::shared_ptr<platform::Process>& process);

// True while `path` is in the running table or being started. The caller holds
// ctx.stateLock.
bool isRunningLocked(const core::Context& ctx, std::string_view path);

}  // namespace korvane::library

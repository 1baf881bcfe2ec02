// The journal of the dummies this program launched and that still run, kept
// beside the configuration so that a start after a crash takes them back: their
// sessions, playtime and deadlines go on, and stop and the timer reach them. It
// names only processes Korvane started, each with what tells it from a process
// that got its id later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "platform/error.h"
#include "platform/process_identity.h"

namespace korvane::library {

inline constexpr std::string_view kLaunchJournalFileName = "korvane-jeux-lances.json";

// One launched dummy. Times on the wall clock, in milliseconds since 1970.
struct JournalEntry {
  std::string path;
  // The library's own name of the game.
  std::string name;
  platform::ProcessIdentity process;
  std::int64_t sessionStart = 0;
  std::optional<std::int64_t> deadline;
  // The seconds of this session already in the playtime records.
  std::int64_t bookedSeconds = 0;
  // When Korvane last saw it running.
  std::int64_t seenAt = 0;

  bool operator==(const JournalEntry&) const = default;
};

std::string encodeLaunchJournal(const std::vector<JournalEntry>& entries);
Result<std::vector<JournalEntry>> decodeLaunchJournal(std::string_view text);

// Replaces the journal in `folder` in one step: a crash leaves the old one or the
// new one, whole.
Status writeLaunchJournal(const std::filesystem::path& folder,
                          const std::vector<JournalEntry>& entries);

// The journal of ctx.programFolder; none when missing. One that cannot be read is
// logged, kept aside under a name no write uses, and read as empty.
std::vector<JournalEntry> readLaunchJournal(core::Context& ctx);

// Writes the journal from the running table: every launched dummy whose identity
// is known. Called on each launch, stop, timer change and periodic booking, before
// the configuration is saved: a crash between the two then loses a few seconds
// rather than booking them twice. Failures are logged. The caller holds
// ctx.stateLock; `now` is ctx.now() as the caller read it.
void saveLaunchJournalLocked(core::Context& ctx, core::Instant now) noexcept;
void saveLaunchJournalLocked(core::Context& ctx) noexcept;

// At start-up, before serving: takes back the journaled dummies that still run
// (the very process, the dummy's own image), ends at once those whose deadline
// passed meanwhile (booked to the deadline), closes the sessions of those that
// ended (booked to when they were last seen), and writes the journal and the
// configuration again.
void resumeLaunchedGames(core::Context& ctx);

}  // namespace korvane::library

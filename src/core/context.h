// The state that every subsystem shares, built once by start-up (and by tests
// with a temporary program folder).
#pragma once

#include <filesystem>
#include <mutex>

#include "core/config.h"
#include "core/logger.h"

namespace korvane::core {

struct Context {
  // Every file Korvane keeps is addressed relative to this folder.
  std::filesystem::path programFolder;
  Logger log;

  // The state lock: guards `config` and the table of launched dummies. Not
  // re-entrant; functions named ...Locked expect it held.
  std::mutex stateLock;
  Config config = Config::empty();
};

// Fills ctx.config from the program folder's configuration file. A missing or
// unreadable file leaves the empty configuration silently; an invalid one is
// logged as "Config invalide: %v" and ignored whole.
void loadConfig(Context& ctx);

// Writes ctx.config to its file. The caller holds ctx.stateLock.
Status saveConfigLocked(Context& ctx);

}  // namespace korvane::core

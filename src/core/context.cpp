#include "core/context.h"

#include <chrono>
#include <exception>
#include <string>

#include "core/messages.h"
#include "platform/file.h"

namespace korvane::core {

namespace fs = std::filesystem;

namespace {

enum class Outcome { Loaded, Missing, Unreadable, Invalid };

// Keeps an undecodable file under "<name>.illisible-<date>-<time>[-N]", a name that
// is created exclusively and that no save ever writes, so a mistyped hand edit can
// be got back. A link or copy, never a move: if this fails the file still stands.
void keepAside(Context& ctx, const fs::path& file) {
  const std::string base = platform::fromPath(file) + ".illisible-" +
                           fileNameTimestamp(std::chrono::system_clock::now());
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    auto kept = platform::linkOrCopy(file, platform::toPath(name));
    if (kept) {
      ctx.log.log("Config illisible conservée sous " + name);
      return;
    }
    if (!kept.error().isAlreadyExists()) {
      ctx.log.log("Config illisible non conservée : " + kept.error().text);
      return;
    }
  }
}

Outcome loadFrom(Context& ctx, const fs::path& file) {
  auto text = platform::readWholeFile(file);
  if (!text) return text.error().isNotFound() ? Outcome::Missing : Outcome::Unreadable;
  auto decoded = decodeConfig(*text);
  if (!decoded) {
    ctx.log.log("Config invalide: " + decoded.error().text);
    keepAside(ctx, file);
    return Outcome::Invalid;
  }
  ctx.config = std::move(*decoded);
  return Outcome::Loaded;
}

// The configuration file, else its backup, else an empty configuration.
void loadConfigLocked(Context& ctx) {
  ctx.config = Config::empty();
  ctx.backupConfigOnSave = true;
  const std::string name(kConfigFileName);
  const Outcome current = loadFrom(ctx, ctx.programFolder / platform::toPath(name));
  if (current == Outcome::Loaded) return;
  // The invalid file is kept aside; making it the backup would push out the last
  // good generation.
  if (current == Outcome::Invalid) ctx.backupConfigOnSave = false;
  if (loadFrom(ctx, ctx.programFolder / platform::toPath(name + ".bak")) == Outcome::Loaded) {
    ctx.log.log("Config restaurée depuis " + name + ".bak");
  }
}

}  // namespace

void loadConfig(Context& ctx) {
  std::lock_guard lock(ctx.stateLock);
  loadConfigLocked(ctx);
  ctx.storedLanguage.store(languageFromSetting(ctx.config.language));
}

Status saveConfigLocked(Context& ctx) {
  Status saved;
  // Out of memory while encoding costs this save, not the thread that asked for
  // it (a dummy waiter or the saver): the next save writes the same figures.
  try {
    saved = ctx.writeConfigFile(ctx.programFolder, ctx.config, ctx.backupConfigOnSave);
  } catch (const std::exception& e) {
    try {
      saved = failWith(Message(MessageKey::SaveFailed, {std::string(e.what())}));
    } catch (const std::exception&) {
      saved = fail(Error());  // not even room for the words
    }
  }
  // From now on the file holds this process's configuration.
  if (saved) ctx.backupConfigOnSave = true;
  return saved;
}

}  // namespace korvane::core

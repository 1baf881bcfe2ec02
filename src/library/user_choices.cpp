#include "library/user_choices.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "library/game_library.h"
#include "library/library_index.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::library {

core::ApiResult saveProfile(core::Context& ctx, const core::Payload& request) {
  const std::string name = text::trimSpace(request.name);
  // Code points are counted, not bytes: 70 two-byte letters pass although they take 140 bytes.
  if (name.empty() || text::codePointCount(name) > kMaxListName) {
    return core::failure(core::MessageKey::ListNameRequired);
  }
  // The snapshot returned by currentLibrary lives until the end of this statement, long enough for
  // uniquePaths to read its games.
  std::vector<std::string> paths = uniquePaths(currentLibrary(ctx)->games, request.paths);
  if (paths.empty()) {
    return core::failure(core::MessageKey::ListNeedsGames);
  }

  std::lock_guard lock(ctx.stateLock);
  if (!ctx.config.profiles) ctx.config.profiles.emplace();
  std::vector<core::Profile>& profiles = *ctx.config.profiles;
  // Saving "FARM" over "farm" therefore replaces the paths and the spelling but keeps the list's
  // position.
  auto same = std::find_if(profiles.begin(), profiles.end(),
                           [&](const core::Profile& p) { return text::equalFold(p.name, name); });
  if (same != profiles.end()) {
    same->name = name;
    same->paths = std::move(paths);
  } else {
    profiles.push_back(core::Profile{name, std::move(paths)});
  }
  if (auto saved = core::saveConfigLocked(ctx); !saved) {
    return core::failure(core::Message(core::MessageKey::ListNotSaved, {saved.error()}));
  }
  return core::success(core::MessageKey::ListSaved);
}

core::ApiResult deleteProfile(core::Context& ctx, const core::Payload& request) {
  std::lock_guard lock(ctx.stateLock);
  if (!ctx.config.profiles) ctx.config.profiles.emplace();
  // Unlike saving, this neither trims nor folds case, so the request must carry the stored name
  // exactly.
  const auto removed = std::erase_if(
      *ctx.config.profiles, [&](const core::Profile& p) { return p.name == request.name; });
  if (removed == 0) return core::failure(core::MessageKey::ListNotFound);
  if (auto saved = core::saveConfigLocked(ctx); !saved) return core::failure(saved.error());
  return core::success(core::MessageKey::ListDeleted);
}

core::ApiResult renameGame(core::Context& ctx, const core::Payload& request) {
  if (!currentLibrary(ctx)->games.contains(request.path)) {
    return core::failure(core::MessageKey::GameNotFound);
  }
  // Counted on the raw text: 79 letters and two spaces make 81 and are refused, though trimming
  // would leave 79.
  if (text::codePointCount(request.alias) > kMaxAlias)
    return core::failure(core::MessageKey::NameTooLong);
  const std::string alias = text::trimSpace(request.alias);

  std::lock_guard lock(ctx.stateLock);
  if (!ctx.config.aliases) ctx.config.aliases.emplace();
  // Erasing an alias that was never set is harmless; the request still saves and succeeds.
  if (alias.empty()) {
    ctx.config.aliases->erase(request.path);
  } else {
    ctx.config.aliases->insert_or_assign(request.path, alias);
  }
  if (auto saved = core::saveConfigLocked(ctx); !saved) return core::failure(saved.error());
  return core::success(core::MessageKey::NameChanged);
}

core::ApiResult setLanguage(core::Context& ctx, const core::Payload& request) {
  std::string language = text::toLower(text::trimSpace(request.language));
  if (language != "fr" && language != "en")
    return core::failure(core::MessageKey::LanguageUnsupported);

  std::lock_guard lock(ctx.stateLock);
  ctx.config.language = std::move(language);
  // Reads the configured value because `language` has just been moved from. Both copies change
  // under the same lock and before the save, so they agree even if it fails.
  ctx.storedLanguage.store(core::languageFromSetting(ctx.config.language));
  if (auto saved = core::saveConfigLocked(ctx); !saved) {
    return core::failure(core::Message(core::MessageKey::LanguageNotSaved, {saved.error()}));
  }
  return core::success();
}

core::ApiResult setIconDownloads(core::Context& ctx, const core::Payload& request) {
  if (!request.enabledSent) return core::failure(core::MessageKey::RequestInvalid);

  std::lock_guard lock(ctx.stateLock);
  ctx.config.iconDownloads = request.enabled;
  if (auto saved = core::saveConfigLocked(ctx); !saved) return core::failure(saved.error());
  return core::success(request.enabled ? core::MessageKey::IconDownloadsOn
                                       : core::MessageKey::IconDownloadsOff);
}

}  // namespace korvane::library

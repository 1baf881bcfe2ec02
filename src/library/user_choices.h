// The user's choices kept in the configuration besides playtime: named lists of
// games, display names, the page's language and whether icons are downloaded. Each change is saved
// at once; a failed save keeps the change in memory for the next save to write.
#pragma once

#include "core/api.h"
#include "core/context.h"

namespace korvane::library {

inline constexpr std::size_t kMaxListName = 70;  // code points, after trimming
inline constexpr std::size_t kMaxAlias = 80;     // code points, before trimming

// "/api/profiles/save": creates the list `name` from the library games among
// `paths`, or replaces the list of that name ignoring case, in place.
core::ApiResult saveProfile(core::Context& ctx, const core::Payload& request);

// "/api/profiles/delete": removes every list named exactly `name`.
core::ApiResult deleteProfile(core::Context& ctx, const core::Payload& request);

// "/api/games/rename": sets the display name of the library game `path`, or
// removes it for a blank `alias`.
core::ApiResult renameGame(core::Context& ctx, const core::Payload& request);

// "/api/settings/language": "fr" or "en".
core::ApiResult setLanguage(core::Context& ctx, const core::Payload& request);

// "/api/settings/icons": icon downloads on or off, as `enabled` says; a request
// without it is refused.
core::ApiResult setIconDownloads(core::Context& ctx, const core::Payload& request);

}  // namespace korvane::library

// Reading Discord's list of detectable applications into catalog records.
#pragma once

#include <string_view>
#include <vector>

#include "catalog/detectable_game.h"
#include "platform/error.h"

namespace korvane::catalog {

// The entries of a catalog body, in source order. The body is a JSON array of
// entries, or an object whose "applications" (when not empty) or else "games"
// member is one. Entries without a valid application id or a name, entries whose
// id was seen before, and malformed entries are skipped; only a body that is not
// such an array or object fails. Ill-formed text reads as U+FFFD.
Result<std::vector<DetectableGame>> parseCatalog(std::string_view bytes);

}  // namespace korvane::catalog

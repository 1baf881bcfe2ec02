// Turning catalog choices into dummies: each choice checked against the catalog,
// its dummy written, and the catalog names kept as the games' display names.
#pragma once

#include <cstddef>
#include <span>

#include "catalog/catalog_cache.h"
#include "core/api.h"
#include "core/context.h"

namespace korvane::catalog {

// The page sends larger selections in batches of this size.
inline constexpr std::size_t kMaxImportBatch = 100;

// "/api/catalog/import": creates the missing dummies of `choices` (at most
// kMaxImportBatch) and records their catalog names. The state counts files created
// and found, and lists the id of each game path that has its dummy afterwards.
core::ApiResult importCatalogGames(core::Context& ctx, CatalogCache& catalog,
                                   std::span<const core::CatalogChoice> choices);

}  // namespace korvane::catalog

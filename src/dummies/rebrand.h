// Branding: turning the upstream runner's bytes into Korvane's runner template by
// rewriting its three built-in texts in place, and converting dummies that are
// still upstream copies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/context.h"
#include "platform/error.h"

namespace korvane::dummies {

struct BrandRow {
  std::string_view search;
  std::string_view replacement;
};

// In this order: the attribution line holds the project name, so it goes first.
inline constexpr BrandRow kBrandTable[] = {
    {"This program is part of the Pellumo", "KORVANE by Tessaly"},
    {"Pellumo", "Korvane"},
    {"Source on Github", "Original source"},
};

using Bytes = std::vector<std::uint8_t>;

// A rebrand's temporary file: "<prefix><random decimal>.tmp" beside the dummy.
// The name never ends in ".exe", so no scan takes it for a game.
inline constexpr std::string_view kRebrandTemporaryPrefix = ".korvane-rebrand-";

// Applies `rows` in order: each search text must occur exactly once at that point
// and is overwritten by its replacement padded with zero bytes.
Result<Bytes> applyBrandTable(std::span<const std::uint8_t> input, std::span<const BrandRow> rows);

// The branded runner for the upstream runner's exact bytes; anything else fails.
Result<Bytes> brandRunnerBytes(std::span<const std::uint8_t> input);

// "/api/games/rebrand": replaces each dummy of `paths` that is an upstream copy
// by its branded form, under the same name and permission bits. The new bytes
// are flushed to a temporary file beside the dummy before they replace it.
core::ApiResult rebrandDummyGames(core::Context& ctx, std::span<const std::string> paths);

}  // namespace korvane::dummies

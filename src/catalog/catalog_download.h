// Download of Discord's catalog from a fixed, ordered table of sources.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/detectable_game.h"
#include "platform/error.h"

namespace korvane::catalog {

// A downloaded body larger than this is refused.
inline constexpr std::size_t kMaxCatalogBytes = std::size_t{64} << 20;
// A downloaded catalog with fewer entries is taken for a broken reply.
inline constexpr std::size_t kMinDownloadedEntries = 1000;

struct CatalogSources {
  // Tried in this order, one after another.
  std::vector<std::string> urls;
  // Per request: connecting, sending, the headers and the body.
  std::chrono::milliseconds timeout{13000};
};

// Discord's public API under its three paths, then the static copy kept by the
// upstream runner project.
CatalogSources discordCatalogSources();

struct DownloadedCatalog {
  std::vector<DetectableGame> games;
  std::string body;  // the exact bytes of the reply that gave `games`
};

// The first source that answers 200 with a readable catalog of at least
// kMinDownloadedEntries entries. When none does, the error is
// "impossible de récupérer la liste Discord : " and each source's failure, in
// order, joined by "; ".
// With `log`, each source that fails is told on a line of its own (see
// catalogFailureLine).
Result<DownloadedCatalog> fetchCatalog(const CatalogSources& sources,
                                       const std::function<void(const std::string&)>& log = {});

// "Téléchargement du catalogue impossible depuis <source> : <reason>": the
// source without what its address may carry beside the place (a user, a
// password, a query), each part at most kMaxLoggedBytes, one line.
std::string catalogFailureLine(std::string_view url, std::string_view reason);
inline constexpr std::size_t kMaxLoggedBytes = 300;

}  // namespace korvane::catalog

/*
 * Fetches the catalog by trying each source in turn until one gives a complete, readable list of
 * sufficient size. A source that fails adds its reason to a list, which becomes the single error
 * when none is left. Nothing is kept between calls, so pacing and caching are up to the caller.
 */
#include "catalog/catalog_download.h"

#include <utility>

#include "catalog/catalog_parser.h"
#include "core/messages.h"
#include "platform/http_client.h"

namespace korvane::catalog {

namespace {

// Every address the catalog comes from, in the order they are tried.
constexpr const char* kSourceTable[] = {
    "https://discord.com/api/v10/applications/detectable",
    "https://discord.com/api/v9/applications/detectable",
    "https://discord.com/api/applications/detectable",
    "https://raw.githubusercontent.com/Pellumo/Pellumo/main/src/assets/gamelist.json",
};

constexpr auto kTooLarge = core::MessageKey::CatalogTooLarge;
constexpr auto kUnusable = core::MessageKey::CatalogUnusable;

}  // namespace

CatalogSources discordCatalogSources() {
  CatalogSources sources;
  for (const char* url : kSourceTable) sources.urls.emplace_back(url);
  return sources;
}

Result<DownloadedCatalog> fetchCatalog(const CatalogSources& sources) {
  platform::HttpGetOptions options;
  options.timeout = sources.timeout;
  options.maxBodyBytes = kMaxCatalogBytes;
  options.readBodyOnlyForStatus = 200;
  options.headers = {{"User-Agent", "Korvane/2.0"}, {"Accept", "application/json"}};

  std::vector<core::Message> failures;
  auto contribute = [&failures](core::Message text) {
    // Failures A and B become the list A, "; ", B, so no separator leads or trails.
    if (!failures.empty()) failures.emplace_back(std::string("; "));
    failures.push_back(std::move(text));
  };
  for (const std::string& url : sources.urls) {
    auto reply = platform::httpGet(url, options);
    if (!reply) {
      contribute(reply.error());
      continue;
    }
    if (reply->status != 200) {
      contribute(core::Message("HTTP " + std::to_string(reply->status)));
      continue;
    }
    // Tested before parsing, so a partial body is not taken for the catalog.
    if (reply->truncated || reply->interrupted) {
      contribute(kTooLarge);
      continue;
    }
    auto games = parseCatalog(reply->body);
    // The size is read only after a successful parse; 999 entries are refused and 1000 accepted.
    if (!games || games->size() < kMinDownloadedEntries) {
      contribute(kUnusable);
      continue;
    }
    // The raw body goes along because the cache writes those bytes to disk.
    return DownloadedCatalog{std::move(*games), std::move(reply->body)};
  }
  // An empty source list also ends here, with no reasons to join.
  return core::failWith(core::Message(core::MessageKey::CatalogUnreachable,
                                      {core::Message::joined(std::move(failures))}));
}

}  // namespace korvane::catalog

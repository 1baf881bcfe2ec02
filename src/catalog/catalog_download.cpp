#include "catalog/catalog_download.h"

#include <utility>

#include "catalog/catalog_parser.h"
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

constexpr const char* kTooLarge = "fichier trop volumineux ou connexion interrompue";
constexpr const char* kUnusable = "réponse incomplète ou format invalide";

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

  std::string failures;
  auto contribute = [&failures](const std::string& text) {
    if (!failures.empty()) failures += "; ";
    failures += text;
  };
  for (const std::string& url : sources.urls) {
    auto reply = platform::httpGet(url, options);
    if (!reply) {
      contribute(reply.error().text);
      continue;
    }
    if (reply->status != 200) {
      contribute("HTTP " + std::to_string(reply->status));
      continue;
    }
    if (reply->truncated || reply->interrupted) {
      contribute(kTooLarge);
      continue;
    }
    auto games = parseCatalog(reply->body);
    if (!games || games->size() < kMinDownloadedEntries) {
      contribute(kUnusable);
      continue;
    }
    return DownloadedCatalog{std::move(*games), std::move(reply->body)};
  }
  return fail("impossible de récupérer la liste Discord : " + failures);
}

}  // namespace korvane::catalog

#include "catalog/catalog_download.h"

#include <algorithm>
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

// The address as far as its path: no user or password before the host, no
// query or fragment after the path.
std::string placeOf(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  if (auto colon = rest.find("://"); colon != std::string_view::npos) {
    scheme = std::string(rest.substr(0, colon + 3));
    rest.remove_prefix(colon + 3);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t hostEnd = std::min(rest.find('/'), rest.size());
  if (auto at = rest.substr(0, hostEnd).rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  return scheme + std::string(rest);
}

// `text` on one line and at most kMaxLoggedBytes long, never cut inside a
// character.
std::string bounded(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  if (text.size() <= kMaxLoggedBytes) return text;
  std::size_t cut = kMaxLoggedBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

}  // namespace

std::string catalogFailureLine(std::string_view url, std::string_view reason) {
  const std::string place = placeOf(url);
  // The client's own words may repeat the whole address.
  std::string told(reason);
  if (!url.empty() && place != url) {
    for (auto at = told.find(url); at != std::string::npos; at = told.find(url, at + place.size()))
      told.replace(at, url.size(), place);
  }
  return "Téléchargement du catalogue impossible depuis " + bounded(place) + " : " +
         bounded(std::move(told));
}

CatalogSources discordCatalogSources() {
  CatalogSources sources;
  for (const char* url : kSourceTable) sources.urls.emplace_back(url);
  return sources;
}

Result<DownloadedCatalog> fetchCatalog(const CatalogSources& sources,
                                       const std::function<void(const std::string&)>& log) {
  platform::HttpGetOptions options;
  options.timeout = sources.timeout;
  options.maxBodyBytes = kMaxCatalogBytes;
  options.readBodyOnlyForStatus = 200;
  options.headers = {{"User-Agent", "Korvane/2.0"}, {"Accept", "application/json"}};

  std::vector<core::Message> failures;
  const std::string* source = nullptr;
  auto contribute = [&failures, &source, &log](core::Message text) {
    if (log) log(catalogFailureLine(*source, text.french()));
    if (!failures.empty()) failures.emplace_back(std::string("; "));
    failures.push_back(std::move(text));
  };
  for (const std::string& url : sources.urls) {
    source = &url;
    auto reply = platform::httpGet(url, options);
    if (!reply) {
      contribute(reply.error());
      continue;
    }
    if (reply->status != 200) {
      contribute(core::Message("HTTP " + std::to_string(reply->status)));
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
  return core::failWith(core::Message(core::MessageKey::CatalogUnreachable,
                                      {core::Message::joined(std::move(failures))}));
}

}  // namespace korvane::catalog

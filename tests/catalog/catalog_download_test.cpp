#include "catalog/catalog_download.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_bodies.h"
#include "support/loopback_server.h"

namespace korvane::catalog {
namespace {

using korvane::test::Answer;
using korvane::test::LoopbackServer;
using korvane::test::reply;
using korvane::test::SeenRequest;
using test::catalogBody;
using test::paddedTo;

// A whole error is this prefix and then one reason per failed source, joined by "; ". With a
// single source it is the prefix and that one reason.
constexpr const char* kPrefix = "impossible de récupérer la liste Discord : ";
// Shared by three cases below: a body past the limit, one cut off, and one that stalls.
constexpr const char* kTooLarge = "fichier trop volumineux ou connexion interrompue";
constexpr const char* kUnusable = "réponse incomplète ou format invalide";

// Plays the sources: each path answers as its table says, anything else with 404.
class Sources {
 public:
  // The handler looks answers up while the test runs; the table is const, so that needs no lock.
  // It is declared before the server and so outlives it.
  explicit Sources(std::map<std::string, Answer> answers)
      : answers_(std::move(answers)), server_([this](const SeenRequest& request) {
          auto it = answers_.find(request.target);
          return it == answers_.end() ? reply(404, "") : it->second;
        }) {}

  // Lists all four paths whatever the table holds, so a path without an answer is a source that
  // replies 404.
  CatalogSources list(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    CatalogSources sources;
    for (const char* path : {"/1", "/2", "/3", "/4"}) sources.urls.push_back(server_.url(path));
    sources.timeout = timeout;
    return sources;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }
  const LoopbackServer& server() const { return server_; }

 private:
  const std::map<std::string, Answer> answers_;
  LoopbackServer server_;
};

TEST(FetchCatalog, StopsAtTheFirstSourceThatServes) {
  const std::string body = catalogBody(1000);
  // The refusal moves the fetch on to the second source, which serves; the third and fourth would
  // serve too, but must not be asked.
  Sources sources({{"/1", reply(429, "slow down")},
                   {"/2", reply(200, body)},
                   {"/3", reply(200, body)},
                   {"/4", reply(200, body)}});
  auto fetched = fetchCatalog(sources.list());
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(fetched->games.size(), 1000u);
  EXPECT_EQ(fetched->body, body);
  EXPECT_EQ(sources.targets(), (std::vector<std::string>{"/1", "/2"}));
  for (const SeenRequest& r : sources.server().requests()) {
    // Comparing the whole list of values also catches a header that is sent twice.
    EXPECT_EQ(r.values("User-Agent"), std::vector<std::string>{"Korvane/2.0"});
    EXPECT_EQ(r.values("Accept"), std::vector<std::string>{"application/json"});
  }
}

TEST(FetchCatalog, EveryFailureIsNamedInSourceOrder) {
  Sources sources({});
  auto fetched = fetchCatalog(sources.list());
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text, std::string(kPrefix) + "HTTP 404; HTTP 404; HTTP 404; HTTP 404");
  EXPECT_EQ(sources.targets(), (std::vector<std::string>{"/1", "/2", "/3", "/4"}));
}

TEST(FetchCatalog, EachFailedSourceIsLoggedOnALineOfItsOwn) {
  const std::string good = catalogBody(1000);
  Sources sources({{"/1", reply(503, "")}, {"/2", reply(200, "<html>")}, {"/3", reply(200, good)}});
  std::vector<std::string> lines;
  auto fetched =
      fetchCatalog(sources.list(), [&lines](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(fetched) << fetched.error().text;
  const std::string head = "Téléchargement du catalogue impossible depuis ";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       head + sources.server().url("/1") + " : HTTP 503",
                       head + sources.server().url("/2") + " : " + kUnusable,
                   }));
}

TEST(CatalogFailureLine, TellsThePlaceWithoutSecretsOnOneBoundedLine) {
  const std::string head = "Téléchargement du catalogue impossible depuis ";
  struct Case {
    std::string url;
    std::string reason;
    std::string line;
  };
  const std::string longReason = std::string(kMaxLoggedBytes - 1, 'a') + "é and more";
  const std::vector<Case> cases = {
      {"https://discord.com/api/v9/applications/detectable", "HTTP 429",
       head + "https://discord.com/api/v9/applications/detectable : HTTP 429"},
      {"https://user:secret@example.com/list.json?token=abc#top",
       "GET https://user:secret@example.com/list.json?token=abc#top: timeout",
       head + "https://example.com/list.json : GET https://example.com/list.json: timeout"},
      {"https://example.com/a@b/list.json", "HTTP 404",
       head + "https://example.com/a@b/list.json : HTTP 404"},
      {"https://example.com/x", "line one\nline two",
       head + "https://example.com/x : line one line two"},
      // Cut before the character that would be split.
      {"https://example.com/x", longReason,
       head + "https://example.com/x : " + std::string(kMaxLoggedBytes - 1, 'a') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(catalogFailureLine(c.url, c.reason), c.line);
  }
}

TEST(FetchCatalog, WhatEachReplyContributes) {
  const std::string good = catalogBody(1000);
  // Promises 5000 bytes, of which the cases below send 100, so the body is known to be incomplete.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
  struct Case {
    const char* what;
    Answer answer;
    std::string contributed;
  };
  // Each case misses by one thing only. 999 entries is one short, the padded body is valid JSON
  // but one byte too long, and the 500 reply carries a good body that its status must overrule.
  const std::vector<Case> cases = {
      {"999 entries", reply(200, catalogBody(999)), kUnusable},
      {"not JSON", reply(200, "<html>"), kUnusable},
      {"valid JSON, no catalog", reply(200, "{\"games\":7}"), kUnusable},
      {"one byte past 64 MiB", reply(200, paddedTo(good, kMaxCatalogBytes + 1)), kTooLarge},
      {"connection closed in the body", Answer{head + good.substr(0, 100), false}, kTooLarge},
      {"stalled in the body", Answer{head + good.substr(0, 100), true}, kTooLarge},
      {"server error", reply(500, good), "HTTP 500"},
      {"redirect", reply(301, ""), "HTTP 301"},
  };
  for (const Case& c : cases) {
    Sources sources({{"/1", c.answer}, {"/2", reply(200, good)}});
    // The stalled case uses up this limit twice, once in each fetch below, so it is kept short.
    CatalogSources list = sources.list(std::chrono::milliseconds(1500));
    // The first source alone, then one that serves: the second must still be asked.
    auto alone = list;
    alone.urls.resize(1);
    auto fetched = fetchCatalog(alone);
    ASSERT_FALSE(fetched) << c.what;
    EXPECT_EQ(fetched.error().text, kPrefix + c.contributed) << c.what;
    auto next = fetchCatalog(list);
    ASSERT_TRUE(next) << c.what << ": " << next.error().text;
    EXPECT_EQ(next->games.size(), 1000u) << c.what;
  }
}

TEST(FetchCatalog, BodyOfExactly64MiBIsRead) {
  // White space after the array is legal JSON, so the size limit alone decides here; the largest
  // size must pass.
  const std::string body = paddedTo(catalogBody(1000), kMaxCatalogBytes);
  Sources sources({{"/1", reply(200, body)}});
  auto fetched = fetchCatalog(sources.list(std::chrono::seconds(20)));
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(fetched->body.size(), kMaxCatalogBytes);
  EXPECT_EQ(fetched->games.size(), 1000u);
}

TEST(FetchCatalog, SilentSourceCostsOneTimeLimit) {
  Sources sources({{"/1", korvane::test::silence()}, {"/2", reply(200, catalogBody(1000))}});
  CatalogSources list = sources.list(std::chrono::milliseconds(500));
  auto fetched = fetchCatalog(list);
  ASSERT_TRUE(fetched) << fetched.error().text;
  // With the serving source gone, the error holds the silent source's reason alone.
  list.urls.resize(1);
  auto failed = fetchCatalog(list);
  ASSERT_FALSE(failed);
  // The client's own text of the exchange's failure.
  EXPECT_EQ(failed.error().text.rfind(std::string(kPrefix) + "GET " + list.urls[0] + ": ", 0), 0u)
      << failed.error().text;
}

struct Address {
  std::string scheme, host, path;
};

Address split(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return {};
  const auto slash = url.find('/', colon + 3);
  if (slash == std::string::npos) return {url.substr(0, colon), url.substr(colon + 3), ""};
  return {url.substr(0, colon), url.substr(colon + 3, slash - colon - 3), url.substr(slash)};
}

TEST(DiscordCatalogSources, TheApiUnderV10V9AndNoVersionThenTheUpstreamCopy) {
  const CatalogSources sources = discordCatalogSources();
  EXPECT_EQ(sources.timeout, std::chrono::seconds(13));
  // Stops the test on a wrong count, since the entries are indexed up to 3 below.
  ASSERT_EQ(sources.urls.size(), 4u);
  std::vector<Address> addresses;
  for (const std::string& url : sources.urls) addresses.push_back(split(url));
  for (const Address& a : addresses) EXPECT_EQ(a.scheme, "https");

  // The host is not spelled out: the first entry sets it, the next two must match it and the last
  // must differ.
  const std::string api = addresses[0].host;
  EXPECT_FALSE(api.empty());
  const char* apiPaths[] = {"/api/v10/applications/detectable", "/api/v9/applications/detectable",
                            "/api/applications/detectable"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(addresses[i].host, api) << sources.urls[i];
    EXPECT_EQ(addresses[i].path, apiPaths[i]) << sources.urls[i];
  }
  // The static copy comes last, from another host: the file in src/assets on main.
  EXPECT_NE(addresses[3].host, api);
  EXPECT_FALSE(addresses[3].host.empty());
  const std::string copy = addresses[3].path;
  EXPECT_TRUE(copy.ends_with("/main/src/assets/gamelist.json")) << copy;
}

}  // namespace
}  // namespace korvane::catalog

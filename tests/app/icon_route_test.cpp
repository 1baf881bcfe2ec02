#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/app.h"
#include "catalog/catalog_bodies.h"
#include "catalog/icon_images.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace korvane::app {
namespace {

using korvane::test::eventually;
using korvane::test::LoopbackServer;
using korvane::test::reply;
using korvane::test::SeenRequest;

constexpr const char* kWithIcon = "1000000000000000001";
constexpr const char* kWithoutIcon = "1000000000000000002";
constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

std::string headerOf(const Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "";
}

// The app with a catalog of two entries, one with an icon, and a stand-in for
// Discord's image server that serves that icon.
class IconRoute : public ::testing::Test {
 protected:
  IconRoute()
      : icon_(catalog::test::pngImage(64, 64, 2000)),
        images_([this](const SeenRequest& r) {
          if (r.target == "/app-icons/" + std::string(kWithIcon) + "/" + kHash + ".png?size=64")
            return reply(200, icon_);
          return reply(404, "");
        }),
        app_(folder_.path(), catalog::test::unreachableSources(), std::chrono::milliseconds(500),
             images_.url("/app-icons/")) {
    app_.identity.token = std::string(48, 'f');
    registerRoutes(app_);
    test::spit(folder_.path() / "catalogue-discord-cache.json",
               std::string(R"([{"id":")") + kWithIcon + R"(","name":"Orbit","icon_hash":")" +
                   kHash + R"("},{"id":")" + kWithoutIcon + R"(","name":"Plain"}])");
    // As a search does: the icons route itself never loads a catalog.
    EXPECT_TRUE(app_.catalog.ensureCatalog(false));
  }

  Response get(const std::string& target, const std::string& method = "GET") {
    Request r;
    r.method = method;
    r.target = target;
    r.path = target.substr(0, target.find('?'));
    const Route* route = app_.router.find(r.path);
    if (!route) return plainTextError(404, "no route");
    return route->handle(r);
  }

  void setDownloads(bool on) {
    std::lock_guard lock(app_.ctx.stateLock);
    app_.ctx.config.iconDownloads = on;
  }

  korvane::test::TempFolder folder_;
  std::string icon_;
  LoopbackServer images_;
  App app_;
};

TEST_F(IconRoute, FirstMissingThenServedOnceDownloaded) {
  const std::string target = "/icons/" + std::string(kWithIcon) + ".png?v=" + kHash;
  Response first = get(target);
  EXPECT_EQ(first.status, 404);
  EXPECT_EQ(headerOf(first, "Cache-Control"), "no-store");
  Response served;
  ASSERT_TRUE(eventually([&] {
    served = get(target);
    return served.status == 200;
  }));
  EXPECT_EQ(headerOf(served, "Content-Type"), "image/png");
  EXPECT_EQ(headerOf(served, "Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(served.body, icon_);
  EXPECT_EQ(test::slurp(folder_.path() / "icons" / (std::string(kWithIcon) + "-" + kHash + ".png")),
            icon_);
  EXPECT_EQ(images_.requests().size(), 1u);
}

TEST_F(IconRoute, WithDownloadsOffNoRequestLeaves) {
  setDownloads(false);
  EXPECT_EQ(get("/icons/" + std::string(kWithIcon) + ".png").status, 404);
  EXPECT_FALSE(app_.iconDownloads.pending(kWithIcon, kHash));
  EXPECT_TRUE(images_.requests().empty());
  // The same ask with downloads on reaches the stand-in.
  setDownloads(true);
  EXPECT_EQ(get("/icons/" + std::string(kWithIcon) + ".png").status, 404);
  ASSERT_TRUE(eventually([&] { return images_.requests().size() == 1; }));
}

TEST_F(IconRoute, WhatIsNotAnIconOfTheCatalogIsMissingAndAsksForNothing) {
  const struct Case {
    const char* method;
    std::string target;
    int status;
  } cases[] = {
      {"POST", "/icons/" + std::string(kWithIcon) + ".png", 405},
      {"HEAD", "/icons/" + std::string(kWithIcon) + ".png", 405},
      {"GET", "/icons/" + std::string(kWithoutIcon) + ".png", 404},
      {"GET", "/icons/1999999999999999999.png", 404},  // not in the catalog
      {"GET", "/icons/123456789.png", 404},
      {"GET", "/icons/" + std::string(26, '1') + ".png", 404},
      {"GET", "/icons/" + std::string(kWithIcon) + ".jpg", 404},
      {"GET", "/icons/" + std::string(kWithIcon), 404},
      {"GET", "/icons/../" + std::string(kWithIcon) + ".png", 404},
      {"GET", "/icons/a/" + std::string(kWithIcon) + ".png", 404},
      {"GET", "/icons/", 404},
  };
  for (const Case& c : cases) {
    Response r = get(c.target, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
  }
  EXPECT_TRUE(images_.requests().empty());
}

TEST_F(IconRoute, OverTheWireTheHostIsCheckedAndNothingIsSniffed) {
  HttpServer server(app_.router, app_.identity, [](const std::string&) {});
  ASSERT_TRUE(server.listen("127.0.0.1:0"));
  app_.identity.port = server.localPort();
  auto serving = std::async(std::launch::async, [&] { return server.serve(); });

  const std::string target = "/icons/" + std::string(kWithIcon) + ".png";
  test::HttpCall rebound;
  rebound.target = target;
  rebound.headers = {{"Host", "evil.example:" + std::to_string(app_.identity.port)}};
  EXPECT_EQ(test::httpCall(app_.identity.port, rebound).status, 403);
  // Refused before the route: nothing was asked of the image server.
  EXPECT_TRUE(images_.requests().empty());

  test::HttpReply r = test::httpGet(app_.identity.port, target);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  ASSERT_TRUE(eventually([&] {
    r = test::httpGet(app_.identity.port, target);
    return r.status == 200;
  }));
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.body, icon_);

  EXPECT_TRUE(server.close());
  ASSERT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(serving.get());
}

}  // namespace
}  // namespace korvane::app

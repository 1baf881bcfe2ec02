#include <gtest/gtest.h>

#include "app/app.h"
#include "support/temp_folder.h"

namespace korvane::app {
namespace {

std::string headerOf(const Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "";
}

class Routes : public ::testing::Test {
 protected:
  Routes() : app_(folder_.path()) {
    app_.identity.token = std::string(48, 'f');
    registerRoutes(app_);
  }

  // Runs a request through its route as the server does: head check, then handler.
  Response call(std::string method, std::string target) {
    Request r;
    r.method = std::move(method);
    r.target = target;
    r.path = target.substr(0, target.find('?'));
    const Route* route = app_.router.find(r.path);
    if (!route) return plainTextError(404, "no route");
    if (route->checkHead) {
      if (auto refused = route->checkHead(r)) return *refused;
    }
    return route->handle(r);
  }

  test::TempFolder folder_;
  App app_;
};

TEST_F(Routes, StaticReplies) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* contentType;
    const char* cacheControl;
    const char* body;  // nullptr: not compared
  };
  const Case cases[] = {
      {"GET", "/health", 200, "text/plain; charset=utf-8", "", "Korvane/v2.3.3"},
      {"POST", "/health", 405, "text/plain; charset=utf-8", "", "invalid\n"},
      {"HEAD", "/health", 405, "text/plain; charset=utf-8", "", "invalid\n"},
      {"GET", "/assets/brand.svg", 200, "image/svg+xml", "public, max-age=86400", nullptr},
      {"DELETE", "/assets/brand.png", 200, "image/png", "public, max-age=86400", nullptr},
      {"GET", "/?window=0123", 200, "text/html; charset=utf-8", "no-store", nullptr},
      {"PUT", "/", 200, "text/html; charset=utf-8", "no-store", nullptr},
      {"GET", "/index.html", 404, "text/plain; charset=utf-8", "", "404 page not found\n"},
      {"GET", "/api/nothing", 404, "text/plain; charset=utf-8", "", "404 page not found\n"},
      {"GET", "/health/", 404, "text/plain; charset=utf-8", "", "404 page not found\n"},
      {"GET", "/api/games/add", 405, "text/plain; charset=utf-8", "", "Method Not Allowed\n"},
      {"POST", "/api/games/add", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
  };
  for (const auto& c : cases) {
    Response r = call(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(headerOf(r, "Content-Type"), c.contentType) << c.target;
    EXPECT_EQ(headerOf(r, "Cache-Control"), c.cacheControl) << c.target;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    }
  }
}

TEST_F(Routes, PageCarriesTheTokenInItsMetaElementAndForbidsFraming) {
  Response r = call("GET", "/");
  EXPECT_EQ(headerOf(r, "Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(headerOf(r, "X-Frame-Options"), "DENY");
  EXPECT_NE(r.body.find("<meta name=\"lanceur-token\" content=\"" + std::string(48, 'f') + "\">"),
            std::string::npos);
}

TEST_F(Routes, PlayRoutesReachTheirOperations) {
  struct Case {
    const char* target;
    const char* body;
    const char* reply;
  };
  const Case cases[] = {
      {"/api/launch", R"({"paths":["1111111111/a.exe"]})",
       R"({"ok":false,"message":"Aucun jeu disponible dans cette sélection."})"},
      {"/api/stop", R"({"paths":["1111111111/a.exe"]})",
       R"({"ok":true,"message":"Arrêt demandé pour 0 jeu(x)."})"},
      {"/api/stop-all", "{}", R"({"ok":true,"message":"Arrêt demandé pour 0 jeu(x)."})"},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = "POST";
    r.target = r.path = c.target;
    r.headers = {{"X-Lanceur-Token", std::string(48, 'f')}, {"Origin", "http://127.0.0.1:48722"}};
    r.body = c.body;
    const Route* route = app_.router.find(r.path);
    ASSERT_NE(route, nullptr) << c.target;
    ASSERT_FALSE(route->checkHead(r)) << c.target;
    EXPECT_EQ(route->handle(r).body, std::string(c.reply) + "\n") << c.target;
  }
}

}  // namespace
}  // namespace korvane::app

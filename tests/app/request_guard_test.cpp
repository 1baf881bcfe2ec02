#include "app/request_guard.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/page_template.h"

namespace korvane::app {
namespace {

const std::string kToken(48, 'a');

// Sets target and path alike, as there is no query, and leaves the body empty because the guard
// cases don't depend on it.
Request post(std::vector<std::pair<std::string, std::string>> headers,
             std::string method = "POST") {
  Request r;
  r.method = std::move(method);
  r.target = r.path = "/api/launch";
  r.headers = std::move(headers);
  return r;
}

TEST(RequestGuard, Cases) {
  ServerIdentity id;
  id.token = kToken;
  id.address = "127.0.0.1:48722";
  const std::string origin = "http://127.0.0.1:48722";
  struct Case {
    const char* name;
    Request request;
    int status;  // 0: admitted
    const char* body;
  };
  // Each refused case changes one thing from an admitted request, so the status points to a single
  // check. Header names ignore case but the method does not. The prefix has 47 of the 48
  // characters. With two token headers the first decides, even if the second is right. Origin must
  // match scheme, name and port as a whole, so localhost is refused here although it is accepted
  // as a Host.
  const Case cases[] = {
      {"admitted", post({{"X-Lanceur-Token", kToken}, {"Origin", origin}}), 0, ""},
      {"header names in any case", post({{"x-lanceur-token", kToken}, {"ORIGIN", origin}}), 0, ""},
      {"GET even with a token", post({{"X-Lanceur-Token", kToken}, {"Origin", origin}}, "GET"), 405,
       "Method Not Allowed\n"},
      {"lower-case method", post({{"X-Lanceur-Token", kToken}, {"Origin", origin}}, "post"), 405,
       "Method Not Allowed\n"},
      {"no token", post({{"Origin", origin}}), 403, "Unauthorized\n"},
      {"wrong token", post({{"X-Lanceur-Token", std::string(48, 'b')}, {"Origin", origin}}), 403,
       "Unauthorized\n"},
      {"token prefix", post({{"X-Lanceur-Token", kToken.substr(0, 47)}, {"Origin", origin}}), 403,
       "Unauthorized\n"},
      {"first token counts",
       post({{"X-Lanceur-Token", "x"}, {"X-Lanceur-Token", kToken}, {"Origin", origin}}), 403,
       "Unauthorized\n"},
      {"no Origin", post({{"X-Lanceur-Token", kToken}}), 403, "Unauthorized\n"},
      {"other port", post({{"X-Lanceur-Token", kToken}, {"Origin", "http://127.0.0.1:48723"}}), 403,
       "Unauthorized\n"},
      {"localhost origin",
       post({{"X-Lanceur-Token", kToken}, {"Origin", "http://localhost:48722"}}), 403,
       "Unauthorized\n"},
      {"https origin", post({{"X-Lanceur-Token", kToken}, {"Origin", "https://127.0.0.1:48722"}}),
       403, "Unauthorized\n"},
  };
  for (const auto& c : cases) {
    // An empty result means admitted; otherwise it holds the reply to send.
    auto refused = checkGuard(c.request, id);
    if (c.status == 0) {
      EXPECT_FALSE(refused) << c.name;
      continue;
    }
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->status, c.status) << c.name;
    EXPECT_EQ(refused->body, c.body) << c.name;
  }
}

TEST(RequestGuard, HostAllowList) {
  struct Case {
    std::optional<std::string> host;
    bool allowed;
  };
  // The name ignores case, but the port must be present and equal to 5000. A missing header is
  // refused, and so is a longer name that merely starts with 127.0.0.1.
  const Case cases[] = {
      {"127.0.0.1:5000", true},     {"localhost:5000", true},       {"LocalHost:5000", true},
      {std::nullopt, false},        {"127.0.0.1", false},           {"127.0.0.1:5001", false},
      {"evil.example:5000", false}, {"127.0.0.1.evil:5000", false}, {"[::1]:5000", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isAllowedHost(c.host, 5000), c.allowed) << c.host.value_or("<none>");
}

TEST(RequestGuard, ProtectedRouteDecodesOrAnswersRequeteInvalide) {
  ServerIdentity id;
  core::Payload seen;
  bool called = false;
  Route route = protect(
      "/api/ui-open",
      [&](const core::Payload& p) {
        called = true;
        seen = p;
        return core::success();
      },
      id);

  Request r;
  r.body = R"({"ID":"abcdefgh"})";
  Response res = route.handle(r);
  EXPECT_TRUE(called);
  EXPECT_EQ(seen.id, "abcdefgh");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"ok\":true}\n");

  called = false;
  r.body = "";
  res = route.handle(r);
  EXPECT_FALSE(called);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"ok\":false,\"message\":\"Requête invalide.\"}\n");
  bool jsonType = false;
  for (const auto& [n, v] : res.headers) {
    if (n == "Content-Type") jsonType = v == "application/json; charset=utf-8";
  }
  EXPECT_TRUE(jsonType);

  r.body = "{}";
  r.bodyTooLarge = true;
  res = route.handle(r);
  EXPECT_FALSE(called);
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(res.body, "{\"ok\":false,\"message\":\"Requête invalide.\"}\n");
}

// Quotes, < and & are replaced so that the value can't end the attribute it stands in. A template
// must contain the placeholder exactly once: both none and two fail to compile.
TEST(PageTemplate, TokenLandsInTheMetaElementEscaped) {
  auto page = PageTemplate::compile(R"(<meta name="lanceur-token" content="{{Token}}">)");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->render("0123abcd"), R"(<meta name="lanceur-token" content="0123abcd">)");
  EXPECT_EQ(page->render("a\"<&'"),
            R"(<meta name="lanceur-token" content="a&#34;&lt;&amp;&#39;">)");
  EXPECT_FALSE(PageTemplate::compile("no placeholder"));
  EXPECT_FALSE(PageTemplate::compile("{{Token}}{{Token}}"));
}

TEST(PageTemplate, FolderStateLandsInItsMetaElementWhereverItStands) {
  struct Case {
    const char* text;
    const char* rendered;
  };
  const Case cases[] = {
      {"<a {{Folder}}><b {{Token}}>.", "<a unwritable><b t&amp;>."},
      {"<b {{Token}}><a {{Folder}}>", "<b t&amp;><a unwritable>"},
      {"{{Token}}", "t&amp;"},
  };
  for (const Case& c : cases) {
    auto page = PageTemplate::compile(c.text);
    ASSERT_TRUE(page) << c.text;
    EXPECT_EQ(page->render("t&", kFolderUnwritable), c.rendered);
  }
  auto page = PageTemplate::compile("{{Folder}}{{Token}}");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->render("t"), "writablet");
  EXPECT_FALSE(PageTemplate::compile("{{Folder}}{{Token}}{{Folder}}"));
  EXPECT_FALSE(PageTemplate::compile("{{Folder}}"));
}

TEST(StartUp, HealthReplyAndToken) {
  EXPECT_TRUE(isHealthReply(200, "Korvane/v2.3.3"));
  EXPECT_TRUE(isHealthReply(200, "Korvane/v2.3.3\n"));
  EXPECT_TRUE(isHealthReply(200, " \tKorvane/v2.3.3\r\n"));
  // Only the first line names the program.
  EXPECT_TRUE(isHealthReply(200, "Korvane/v2.3.3\nanything"));
  EXPECT_FALSE(isHealthReply(200, "Korvane/v2.3.3 anything\n"));
  EXPECT_FALSE(isHealthReply(200, "\nKorvane/v2.3.3"));
  EXPECT_FALSE(isHealthReply(201, "Korvane/v2.3.3"));
  EXPECT_FALSE(isHealthReply(200, "korvane/v2.3.3"));
  EXPECT_FALSE(isHealthReply(200, "Korvane/v2.3.4"));
  EXPECT_FALSE(isHealthReply(200, ""));

  auto a = makeAccessToken();
  auto b = makeAccessToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace korvane::app

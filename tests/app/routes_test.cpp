#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/single_instance.h"
#include "catalog/catalog_bodies.h"
#include "dummies/dummy_creation.h"
#include "dummies/runner_template.h"
#include "platform/thread.h"
#include "support/files.h"
#include "support/http.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace korvane::app {
namespace {

// Names are compared byte for byte, case included, and the first match wins. A missing header
// gives the empty string, which is how the tables below say that a header is not sent.
std::string headerOf(const Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "";
}

class Routes : public ::testing::Test {
 protected:
  Routes() : app_(folder_.path(), catalog::test::unreachableSources()) {
    app_.identity.token = std::string(48, 'f');
    registerRoutes(app_);
  }

  // Runs a request through its route as the server does: head check, then handler.
  // With a body, the request carries the token and Origin of the page.
  Response call(std::string method, std::string target, std::optional<std::string> body = {}) {
    // An absent body leaves the headers empty, so a guarded route refuses the request. An empty
    // string still counts as a body and brings the token with it.
    Request r;
    r.method = std::move(method);
    r.target = target;
    // "/api/state?t=1" becomes "/api/state". Without a '?', find returns npos and substr keeps the
    // whole target.
    r.path = target.substr(0, target.find('?'));
    if (body) {
      r.body = std::move(*body);
      r.headers = {{"X-Lanceur-Token", app_.identity.token},
                   {"Origin", "http://" + app_.identity.address}};
    }
    const Route* route = app_.router.find(r.path);
    // This text belongs to the helper alone. The table below expects "404 page not found" for
    // unknown paths, so the router itself has to return a route that answers them.
    if (!route) return plainTextError(404, "no route");
    // A route may have no head check. When there is one, an engaged result is the refusal to send
    // and the handler does not run, so a refused request changes nothing through it.
    if (route->checkHead) {
      if (auto refused = route->checkHead(r)) return *refused;
    }
    return route->handle(r);
  }

  // Declared before app_ because members are built in this order: the folder must exist when app_
  // takes its path, and it is removed only after app_ has been destroyed.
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
      {"GET", "/health", 200, "text/plain; charset=utf-8", "", nullptr},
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
      {"GET", "/api/timer", 405, "text/plain; charset=utf-8", "", "Method Not Allowed\n"},
      {"POST", "/api/games/add", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
      {"POST", "/api/state", 405, "text/plain; charset=utf-8", "", "method\n"},
      {"HEAD", "/api/state", 405, "text/plain; charset=utf-8", "", "method\n"},
      {"GET", "/api/profiles/save", 405, "text/plain; charset=utf-8", "", "Method Not Allowed\n"},
      {"POST", "/api/profiles/delete", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
      {"POST", "/api/games/rename", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
      {"POST", "/api/settings/language", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
      {"POST", "/api/settings/icons", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
      {"GET", "/api/settings/icons", 405, "text/plain; charset=utf-8", "", "Method Not Allowed\n"},
      {"POST", "/api/catalog/import", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
      {"GET", "/api/catalog/search", 405, "text/plain; charset=utf-8", "", "Method Not Allowed\n"},
      {"POST", "/api/catalog/search", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
      {"POST", "/api/close-windows", 403, "text/plain; charset=utf-8", "", "Unauthorized\n"},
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

TEST_F(Routes, HealthNamesTheFolderServed) {
  EXPECT_EQ(call("GET", "/health").body, "Korvane/v2.3.3\n" + folderDigest(folder_.path()));
}

TEST_F(Routes, PageCarriesTheTokenInItsMetaElementAndForbidsFraming) {
  Response r = call("GET", "/");
  // Inline code runs only when its digest is named: no 'unsafe-inline' anywhere.
  std::string policy = headerOf(r, "Content-Security-Policy");
  // rfind with position 0 can match only at the very start, so this is a prefix test. The digest
  // after "sha256-" is left out of the comparison, since it changes with the page's script.
  EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'sha256-", 0), 0u) << policy;
  EXPECT_NE(policy.find("; style-src 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  // Searching for the bare word also catches the other 'unsafe-' keywords, such as 'unsafe-eval'.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  EXPECT_EQ(headerOf(r, "X-Frame-Options"), "DENY");
  EXPECT_NE(r.body.find("<meta name=\"lanceur-token\" content=\"" + std::string(48, 'f') + "\">"),
            std::string::npos);
}

TEST_F(Routes, EveryPageLoadSaysWhetherTheFolderCanBeWritten) {
  const std::string writable = R"(<meta name="korvane-folder" content="writable">)";
  const std::string unwritable = R"(<meta name="korvane-folder" content="unwritable">)";
  EXPECT_NE(call("GET", "/").body.find(writable), std::string::npos);
  app_.folderWritable = false;
  for (int load = 0; load < 2; ++load) {
    const std::string body = call("GET", "/").body;
    EXPECT_NE(body.find(unwritable), std::string::npos) << load;
    EXPECT_EQ(body.find(writable), std::string::npos) << load;
    // The token is still in its place.
    EXPECT_NE(body.find("<meta name=\"lanceur-token\" content=\"" + std::string(48, 'f') + "\">"),
              std::string::npos);
  }
}

TEST_F(Routes, StateAnswersAPlainGetAndShowsWhatTheGuardedRoutesChanged) {
  // The spaces and capitals are deliberate input: the state read below must say "en", so the route
  // trims and lowercases the language before storing it.
  Response r = call("POST", "/api/settings/language", R"({"language":" EN "})");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");

  r = call("GET", "/api/state?t=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(headerOf(r, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(headerOf(r, "Cache-Control"), "no-store");
  auto reply = core::parseJsonDocument(r.body);
  ASSERT_TRUE(reply) << r.body;
  std::vector<std::string> keys;
  // The complete key list is compared, so an extra top-level field in the reply fails the test as
  // surely as a missing one.
  for (const auto& item : reply->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "state"}));
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_EQ((*reply)["state"]["language"], "en");
  // With no games the field must be an empty array. A null would not compare equal, and neither
  // would a missing field.
  EXPECT_EQ((*reply)["state"]["games"], core::Json::array());
}

TEST_F(Routes, TheIconSwitchIsSavedAndShownInTheState) {
  auto iconsShown = [&] {
    auto reply = core::parseJsonDocument(call("GET", "/api/state").body);
    return reply ? (*reply)["state"]["iconDownloads"] : core::Json();
  };
  EXPECT_EQ(iconsShown(), true);
  EXPECT_EQ(call("POST", "/api/settings/icons", R"({"Enabled":false})").body,
            "{\"ok\":true,\"message\":\"Téléchargement des icônes désactivé.\"}\n");
  EXPECT_EQ(iconsShown(), false);
  for (const char* body :
       {R"({})", R"({"enabled":null})", R"({"enabled":"true"})", R"({"enabled":1})", R"([true])"}) {
    EXPECT_EQ(call("POST", "/api/settings/icons", body).body,
              "{\"ok\":false,\"message\":\"Requête invalide.\"}\n")
        << body;
  }
  EXPECT_EQ(iconsShown(), false);
  ASSERT_EQ(call("POST", "/api/settings/language", R"({"language":"en"})").body, "{\"ok\":true}\n");
  EXPECT_EQ(call("POST", "/api/settings/icons", R"({"enabled":true})").body,
            "{\"ok\":true,\"message\":\"Icon downloads on.\"}\n");
  EXPECT_EQ(iconsShown(), true);
}

TEST_F(Routes, StateOverTheWireNamesTheServerByItsHost) {
  HttpServer server(app_.router, app_.identity, [](const std::string&) {});
  // Port 0 lets the system pick a free port, known only once listen() has succeeded. It goes into
  // the identity before serve() starts, so no request is handled while the identity still holds
  // another port.
  ASSERT_TRUE(server.listen("127.0.0.1:0"));
  app_.identity.port = server.localPort();
  // serve() occupies its thread until the server is closed, hence the separate one. A future from
  // std::async waits for its task when destroyed, so close() has to come before the end of the
  // test.
  auto serving = std::async(std::launch::async, [&] { return server.serve(); });

  test::HttpReply reply = test::httpGet(app_.identity.port, "/api/state");
  EXPECT_EQ(reply.status, 200);
  auto body = core::parseJsonDocument(reply.body);
  // The && chain stops at a body that did not parse, so the optional is not dereferenced when
  // empty.
  EXPECT_TRUE(body && (*body)["ok"] == true && (*body)["state"]["running"] == 0) << reply.body;

  // Another site that rebinds its name to the loopback address reads nothing.
  test::HttpCall rebound;
  rebound.target = "/api/state";
  // The connection goes to the same loopback port as before and only the Host differs, so the 403
  // can come from nothing but that header.
  rebound.headers = {{"Host", "evil.example:" + std::to_string(app_.identity.port)}};
  reply = test::httpCall(app_.identity.port, rebound);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "Unauthorized\n");

  EXPECT_TRUE(server.close());
  ASSERT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(serving.get());
}

TEST_F(Routes, CatalogSearchAnswersFromTheCacheFile) {
  test::spit(folder_.path() / "catalogue-discord-cache.json",
             R"({"applications":[{"id":"1000000000000000002","name":"Orbit Rush"},
                 {"id":"1000000000000000001","name":"Orbit","executables":[{"name":"Orbit.exe"}]}]})");
  Response r = call("POST", "/api/catalog/search", R"({"query":"orbit","windowsOnly":true})");
  EXPECT_EQ(r.status, 200);
  auto reply = core::parseJsonDocument(r.body);
  ASSERT_TRUE(reply) << r.body;
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_EQ((*reply)["message"], "1 jeu(x) trouvé(s) dans le catalogue Discord.");
  EXPECT_EQ(
      (*reply)["state"]["games"],
      core::Json::parse(
          R"([{"id":"1000000000000000001","name":"Orbit","executables":["Orbit.exe"],"installed":false,)"
          R"("iconHash":"","themes":[]}])"));
  EXPECT_EQ((*reply)["state"]["catalogSize"], 2);
  EXPECT_EQ((*reply)["state"]["windowsCount"], 1);
  EXPECT_EQ((*reply)["state"]["limit"], 36);
}

TEST_F(Routes, PlayRoutesReachTheirOperations) {
  struct Case {
    const char* target;
    const char* body;
    const char* reply;
  };
  // The folder holds no dummies and nothing is running, so the counts of affected games are zero
  // and each reply identifies the operation reached. The timer still reports its one path as not
  // running. Only launch answers ok false, because none of the selected games exists. No language
  // is stored, so the replies are French.
  const Case cases[] = {
      {"/api/launch", R"({"paths":["1111111111/a.exe"]})",
       R"({"ok":false,"message":"Aucun jeu disponible dans cette sélection."})"},
      {"/api/stop", R"({"paths":["1111111111/a.exe"]})",
       R"({"ok":true,"message":"Arrêt demandé pour 0 jeu(x)."})"},
      {"/api/stop-all", "{}", R"({"ok":true,"message":"Arrêt demandé pour 0 jeu(x)."})"},
      {"/api/timer", R"({"paths":["1111111111/a.exe"],"minutes":15})",
       R"({"ok":true,"message":"Minuteur de 15 min pour 0 jeu(x), 1 non lancé(s)."})"},
      {"/api/close-windows", "{}",
       R"({"ok":true,"message":"0 fenêtre(s) de jeux factices fermée(s)."})"},
  };
  // The sweep compares against the template file's digest, whatever it holds.
  std::filesystem::create_directories(folder_.path() / "data");
  test::spit(folder_.path() / "data" / "src-win.exe", "RUNNER");
  for (const auto& c : cases) {
    Request r;
    r.method = "POST";
    r.target = r.path = c.target;
    // These headers are literals rather than values read from the identity as in call(), so a
    // freshly made App must accept this very address and port as its own Origin.
    r.headers = {{"X-Lanceur-Token", std::string(48, 'f')}, {"Origin", "http://127.0.0.1:48722"}};
    r.body = c.body;
    const Route* route = app_.router.find(r.path);
    ASSERT_NE(route, nullptr) << c.target;
    // An empty optional means that the head check lets the request through. It is asserted first
    // because the handler is called directly here and would run even for a refused request.
    ASSERT_FALSE(route->checkHead(r)) << c.target;
    EXPECT_EQ(route->handle(r).body, std::string(c.reply) + "\n") << c.target;
  }
}

TEST_F(Routes, CatalogImportWritesDummiesFromTheCachedCatalog) {
  // A fresh cache file: the catalog is read without asking any source.
  test::spit(folder_.path() / catalog::kCatalogCacheFile,
             R"([{"id":"1111111111","name":"Alpha","executables":["bin/Alpha.exe"]}])");
  std::filesystem::create_directories(folder_.path() / "data");
  // The template has to be on disk before the import, which writes each dummy as a copy of these
  // bytes.
  test::spit(folder_.path() / "data" / "src-win.exe", "RUNNER");

  Response r = call("POST", "/api/catalog/import",
                    R"({"games":[{"id":"1111111111","exe":"bin\\Alpha.exe"},)"
                    R"({"id":"1111111111","exe":"missing.exe"}]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"message":"1 nouveau(x) jeu(x) ajouté(s), 0 déjà présent(s).",)"
                    R"("state":{"added":1,"existing":0,"accepted":1,"acceptedIds":["1111111111"]}})"
                    "\n");
  EXPECT_EQ(test::slurp(folder_.path() / "games" / "1111111111" / "bin" / "Alpha.exe"), "RUNNER");
  // Aliases are keyed by game id and executable path joined with forward slashes, whatever
  // separator the request used. at() throws when the key is missing, which also fails the test.
  EXPECT_EQ(app_.ctx.config.aliases->at("1111111111/bin/Alpha.exe"), "Alpha");
  EXPECT_TRUE(app_.router.find("/api/catalog/import")->blocking);
}

TEST_F(Routes, DummyCleanupRoutesPassThePathsOn) {
  ASSERT_TRUE(dummies::ensureRunnerTemplate(folder_.path()));
  // One real dummy copied from the template and one foreign program under games/: the pair
  // separates what the cleanup routes may touch from what they must keep.
  ASSERT_TRUE(dummies::copyRunner(folder_.path(), "1111111111/bin/a.exe"));
  std::filesystem::create_directories(folder_.path() / "games" / "2222222222");
  test::spit(folder_.path() / "games" / "2222222222" / "b.exe", "another program");

  Response r = call("POST", "/api/games/rebrand",
                    R"({"paths":["2222222222/b.exe","1111111111/bin/a.exe"]})");
  EXPECT_EQ(r.status, 200);
  // Both files count as skipped but only one detail line appears. The foreign file is named as
  // kept, while the dummy that needed no change is skipped without a line.
  EXPECT_EQ(r.body, R"({"ok":true,"message":"0 fichier(s) rebrandé(s), 2 ignoré(s).",)"
                    R"("details":["Fichier différent, conservé : 2222222222/b.exe"],)"
                    R"("state":{"rebranded":0,"skipped":2}})"
                    "\n");

  // The same paths in the opposite order: the dummy goes, the foreign program stays, and
  // removedPaths names only what was really deleted.
  r = call("POST", "/api/games/delete", R"({"paths":["1111111111/bin/a.exe","2222222222/b.exe"]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"message":"1 fichier(s) factice(s) supprimé(s), 1 non )"
                    R"(supprimé(s). Les listes enregistrées sont conservées.","details":)"
                    R"(["Exécutable différent du modèle, conservé : 2222222222/b.exe"],)"
                    R"("state":{"removed":1,"removedPaths":["1111111111/bin/a.exe"],"skipped":1}})"
                    "\n");
  // The game's folder itself has gone, not just a.exe: deleting the last dummy also clears the
  // emptied bin/ and id folders above it.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "games" / "1111111111"));
  EXPECT_TRUE(app_.router.find("/api/games/delete")->blocking);
  EXPECT_TRUE(app_.router.find("/api/games/rebrand")->blocking);
  EXPECT_EQ(call("POST", "/api/games/delete").status, 403);  // no token
}

// Replies speak the stored language: English once "en" is stored, French byte for
// byte for "fr" and for a user who never chose. The language is read at each reply.
TEST_F(Routes, RepliesAreWrittenInTheStoredLanguage) {
  // A dummy no system can start, and one whose start is under way elsewhere.
  const auto games = folder_.path() / "games";
  std::filesystem::create_directories(games / "1111111111");
  test::spit(games / "1111111111" / "broken.exe", "not a program\n");
  std::filesystem::permissions(games / "1111111111" / "broken.exe",
                               std::filesystem::perms::owner_all);
  std::filesystem::create_directories(games / "2222222222");
  test::spit(games / "2222222222" / "busy.exe", "busy\n");
  {
    std::lock_guard lock(app_.ctx.stateLock);
    app_.ctx.startingDummies.insert("2222222222/busy.exe");
  }

  struct Case {
    const char* target;
    const char* body;
    const char* french;  // "{err}": the system's words for the failed start
    const char* english;
  };
  const Case cases[] = {
      {"/api/games/rename", R"j({"path":"1111111111/broken.exe","alias":"Broken"})j",
       R"j({"ok":true,"message":"Nom modifié."})j", R"j({"ok":true,"message":"Name changed."})j"},
      {"/api/launch", R"j({"paths":["1111111111/broken.exe","2222222222/busy.exe"]})j",
       R"j({"ok":true,"message":"0 jeu(x) lancé(s), 1 déjà actif(s), 1 erreur(s)",)j"
       R"j("details":["Broken : {err}"]})j",
       R"j({"ok":true,"message":"Launched 0 games, 1 already running, 1 error",)j"
       R"j("details":["Broken: {err}"]})j"},
      {"/api/launch", R"j({"paths":["1111111111/broken.exe"]})j",
       R"j({"ok":false,"message":"0 jeu(x) lancé(s), 1 erreur(s)","details":["Broken : {err}"]})j",
       R"j({"ok":false,"message":"Launched 0 games, 1 error","details":["Broken: {err}"]})j"},
      {"/api/stop", R"j({"paths":["2222222222/busy.exe"]})j",
       R"j({"ok":true,"message":"Arrêt demandé pour 0 jeu(x)."})j",
       R"j({"ok":true,"message":"Stop requested for 0 games."})j"},
      {"/api/launch", R"j({"paths":["1111111111/broken.exe"],"minutes":1.5})j",
       R"j({"ok":false,"message":"Durée invalide : un nombre entier de minutes de 0 à 1440 est )j"
       R"j(attendu (0 = sans limite)."})j",
       R"j({"ok":false,"message":"Invalid duration: expected a whole number of minutes from 0 )j"
       R"j(to 1440 (0 = no limit)."})j"},
      {"/api/timer", R"j({"paths":["2222222222/busy.exe"]})j",
       R"j({"ok":false,"message":"Durée invalide : un nombre entier de minutes de 0 à 1440 est )j"
       R"j(attendu (0 = sans limite)."})j",
       R"j({"ok":false,"message":"Invalid duration: expected a whole number of minutes from 0 )j"
       R"j(to 1440 (0 = no limit)."})j"},
      {"/api/timer", R"j({"paths":["2222222222/busy.exe","3333333333/x.exe"],"minutes":30})j",
       R"j({"ok":true,"message":"Minuteur de 30 min pour 0 jeu(x), 2 non lancé(s)."})j",
       R"j({"ok":true,"message":"Timer set to 30 min for 0 games, 2 not running."})j"},
      {"/api/timer", R"j({"paths":["2222222222/busy.exe"],"minutes":0})j",
       R"j({"ok":true,"message":"Minuteur retiré pour 0 jeu(x), 1 non lancé(s)."})j",
       R"j({"ok":true,"message":"Timer cleared for 0 games, 1 not running."})j"},
      {"/api/profiles/delete", R"j({"name":"Nope"})j",
       R"j({"ok":false,"message":"Liste introuvable."})j",
       R"j({"ok":false,"message":"List not found."})j"},
      {"/api/games/add", R"j({"id":"3333333333","name":"Jeu","exe":"a<b.exe"})j",
       R"j({"ok":false,"message":"chemin d'exécutable invalide"})j",
       R"j({"ok":false,"message":"Invalid executable path"})j"},
      {"/api/games/add", "[1,", R"j({"ok":false,"message":"Requête invalide."})j",
       R"j({"ok":false,"message":"Invalid request."})j"},
  };

  // The failed start's own words, as the French reply gives them.
  std::string err;
  {
    auto reply = core::parseJsonDocument(
        call("POST", "/api/launch", R"({"paths":["1111111111/broken.exe"]})").body);
    ASSERT_TRUE(reply);
    const std::string line = (*reply)["details"][0].get<std::string>();
    const std::size_t colon = line.find(" : ");
    ASSERT_NE(colon, std::string::npos) << line;
    err = line.substr(colon + 3);
    ASSERT_FALSE(err.empty()) << line;
  }
  // The reply text, written as the JSON writer writes it (it escapes more than
  // these literals do).
  const std::string quotedErr = core::writeJson(core::Json(err));
  auto expected = [&](std::string text) {
    if (auto at = text.find("{err}"); at != std::string::npos)
      text.replace(at, 5, quotedErr.substr(1, quotedErr.size() - 2));
    auto parsed = core::parseJsonDocument(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? core::writeJson(*parsed) + "\n" : text;
  };

  struct Setting {
    const char* language;  // nullptr: never chosen, the empty text
    bool english;
  };
  for (const Setting setting :
       {Setting{"en", true}, Setting{"fr", false}, Setting{nullptr, false}, Setting{"en", true}}) {
    if (setting.language) {
      ASSERT_EQ(call("POST", "/api/settings/language",
                     std::string(R"({"language":")") + setting.language + "\"}")
                    .body,
                "{\"ok\":true}\n");
    } else {
      std::lock_guard lock(app_.ctx.stateLock);
      app_.ctx.config.language.clear();
    }
    for (const Case& c : cases) {
      EXPECT_EQ(call("POST", c.target, c.body).body,
                expected(setting.english ? c.english : c.french))
          << (setting.language ? setting.language : "(none)") << " " << c.target << " " << c.body;
    }
    // The busy reply, made where no lock may be waited for, follows it too.
    ASSERT_TRUE(app_.identity.busyLanguage);
    EXPECT_EQ(app_.identity.busyLanguage(),
              setting.english ? core::Language::English : core::Language::French);
  }
}

// The server runs requests on threads of platform::kThreadStackBytes: the
// deepest work a request can ask for (the whole catalog parsed and searched,
// dummies written and hashed, a large state written, bodies nested as deep as
// 1 MiB allows) fits such a stack.
TEST_F(Routes, TheDeepestRequestWorkFitsAWorkerStack) {
  std::filesystem::copy_file(KORVANE_CATALOG_FIXTURE, folder_.path() / catalog::kCatalogCacheFile);
  ASSERT_TRUE(dummies::ensureRunnerTemplate(folder_.path()));
  const std::string invalid = "{\"ok\":false,\"message\":\"Requête invalide.\"}\n";
  // Each turn adds one nesting level of 5 bytes and stops just short of the limit. With 1 MiB
  // (1048576 bytes) the loop ends at 1048570 bytes, or 209714 objects, none of them closed.
  std::string nestedObjects;
  while (nestedObjects.size() + 6 < core::kMaxRequestBody) nestedObjects += "{\"a\":";
  struct Case {
    const char* target;
    std::string body;
    // A borrowed pointer: it refers to a literal or to the buffer of invalid, which is declared
    // earlier and not modified afterwards.
    const char* replyStart;
  };
  std::vector<Case> cases;
  // The ids differ, so this makes 40 separate games. That is the number the state must show at the
  // end.
  for (int i = 0; i < 40; ++i) {
    cases.push_back({"/api/games/add",
                     R"({"id":")" + std::to_string(1000000000000000000 + i) +
                         R"(","exe":"bin\\jeu.exe","name":"Jeu"})",
                     "{\"ok\":true"});
  }
  cases.push_back({"/api/catalog/search", R"({"query":"a","limit":500})", "{\"ok\":true"});
  cases.push_back({"/api/catalog/search", R"({"query":"","offset":9000})", "{\"ok\":true"});
  // The expected start stops after "ok" because either outcome will do here: the case is about the
  // stack the work needs, not its result.
  cases.push_back({"/api/catalog/import",
                   R"({"games":[{"id":"356875570916753438","exe":"x.exe"}]})", "{\"ok\""});
  // One '[' per byte is the deepest nesting a body of the permitted size can hold. It must come
  // back as an ordinary refusal instead of exhausting the stack.
  cases.push_back({"/api/games/add", std::string(core::kMaxRequestBody, '['), invalid.c_str()});
  cases.push_back({"/api/games/add", nestedObjects, invalid.c_str()});
  cases.push_back(
      {"/api/games/rebrand", R"({"paths":["1000000000000000000/bin/jeu.exe"]})", "{\"ok\""});
  std::vector<Response> replies;
  Response state;
  // replies and state are captured by reference and written only by the worker. The test reads
  // them after join(), so they need no lock.
  auto worker = platform::Thread::start([&] {
    for (const auto& c : cases) replies.push_back(call("POST", c.target, c.body));
    state = call("GET", "/api/state");
  });
  ASSERT_TRUE(worker) << worker.error().text;
  worker->join();
  // Asserted before the loop, which uses one index for both vectors.
  ASSERT_EQ(replies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // An invalid body is answered with 200 as well; the refusal is in the "ok":false of the reply.
    EXPECT_EQ(replies[i].status, 200) << cases[i].target;
    EXPECT_EQ(replies[i].body.rfind(cases[i].replyStart, 0), 0u)
        << cases[i].target << ": " << replies[i].body.substr(0, 200);
  }
  EXPECT_EQ(state.status, 200);
  auto parsed = core::parseJsonDocument(state.body);
  ASSERT_TRUE(parsed);
  // Only the 40 adds count: the refused bodies and the import of x.exe must not have added a game.
  EXPECT_EQ((*parsed)["state"]["games"].size(), 40u);
}

}  // namespace
}  // namespace korvane::app

#include "app/app.h"
#include "app/single_instance.h"
#include "catalog/catalog_import.h"
#include "catalog/catalog_search.h"
#include "catalog/icon_check.h"
#include "dummies/cleanup.h"
#include "dummies/dummy_creation.h"
#include "dummies/process_windows.h"
#include "dummies/rebrand.h"
#include "embedded/brand_png.h"
#include "embedded/brand_svg.h"
#include "embedded/page_csp.h"
#include "library/launch.h"
#include "library/state.h"
#include "library/user_choices.h"

namespace korvane::app {

namespace {

// Copies the bytes into the reply, so the body does not depend on the span afterwards. The max-age
// of 86400 seconds lets browsers and shared caches reuse an image for 24 hours.
Response bytesReply(std::span<const std::uint8_t> bytes, const char* type) {
  Response r;
  r.setHeader("Content-Type", type);
  r.setHeader("Cache-Control", "public, max-age=86400");
  r.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return r;
}

// Leaves checkHead empty and readsBody and blocking false. A handler passed here therefore sees no
// body, must check the method itself where it matters, and must not wait for long unless the
// caller sets blocking.
Route staticRoute(std::string path, std::function<Response(const Request&)> handle) {
  Route route;
  route.path = std::move(path);
  route.handle = std::move(handle);
  return route;
}

constexpr std::string_view kIconsPrefix = "/icons/";
constexpr std::string_view kIconSuffix = ".png";

// The id of "/icons/<id>.png", when it is an application id.
std::optional<std::string_view> iconIdOf(std::string_view path) {
  if (!path.starts_with(kIconsPrefix) || !path.ends_with(kIconSuffix)) return std::nullopt;
  path.remove_prefix(kIconsPrefix.size());
  path.remove_suffix(kIconSuffix.size());
  if (!catalog::isIconId(path)) return std::nullopt;
  return path;
}

// The icon hash the catalog in memory gives `id`; empty without one. Never
// loads or downloads a catalog, nor waits for a download under way.
std::string currentIconHash(const catalog::CatalogCache& cache, std::string_view id) {
  const auto loaded = cache.snapshot().catalog;
  if (!loaded) return {};
  const auto found = loaded->indexOfId.find(id);
  if (found == loaded->indexOfId.end()) return {};
  return loaded->games[found->second].iconHash;
}

// The cached icon, else 404 at once and, when downloads are on, a download
// asked for: the page shows its tile meanwhile and asks again later.
Response iconReply(App& app, const Request& req) {
  if (req.method != "GET") return plainTextError(405, "method");
  Response missing = plainTextError(404, "404 page not found");
  missing.setHeader("Cache-Control", "no-store");
  const auto id = iconIdOf(req.path);
  if (!id) return missing;
  const std::string hash = currentIconHash(app.catalog, *id);
  if (hash.empty()) return missing;
  if (auto bytes = app.icons.read(*id, hash)) {
    Response res;
    res.setHeader("Content-Type", "image/png");
    // The page puts the hash in the address, so a new hash is a new address.
    res.setHeader("Cache-Control", "public, max-age=86400");
    res.body = std::move(*bytes);
    return res;
  }
  bool downloadsOn = true;
  {
    std::lock_guard lock(app.ctx.stateLock);
    downloadsOn = app.ctx.config.iconDownloads.value_or(true);
  }
  if (downloadsOn) app.iconDownloads.request(*id, hash);
  return missing;
}

}  // namespace

void registerRoutes(App& app) {
  Router& r = app.router;
  r.add(staticRoute("/assets/brand.svg", [](const Request&) {
    return bytesReply(embedded::brand_svg(), "image/svg+xml");
  }));
  r.add(staticRoute("/assets/brand.png",
                    [](const Request&) { return bytesReply(embedded::brand_png(), "image/png"); }));
  Route icons = staticRoute(std::string(kIconsPrefix),
                            [&app](const Request& req) { return iconReply(app, req); });
  icons.prefix = true;
  // Reads a file: off the socket threads.
  icons.blocking = true;
  r.add(std::move(icons));
  r.add(staticRoute("/health", [body = healthBody(app.ctx.programFolder)](const Request& req) {
    if (req.method != "GET") return plainTextError(405, "invalid");
    Response res;
    res.setHeader("Content-Type", "text/plain; charset=utf-8");
    res.body = body;
    return res;
  }));
  r.add(staticRoute("/", [&app](const Request& req) {
    if (req.path != "/") return plainTextError(404, "404 page not found");
    Response res;
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.setHeader("Cache-Control", "no-store");
    // Only the page's own script and style run, and no other site may frame it.
    res.setHeader("Content-Security-Policy", embedded::kPageContentSecurityPolicy);
    res.setHeader("X-Frame-Options", "DENY");
    res.body = app.page.render(app.identity.token,
                               app.folderWritable ? kFolderWritable : kFolderUnwritable);
    return res;
  }));

  core::Context& ctx = app.ctx;
  // The user's stored language, under the state lock like every read of the
  // configuration.
  app.identity.replyLanguage = [&ctx] {
    std::lock_guard lock(ctx.stateLock);
    return core::languageFromSetting(ctx.config.language);
  };
  app.identity.busyLanguage = [&ctx] { return ctx.storedLanguage.load(std::memory_order_relaxed); };
  const ServerIdentity& id = app.identity;
  Route state = staticRoute("/api/state", [&ctx](const Request& req) {
    if (req.method != "GET") return plainTextError(405, "method");
    Response res;
    res.status = 200;
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.setHeader("Cache-Control", "no-store");
    // Written from the library as it is, with no tree of every game in between.
    res.body = library::stateReply(ctx);
    return res;
  });
  // Without notifications the library is read from the disk. During the first
  // scan the reply gives what it has read so far.
  state.blocking = true;
  r.add(std::move(state));
  r.add(protect(
      "/api/profiles/save", [&ctx](const core::Payload& p) { return library::saveProfile(ctx, p); },
      id));
  r.add(protect(
      "/api/profiles/delete",
      [&ctx](const core::Payload& p) { return library::deleteProfile(ctx, p); }, id));
  r.add(protect(
      "/api/games/rename", [&ctx](const core::Payload& p) { return library::renameGame(ctx, p); },
      id));
  r.add(protect(
      "/api/settings/language",
      [&ctx](const core::Payload& p) { return library::setLanguage(ctx, p); }, id));
  r.add(protect(
      "/api/settings/icons",
      [&ctx](const core::Payload& p) { return library::setIconDownloads(ctx, p); }, id));
  r.add(protect(
      "/api/games/add", [&ctx](const core::Payload& p) { return dummies::addGame(ctx, p); }, id));
  r.add(protect(
      "/api/games/delete",
      [&ctx](const core::Payload& p) { return dummies::deleteDummyGames(ctx, p.paths); }, id));
  r.add(protect(
      "/api/games/rebrand",
      [&ctx](const core::Payload& p) { return dummies::rebrandDummyGames(ctx, p.paths); }, id));
  r.add(protect(
      "/api/catalog/import",
      [&ctx, &app](const core::Payload& p) {
        return catalog::importCatalogGames(ctx, app.catalog, p.games);
      },
      id));
  r.add(protect(
      "/api/launch", [&ctx](const core::Payload& p) { return library::launch(ctx, p); }, id));
  r.add(protect(
      "/api/stop", [&ctx](const core::Payload& p) { return library::stop(ctx, p.paths); }, id));
  r.add(protect(
      "/api/timer", [&ctx](const core::Payload& p) { return library::setTimer(ctx, p); }, id));
  r.add(protect(
      "/api/catalog/search",
      [&app](const core::Payload& p) { return catalog::catalogSearch(app.catalog, app.ctx, p); },
      id));
  r.add(protect(
      "/api/stop-all", [&ctx](const core::Payload&) { return library::stopAll(ctx); }, id));
  r.add(protectNonBlocking(
      "/api/ui-open",
      [&app](const core::Payload& p) {
        return uiWindowNotice(p, [&app](const std::string& w) { app.windows.enter(w); });
      },
      id));
  r.add(protectNonBlocking(
      "/api/ui-close",
      [&app](const core::Payload& p) {
        return uiWindowNotice(p, [&app](const std::string& w) { app.windows.leave(w); });
      },
      id));
  // Asked by every open page every few tenths of a second, so that an end it did
  // not ask for (a signal, another window's quit) reaches it before its window
  // goes: a plain read on the socket threads, like the health reply.
  r.add(staticRoute("/api/ending", [&app](const Request& req) {
    if (req.method != "GET") return plainTextError(405, "method");
    Response res;
    writeJSON(res, core::Json{{"ok", true}, {"ending", app.ending.load()}});
    return res;
  }));
  r.add(protectNonBlocking(
      "/api/quit", [&app](const core::Payload&) { return quit(app.shutdown); }, id));
  r.add(protect(
      "/api/close-windows",
      [&ctx](const core::Payload&) { return dummies::closeAllDummyWindows(ctx); }, id));
}

}  // namespace korvane::app

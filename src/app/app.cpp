#include "app/app.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "app/app_window.h"
#include "app/command_line.h"
#include "app/folder_check.h"
#include "app/leftover_cleanup.h"
#include "app/one_shot_timer.h"
#include "app/single_instance.h"
#include "dummies/process_windows.h"
#include "dummies/runner_template.h"
#include "embedded/page_html.h"
#include "library/launch.h"
#include "library/launch_journal.h"
#include "library/library_index.h"
#include "library/playtime.h"
#include "platform/end_requests.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/program_folder.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/terminal.h"
#include "text/unicode.h"

namespace korvane::app {

namespace {

constexpr std::chrono::milliseconds kWindowDelay{500};
constexpr std::chrono::seconds kFinalWait{8};
// How long a session end holds Windows back: the pages' moment, the closing of
// the app windows, the drain and a little more.
constexpr std::chrono::milliseconds kSessionEndHold =
    kPageNoteWait + kAppWindowEndBound + kAppWindowKillBound + kFinalWait + std::chrono::seconds{2};

std::string_view embeddedPage() {
  auto bytes = embedded::page_html();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

App::App(std::filesystem::path programFolder, catalog::CatalogSources catalogSources,
         std::chrono::milliseconds windowGrace, std::string iconBaseUrl)
    : catalog(catalog::CatalogCache::Seams{.programFolder = programFolder,
                                           .sources = std::move(catalogSources)}),
      icons(catalog::IconCache::Seams{.programFolder = programFolder}),
      iconDownloads(icons, catalog::IconDownloader::Seams{.baseUrl = std::move(iconBaseUrl)}),
      background(BackgroundPresence::Seams{
          .log = [this](const std::string& line) { ctx.log.log(line); },
          .writeOutput = [](const std::string& text) { platform::writeOutput(text); },
          .language = [this] { return ctx.storedLanguage.load(std::memory_order_relaxed); },
          .pageAddress = [this] { return "http://" + identity.address + "/"; },
          .actions =
              {
                  .open = [this] { openWindow("http://" + identity.address + "/"); },
                  .stopLaunches = [this] { (void)library::stopAll(ctx); },
                  .quit = [this] { shutdown.requestShutdown(std::string(kIconQuitReason)); },
              },
      }),
      shutdown(ctx.log, Shutdown::Steps{
                            .closeDummyWindows =
                                [this] {
                                  background.close();
                                  {
                                    std::lock_guard lock(ctx.stateLock);
                                    gamesAtShutdown = static_cast<int>(ctx.running.size());
                                  }
                                  return dummies::closeAllDummyWindows(ctx);
                                },
                            .closeServer = [this] { return server ? server->close() : Status{}; },
                            .announceEnd = [this] { announceEnd(); },
                            .awaitPages = [this] { awaitPages(); },
                        }),
      windows(
          windowGrace, [this] { shutdown.requestShutdown(std::string(kLastWindowReason)); },
          BackgroundHooks{
              .gamesRunning =
                  [this] {
                    std::lock_guard lock(ctx.stateLock);
                    return static_cast<int>(ctx.running.size() + ctx.startingDummies.size());
                  },
              .entered = [this](int games) { background.entered(games); },
              .changed = [this](int games) { background.changed(games); },
              .left = [this] { background.left(); },
              .lastGameEnded = [this] { shutdown.requestShutdown(std::string(kLastGameReason)); },
          }) {
  ctx.programFolder = std::move(programFolder);
  // The embedded page always carries its placeholder; a broken build stops here.
  auto compiled = PageTemplate::compile(embeddedPage());
  if (!compiled) std::abort();
  page = std::move(*compiled);
  WindowHooks hooks{
      .log = windowGate.wrap([this](const std::string& line) { ctx.log.log(line); }),
      .enter = windowGate.wrap([this](const std::string& id) { windows.enter(id); }),
      .leave = windowGate.wrap([this](const std::string& id) { windows.leave(id); }),
  };
  // The one waiter may still see a game end while the app goes: through the gate.
  ctx.runningChanged = [changed = windowGate.wrap([this](const std::string&) {
    windows.gamesChanged();
  })] { changed({}); };
  openWindow = [this, hooks](const std::string& address) {
    return openAppWindow(address, hooks, windowBrowsers(), &appWindows);
  };
}

App::~App() {
  background.close();
}

void App::announceEnd() {
  endAnnounced = std::chrono::steady_clock::now();
  ending = true;
  windows.endGrace();
}

void App::awaitPages() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      endAnnounced + kPageNoteWait - std::chrono::steady_clock::now());
  if (left.count() > 0) (void)windows.waitForNone(left);
}

Result<std::string> makeAccessToken() {
  std::array<std::uint8_t, 24> bytes{};
  if (auto ok = platform::secureRandom(bytes); !ok) return fail(ok.error());
  return platform::toHex(bytes);
}

bool isHealthReply(int status, std::string_view body) {
  // Later lines say more (which folder is served); the first names the program.
  return status == 200 && text::trimSpace(body.substr(0, body.find('\n'))) == kHealthReply;
}

namespace {

// Standard error and the log both get why nothing is served.
int startFailed(core::Context& ctx, const std::string& reason) {
  const std::string line = "Impossible de démarrer le serveur local : " + reason;
  ctx.log.log(line);
  ctx.log.close();
  platform::writeError(line + "\n");
  return 1;
}

void sayEnd(core::Context& ctx, const App& app, bool playtimeSaved) {
  platform::writeOutput(
      endLine(RunEnd{.gamesStopped = app.gamesAtShutdown.load(), .playtimeSaved = playtimeSaved},
              ctx.storedLanguage.load(std::memory_order_relaxed)));
}

int serveKorvane(const std::filesystem::path& programFolder, const CommandLine& options) {
  App app(programFolder);
  core::Context& ctx = app.ctx;

  (void)ctx.log.open(ctx.programFolder / "korvane.log");
  // Before anything is read or written: a second start of this folder hands over.
  auto claimed = claimProgramFolder(app, !options.noWindow);
  // A holder that never answers leaves this start nothing to serve or hand over to.
  if (!claimed) return startFailed(ctx, claimed.error().text);
  if (!*claimed) {
    ctx.log.close();
    return 0;
  }
  FolderClaim& claim = **claimed;
  // Said at once, on every page and in the log; served all the same, as the
  // catalog and the library can still be read.
  if (auto writable = checkFolderWritable(ctx.programFolder); !writable) {
    app.folderWritable = false;
    ctx.log.log(unwritableFolderLine(writable.error()));
  }
  if (auto ready = dummies::ensureRunnerTemplate(ctx.programFolder); !ready) {
    ctx.log.log("Erreur d’initialisation du modèle : " + ready.error().text);
  }
  core::loadConfig(ctx);
  // Books playtime for the life of the process; joined (after the drain) only so
  // that it never outlives the state it books into.
  std::jthread playtimeSaver([&ctx](std::stop_token stop) {
    library::persistPlaytimeEvery(ctx, library::kPlaytimeSavePeriod, stop);
  });

  auto token = makeAccessToken();
  // Without a token no request could be trusted; nothing is served.
  if (!token) return startFailed(ctx, token.error().text);
  app.identity.token = std::move(*token);
  // Read once in the background and kept current from then on, so that no
  // request walks the games folder.
  ctx.library = std::make_shared<library::LibraryIndex>(ctx.programFolder);
  ctx.library->logWith([&ctx](const std::string& line) { ctx.log.log(line); });
  ctx.library->start();
  // Dummies a killed run left going: back in the table before any request.
  library::resumeLaunchedGames(ctx);
  registerRoutes(app);

  app.server = std::make_unique<HttpServer>(app.router, app.identity,
                                            [&ctx](const std::string& line) { ctx.log.log(line); });
  auto bound = options.port ? app.server->listen("127.0.0.1:" + std::to_string(*options.port))
                            : app.server->listenLocalWithFallback(std::string(kPreferredAddress));
  if (!bound) return startFailed(ctx, bound.error().text);
  app.identity.address = app.server->localAddress();
  app.identity.port = app.server->localPort();
  claim.recordPort(app.identity.port, [&ctx](const std::string& line) { ctx.log.log(line); });
  // What a killed instance left behind goes in the background; stopped and joined
  // before the state it logs through.
  std::jthread leftoverCleanup = startLeftoverCleanup(
      ctx.programFolder, [&ctx](const std::string& line) { ctx.log.log(line); });

  // Goes before `app`: a server that stops within the delay opens no window.
  OneShotTimer windowOpener;
  if (!options.noWindow) {
    windowOpener.arm(kWindowDelay, [&app, address = "http://" + app.identity.address + "/"] {
      if (!app.openWindow(address) && !app.folderWritable) {
        warnUnwritableFolder(app.ctx.storedLanguage.load(std::memory_order_relaxed));
      }
    });
  }

  ctx.log.log("Korvane " + std::string(kVersion) + " démarré sur " + app.identity.address +
              ", dossier " + platform::fromPath(ctx.programFolder));
  // Where the page is, for a start from a terminal with no window to show it and
  // for whatever reads standard output (a service's journal, nohup.out).
  platform::writeOutput("Korvane : http://" + app.identity.address + "/\n");
  // Ctrl+C, a signal or the end of the Windows session ends as the quit button
  // does. Until here a signal waits (held since main). The watch lives through
  // the drain and goes before `app`, which it calls.
  auto endWatch = platform::EndRequestWatch::start(
      [&app](platform::EndRequest request) {
        app.shutdown.requestShutdown(std::string(endRequestReason(request)));
      },
      kSessionEndHold);
  if (!endWatch) {
    ctx.log.log("Surveillance des demandes d’arrêt du système impossible : " +
                endWatch.error().text);
  }

  if (auto served = app.server->serve(); !served) {
    ctx.log.log("Serve error: " + served.error().text);
  }
  windowOpener.cancel();
  // No page asks for icons any more: the waiting downloads go, those under way
  // end within their time limit, and `app` joins them as it goes.
  app.iconDownloads.stop();
  // Every page has had its moment to say the program ended: the windows this run
  // opened go, with their profiles, before the drain.
  app.appWindows.closeAll();

  const auto drainEnd = std::chrono::steady_clock::now() + kFinalWait;
  if (!ctx.dummyWaiters.waitForZero(kFinalWait)) {
    ctx.log.log("Fin de l’application après délai maximal d’attente des processus");
    // The waiters left still use the shared state: end here, before it goes.
    ctx.log.close();
    sayEnd(ctx, app, false);
    std::_Exit(0);
  }
  // A request still in a worker (a catalog download) gets what is left of the
  // same bound; every file it may be writing is replaced in one step, so ending
  // in its middle loses nothing.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      drainEnd - std::chrono::steady_clock::now());
  if (!app.server->waitForHandlers(std::max(left, std::chrono::milliseconds{0}))) {
    ctx.log.close();
    sayEnd(ctx, app, true);
    std::_Exit(0);
  }
  // Every dummy has ended and booked its time; the saver's last tick is over
  // before the line says so.
  playtimeSaver.request_stop();
  playtimeSaver.join();
  sayEnd(ctx, app, true);
  // The log closes with `app`, once the shutdown task has written its last line.
  return 0;
}

}  // namespace

int runKorvane(std::span<const std::string> args) {
  const CommandLine options = parseCommandLine(args);
  if (options.action == CommandLine::Action::version) {
    platform::writeOutput(versionLine());
    return 0;
  }
  auto exe = platform::executablePath();
  const std::filesystem::path programFolder =
      exe ? platform::toPath(*exe).parent_path() : std::filesystem::path{};
  if (options.action != CommandLine::Action::serve) {
    const core::Language language = terminalLanguage(programFolder, platform::environmentVariable);
    if (options.action == CommandLine::Action::help) {
      platform::writeOutput(usageText(language));
      return 0;
    }
    platform::writeError(faultLine(options, language) + usageText(language));
    return 2;
  }
  if (!exe) {
    platform::writeError("Impossible de démarrer le serveur local : " + exe.error().text + "\n");
    return 1;
  }
  return serveKorvane(programFolder, options);
}

}  // namespace korvane::app

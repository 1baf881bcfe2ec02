// Starts the real korvane binary and speaks HTTP to it.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include "core/json_io.h"

#include "platform/process.h"
#include "support/child_processes.h"
#include "support/files.h"
#include "support/http.h"
#include "support/korvane_install.h"
#include "support/process_wait.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using namespace std::chrono_literals;

using test::eventually;
using test::tokenOf;

// Longer than the program's grace after its last window or game.
constexpr auto kGracePassed = 3500ms;

// The two games the end tests launch each have one session of at least a
// second in the configuration file.
void expectBothSessionsBooked(const fs::path& folder) {
  auto config = core::parseJsonDocument(slurp(folder / "listes-jeux.json"));
  ASSERT_TRUE(config);
  for (const char* path : {"1111111111/bin/alpha.exe", "2222222222/beta.exe"}) {
    const auto& stats = (*config)["playtime"][path];
    EXPECT_EQ(stats["sessions"], 1) << path << "\n" << config->dump();
    EXPECT_GE(stats["totalSeconds"].get<std::int64_t>(), 1) << path;
  }
}

struct Install : test::Install {
  Install() : test::Install(KORVANE_BINARY) {}
};

// A POST from the page: its token and its origin.
test::HttpReply postFromPage(std::uint16_t port, const std::string& token,
                             const std::string& target, const std::string& body) {
  test::HttpCall call;
  call.method = "POST";
  call.target = target;
  call.headers = {{"X-Lanceur-Token", token},
                  {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  call.body = body;
  return test::httpCall(port, call);
}

TEST(KorvaneProcess, ServesHealthPageAndLogoOnThePreferredPort) {
  Install install;
  install.start();
  auto port = install.servingPort();
  ASSERT_EQ(port, 48722) << install.log();

  auto health = test::httpGet(48722, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, install.healthReply());

  auto page = test::httpGet(48722, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(std::regex_match(tokenOf(page.body), std::regex("[0-9a-f]{48}"))) << page.body;

  auto png = test::httpGet(48722, "/assets/brand.png");
  EXPECT_EQ(png.header("Content-Type"), "image/png");
  EXPECT_EQ(png.body.substr(1, 3), "PNG");

  // The log line: local date and time, then the message with the program folder.
  const std::regex line(
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Korvane v2\\.3\\.3 démarré sur "
      "127\\.0\\.0\\.1:48722, dossier " +
      std::regex_replace(install.folder().string(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
      "\n");
  EXPECT_TRUE(std::regex_match(install.log(), line)) << install.log();

  // Half a second later the interface window is asked for.
  ASSERT_TRUE(eventually([&] { return !install.opened().empty(); }));
  EXPECT_TRUE(std::regex_match(install.opened(),
                               std::regex("http://127\\.0\\.0\\.1:48722/\\?window=[0-9a-f]{32}\n")))
      << install.opened();
}

TEST(KorvaneProcess, WritesTheRunnerTemplateAndAddsAGameThroughTheApi) {
  Install install;
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port);
  const fs::path templ = install.folder() / "data" / "src-win.exe";
  ASSERT_TRUE(fs::is_regular_file(templ));
  EXPECT_GE(fs::file_size(templ), 200000u);
  EXPECT_EQ(fs::status(templ).permissions() & fs::perms::all, fs::perms(0755));

  const std::string token = tokenOf(test::httpGet(*port, "/").body);
  test::HttpCall add;
  add.method = "POST";
  add.target = "/api/games/add";
  add.headers = {{"X-Lanceur-Token", token},
                 {"Origin", "http://127.0.0.1:" + std::to_string(*port)},
                 {"Content-Type", "application/json"}};
  add.body = R"({"id":"1234567890","exe":"bin\\Füngiman.exe","name":"Füngiman"})";
  auto reply = test::httpCall(*port, add);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "{\"ok\":true,\"message\":\"Jeu ajouté : Füngiman. Coche-le pour l'ajouter à une "
            "liste.\"}\n");
  const fs::path dummy = install.folder() / "games" / "1234567890" / "bin" / "Füngiman.exe";
  ASSERT_TRUE(fs::exists(dummy));
  EXPECT_EQ(slurp(dummy), slurp(templ));
  EXPECT_NE(slurp(install.folder() / "listes-jeux.json")
                .find("\"1234567890/bin/Füngiman.exe\": \"Füngiman\""),
            std::string::npos);

  // Without the token nothing is written.
  add.headers[0].second = std::string(48, '0');
  add.body = R"({"id":"1234567890","exe":"other.exe","name":"Autre"})";
  EXPECT_EQ(test::httpCall(*port, add).status, 403);
  EXPECT_FALSE(fs::exists(install.folder() / "games" / "1234567890" / "other.exe"));
}

TEST(KorvaneProcess, LaunchesAndStopsAnAddedGameThroughTheApi) {
  Install install;
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port);
  const std::string token = tokenOf(test::httpGet(*port, "/").body);
  auto post = [&](const std::string& target, const std::string& body) {
    test::HttpCall call;
    call.method = "POST";
    call.target = target;
    call.headers = {{"X-Lanceur-Token", token},
                    {"Origin", "http://127.0.0.1:" + std::to_string(*port)}};
    call.body = body;
    return test::httpCall(*port, call).body;
  };
  ASSERT_NE(post("/api/games/add", R"({"id":"1234567890","exe":"bin\\jeu.exe","name":"Jeu"})"), "");
  const std::string launch = R"({"paths":["1234567890/bin/jeu.exe"]})";
  EXPECT_EQ(post("/api/launch", launch), "{\"ok\":true,\"message\":\"1 jeu(x) lancé(s)\"}\n");
  EXPECT_EQ(post("/api/launch", launch),
            "{\"ok\":true,\"message\":\"0 jeu(x) lancé(s), 1 déjà actif(s)\"}\n");
  EXPECT_EQ(post("/api/stop-all", "{}"),
            "{\"ok\":true,\"message\":\"Arrêt demandé pour 1 jeu(x).\"}\n");
  // The waiter books the session, saves it and logs the end, by the game's name
  // and the stop that asked.
  EXPECT_TRUE(eventually([&] {
    return install.log().find(
               " Jeu arrêté 1234567890/bin/jeu.exe: Jeu, arrêté par « Arrêter mes "
               "lancements »\n") != std::string::npos;
  })) << install.log();
  EXPECT_NE(install.log().find(" Jeu lancé : Jeu (1234567890/bin/jeu.exe)\n"), std::string::npos)
      << install.log();
  EXPECT_EQ(install.log().find("exit status"), std::string::npos) << install.log();
  EXPECT_NE(slurp(install.folder() / "listes-jeux.json").find("\"sessions\": 1"),
            std::string::npos);
}

// A log that reached its size by the last run moves aside as the program starts:
// the older generation is that log, whole, and the new one begins with the start.
TEST(KorvaneProcess, ALogAtItsSizeMovesAsideAtTheStart) {
  Install install;
  const std::string last = std::string(std::size_t{1} << 20, 'x') + "\n";
  test::spit(install.folder() / "korvane.log", last);
  install.start();
  ASSERT_TRUE(install.servingPort()) << install.log();
  EXPECT_EQ(slurp(install.folder() / "korvane.log.1"), last);
  const std::string log = install.log();
  EXPECT_EQ(log.find("xxx"), std::string::npos);
  EXPECT_NE(log.find(" démarré sur 127.0.0.1:"), std::string::npos) << log;
}

// Once the user chose English, the replies of the running program are English;
// back to French, they are French again.
TEST(KorvaneProcess, RepliesInTheLanguageTheUserChose) {
  Install install;
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port);
  const std::string token = tokenOf(test::httpGet(*port, "/").body);
  auto post = [&](const std::string& target, const std::string& body) {
    return postFromPage(*port, token, target, body).body;
  };
  const std::string add = R"({"id":"1234567890","exe":"bin\\jeu.exe","name":"Jeu"})";
  const std::string game = R"({"paths":["1234567890/bin/jeu.exe"]})";
  EXPECT_EQ(post("/api/games/add", add),
            "{\"ok\":true,\"message\":\"Jeu ajouté : Jeu. Coche-le pour l'ajouter à une "
            "liste.\"}\n");
  ASSERT_EQ(post("/api/settings/language", R"({"language":"en"})"), "{\"ok\":true}\n");
  EXPECT_EQ(post("/api/games/add", add),
            "{\"ok\":true,\"message\":\"Game already present: name saved, executable "
            "unchanged.\"}\n");
  EXPECT_EQ(post("/api/launch", game), "{\"ok\":true,\"message\":\"Launched 1 game\"}\n");
  EXPECT_EQ(post("/api/launch", game),
            "{\"ok\":true,\"message\":\"Launched 0 games, 1 already running\"}\n");
  EXPECT_EQ(post("/api/stop", game), "{\"ok\":true,\"message\":\"Stop requested for 1 game.\"}\n");
  EXPECT_EQ(post("/api/games/add", "{"), "{\"ok\":false,\"message\":\"Invalid request.\"}\n");
  ASSERT_EQ(post("/api/settings/language", R"({"language":"fr"})"), "{\"ok\":true}\n");
  EXPECT_EQ(post("/api/stop", game),
            "{\"ok\":true,\"message\":\"Arrêt demandé pour 0 jeu(x).\"}\n");
}

TEST(KorvaneProcess, FolderInPlaceOfTheTemplateIsLoggedAndServingGoesOn) {
  Install install;
  fs::create_directories(install.folder() / "data" / "src-win.exe");
  install.start();
  ASSERT_TRUE(install.servingPort());
  EXPECT_NE(install.log().find(
                " Erreur d’initialisation du modèle : chemin du modèle existant non standard\n"),
            std::string::npos)
      << install.log();
}

TEST(KorvaneProcess, TokenIsNewAtEveryStart) {
  std::string first, second;
  for (std::string* token : {&first, &second}) {
    Install install;
    install.start();
    ASSERT_TRUE(install.servingPort());
    *token = tokenOf(test::httpGet(48722, "/").body);
  }
  EXPECT_EQ(first.size(), 48u);
  EXPECT_EQ(second.size(), 48u);
  EXPECT_NE(first, second);
}

TEST(KorvaneProcess, FallsBackToAFreePortWhenAnotherProgramHoldsTheUsualOne) {
  // A stranger on 48722 that answers every request with something else.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor stranger(ioc);
  stranger.open(boost::asio::ip::tcp::v4());
  stranger.set_option(boost::asio::socket_base::reuse_address(true));
  stranger.bind({boost::asio::ip::make_address("127.0.0.1"), 48722});
  stranger.listen();
  std::atomic<bool> done{false};
  std::thread answering([&] {
    boost::system::error_code ec;
    while (!done) {
      boost::asio::ip::tcp::socket s(ioc);
      stranger.accept(s, ec);
      if (ec) return;
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
      boost::asio::write(s, boost::asio::buffer(reply), ec);
    }
  });

  Install install;
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  EXPECT_NE(*port, 48722);
  EXPECT_NE(install.log().find("Port habituel indisponible ("), std::string::npos) << install.log();
  EXPECT_NE(install.log().find("); tentative sur un autre port local\n"), std::string::npos);
  EXPECT_EQ(test::httpGet(*port, "/health").body, install.healthReply());
  ASSERT_TRUE(eventually([&] { return !install.opened().empty(); }));
  EXPECT_EQ(install.opened().rfind("http://127.0.0.1:" + std::to_string(*port) + "/?window=", 0),
            0u)
      << install.opened();

  done = true;
  // Wake the blocked accept.
  boost::system::error_code ignored;
  boost::asio::ip::tcp::socket poke(ioc);
  poke.connect({boost::asio::ip::make_address("127.0.0.1"), 48722}, ignored);
  answering.join();
}

TEST(KorvaneProcess, SecondStartOpensAWindowOntoTheRunningInstanceAndExits) {
  Install install;
  install.start();
  ASSERT_EQ(install.servingPort(), 48722);
  // The first start's own window, before the second one's.
  ASSERT_TRUE(eventually([&] { return !install.opened().empty(); }));

  auto second = install.launch();
  ASSERT_TRUE(second) << second.error().text;
  auto status = test::waitWithin(*second);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(status->signaled);
  const std::string log = install.log();
  EXPECT_EQ(log.find("démarré", log.find("démarré") + 1), std::string::npos) << log;
  // The browser stand-in may still be writing when the second process is gone.
  ASSERT_TRUE(eventually([&] { return std::ranges::count(install.opened(), '\n') == 2; }));
  EXPECT_TRUE(std::regex_match(
      install.opened(), std::regex("(http://127\\.0\\.0\\.1:48722/\\?window=[0-9a-f]{32}\n){2}")))
      << install.opened();
  EXPECT_EQ(test::httpGet(48722, "/health").body, install.healthReply());
}

// Only the stand-ins on PATH: no real browser on the machine can take the window.
TEST(KorvaneProcess, QuitEndsTheLaunchedGamesKeepsTheirPlaytimeAndExits) {
  Install install;
  install.start(install.bin().string());
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  ASSERT_TRUE(eventually([&] { return !install.opened().empty(); }));
  std::smatch window;
  const std::string opened = install.opened();
  ASSERT_TRUE(std::regex_search(opened, window, std::regex("[?&]window=([0-9a-f]{32})"))) << opened;
  const std::string token = tokenOf(test::httpGet(*port, "/").body);
  auto post = [&](const std::string& target, const std::string& body) {
    return postFromPage(*port, token, target, body).body;
  };
  EXPECT_EQ(post("/api/ui-open", "{\"id\":\"" + window[1].str() + "\"}"), "{\"ok\":true}\n");
  ASSERT_NE(post("/api/games/add", R"({"id":"1111111111","exe":"bin\\alpha.exe","name":"Alpha"})")
                .find("\"ok\":true"),
            std::string::npos);
  ASSERT_NE(post("/api/games/add", R"({"id":"2222222222","exe":"beta.exe","name":"Beta"})")
                .find("\"ok\":true"),
            std::string::npos);
  EXPECT_EQ(post("/api/launch", R"({"paths":["1111111111/bin/alpha.exe","2222222222/beta.exe"]})"),
            "{\"ok\":true,\"message\":\"2 jeu(x) lancé(s)\"}\n");
  // Long enough for each session to count a whole second.
  std::this_thread::sleep_for(1100ms);

  EXPECT_EQ(post("/api/quit", "{}"),
            "{\"ok\":true,\"message\":\"Le lanceur va se fermer et arrêter les jeux lancés depuis "
            "celui-ci.\"}\n");
  // The final drain gives the dummies 8 s at most; the deadline only guards the run.
  auto status = test::waitWithin(install.process(), 12s);
  install.forget();
  ASSERT_TRUE(status) << status.error().text << "\n" << install.log();
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(status->signaled);

  const std::string log = install.log();
  EXPECT_NE(log.find(" Fermeture complète demandée : bouton Quitter\n"), std::string::npos) << log;
  EXPECT_NE(
      log.find(" Jeu arrêté 1111111111/bin/alpha.exe: Alpha, arrêté à la fermeture de Korvane\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" Jeu arrêté 2222222222/beta.exe: Beta, arrêté à la fermeture de Korvane\n"),
            std::string::npos)
      << log;
  // The dummies ended before the drain ran out.
  EXPECT_EQ(log.find("délai maximal"), std::string::npos) << log;

  expectBothSessionsBooked(install.folder());
}

TEST(KorvaneProcess, ClosingTheLastWindowEndsTheProgramAfterTheGrace) {
  Install install;
  install.start(install.bin().string());
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  const std::string token = tokenOf(test::httpGet(*port, "/").body);
  EXPECT_EQ(postFromPage(*port, token, "/api/ui-open", R"({"id":"page-0123456789"})").body,
            "{\"ok\":true}\n");
  EXPECT_EQ(postFromPage(*port, token, "/api/ui-close", R"({"id":"page-0123456789"})").body,
            "{\"ok\":true}\n");

  auto status = test::waitWithin(install.process(), 10s);
  install.forget();
  ASSERT_TRUE(status) << status.error().text << "\n" << install.log();
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(
      install.log().find(" Fermeture complète demandée : dernière fenêtre de l’interface fermée\n"),
      std::string::npos)
      << install.log();
}

// Started with no window of its own, a game launched (timed) from a window
// that then closes: Korvane stays behind, serving, until the game ends.
class KorvaneBehind : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.startCapturing({"--no-window"});
    auto port = install_.servingPort();
    ASSERT_TRUE(port) << install_.log();
    port_ = *port;
    token_ = tokenOf(test::httpGet(port_, "/").body);
    ASSERT_NE(post("/api/games/add", R"({"id":"1234567890","exe":"bin\\jeu.exe","name":"Jeu"})")
                  .find("\"ok\":true"),
              std::string::npos);
    ASSERT_EQ(post("/api/ui-open", R"({"id":"page-0123456789"})"), "{\"ok\":true}\n");
    ASSERT_EQ(post("/api/launch", R"({"paths":["1234567890/bin/jeu.exe"],"minutes":30})"),
              "{\"ok\":true,\"message\":\"1 jeu(x) lancé(s), arrêt dans 30 min\"}\n");
    ASSERT_EQ(post("/api/ui-close", R"({"id":"page-0123456789"})"), "{\"ok\":true}\n");
    ASSERT_TRUE(eventually([&] {
      return install_.log().find(" Korvane continue en arrière-plan : 1 jeu(x) en cours\n") !=
             std::string::npos;
    })) << install_.log();
  }

  std::string post(const std::string& target, const std::string& body) {
    return postFromPage(port_, token_, target, body).body;
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  Install install_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(KorvaneBehind, SaysHowToComeBackAndEndsAfterTheGraceOnceTheLastGameEnds) {
  EXPECT_EQ(install_.standardOutput(),
            "Korvane : " + address() +
                "\nKorvane continue en arrière-plan : 1 jeu(x) en cours. "
                "Page : " +
                address() + " ; relancer Korvane y ouvre une fenêtre.\n");
  EXPECT_EQ(test::httpGet(port_, "/health").body, install_.healthReply());
  EXPECT_EQ(install_.log().find("Fermeture complète"), std::string::npos) << install_.log();

  // Stopped from the API, as a page of another machine's browser would.
  EXPECT_EQ(post("/api/stop", R"({"paths":["1234567890/bin/jeu.exe"]})"),
            "{\"ok\":true,\"message\":\"Arrêt demandé pour 1 jeu(x).\"}\n");
  auto status = test::waitWithin(install_.process(), 12s);
  install_.forget();
  ASSERT_TRUE(status) << status.error().text << "\n" << install_.log();
  EXPECT_EQ(status->code, 0);
  const std::string log = install_.log();
  const auto behind = log.find(" Korvane continue en arrière-plan : 1 jeu(x) en cours\n");
  const auto stopped = log.find(" Jeu arrêté 1234567890/bin/jeu.exe: Jeu, ");
  const auto end =
      log.find(" Fermeture complète demandée : dernier jeu terminé, aucune fenêtre ouverte\n");
  ASSERT_NE(stopped, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(behind, stopped);
  EXPECT_LT(stopped, end);
  EXPECT_NE(install_.standardOutput().find(
                "\nKorvane fermé : 0 jeu(x) arrêté(s), temps de jeu enregistré.\n"),
            std::string::npos)
      << install_.standardOutput();
  EXPECT_NE(slurp(install_.folder() / "listes-jeux.json").find("\"sessions\": 1"),
            std::string::npos);
}

TEST_F(KorvaneBehind, ASecondStartOpensAWindowThatKeepsItGoingAfterTheGameUntilItCloses) {
  auto second = install_.launch();
  ASSERT_TRUE(second) << second.error().text;
  auto handedOver = test::waitWithin(*second);
  ASSERT_TRUE(handedOver);
  EXPECT_EQ(handedOver->code, 0);
  ASSERT_TRUE(eventually([&] { return !install_.opened().empty(); }));
  std::smatch window;
  const std::string opened = install_.opened();
  ASSERT_TRUE(std::regex_search(opened, window,
                                std::regex("^http://127\\.0\\.0\\.1:" + std::to_string(port_) +
                                           "/\\?window=([0-9a-f]{32})\n")))
      << opened;
  // The window's page registers on the server it was opened on.
  const std::string id = R"({"id":")" + window[1].str() + "\"}";
  EXPECT_EQ(post("/api/ui-open", id), "{\"ok\":true}\n");

  EXPECT_EQ(post("/api/stop-all", "{}"),
            "{\"ok\":true,\"message\":\"Arrêt demandé pour 1 jeu(x).\"}\n");
  ASSERT_TRUE(eventually([&] {
    return install_.log().find(" Jeu arrêté 1234567890/bin/jeu.exe: ") != std::string::npos;
  })) << install_.log();
  // Past the grace, the open window keeps it.
  std::this_thread::sleep_for(kGracePassed);
  EXPECT_EQ(test::httpGet(port_, "/health").body, install_.healthReply());
  EXPECT_EQ(install_.log().find("Fermeture complète"), std::string::npos) << install_.log();

  EXPECT_EQ(post("/api/ui-close", id), "{\"ok\":true}\n");
  auto status = test::waitWithin(install_.process(), 12s);
  install_.forget();
  ASSERT_TRUE(status) << status.error().text << "\n" << install_.log();
  EXPECT_NE(install_.log().find(
                " Fermeture complète demandée : dernière fenêtre de l’interface fermée\n"),
            std::string::npos)
      << install_.log();
}

// A stand-in browser in the install's bin folder: records its pid and arguments
// in <name>.args, then stays until a "release" file appears (`tenths` tenths of a
// second at most). One that `ignoresEnd` ignores SIGTERM.
void addBrowser(const Install& install, const std::string& name, int tenths = 100,
                bool ignoresEnd = false) {
  const std::string rec = (install.folder() / (name + ".args")).string();
  test::spit(install.bin() / name,
             "#!/bin/sh\n" + std::string(ignoresEnd ? "trap '' TERM\n" : "") +
                 "{ echo $$; for a in \"$@\"; do echo \"$a\"; done; } > \"" + rec +
                 ".tmp\"\n/bin/mv \"" + rec + ".tmp\" \"" + rec + "\"\ni=0\nwhile [ ! -e \"" +
                 (install.folder() / "release").string() + "\" ] && [ $i -lt " +
                 std::to_string(2 * tenths) + " ]; do /bin/sleep 0.05; i=$((i+1)); done\n");
  fs::permissions(install.bin() / name, fs::perms::owner_all);
}

TEST(KorvaneProcess, OpensTheWindowInTheFirstBrowserOnPathAndRemovesItsProfileAfterIt) {
  Install install;
  addBrowser(install, "chromium");
  addBrowser(install, "google-chrome");
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  ASSERT_TRUE(eventually([&] { return fs::exists(install.folder() / "chromium.args"); }))
      << install.log();

  std::istringstream lines(slurp(install.folder() / "chromium.args"));
  std::string pid;
  std::getline(lines, pid);
  std::vector<std::string> args;
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_FALSE(args.empty());
  const std::string profile = args[0].substr(std::string("--user-data-dir=").size());
  EXPECT_EQ(fs::path(profile).filename().string().rfind("korvane-ui-", 0), 0u) << profile;
  EXPECT_TRUE(fs::is_directory(profile)) << profile;
  EXPECT_EQ(fs::path(profile).parent_path(), install.temporaryFolder());
  ASSERT_EQ(args.size(), ::geteuid() == 0 ? 8u : 7u);
  EXPECT_EQ(args[0], "--user-data-dir=" + profile);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 5),
            (std::vector<std::string>{"--no-first-run", "--no-default-browser-check",
                                      "--disable-background-mode", "--disable-extensions"}));
  EXPECT_TRUE(
      std::regex_match(args[5], std::regex("--app=http://127\\.0\\.0\\.1:" + std::to_string(*port) +
                                           "/\\?window=[0-9a-f]{32}")))
      << args[5];
  EXPECT_EQ(args[6], "--window-size=1420,920");
  // Chromium refuses the superuser unless its sandbox is off.
  if (::geteuid() == 0) {
    EXPECT_EQ(args[7], "--no-sandbox");
  }
  EXPECT_FALSE(fs::exists(install.folder() / "google-chrome.args"));
  EXPECT_EQ(install.opened(), "");

  test::spit(install.folder() / "release", "");
  EXPECT_TRUE(eventually([&] {
    return install.log().find(" Fenêtre Chromium terminée (pid " + pid + ") : <nil>\n") !=
           std::string::npos;
  })) << install.log();
  EXPECT_TRUE(eventually([&] { return !fs::exists(profile); })) << profile;
  EXPECT_EQ(test::httpGet(*port, "/health").body, install.healthReply());
}

using test::processesBelow;

// Adds and launches two games; the dummies then run until they are killed.
void launchTwoDummies(std::uint16_t port, const std::string& token) {
  for (const char* add : {R"({"id":"1111111111","exe":"bin\\alpha.exe","name":"Alpha"})",
                          R"({"id":"2222222222","exe":"beta.exe","name":"Beta"})"}) {
    ASSERT_NE(postFromPage(port, token, "/api/games/add", add).body.find("\"ok\":true"),
              std::string::npos);
  }
  ASSERT_EQ(postFromPage(port, token, "/api/launch",
                         R"({"paths":["1111111111/bin/alpha.exe","2222222222/beta.exe"]})")
                .body,
            "{\"ok\":true,\"message\":\"2 jeu(x) lancé(s)\"}\n");
}

// Ends what a test left running below the install: the dummies by signal, the
// browser stand-ins through their release file.
struct LeftRunning {
  const Install& install;
  ~LeftRunning() {
    test::spit(install.folder() / "release", "");
    for (long pid : processesBelow(install.folder() / "games"))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

// Every end closes the window this run opened, its profile going with it, before
// the program exits; a browser that ignores the request is killed.
TEST(KorvaneProcess, EveryEndClosesTheAppWindowAndRemovesItsProfileBeforeExiting) {
  struct Case {
    int signal;  // 0: the quit through the API
    const char* reason;
    bool ignoresEnd;
    const char* windowEnd;
  };
  const Case cases[] = {
      {SIGINT, "signal SIGINT reçu", false, "exit status 143"},
      {SIGTERM, "signal SIGTERM reçu", false, "exit status 143"},
      {SIGHUP, "signal SIGHUP reçu", false, "exit status 143"},
      {0, "bouton Quitter", false, "exit status 143"},
      {SIGTERM, "signal SIGTERM reçu", true, "exit status 137"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + (c.ignoresEnd ? ", the browser ignoring SIGTERM" : ""));
    Install install;
    addBrowser(install, "chromium", 300, c.ignoresEnd);
    LeftRunning leftRunning{install};
    install.start();
    auto port = install.servingPort();
    ASSERT_TRUE(port) << install.log();
    ASSERT_TRUE(eventually([&] { return fs::exists(install.folder() / "chromium.args"); }))
        << install.log();
    std::istringstream lines(slurp(install.folder() / "chromium.args"));
    std::string browserPid;
    std::string profileArgument;
    std::getline(lines, browserPid);
    std::getline(lines, profileArgument);
    const fs::path profile = profileArgument.substr(std::string("--user-data-dir=").size());
    ASSERT_TRUE(fs::is_directory(profile)) << profile;
    // Counted as open once it has lasted its first seconds.
    ASSERT_TRUE(eventually([&] {
      return test::httpGet(*port, "/api/ending").body == "{\"ok\":true,\"ending\":false}\n";
    }));
    std::this_thread::sleep_for(3500ms);

    if (c.signal != 0) {
      ASSERT_EQ(::kill(static_cast<pid_t>(install.process().pid()), c.signal), 0);
    } else {
      const std::string token = tokenOf(test::httpGet(*port, "/").body);
      ASSERT_NE(postFromPage(*port, token, "/api/quit", "{}").body.find("\"ok\":true"),
                std::string::npos);
    }
    auto status = test::waitWithin(install.process(), 15s);
    install.forget();
    ASSERT_TRUE(status) << status.error().text << "\n" << install.log();
    EXPECT_EQ(status->code, 0);

    // Nothing of the window is left once Korvane is gone.
    EXPECT_FALSE(fs::exists("/proc/" + browserPid)) << "the browser still runs";
    EXPECT_FALSE(fs::exists(profile)) << profile;
    const std::string log = install.log();
    EXPECT_NE(log.find(std::string(" Fermeture complète demandée : ") + c.reason + "\n"),
              std::string::npos)
        << log;
    const std::string windowEnd =
        " Fenêtre Chromium terminée (pid " + browserPid + ") : " + c.windowEnd + "\n";
    const auto told = log.find(windowEnd);
    EXPECT_NE(told, std::string::npos) << log;
    EXPECT_EQ(log.find(windowEnd, told + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Nettoyage du profil"), std::string::npos) << log;
    EXPECT_EQ(log.find("Fermeture complète demandée", log.find("Fermeture complète demandée") + 1),
              std::string::npos)
        << log;
  }
}

TEST(KorvaneProcess, EveryDescriptorOfTheProgramIsCloseOnExec) {
  Install install;
  addBrowser(install, "chromium");
  LeftRunning leftRunning{install};
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  ASSERT_TRUE(eventually([&] { return fs::exists(install.folder() / "chromium.args"); }))
      << install.log();
  // An accepted connection stays open while the descriptors are read.
  boost::asio::io_context ioc;
  test::RawConnection open(ioc, *port);
  ASSERT_TRUE(open.connected());
  const std::string token = tokenOf(test::httpGet(*port, "/").body);
  launchTwoDummies(*port, token);

  const std::string fdFolder = "/proc/" + std::to_string(install.process().pid()) + "/fd";
  int sockets = 0;
  std::string inherited;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fdFolder, ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd <= 2) continue;
    std::error_code gone;
    const std::string target = fs::read_symlink(entry.path(), gone).string();
    if (gone) continue;  // closed while the folder was read
    std::ifstream info("/proc/" + std::to_string(install.process().pid()) + "/fdinfo/" +
                       std::to_string(fd));
    std::string line;
    unsigned long flags = 0;
    bool found = false;
    while (std::getline(info, line)) {
      if (line.rfind("flags:", 0) == 0) {
        flags = std::stoul(line.substr(6), nullptr, 8);
        found = true;
      }
    }
    if (!found) continue;
    if (target.rfind("socket:", 0) == 0) ++sockets;
    if ((flags & O_CLOEXEC) == 0) inherited += std::to_string(fd) + " → " + target + "\n";
  }
  ASSERT_FALSE(ec) << ec.message();
  // The listener and the open connection at least.
  EXPECT_GE(sockets, 2);
  EXPECT_EQ(inherited, "") << "descriptors a child would inherit";
}

// Whatever still runs from a killed instance, the next start takes the usual port.
TEST(KorvaneProcess, AfterAKillWithDummiesAndTheWindowRunningTheNextStartServesOnTheUsualPort) {
  Install install;
  addBrowser(install, "chromium", 300);
  LeftRunning leftRunning{install};
  install.start();
  ASSERT_EQ(install.servingPort(), 48722) << install.log();
  ASSERT_TRUE(eventually([&] { return fs::exists(install.folder() / "chromium.args"); }))
      << install.log();
  launchTwoDummies(48722, tokenOf(test::httpGet(48722, "/").body));
  ASSERT_EQ(processesBelow(install.folder() / "games").size(), 2u);

  const std::size_t logFrom = install.log().size();
  install.stop();
  std::istringstream browser(slurp(install.folder() / "chromium.args"));
  std::string browserPid;
  std::getline(browser, browserPid);
  ASSERT_TRUE(fs::exists("/proc/" + browserPid)) << "the window is still open";
  ASSERT_EQ(processesBelow(install.folder() / "games").size(), 2u) << "the dummies still run";

  install.start();
  EXPECT_EQ(install.servingPort(logFrom), 48722) << install.log();
  EXPECT_EQ(install.log().find("Port habituel indisponible", logFrom), std::string::npos)
      << install.log();
  EXPECT_EQ(test::httpGet(48722, "/health").body, install.healthReply());
}

// Sets the last change of `path` itself (a link's own time, not its target's).
void setAge(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto since = when.time_since_epoch();
  timespec times[2];
  for (auto& t : times) {
    t.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    t.tv_nsec = 0;
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string hostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// A killed instance left temporary files below games and window profiles in the
// temporary folder; the next start removes what is Korvane's and stale, and
// nothing else.
TEST(KorvaneProcess, StartRemovesLeftoverTemporaryFilesAndStaleProfiles) {
  Install install;
  const fs::path games = install.folder() / "games";
  const fs::path tmp = install.temporaryFolder();
  const fs::path outside = install.folder() / "outside";
  fs::create_directories(outside / "folder");
  test::spit(outside / "kept.txt", "outside");
  test::spit(outside / "folder" / ".korvane-copy-8.tmp", "outside");
  fs::create_directories(outside / "profile");
  const std::chrono::seconds old = std::chrono::hours(2);
  const std::chrono::seconds fresh{5};
  setAge(outside / "folder" / ".korvane-copy-8.tmp", old);
  setAge(outside / "profile", old);

  struct Planted {
    fs::path path;
    bool removed;
  };
  std::vector<Planted> files = {
      {games / "1111111111" / "bin" / ".korvane-copy-123.tmp", true},
      {games / "2222222222" / ".korvane-rebrand-18446744073709551615.tmp", true},
      {games / ".korvane-copy-0.tmp", true},
      {games / "3333333333" / ".korvane-copy-9.tmp", false},  // fresh
      {games / "3333333333" / ".korvane-copy-012.tmp", false},
      {games / "3333333333" / ".korvane-copy-12.tmp.exe", false},
      {games / "3333333333" / "korvane-copy-12.tmp", false},
      {games / "3333333333" / ".korvane-other-12.tmp", false},
      {games / "3333333333" / ".korvane-copy-.tmp", false},
      {install.folder() / "icons" / ".korvane-icon-4242.tmp", true},
      {install.folder() / "icons" / ".korvane-icon-77.tmp", false},  // fresh
      {install.folder() / "icons" / "1111111111-0123456789abcdef0123456789abcdef.png", false},
      {games / ".korvane-icon-5.tmp", false},  // an icon's name only counts in icons
  };
  for (const auto& planted : files) {
    fs::create_directories(planted.path.parent_path());
    test::spit(planted.path, "left");
    const bool young = planted.path.filename() == ".korvane-copy-9.tmp" ||
                       planted.path.filename() == ".korvane-icon-77.tmp";
    setAge(planted.path, young ? fresh : old);
  }
  // A link named like a temporary file, and a level that links outside.
  const fs::path linkedFile = games / "3333333333" / ".korvane-copy-5.tmp";
  fs::create_symlink(outside / "kept.txt", linkedFile);
  setAge(linkedFile, old);
  fs::create_directory_symlink(outside / "folder", games / "4444444444");
  const fs::path linkedIcon = install.folder() / "icons" / ".korvane-icon-6.tmp";
  fs::create_symlink(outside / "kept.txt", linkedIcon);
  setAge(linkedIcon, old);

  // Profiles: no lock, a lock of a process that is gone, one of a live process
  // (this one), a fresh one, a link to a folder outside, and a stranger.
  auto ended = platform::Process::start("/bin/true", {});
  ASSERT_TRUE(ended);
  const long deadPid = ended->pid();
  ASSERT_TRUE(test::waitWithin(*ended));
  std::vector<std::pair<std::string, std::optional<std::string>>> profiles = {
      {"korvane-ui-abandoned", std::nullopt},
      {"korvane-ui-dead", hostName() + "-" + std::to_string(deadPid)},
      {"korvane-ui-live", hostName() + "-" + std::to_string(::getpid())},
      {"korvane-ui-elsewhere", "another-host-" + std::to_string(::getpid())},
      {"korvane-ui-fresh", std::nullopt},
      {"unrelated-folder", std::nullopt},
  };
  for (const auto& [name, lock] : profiles) {
    fs::create_directories(tmp / name / "Default");
    test::spit(tmp / name / "Default" / "Preferences", "{}");
    if (lock) fs::create_symlink(*lock, tmp / name / "SingletonLock");
    setAge(tmp / name, name == "korvane-ui-fresh" ? fresh : old);
  }
  fs::create_directory_symlink(outside / "profile", tmp / "korvane-ui-link");
  setAge(tmp / "korvane-ui-link", old);

  install.start();
  ASSERT_EQ(install.servingPort(), 48722) << install.log();
  ASSERT_TRUE(eventually([&] { return install.log().find("Nettoyage") != std::string::npos; }))
      << install.log();
  EXPECT_NE(install.log().find(
                " Nettoyage au démarrage : 4 fichier(s) temporaire(s), 2 profil(s) supprimé(s)\n"),
            std::string::npos)
      << install.log();

  for (const auto& planted : files) {
    EXPECT_EQ(!fs::exists(planted.path), planted.removed) << planted.path;
  }
  EXPECT_TRUE(fs::is_symlink(linkedFile));
  EXPECT_TRUE(fs::is_symlink(linkedIcon));
  EXPECT_EQ(slurp(outside / "kept.txt"), "outside");
  EXPECT_TRUE(fs::exists(outside / "folder" / ".korvane-copy-8.tmp"));
  // The emptied folders stay: only the files were Korvane's leftovers.
  EXPECT_TRUE(fs::is_directory(games / "1111111111" / "bin"));

  for (const auto& [name, lock] : profiles) {
    const bool gone = name == "korvane-ui-abandoned" || name == "korvane-ui-dead";
    EXPECT_EQ(!fs::exists(tmp / name), gone) << name;
  }
  EXPECT_TRUE(fs::is_symlink(tmp / "korvane-ui-link"));
  EXPECT_TRUE(fs::is_directory(outside / "profile"));
}

// The end signals' bits in a "SigBlk:" or "SigIgn:" line of /proc/<pid>/status.
std::uint64_t endSignalsIn(long pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::uint64_t ends = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ends |= std::uint64_t{1} << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16) & ends;
  }
  ADD_FAILURE() << "no " << field << " for pid " << pid;
  return ends;
}

// Ctrl+C in the terminal, a kill or the terminal going away: the same end as the
// quit button, with the signal named in the log.
TEST(KorvaneProcess, AnEndSignalEndsTheLaunchedGamesKeepsTheirPlaytimeAndExits) {
  struct Case {
    int signal;
    const char* reason;
    // Sent to Korvane's whole process group, as a terminal sends its Ctrl+C.
    bool toGroup = false;
  };
  const Case cases[] = {
      {SIGINT, "signal SIGINT reçu"},
      {SIGTERM, "signal SIGTERM reçu"},
      {SIGHUP, "signal SIGHUP reçu"},
      {SIGINT, "signal SIGINT reçu", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + (c.toGroup ? " to the group" : ""));
    Install install;
    addBrowser(install, "chromium");
    LeftRunning leftRunning{install};
    // Standard output a file, as under nohup or a service.
    install.startCapturing({});
    auto port = install.servingPort();
    ASSERT_TRUE(port) << install.log();
    ASSERT_TRUE(eventually([&] { return fs::exists(install.folder() / "chromium.args"); }))
        << install.log();
    launchTwoDummies(*port, tokenOf(test::httpGet(*port, "/").body));
    const std::vector<long> dummies = processesBelow(install.folder() / "games");
    ASSERT_EQ(dummies.size(), 2u);

    // Korvane holds the end signals for its watcher; its children must not. (The
    // dummies tell: the browser stand-in is a shell, which blocks every signal
    // for a moment whenever it starts a command.)
    for (long pid : dummies) {
      EXPECT_EQ(endSignalsIn(pid, "SigBlk"), 0u) << "blocked in dummy " << pid;
      EXPECT_EQ(endSignalsIn(pid, "SigIgn"), 0u) << "ignored in dummy " << pid;
    }

    // Playtime accrues on the real clock; the 30 s save is far off.
    std::this_thread::sleep_for(2s);
    const auto korvane = static_cast<pid_t>(install.process().pid());
    ASSERT_EQ(::kill(c.toGroup ? -korvane : korvane, c.signal), 0);
    // The final drain gives the dummies 8 s at most; the deadline only guards the run.
    auto status = test::waitWithin(install.process(), 12s);
    install.forget();
    ASSERT_TRUE(status) << status.error().text << "\n" << install.log();
    EXPECT_FALSE(status->signaled);
    EXPECT_EQ(status->code, 0);

    const std::string log = install.log();
    EXPECT_NE(log.find(std::string(" Fermeture complète demandée : ") + c.reason + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find(" Jeu arrêté 1111111111/bin/alpha.exe: Alpha, arrêté à la fermeture de Korvane\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(" Jeu arrêté 2222222222/beta.exe: Beta, arrêté à la fermeture de Korvane\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("délai maximal"), std::string::npos) << log;
    for (long pid : dummies) {
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "dummy " << pid << " still runs";
    }

    expectBothSessionsBooked(install.folder());
    EXPECT_EQ(install.standardOutput(),
              "Korvane : http://127.0.0.1:48722/\n"
              "Korvane fermé : 2 jeu(x) arrêté(s), temps de jeu enregistré.\n");
  }
}

// Deadlines die with the process: a quit with timed sessions pending ends their
// dummies at once, each booked as after any stop, and none is told of as a timed
// end.
TEST(KorvaneProcess, QuitWithTimedSessionsPendingExitsPromptlyWithTheirPlaytime) {
  Install install;
  addBrowser(install, "chromium");
  LeftRunning leftRunning{install};
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  const std::string token = tokenOf(test::httpGet(*port, "/").body);
  auto post = [&](const std::string& target, const std::string& body) {
    return postFromPage(*port, token, target, body).body;
  };
  for (const char* add : {R"({"id":"1111111111","exe":"bin\\alpha.exe","name":"Alpha"})",
                          R"({"id":"2222222222","exe":"beta.exe","name":"Beta"})"}) {
    ASSERT_NE(post("/api/games/add", add).find("\"ok\":true"), std::string::npos);
  }
  EXPECT_EQ(post("/api/launch",
                 R"({"paths":["1111111111/bin/alpha.exe","2222222222/beta.exe"],"minutes":15})"),
            "{\"ok\":true,\"message\":\"2 jeu(x) lancé(s), arrêt dans 15 min\"}\n");
  const std::string state = test::httpGet(*port, "/api/state").body;
  EXPECT_TRUE(std::regex_search(
      state, std::regex(R"("path":"1111111111/bin/alpha.exe"[^}]*"stopsInSeconds":(899|900)\})")))
      << state;
  // Long enough for each session to count a whole second.
  std::this_thread::sleep_for(1100ms);

  ASSERT_NE(post("/api/quit", "{}").find("\"ok\":true"), std::string::npos);
  // The final drain gives the dummies 8 s at most; the deadline only guards the run.
  auto status = test::waitWithin(install.process(), 12s);
  install.forget();
  ASSERT_TRUE(status) << status.error().text << "\n" << install.log();
  EXPECT_EQ(status->code, 0);

  const std::string log = install.log();
  EXPECT_NE(
      log.find(" Jeu arrêté 1111111111/bin/alpha.exe: Alpha, arrêté à la fermeture de Korvane\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" Jeu arrêté 2222222222/beta.exe: Beta, arrêté à la fermeture de Korvane\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("délai maximal"), std::string::npos) << log;
  EXPECT_EQ(log.find("Session minutée"), std::string::npos) << log;
  expectBothSessionsBooked(install.folder());
}

// Started under nohup (the hangup ignored), Korvane keeps ignoring it as asked;
// the other end signals still end it.
TEST(KorvaneProcess, StartedWithTheHangupIgnoredKorvaneKeepsIgnoringIt) {
  Install install;
  setenv("PATH", install.bin().c_str(), 1);
  auto started = platform::Process::start(
      "/bin/sh", {"-c", "trap '' HUP; exec \"$0\"", (install.folder() / "korvane").string()}, "/");
  ASSERT_TRUE(started) << started.error().text;
  platform::Process korvane = std::move(*started);
  // Ended however the test goes, so no later test finds the port taken.
  bool waited = false;
  struct EndedAfter {
    platform::Process& process;
    const bool& waited;
    ~EndedAfter() {
      if (waited) return;
      (void)process.terminate(1);
      (void)process.wait();
    }
  } endedAfter{korvane, waited};
  const auto pid = static_cast<pid_t>(korvane.pid());
  ASSERT_EQ(install.servingPort(), 48722) << install.log();
  EXPECT_NE(endSignalsIn(pid, "SigIgn") & (std::uint64_t{1} << (SIGHUP - 1)), 0u);

  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(test::httpGet(48722, "/health").body, install.healthReply()) << install.log();
  EXPECT_EQ(install.log().find("Fermeture complète demandée"), std::string::npos) << install.log();

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  auto status = test::waitWithin(korvane, 12s);
  waited = true;
  ASSERT_TRUE(status) << status.error().text << "\n" << install.log();
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(install.log().find(" Fermeture complète demandée : signal SIGTERM reçu\n"),
            std::string::npos)
      << install.log();
}

// Holds back from Korvane the end of one of its dummies: the death of a traced
// process reaches its parent only once the tracer has waited for it, so
// Korvane's waiter for it, and with it the final drain, waits for this.
class HeldEnd {
 public:
  explicit HeldEnd(long pid) : pid_(static_cast<pid_t>(pid)) {
    seized_ = ::ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) == 0;
    if (!seized_) error_ = std::strerror(errno);
  }
  ~HeldEnd() {
    if (!seized_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, __WALL);
  }
  HeldEnd(const HeldEnd&) = delete;
  HeldEnd& operator=(const HeldEnd&) = delete;

  bool seized() const { return seized_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_;
  bool seized_ = false;
  std::string error_;
};

TEST(KorvaneProcess, ASecondEndSignalDuringTheShutdownEndsAtOnce) {
  Install install;
  LeftRunning leftRunning{install};
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  launchTwoDummies(*port, tokenOf(test::httpGet(*port, "/").body));
  const std::vector<long> dummies = processesBelow(install.folder() / "games");
  ASSERT_EQ(dummies.size(), 2u);
  HeldEnd held(dummies[0]);
  ASSERT_TRUE(held.seized()) << held.error();

  const auto pid = static_cast<pid_t>(install.process().pid());
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The sweep has ended both dummies; one waiter is done, the drain waits for
  // the other.
  ASSERT_TRUE(eventually([&] {
    const std::string log = install.log();
    return log.find(" Fermeture complète demandée : signal SIGTERM reçu\n") != std::string::npos &&
           log.find(" Jeu arrêté ") != std::string::npos;
  })) << install.log();
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // Without the second signal the drain would wait out its 8 s and end with 0.
  auto status = test::waitWithin(install.process(), 12s);
  install.forget();
  ASSERT_TRUE(status) << status.error().text << "\n" << install.log();
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->code, 128 + SIGINT);
  const std::string log = install.log();
  EXPECT_EQ(log.find("délai maximal"), std::string::npos) << log;
  EXPECT_EQ(log.find(" Jeu arrêté ", log.find(" Jeu arrêté ") + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace korvane

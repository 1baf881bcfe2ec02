// Starts of one program folder at the same moment, a stranger on the usual port
// and folders side by side: one Korvane per folder, found wherever it serves.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json_io.h"
#include "platform/instance_lock.h"
#include "support/child_processes.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http.h"
#include "support/korvane_install.h"
#include "support/process_wait.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

struct Install : test::Install {
  Install() : test::Install(KORVANE_BINARY) {}
};

int roundsFrom(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `count` starts of the install's program, forked up front and held on one pipe
// until all are there: closing it lets them all go at the same moment.
class SimultaneousStarts {
 public:
  SimultaneousStarts(const Install& install, int count) {
    const std::string program = (install.folder() / "korvane").string();
    fs::create_directories(install.temporaryFolder());
    // Everything the child needs is made before the fork.
    test::ChildEnvironment env(
        {{"PATH", install.bin().string()}, {"TMPDIR", install.temporaryFolder().string()}});
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return;
    for (int i = 0; i < count; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(gate[1]);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (::chdir("/") != 0) ::_exit(126);
        ::execve(program.c_str(), argv, env.envp());
        ::_exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // go
  }
  ~SimultaneousStarts() {
    for (pid_t pid : pids_) {
      if (ended_.contains(pid)) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  SimultaneousStarts(const SimultaneousStarts&) = delete;
  SimultaneousStarts& operator=(const SimultaneousStarts&) = delete;

  std::size_t started() const { return pids_.size(); }
  // Collects the starts that have ended; their exit statuses by pid.
  const std::map<pid_t, int>& ended() {
    for (pid_t pid : pids_) {
      int status = 0;
      if (!ended_.contains(pid) && ::waitpid(pid, &status, WNOHANG) == pid) ended_[pid] = status;
    }
    return ended_;
  }
  std::vector<pid_t> running() {
    ended();
    std::vector<pid_t> out;
    for (pid_t pid : pids_) {
      if (!ended_.contains(pid)) out.push_back(pid);
    }
    return out;
  }

 private:
  std::vector<pid_t> pids_;
  std::map<pid_t, int> ended_;
};

struct RoundResult {
  std::size_t servers = 0;          // start lines in the log
  std::size_t running = 0;          // live processes once the others ended
  std::size_t handedOver = 0;       // ended with status 0
  std::size_t windowsOnServer = 0;  // windows opened on the server's page
};

// The runner template an earlier start wrote: a folder used before has it, and
// then no start is held up writing it.
const std::string& runnerTemplate() {
  static const std::string bytes = [] {
    Install install;
    install.start();
    EXPECT_TRUE(install.servingPort()) << install.log();
    install.stop();
    return test::slurp(install.folder() / "data" / "src-win.exe");
  }();
  return bytes;
}

void placeRunnerTemplate(const Install& install) {
  const fs::path file = install.folder() / "data" / "src-win.exe";
  fs::create_directories(file.parent_path());
  test::spit(file, runnerTemplate());
  fs::permissions(file, fs::perms(0755));
}

// One round: `count` starts at the same moment of a folder used before.
RoundResult startTogether(int count) {
  Install install;
  placeRunnerTemplate(install);
  SimultaneousStarts starts(install, count);
  RoundResult result;
  EXPECT_EQ(starts.started(), static_cast<std::size_t>(count));
  // All but one end; the one left serves.
  eventually([&] { return starts.ended().size() + 1 >= starts.started(); });
  auto port = install.servingPort();
  // A little longer, for a second server that would still be starting.
  std::this_thread::sleep_for(300ms);
  const std::string log = install.log();
  result.servers = countOf(log, " démarré sur ");
  result.running = starts.running().size();
  for (const auto& [pid, status] : starts.ended()) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++result.handedOver;
  }
  if (port) {
    // The server's own window and one per hand-over, every one on its page.
    const std::string page = "http://127.0.0.1:" + std::to_string(*port) + "/?window=";
    eventually([&] { return countOf(install.opened(), "\n") >= static_cast<std::size_t>(count); },
               5s);
    result.windowsOnServer = countOf("\n" + install.opened(), "\n" + page);
  }
  return result;
}

void expectOneServerPerRound(int count, int rounds) {
  int exactlyOne = 0;
  std::map<std::size_t, int> serversSeen;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1) + " of " + std::to_string(count));
    const RoundResult r = startTogether(count);
    ++serversSeen[r.servers];
    EXPECT_EQ(r.servers, 1u);
    EXPECT_EQ(r.running, 1u);
    EXPECT_EQ(r.handedOver, static_cast<std::size_t>(count - 1));
    EXPECT_EQ(r.windowsOnServer, static_cast<std::size_t>(count));
    if (r.servers == 1 && r.running == 1 && r.handedOver == static_cast<std::size_t>(count - 1))
      ++exactlyOne;
  }
  std::string seen;
  for (const auto& [servers, times] : serversSeen)
    seen += " " + std::to_string(times) + "×" + std::to_string(servers);
  std::printf(
      "%d simultaneous starts: exactly one server and %d hand-overs in %d of %d rounds "
      "(servers per round:%s)\n",
      count, count - 1, exactlyOne, rounds, seen.c_str());
}

// KORVANE_STARTS_OF_2_ROUNDS and KORVANE_STARTS_OF_5_ROUNDS set longer runs.
TEST(SingleInstance, TwoStartsAtTheSameMomentMakeOneServer) {
  expectOneServerPerRound(2, roundsFrom("KORVANE_STARTS_OF_2_ROUNDS", 20));
}

TEST(SingleInstance, FiveStartsAtTheSameMomentMakeOneServer) {
  expectOneServerPerRound(5, roundsFrom("KORVANE_STARTS_OF_5_ROUNDS", 5));
}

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

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

// Two starts at once used to give two servers of one folder, each saving its own
// configuration at the quit: one rename was lost. Now the second start makes no
// server, both windows show the one Korvane, and what was done through each is kept.
TEST(SingleInstance, RenamesThroughBothWindowsOfTwoStartsAreKeptAfterTheQuit) {
  Install install;
  placeRunnerTemplate(install);
  SimultaneousStarts starts(install, 2);
  ASSERT_TRUE(eventually([&] { return starts.ended().size() == 1; })) << install.log();
  const auto [pid, status] = *starts.ended().begin();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  EXPECT_EQ(countOf(install.log(), " démarré sur "), 1u) << install.log();
  const std::string page = "http://127.0.0.1:" + std::to_string(*port) + "/?window=";
  ASSERT_TRUE(eventually([&] { return countOf("\n" + install.opened(), "\n" + page) == 2; }))
      << install.opened();

  const std::string token = test::tokenOf(test::httpGet(*port, "/").body);
  auto post = [&](const std::string& target, const std::string& body) {
    return postFromPage(*port, token, target, body).body;
  };
  for (const char* add : {R"({"id":"1111111111","exe":"alpha.exe","name":"Alpha"})",
                          R"({"id":"2222222222","exe":"beta.exe","name":"Beta"})"}) {
    ASSERT_NE(post("/api/games/add", add).find("\"ok\":true"), std::string::npos);
  }
  // One rename from each window: both windows speak to the same server.
  for (const char* rename : {R"({"path":"1111111111/alpha.exe","alias":"Premier"})",
                             R"({"path":"2222222222/beta.exe","alias":"Second"})"}) {
    ASSERT_NE(post("/api/games/rename", rename).find("\"ok\":true"), std::string::npos);
  }
  ASSERT_NE(post("/api/quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return starts.running().empty(); })) << install.log();

  auto config = core::parseJsonDocument(test::slurp(install.folder() / "listes-jeux.json"));
  ASSERT_TRUE(config);
  const std::string saved = config->dump();
  EXPECT_NE(saved.find("\"Premier\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"Second\""), std::string::npos) << saved;
}

// A stranger on 48722 that answers every request with something else.
class Stranger {
 public:
  Stranger() : acceptor_(ioc_) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 48722});
    acceptor_.listen();
    answering_ = std::thread([this] {
      boost::system::error_code ec;
      while (!done_) {
        boost::asio::ip::tcp::socket s(ioc_);
        acceptor_.accept(s, ec);
        if (ec) return;
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        boost::asio::write(s, boost::asio::buffer(reply), ec);
      }
    });
  }
  ~Stranger() {
    done_ = true;
    // Wake the blocked accept.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(ioc_);
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), 48722}, ignored);
    answering_.join();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> done_{false};
  std::thread answering_;
};

TEST(SingleInstance, WithAStrangerOnTheUsualPortASecondStartFindsTheFirstOnItsOwn) {
  Stranger stranger;
  Install install;
  install.start();
  auto port = install.servingPort();
  ASSERT_TRUE(port) << install.log();
  ASSERT_NE(*port, 48722);
  ASSERT_TRUE(eventually([&] { return !install.opened().empty(); }));
  EXPECT_EQ(test::slurp(install.folder() / "korvane.lock"), std::to_string(*port) + "\n");

  auto second = install.launch();
  ASSERT_TRUE(second) << second.error().text;
  auto status = test::waitWithin(*second);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(countOf(install.log(), " démarré sur "), 1u) << install.log();
  const std::string page = "http://127.0.0.1:" + std::to_string(*port) + "/?window=";
  ASSERT_TRUE(eventually([&] { return countOf("\n" + install.opened(), "\n" + page) == 2; }))
      << install.opened();
  EXPECT_EQ(test::httpGet(*port, "/health").body, install.healthReply());
}

TEST(SingleInstance, FoldersSideBySideEachGetTheirOwnKorvane) {
  Install left, right;
  left.start();
  ASSERT_EQ(left.servingPort(), 48722) << left.log();
  // The Korvane on 48722 serves another folder: this one serves its own.
  right.start();
  auto port = right.servingPort();
  ASSERT_TRUE(port) << right.log();
  EXPECT_NE(*port, 48722);
  EXPECT_EQ(test::httpGet(48722, "/health").body, left.healthReply());
  EXPECT_EQ(test::httpGet(*port, "/health").body, right.healthReply());
  EXPECT_NE(left.healthReply(), right.healthReply());
  ASSERT_TRUE(eventually([&] { return !right.opened().empty(); }));
  EXPECT_EQ(right.opened().rfind("http://127.0.0.1:" + std::to_string(*port) + "/?window=", 0), 0u)
      << right.opened();
  EXPECT_TRUE(alive(static_cast<pid_t>(left.process().pid())));
  EXPECT_TRUE(alive(static_cast<pid_t>(right.process().pid())));
}

// The folder's lock held, its port listening but never answering (a Korvane hung
// in its start, or a stranger that took its port after it was killed): the start
// gives up, says why on standard error and in the log, and ends as a failure.
TEST(SingleInstance, AStartThatFindsTheFolderHeldByAKorvaneThatNeverAnswersFails) {
  Install install;
  auto lock = platform::InstanceLock::acquire(install.folder() / "korvane.lock");
  ASSERT_TRUE(lock) << lock.error().text;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = silent.local_endpoint().port();
  ASSERT_TRUE(lock->writeRecord(std::to_string(port) + "\n"));

  install.startCapturing({});
  // The start waits out its patience (15 s) before it gives up.
  auto status = test::waitWithin(install.process(), 40s);
  install.forget();
  ASSERT_TRUE(status) << status.error().text << "\n" << install.log();
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->code, 1);
  const std::string reason =
      "Impossible de démarrer le serveur local : korvane.lock est tenu par un autre Korvane qui "
      "ne répond pas sur le port " +
      std::to_string(port);
  EXPECT_EQ(install.standardError(), reason + "\n");
  EXPECT_EQ(install.standardOutput(), "");
  const std::string log = install.log();
  EXPECT_NE(log.find(" Un autre Korvane tient ce dossier sans répondre ; ce démarrage s’arrête\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" " + reason + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(" démarré sur "), std::string::npos) << log;
  EXPECT_EQ(install.opened(), "");
}

// A folder where the lock file cannot be made starts as before, and a second start
// of it still finds the first on the usual port.
TEST(SingleInstance, WithoutALockFileTheUsualPortStillFindsTheFolderServed) {
  Install install;
  fs::create_directory(install.folder() / "korvane.lock");
  install.start();
  ASSERT_EQ(install.servingPort(), 48722) << install.log();
  EXPECT_NE(install.log().find(" Verrou du dossier impossible, démarrage sans verrou : "),
            std::string::npos)
      << install.log();

  auto second = install.launch();
  ASSERT_TRUE(second) << second.error().text;
  auto status = test::waitWithin(*second);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(countOf(install.log(), " démarré sur "), 1u) << install.log();
  ASSERT_TRUE(eventually([&] {
    return countOf("\n" + install.opened(), "\nhttp://127.0.0.1:48722/?window=") == 2;
  })) << install.opened();
}

}  // namespace
}  // namespace korvane

// The real korvane binary's options, from outside: what it writes, how it ends,
// where it serves.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "support/files.h"
#include "support/http.h"
#include "support/korvane_install.h"
#include "support/process_wait.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

// Fixes the binary to the one this build made, so a case can write just `Install install;`.
struct Install : test::Install {
  Install() : test::Install(KORVANE_BINARY) {}
};

// A stand-in browser that records that it was started and then stays.
void addRecordingBrowser(const Install& install, const std::string& name) {
  // `>>` adds a line per start, and `exec` puts sleep in the shell's place under the same pid. The
  // file's mere existence tells that the browser was started.
  test::spit(install.bin() / name, "#!/bin/sh\necho \"$@\" >> \"" +
                                       (install.folder() / (name + ".args")).string() +
                                       "\"\nexec /bin/sleep 20\n");
  // A freshly written file has no execute bit, and without one the script could not be started
  // from PATH.
  fs::permissions(install.bin() / name, fs::perms::owner_all);
}

// Names of the direct entries only, without descending. The set makes the comparison independent
// of the order in which the directory is read.
std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A loopback listener on a port of the system's choosing.
struct HeldPort {
  boost::asio::io_context ioc;
  // Built from `ioc`, so it must stay declared after it: members are destroyed in reverse order,
  // the acceptor first.
  boost::asio::ip::tcp::acceptor acceptor{ioc};
  HeldPort() {
    acceptor.open(boost::asio::ip::tcp::v4());
    acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
  }
  // Asks the socket itself, since the bind to port 0 left the number to the system.
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST(CommandLineProcess, AnsweringOptionsWriteTheirTextEndAndStartNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // exactly, or its first line when `outStart`
    bool outStart;
    // What standard error must begin with; empty means that nothing at all may be written there.
    std::string errStart;
  };
  const Case cases[] = {
      {{"--version"}, 0, "Korvane 2.3.3\n", false, ""},
      {{"--help"}, 0, "Usage: korvane [options]\n", true, ""},
      {{"-h"}, 0, "Usage: korvane [options]\n", true, ""},
      {{"--bogus"}, 2, "", false, "korvane: unknown option: --bogus\nUsage: korvane [options]\n"},
      {{"--port", "70000"},
       2,
       "",
       false,
       "korvane: invalid port (1 to 65535 expected): 70000\nUsage: korvane [options]\n"},
      {{"--port"}, 2, "", false, "korvane: --port needs a port number\nUsage: korvane [options]\n"},
  };
  // The expected texts are the English ones, so the locale of the machine running the suite must
  // not choose another language.
  setenv("LC_ALL", "C", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Install install;
    install.startCapturing(c.args);
    auto status = test::waitWithin(install.process());
    // The process has been waited for; letting go of it keeps the install's destructor from ending
    // and waiting for it again.
    install.forget();
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_FALSE(status->signaled);
    EXPECT_EQ(status->code, c.status);
    const std::string out = install.standardOutput();
    if (c.outStart) {
      // `rfind` from position 0 can match only at the start: 0 when the text begins with `c.out`,
      // npos otherwise.
      EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
      EXPECT_NE(out.find("--no-window"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, c.out);
    }
    const std::string err = install.standardError();
    EXPECT_EQ(err.rfind(c.errStart, 0), 0u) << err;
    // An empty prefix matches any text at 0, so the check above proves nothing for these cases.
    if (c.errStart.empty()) EXPECT_EQ(err, "");
    // No log, no runner template, no games folder: only what the test made.
    EXPECT_EQ(entriesOf(install.folder()),
              (std::set<std::string>{"bin", "korvane", "stdout.txt", "stderr.txt", "tmp"}));
    EXPECT_TRUE(fs::is_empty(install.temporaryFolder()));
  }
  unsetenv("LC_ALL");
}

TEST(CommandLineProcess, HelpSpeaksTheLanguageStoredInTheProgramFolder) {
  setenv("LC_ALL", "C", 1);
  Install install;
  // The stored language has to win over the C locale set above, which alone gives the English
  // usage line.
  test::spit(install.folder() / "listes-jeux.json", "{\"language\": \"fr\"}\n");
  install.startCapturing({"--help"});
  auto status = test::waitWithin(install.process());
  install.forget();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(install.standardOutput().rfind("Utilisation : korvane [options]\n", 0), 0u)
      << install.standardOutput();
  // Asking for help reads the configuration without rewriting it, down to the last byte.
  EXPECT_EQ(test::slurp(install.folder() / "listes-jeux.json"), "{\"language\": \"fr\"}\n");
  unsetenv("LC_ALL");
}

// With --port, an instance on the usual port is not asked: the second Korvane
// serves on its own port instead of handing over and ending.
TEST(CommandLineProcess, AGivenPortIsServedWithoutTheInstanceProbeAndWithoutAWindow) {
  Install usual;
  usual.start();
  // The first instance must already be serving, or the second would have nobody to hand over to
  // and the test would prove nothing.
  ASSERT_EQ(usual.servingPort(), 48722) << usual.log();

  std::uint16_t port = 0;
  {
    // Held only to learn a free number; the end of the block closes the listener, so that Korvane
    // can bind that port.
    HeldPort free;
    port = free.port();
  }
  Install install;
  addRecordingBrowser(install, "chromium");
  install.startCapturing({"--port", std::to_string(port), "--no-window"});
  ASSERT_EQ(install.servingPort(), port) << install.log();
  EXPECT_EQ(test::httpGet(port, "/health").body, install.healthReply());
  const std::string address = "Korvane : http://127.0.0.1:" + std::to_string(port) + "/\n";
  // Polled because the log line that `servingPort` waits for and this output are separate writes.
  ASSERT_TRUE(eventually([&] { return install.standardOutput() == address; }))
      << install.standardOutput();
  // Three times the delay after which a window opens.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(install.folder() / "chromium.args"));
  EXPECT_EQ(install.opened(), "");

  ASSERT_EQ(::kill(static_cast<pid_t>(install.process().pid()), SIGTERM), 0);
  auto status = test::waitWithin(install.process(), 12s);
  install.forget();
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(install.standardOutput(),
            address + "Korvane fermé : 0 jeu(x) arrêté(s), temps de jeu enregistré.\n");
  EXPECT_EQ(install.standardError(), "");
}

TEST(CommandLineProcess, ATakenPortFailsWithItsReasonOnStandardErrorAndInTheLog) {
  // Lives until the end of the test, so the port is still taken whenever Korvane tries it.
  HeldPort taken;
  Install install;
  // The `--port=N` spelling, where the test above passes the number as an argument of its own.
  install.startCapturing({"--port=" + std::to_string(taken.port())});
  auto status = test::waitWithin(install.process());
  install.forget();
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_FALSE(status->signaled);
  // Distinct from the 2 that a bad option gives: the command line was fine, the start failed.
  EXPECT_EQ(status->code, 1);
  const std::string err = install.standardError();
  const std::string reason = "Impossible de démarrer le serveur local : ";
  EXPECT_EQ(err.rfind(reason, 0), 0u) << err;
  EXPECT_NE(err.find("127.0.0.1:" + std::to_string(taken.port())), std::string::npos) << err;
  ASSERT_EQ(err.back(), '\n');
  // `err` ends with its newline, so with the space before it this finds the same message closing a
  // log line, right after the date and time.
  EXPECT_NE(install.log().find(" " + err), std::string::npos) << install.log();
  EXPECT_EQ(install.log().find("démarré sur"), std::string::npos) << install.log();
  EXPECT_EQ(install.standardOutput(), "");
}

}  // namespace
}  // namespace korvane

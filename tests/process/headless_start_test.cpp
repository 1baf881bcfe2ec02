// Starts of the real korvane binary from a terminal and on machines where no
// browser window can open: it keeps serving, and the terminal learns the address.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_processes.h"
#include "support/files.h"
#include "support/http.h"
#include "support/korvane_install.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

struct Install : test::Install {
  Install() : test::Install(KORVANE_BINARY) {}
};

using test::EnvChanges;

// The install's korvane started on a pseudo-terminal of its own, which is its
// standard input, output and error; what it writes there is collected.
class OnTerminal {
 public:
  OnTerminal(const fs::path& program, const EnvChanges& changes) : env_(changes) {
    // Everything the child needs is made before the fork.
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (::chdir("/") == 0) ::execve(argv[0], argv, env_.envp());
      ::_exit(127);
    }
    if (pid_ < 0) return;
    reader_ = std::thread([this] {
      char buffer[512];
      while (!stop_) {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EIO: the terminal's last user is gone
        std::lock_guard lock(mu_);
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~OnTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }
  std::string output() {
    std::lock_guard lock(mu_);
    return output_;
  }

 private:
  test::ChildEnvironment env_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string output_;
  std::thread reader_;
};

// A stand-in browser that records its pid and arguments in <name>.args and ends
// at once with status 1, as Chromium does without a display.
void addFailingBrowser(const Install& install, const std::string& name) {
  const std::string rec = (install.folder() / (name + ".args")).string();
  test::spit(install.bin() / name,
             "#!/bin/sh\n{ echo $$; for a in \"$@\"; do echo \"$a\"; done; } > \"" + rec +
                 ".tmp\"\n/bin/mv \"" + rec + ".tmp\" \"" + rec + "\"\nexit 1\n");
  fs::permissions(install.bin() / name, fs::perms::owner_all);
}

TEST(HeadlessStart, WithNoWindowOpenKorvaneKeepsServingAndTellsTheTerminalWhere) {
  struct Case {
    const char* name;
    EnvChanges env;
    bool browserTried;
  };
  const Case cases[] = {
      {"X display", {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", std::nullopt}}, true},
      {"Wayland display", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-97"}}, true},
      // No graphical browser is even started.
      {"no display", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install install;
    addFailingBrowser(install, "chromium");
    EnvChanges env = c.env;
    env["PATH"] = install.bin().string();
    OnTerminal korvane(install.folder() / "korvane", env);
    ASSERT_TRUE(korvane.started());
    ASSERT_EQ(install.servingPort(), 48722) << install.log();

    // The default browser gets the window once the app-mode one could not open it.
    ASSERT_TRUE(eventually([&] { return !install.opened().empty(); }, 10s)) << install.log();
    const std::string opened = install.opened();
    EXPECT_TRUE(std::regex_match(
        opened, std::regex("http://127\\.0\\.0\\.1:48722/\\?window=[0-9a-f]{32}\n")))
        << opened;
    const fs::path args = install.folder() / "chromium.args";
    EXPECT_EQ(fs::exists(args), c.browserTried);
    if (c.browserTried) {
      const std::string record = test::slurp(args);
      const std::string pid = record.substr(0, record.find('\n'));
      EXPECT_NE(record.find("\n--app=" + opened), std::string::npos) << record;
      EXPECT_NE(
          install.log().find(" Fenêtre Chromium terminée (pid " + pid + ") : exit status 1\n"),
          std::string::npos)
          << install.log();
    }

    // Well past the grace period that a window's end would have started.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(test::httpGet(48722, "/health").body, install.healthReply()) << install.log();
    EXPECT_EQ(install.log().find("Fermeture complète demandée"), std::string::npos)
        << install.log();
    // The page's address, without its token; the terminal ends lines with CR LF.
    EXPECT_EQ(korvane.output(), "Korvane : http://127.0.0.1:48722/\r\n");
  }
}

TEST(HeadlessStart, AStandardErrorThatIsNoTerminalGetsNothing) {
  Install install;
  const fs::path errors = install.folder() / "stderr.txt";
  setenv("PATH", install.bin().c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto started = platform::Process::start(
      "/bin/sh",
      {"-c", "exec \"$0\" 2>\"$1\"", (install.folder() / "korvane").string(), errors.string()});
  ASSERT_TRUE(started) << started.error().text;
  platform::Process korvane = std::move(*started);
  const auto port = install.servingPort();
  EXPECT_EQ(port, 48722) << install.log();
  if (port) {
    EXPECT_TRUE(eventually([&] { return !install.opened().empty(); }, 10s)) << install.log();
    EXPECT_EQ(test::httpGet(48722, "/health").body, install.healthReply());
  }
  (void)korvane.terminate(1);
  (void)korvane.wait();
  EXPECT_TRUE(fs::exists(errors));
  EXPECT_EQ(test::slurp(errors), "");
}

}  // namespace
}  // namespace korvane

// Starts of the real korvane binary from a program folder it cannot write to (a
// read-only mount, which holds for the superuser too): every page load says so,
// the log or standard error says why, and Korvane keeps serving what it can read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/files.h"
#include "support/http.h"
#include "support/korvane_install.h"
#include "support/process_wait.h"
#include "support/temp_folder.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::slurp;

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kWarning =
    "Korvane ne peut rien enregistrer dans son dossier. Déplace le dossier de Korvane dans un "
    "dossier à toi, par exemple Documents.";
const std::string kLogLine =
    std::string("Écriture impossible dans le dossier de Korvane (") + "[^\n]*" + ") : " + kWarning;

struct Install : test::Install {
  Install() : test::Install(KORVANE_BINARY) {}
};

// Every name below `folder`, as paths relative to it.
std::vector<std::string> namesBelow(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::ranges::sort(names);
  return names;
}

// The install's korvane in a mount namespace of its own, where its folder is
// mounted read-only over itself (`readOnly`) and `log`, when given, is mounted
// over korvane.log, writable; its standard error goes to `errors`, its standard
// output to `errors` with ".out" added.
Result<platform::Process> startIn(const Install& install, bool readOnly,
                                  const std::optional<fs::path>& log, const fs::path& errors,
                                  const fs::path& path) {
  const std::string script =
      "set -e; folder=$1; errors=$2; log=$3; ro=$4\n"
      "if [ \"$ro\" = ro ]; then\n"
      "  /usr/bin/mount --bind \"$folder\" \"$folder\"; /usr/bin/mount -o remount,bind,ro "
      "\"$folder\" \"$folder\"\n"
      "fi\n"
      "if [ -n \"$log\" ]; then /usr/bin/mount --bind \"$log\" \"$folder/korvane.log\"; fi\n"
      "exec \"$folder/korvane\" 2>\"$errors\" >\"$errors.out\"\n";
  std::optional<std::string> oldTmpdir;
  if (const char* old = std::getenv("TMPDIR")) oldTmpdir = old;
  setenv("PATH", path.c_str(), 1);
  setenv("TMPDIR", install.temporaryFolder().c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto started =
      platform::Process::start(kUnshare, {"-m", "--propagation", "private", "/bin/sh", "-c", script,
                                          "start", install.folder().string(), errors.string(),
                                          log ? log->string() : "", readOnly ? "ro" : "rw"});
  if (oldTmpdir) {
    setenv("TMPDIR", oldTmpdir->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  return started;
}

bool holdsLine(const std::string& text, const std::string& line) {
  return std::regex_search(text, std::regex("(^|\n)" + line + "\n"));
}

TEST(UnwritableFolder, EveryPageSaysSoTheLogOrStandardErrorSaysWhyAndKorvaneServes) {
  if (::geteuid() != 0 || !fs::exists(kUnshare)) {
    GTEST_SKIP() << "a read-only mount of the folder needs the superuser and unshare";
  }
  struct Case {
    const char* what;
    bool readOnly;
    bool logOpens;  // korvane.log itself stays writable
    bool browser;   // a default browser takes the page
  };
  const Case cases[] = {
      {"writable folder", false, true, false},
      {"no log, a browser", true, false, true},
      {"no log, no browser", true, false, false},
      {"a log, no browser", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install install;
    test::TempFolder outside;
    fs::create_directories(install.temporaryFolder());
    fs::create_directories(outside.path() / "bin");
    test::spit(
        install.folder() / "catalogue-discord-cache.json",
        R"([{"id":"1111111111","name":"Alpha","executables":[{"name":"alpha.exe","os":"win32"}]}])");
    std::optional<fs::path> log;
    if (c.readOnly && c.logOpens) {
      log = outside.path() / "korvane.log";
      test::spit(*log, "");
      test::spit(install.folder() / "korvane.log", "");
    }
    const fs::path errors = outside.path() / "stderr.txt";
    const std::vector<std::string> before = namesBelow(install.folder());
    auto started = startIn(install, c.readOnly, log, errors,
                           c.browser ? install.bin() : outside.path() / "bin");
    ASSERT_TRUE(started) << started.error().text;
    platform::Process korvane = std::move(*started);
    const auto logText = [&] {
      return log ? slurp(*log) : slurp(install.folder() / "korvane.log");
    };
    const auto said = [&] { return logText() + slurp(errors); };

    ASSERT_TRUE(eventually(
        [&] { return said().find("démarré sur 127.0.0.1:48722,") != std::string::npos; }, 10s))
        << said();
    const auto page = test::httpGet(48722, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(std::string("<meta name=\"korvane-folder\" content=\"") +
                             (c.readOnly ? "unwritable" : "writable") + "\">"),
              std::string::npos);
    // The catalog is still read.
    test::HttpCall search;
    search.method = "POST";
    search.target = "/api/catalog/search";
    search.headers = {{"X-Lanceur-Token", test::tokenOf(page.body)},
                      {"Origin", "http://127.0.0.1:48722"},
                      {"Content-Type", "application/json"}};
    search.body = R"({"query":"alpha","offset":0,"limit":10})";
    const auto found = test::httpCall(48722, search);
    EXPECT_EQ(found.status, 200);
    EXPECT_NE(found.body.find("\"ok\":true"), std::string::npos) << found.body;
    EXPECT_NE(found.body.find("\"Alpha\""), std::string::npos) << found.body;

    if (!c.readOnly) {
      EXPECT_EQ(said().find(kWarning), std::string::npos) << said();
    } else {
      // The log line where the log opens, standard error otherwise.
      const std::string stamped = "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} " + kLogLine;
      EXPECT_TRUE(holdsLine(c.logOpens ? logText() : slurp(errors), stamped)) << said();
      // With no page to show it either, the warning itself, once the window failed.
      if (!c.browser) {
        EXPECT_TRUE(eventually([&] { return holdsLine(slurp(errors), kWarning); }, 10s))
            << slurp(errors);
      }
      // The check left nothing behind, and nothing else could be written.
      EXPECT_EQ(namesBelow(install.folder()), before);
    }
    EXPECT_EQ(test::httpGet(48722, "/health").body, install.healthReply());
    if (c.browser) {
      // The window was asked for, so no warning of its own.
      EXPECT_FALSE(holdsLine(slurp(errors), kWarning)) << slurp(errors);
    }
    (void)korvane.terminate(1);
    (void)korvane.wait();
  }
}

// Without its lock file a read-only folder is found served on the usual port: a
// second start hands over to the first, and only to a Korvane of this folder.
TEST(UnwritableFolder, ASecondStartHandsOverToTheFirstOfTheSameFolderOnly) {
  if (::geteuid() != 0 || !fs::exists(kUnshare)) {
    GTEST_SKIP() << "a read-only mount of the folder needs the superuser and unshare";
  }
  Install other;
  other.start();
  ASSERT_EQ(other.servingPort(), 48722) << other.log();

  // 48722 serves another folder: this one serves its own, elsewhere, with its
  // banner.
  Install install;
  test::TempFolder outside;
  fs::create_directories(install.temporaryFolder());
  const fs::path firstErrors = outside.path() / "first.txt";
  auto first = startIn(install, true, std::nullopt, firstErrors, install.bin());
  ASSERT_TRUE(first) << first.error().text;
  std::string said;
  std::smatch m;
  ASSERT_TRUE(eventually([&] {
    said = slurp(firstErrors);
    return std::regex_search(said, m, std::regex("démarré sur 127\\.0\\.0\\.1:(\\d+),"));
  })) << said;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
  EXPECT_NE(port, 48722);
  EXPECT_EQ(test::httpGet(48722, "/health").body, other.healthReply());
  EXPECT_EQ(test::httpGet(port, "/health").body, install.healthReply());
  EXPECT_NE(
      test::httpGet(port, "/").body.find(R"(<meta name="korvane-folder" content="unwritable">)"),
      std::string::npos);

  (void)first->terminate(1);
  (void)first->wait();
  other.stop();

  // Alone on the usual port, it is the one a second start hands over to.
  const fs::path secondErrors = outside.path() / "second.txt";
  auto second = startIn(install, true, std::nullopt, secondErrors, install.bin());
  ASSERT_TRUE(second) << second.error().text;
  ASSERT_TRUE(eventually([&] {
    return slurp(secondErrors).find("démarré sur 127.0.0.1:48722,") != std::string::npos;
  })) << slurp(secondErrors);
  const fs::path thirdErrors = outside.path() / "third.txt";
  auto third = startIn(install, true, std::nullopt, thirdErrors, install.bin());
  ASSERT_TRUE(third) << third.error().text;
  auto ended = test::waitWithin(*third);
  ASSERT_TRUE(ended) << ended.error().text;
  EXPECT_EQ(ended->code, 0) << slurp(thirdErrors);
  EXPECT_EQ(slurp(fs::path(thirdErrors.string() + ".out")), "Korvane : http://127.0.0.1:48722/\n");
  EXPECT_EQ(slurp(thirdErrors).find(" démarré sur "), std::string::npos) << slurp(thirdErrors);
  EXPECT_EQ(test::httpGet(48722, "/health").body, install.healthReply());
  (void)second->terminate(1);
  (void)second->wait();
}

}  // namespace
}  // namespace korvane

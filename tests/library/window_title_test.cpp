// Windows build: a launched runner shows the display name as its window title.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "launch_fixture.h"
#include "support/eventually.h"

namespace korvane::library {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> topLevelTitles() {
  std::vector<std::string> titles;
  ::EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        // The buffer counts the terminator, so a title over 511 characters would arrive cut and
        // match no expected name.
        wchar_t text[512] = {};
        int n = ::GetWindowTextW(window, text, 512);
        // Zero stands for an untitled window as well as for a failed read; both are left out.
        if (n > 0) {
          reinterpret_cast<std::vector<std::string>*>(out)->push_back(
              platform::fromPath(std::filesystem::path(std::wstring(text, n))));
        }
        // Returning FALSE would end the enumeration at the first window.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&titles));
  return titles;
}

// Takes a fresh snapshot at each call, so a caller can poll it while windows come and go.
bool windowTitled(const std::string& title) {
  for (const auto& t : topLevelTitles()) {
    if (t == title) return true;
  }
  return false;
}

TEST(LaunchWindows, RunnerWindowCarriesTheDisplayNameUntilStopped) {
  test::PlayFolder play;
  const std::string path = play.runner("6666666666/Jeu Test/jeu.exe");
  // The raw string takes quotes and backslashes as they are. Accents, inner quotes, the double
  // space and the closing backslash must all reach the title unchanged.
  const std::string name = R"(Füngiman "Édition" C:\Jeux\ fin\)";
  play.alias(path, name);
  ASSERT_EQ(launch(play.ctx, std::vector<std::string>{path}).message, "1 jeu(x) lancé(s)");
  EXPECT_TRUE(korvane::test::eventually([&] { return windowTitled(name); }, 30s))
      << "no window titled " << name;

  EXPECT_EQ(stop(play.ctx, std::vector<std::string>{path}).message, "Arrêt demandé pour 1 jeu(x).");
  ASSERT_TRUE(play.drained());
  EXPECT_EQ(play.running(), 0u);
  EXPECT_NE(play.log().find(" Jeu arrêté " + path + ": " + name + ", arrêté depuis la page\n"),
            std::string::npos)
      << play.log();
  // The window may outlast the runner's count by a moment, so its absence is polled for too.
  EXPECT_TRUE(korvane::test::eventually([&] { return !windowTitled(name); }, 10s));
}

}  // namespace
}  // namespace korvane::library

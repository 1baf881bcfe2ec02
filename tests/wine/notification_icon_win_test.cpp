// Korvane's notification icon as wine's shell shows it (wine_tray_win.h): the
// icon with its tip, the balloon, the menu a right click opens and the click
// that opens a window, each through the tray's own icon window.
//
// Run with a display (run-in-wine.sh --xvfb), except the NoDisplay case, which
// runs without one.
#include <windows.h>
// shellapi.h builds on windows.h and must follow it.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_icon.h"
#include "platform/windows_support.h"
#include "wine_tray_win.h"

namespace korvane::platform {
namespace {

using wine_tray::post;
using wine_tray::until;

// Asks a menu window for its menu.
constexpr UINT kMenuOfWindow = 0x01E1;  // MN_GETHMENU

const NotificationIconMenu kMenu{"Ouvrir Korvane", "Arrêter mes lancements", "Quitter"};

struct Calls {
  std::atomic<int> open{0};
  std::atomic<int> stopLaunches{0};
  std::atomic<int> quit{0};

  NotificationIconActions actions() {
    return {[this] { ++open; }, [this] { ++stopLaunches; }, [this] { ++quit; }};
  }
};

// The one icon in the tray, waited for.
HWND onlyTrayIcon() {
  std::vector<HWND> icons;
  until([&] { return (icons = wine_tray::icons()).size() == 1; });
  return icons.size() == 1 ? icons.front() : nullptr;
}

// Korvane's window that hears the icon's clicks.
HWND iconOwner() {
  return ::FindWindowW(win::toWide(kNotificationIconWindowClass).c_str(), nullptr);
}

// Rests the mouse on `icon` until its tooltip shows `expected`.
bool tipShows(HWND icon, const std::wstring& expected, std::wstring& seen) {
  return wine_tray::hover(
      icon, [&](const std::wstring& text) { return text == expected; }, seen);
}

// The menu a right click on `icon` shows, once shown.
HWND openMenu(HWND icon) {
  post(icon, WM_RBUTTONDOWN, MK_RBUTTON);
  post(icon, WM_RBUTTONUP);
  HWND menu = nullptr;
  until([&] {
    menu = ::FindWindowW(L"#32768", nullptr);
    return menu != nullptr && ::IsWindowVisible(menu);
  });
  return menu;
}

std::vector<std::wstring> entriesOf(HWND menuWindow) {
  std::vector<std::wstring> entries;
  HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, kMenuOfWindow, 0, 0));
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = L"";
    ::GetMenuStringW(menu, i, text, std::size(text), MF_BYPOSITION);
    const bool separator = (::GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) != 0;
    entries.push_back(separator ? L"-" : text);
  }
  return entries;
}

// Keys as the user presses them in the open menu (its loop reads its thread's
// queue).
void press(HWND menuWindow, const std::vector<WPARAM>& keys) {
  for (WPARAM key : keys) {
    ::PostMessageW(menuWindow, WM_KEYDOWN, key, 0);
    ::PostMessageW(menuWindow, WM_KEYUP, key, 0xC0000001);
  }
}

bool menuGone() {
  HWND menu = ::FindWindowW(L"#32768", nullptr);
  return menu == nullptr || !::IsWindowVisible(menu);
}

class NotificationIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop (and with it wine's shell) comes up with the first window.
    ::GetDesktopWindow();
    ASSERT_TRUE(until([] { return wine_tray::icons().empty(); })) << "an icon before the test";
  }

  std::unique_ptr<NotificationIcon> show(const std::string& tip) {
    auto icon = showNotificationIcon(kMenu, calls_.actions(), tip);
    EXPECT_TRUE(icon.has_value()) << (icon ? "" : icon.error().text);
    return icon ? std::move(*icon) : nullptr;
  }

  Calls calls_;
};

TEST_F(NotificationIconTest, ShownWithItsTipUntilDestroyed) {
  auto icon = show("Korvane : 2 jeux en cours, l’un jusqu’à 18 h");
  ASSERT_TRUE(icon);
  HWND shown = onlyTrayIcon();
  ASSERT_NE(shown, nullptr) << "no icon in the notification area";
  std::wstring seen;
  EXPECT_TRUE(tipShows(shown, L"Korvane : 2 jeux en cours, l’un jusqu’à 18 h", seen))
      << "tooltips shown: " << win::toUtf8(seen);

  icon.reset();
  EXPECT_TRUE(until([] { return wine_tray::icons().empty(); })) << "the icon outlived its object";
  EXPECT_EQ(iconOwner(), nullptr) << "its window outlived it";
}

TEST_F(NotificationIconTest, SetTipChangesTheShownTip) {
  // 126 letters, then a character outside the BMP across the 127th and 128th
  // units: the tip holds 127 units, and half a character is no character.
  const std::string letters(126, 'k');
  const struct {
    std::string tip;
    std::wstring shown;
  } cases[] = {
      {"Korvane : aucun jeu en cours", L"Korvane : aucun jeu en cours"},
      {letters + "\xF0\x9F\x8E\xAE" + "suite", std::wstring(126, L'k')},
      {letters + "é" + "suite", std::wstring(126, L'k') + L"é"},
  };
  auto icon = show("Korvane");
  ASSERT_TRUE(icon);
  HWND shown = onlyTrayIcon();
  ASSERT_NE(shown, nullptr) << "no icon in the notification area";
  for (const auto& c : cases) {
    icon->setTip(c.tip);
    std::wstring seen;
    EXPECT_TRUE(tipShows(shown, c.shown, seen))
        << c.tip << ": tooltips shown: " << win::toUtf8(seen);
  }
}

TEST_F(NotificationIconTest, BalloonShowsItsText) {
  auto icon = show("Korvane");
  ASSERT_TRUE(icon);
  ASSERT_NE(onlyTrayIcon(), nullptr) << "no icon in the notification area";
  icon->showBalloon("Korvane continue", "Les jeux lancés tournent toujours.");
  std::vector<std::wstring> balloons;
  EXPECT_TRUE(until([&] {
    balloons = wine_tray::shownTooltips(true);
    return balloons.size() == 1 && balloons.front() == L"Les jeux lancés tournent toujours.";
  })) << balloons.size()
      << " balloons shown";
}

TEST_F(NotificationIconTest, MenuEntriesCallTheirActions) {
  auto icon = show("Korvane");
  ASSERT_TRUE(icon);
  HWND shown = onlyTrayIcon();
  ASSERT_NE(shown, nullptr) << "no icon in the notification area";

  HWND menu = openMenu(shown);
  ASSERT_NE(menu, nullptr) << "a right click showed no menu";
  EXPECT_EQ(entriesOf(menu), (std::vector<std::wstring>{
                                 L"Ouvrir Korvane", L"Arrêter mes lancements", L"-", L"Quitter"}));
  press(menu, {VK_ESCAPE});
  ASSERT_TRUE(until(menuGone)) << "Escape left the menu open";
  EXPECT_EQ(calls_.open + calls_.stopLaunches + calls_.quit, 0) << "Escape chose an entry";

  // The keyboard's way down the menu skips the separator.
  const struct {
    const char* entry;
    int downs;
    std::atomic<int>& calls;
  } cases[] = {
      {"open", 1, calls_.open},
      {"stop launches", 2, calls_.stopLaunches},
      {"quit", 3, calls_.quit},
  };
  for (const auto& c : cases) {
    menu = openMenu(shown);
    ASSERT_NE(menu, nullptr) << c.entry << ": no menu";
    std::vector<WPARAM> keys(c.downs, VK_DOWN);
    keys.push_back(VK_RETURN);
    press(menu, keys);
    EXPECT_TRUE(until([&] { return c.calls == 1; })) << c.entry << " was not called";
    EXPECT_TRUE(until(menuGone)) << c.entry << ": the menu stayed";
  }
  EXPECT_EQ(calls_.open, 1);
  EXPECT_EQ(calls_.stopLaunches, 1);
  EXPECT_EQ(calls_.quit, 1);
}

TEST_F(NotificationIconTest, ClickOpensOnceEvenWhenDoubled) {
  auto icon = show("Korvane");
  ASSERT_TRUE(icon);
  HWND shown = onlyTrayIcon();
  ASSERT_NE(shown, nullptr) << "no icon in the notification area";

  post(shown, WM_LBUTTONDOWN, MK_LBUTTON);
  post(shown, WM_LBUTTONUP);
  ASSERT_TRUE(until([&] { return calls_.open == 1; })) << "a click did not open";

  // A double click: press, release, second press, release.
  post(shown, WM_LBUTTONDOWN, MK_LBUTTON);
  post(shown, WM_LBUTTONUP);
  post(shown, WM_LBUTTONDBLCLK, MK_LBUTTON);
  post(shown, WM_LBUTTONUP);
  // The shell relays clicks in order: once the menu of a later right click is
  // up, the double click has been heard whole.
  HWND menu = openMenu(shown);
  ASSERT_NE(menu, nullptr) << "a right click showed no menu";
  EXPECT_EQ(calls_.open, 2) << "a double click opens once";
  press(menu, {VK_ESCAPE});
  ASSERT_TRUE(until(menuGone));

  // The click after a double click opens again.
  post(shown, WM_LBUTTONDOWN, MK_LBUTTON);
  post(shown, WM_LBUTTONUP);
  EXPECT_TRUE(until([&] { return calls_.open == 3; })) << "open called " << calls_.open;
  EXPECT_EQ(calls_.stopLaunches + calls_.quit, 0);
}

TEST_F(NotificationIconTest, BackAfterExplorerRestarts) {
  auto icon = show("Korvane : 1 jeu en cours");
  ASSERT_TRUE(icon);
  ASSERT_NE(onlyTrayIcon(), nullptr) << "no icon in the notification area";
  icon->setTip("Korvane : 3 jeux en cours");

  // What a restarted Explorer means for the icon: the shell no longer has it,
  // then every top-level window hears "TaskbarCreated".
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = iconOwner();
  data.uID = kNotificationIconId;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data)) << "the shell did not have the icon";
  ASSERT_TRUE(until([] { return wine_tray::icons().empty(); }));
  ASSERT_TRUE(::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0));

  HWND shown = onlyTrayIcon();
  ASSERT_NE(shown, nullptr) << "the icon did not come back";
  std::wstring seen;
  EXPECT_TRUE(tipShows(shown, L"Korvane : 3 jeux en cours", seen))
      << "tooltips shown: " << win::toUtf8(seen);
  post(shown, WM_LBUTTONDOWN, MK_LBUTTON);
  post(shown, WM_LBUTTONUP);
  EXPECT_TRUE(until([&] { return calls_.open == 1; })) << "the icon that came back is deaf";
}

// Without a display wine has no window system, so no notification area either.
TEST(NoDisplay, ShowingTheIconFails) {
  Calls calls;
  auto icon = showNotificationIcon(kMenu, calls.actions(), "Korvane");
  ASSERT_FALSE(icon.has_value());
  EXPECT_NE(icon.error().text.find("notification icon: "), std::string::npos) << icon.error().text;
}

}  // namespace
}  // namespace korvane::platform

// The Windows side of the end requests: the hidden session-end window answers
// as Windows expects and names the kind of session end, and the console's
// events reach the same call.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/end_requests.h"
#include "platform/windows_support.h"
#include "support/eventually.h"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

// The requests a watch was given.
class Recorded {
 public:
  std::function<void(EndRequest)> recorder() {
    return [this](EndRequest request) {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    };
  }
  std::vector<EndRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::vector<EndRequest> requests_;
};

HWND sessionWindow() {
  return ::FindWindowW(win::toWide(kSessionEndWindowClass).c_str(), nullptr);
}

TEST(EndRequestsTest, TheSessionWindowAgreesToEndAndNamesTheKindOfEnd) {
  struct Case {
    const char* name;
    LPARAM flags;
    EndRequest expected;
  };
  const Case cases[] = {
      {"sign-out", ENDSESSION_LOGOFF, EndRequest::sessionEnd},
      {"shutdown or restart", 0, EndRequest::systemShutdown},
      {"restart manager", ENDSESSION_CLOSEAPP, EndRequest::systemClose},
      {"critical sign-out", ENDSESSION_LOGOFF | ENDSESSION_CRITICAL, EndRequest::sessionEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded recorded;
    {
      auto watch = EndRequestWatch::start(recorded.recorder(), 100ms);
      ASSERT_TRUE(watch) << watch.error().text;
      HWND window = sessionWindow();
      ASSERT_NE(window, nullptr);
      // Top-level, never shown, served by a thread of its own.
      EXPECT_EQ(::GetAncestor(window, GA_PARENT), ::GetDesktopWindow());
      EXPECT_FALSE(::IsWindowVisible(window));
      EXPECT_NE(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());

      EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, c.flags), TRUE);
      // Another program refused: the session goes on, and so does Korvane.
      ::SendMessageW(window, WM_ENDSESSION, FALSE, c.flags);
      EXPECT_TRUE(recorded.requests().empty());
      // Held back for the bound, since this process does not end.
      ::SendMessageW(window, WM_ENDSESSION, TRUE, c.flags);
      EXPECT_EQ(recorded.requests(), std::vector<EndRequest>{c.expected});
      // Only the first request starts the shutdown.
      ::SendMessageW(window, WM_ENDSESSION, TRUE, c.flags);
      EXPECT_EQ(recorded.requests().size(), 1u);
    }
    EXPECT_TRUE(korvane::test::eventually([] { return sessionWindow() == nullptr; }, 5s))
        << "the window outlived its watch";
  }
}

TEST(EndRequestsTest, OnlyTheWatchRemovesItsWindow) {
  Recorded recorded;
  auto watch = EndRequestWatch::start(recorded.recorder(), 100ms);
  ASSERT_TRUE(watch) << watch.error().text;
  HWND window = sessionWindow();
  ASSERT_NE(window, nullptr);
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(sessionWindow(), window);
  EXPECT_TRUE(recorded.requests().empty());
}

TEST(EndRequestsTest, CtrlCInTheConsoleRequestsTheEnd) {
  // A console of its own, so the event reaches this process alone.
  (void)::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  Recorded recorded;
  {
    auto watch = EndRequestWatch::start(recorded.recorder(), 100ms);
    ASSERT_TRUE(watch) << watch.error().text;
    // Wine delivers Ctrl+C to a console's processes, not Ctrl+Break.
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_TRUE(korvane::test::eventually([&] { return !recorded.requests().empty(); }, 5s));
    EXPECT_EQ(recorded.requests(), std::vector<EndRequest>{EndRequest::consoleInterrupt});
  }
  (void)::FreeConsole();
}

TEST(EndRequestsTest, ASecondCtrlCEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        (void)::FreeConsole();
        if (!::AllocConsole()) std::_Exit(2);
        Recorded recorded;
        auto watch = EndRequestWatch::start(recorded.recorder(), 100ms);
        if (!watch) std::_Exit(3);
        (void)::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        if (!korvane::test::eventually([&] { return !recorded.requests().empty(); }, 5s)) {
          std::_Exit(4);
        }
        (void)::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        ::Sleep(5000);
        std::_Exit(5);
      },
      testing::ExitedWithCode(immediateEndStatus(EndRequest::consoleInterrupt)), "");
}

}  // namespace
}  // namespace korvane::platform

/*
 * Checks the address a window is opened at and the argument list the browser is started with. Both
 * functions are called with fixed strings and their results compared in full, so no browser or
 * server runs. The address case feeds the second test: an address already carrying its window id
 * must appear unchanged behind --app=.
 */
#include "app/app_window.h"

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

TEST(WindowAddress, Cases) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* page;
    std::string expected;  // empty: the address does not parse
  };
  // The second address shows the query being rebuilt: keys come back sorted, %20 becomes +, and
  // window goes last. An old window value is replaced, not doubled.
  const Case cases[] = {
      {"http://127.0.0.1:48722/", "http://127.0.0.1:48722/?window=" + id},
      {"http://127.0.0.1:5000/?b=2&a=x%20y", "http://127.0.0.1:5000/?a=x+y&b=2&window=" + id},
      {"http://127.0.0.1:5000/?window=old", "http://127.0.0.1:5000/?window=" + id},
      {"127.0.0.1:5000/", ""},
      {"http://127.0.0.1:5000/?a=%zz", ""},
  };
  for (const auto& c : cases) {
    auto got = windowAddress(c.page, id);
    if (c.expected.empty()) {
      EXPECT_FALSE(got) << c.page;
    } else {
      ASSERT_TRUE(got) << c.page;
      EXPECT_EQ(*got, c.expected);
    }
  }
}

TEST(EdgeArguments, InTheirOrderAndWithoutSandboxOnlyWhenAsked) {
  const std::vector<std::string> window = {
      "--user-data-dir=/tmp/korvane-ui-1",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-mode",
      "--disable-extensions",
      "--app=http://127.0.0.1:48722/?window=0123456789abcdef0123456789abcdef",
      "--window-size=1420,920",
  };
  const std::string address = "http://127.0.0.1:48722/?window=0123456789abcdef0123456789abcdef";
  EXPECT_EQ(edgeArguments("/tmp/korvane-ui-1", address, false), window);
  // Vector equality also compares order, so the extra argument has to come last.
  std::vector<std::string> asSuperuser = window;
  asSuperuser.push_back("--no-sandbox");
  EXPECT_EQ(edgeArguments("/tmp/korvane-ui-1", address, true), asSuperuser);
}

}  // namespace
}  // namespace korvane::app

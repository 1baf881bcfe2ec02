// Where the app window's browser is looked for, and the temporary folders its
// profiles live in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_browser.h"
#include "platform/file.h"
#include "platform/temp_folder.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// The lambda keeps its own copy of the map, so it outlives the argument. A name missing from the
// map gives nullopt while one mapped to "" gives an empty string, which lets the cases below tell
// unset from empty.
EnvironmentLookup lookupIn(std::map<std::string, std::string> variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

#ifdef _WIN32

TEST(AppBrowserTest, EdgeBelowTheProgramFoldersInOrder) {
  const std::string edge = "Microsoft\\Edge\\Application\\msedge.exe";
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  // The map sorts LOCALAPPDATA, ProgramFiles, ProgramFiles(x86), the reverse of the expected
  // order, so the order must come from the lookups themselves. "D:\\PF\\" checks that a trailing
  // backslash is not doubled, and "\\L" has a root but no drive, which still makes it relative.
  // None of these programs is created: on Windows a candidate is listed without having to exist.
  const Case cases[] = {
      {{{"ProgramFiles(x86)", "C:\\PF86"}, {"ProgramFiles", "D:\\PF\\"}, {"LOCALAPPDATA", "E:\\L"}},
       {"C:\\PF86\\" + edge, "D:\\PF\\" + edge, "E:\\L\\" + edge}},
      {{{"LOCALAPPDATA", "E:\\L"}, {"ProgramFiles", "D:\\PF"}},
       {"D:\\PF\\" + edge, "E:\\L\\" + edge}},
      // Unset, empty or relative: a program below the current folder is never tried.
      {{{"ProgramFiles(x86)", ""}, {"ProgramFiles", "PF"}, {"LOCALAPPDATA", "\\L"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appBrowserCandidates(lookupIn(c.env)), c.expected);
  }
}

// The match on msedge.exe ignores case. Any other program gets its file name without the
// extension, even when that name contains "edge".
TEST(AppBrowserTest, EdgeIsNamedEdgeAnotherProgramByItsName) {
  EXPECT_EQ(appBrowserName("C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"), "Edge");
  EXPECT_EQ(appBrowserName("C:\\PF\\Microsoft\\Edge\\Application\\MSEdge.EXE"), "Edge");
  EXPECT_EQ(appBrowserName("C:\\Stub\\edge_stub.exe"), "edge_stub");
}

TEST(AppBrowserTest, WindowsAlwaysHaveADisplay) {
  EXPECT_TRUE(hasDisplay(lookupIn({})));
}

#else

// The permissions are set after the write and replace the old ones, so the umask has no say in the
// final mode.
void writeProgram(const fs::path& path, fs::perms perms) {
  test::spit(path, "#!/bin/sh\n");
  fs::permissions(path, perms);
}

TEST(AppBrowserTest, ChromiumFamilyOnPathInTheTableOrder) {
  test::TempFolder first, second, relative;
  writeProgram(first.path() / "google-chrome", fs::perms::owner_all);
  // A folder normally carries execute permission too, so a check of that permission alone would
  // take this one for a program.
  fs::create_directory(first.path() / "chromium");
  writeProgram(first.path() / "microsoft-edge", fs::perms::owner_read | fs::perms::owner_write);
  writeProgram(second.path() / "chromium", fs::perms::owner_all);
  writeProgram(second.path() / "microsoft-edge", fs::perms::owner_all);
  writeProgram(relative.path() / "microsoft-edge-stable", fs::perms::owner_all);
  // The entry from fs::relative has no leading slash, and the "::" after it leaves an empty entry,
  // which by PATH convention means the current folder. The program in that folder is executable,
  // so only the relative spelling keeps it out of the result.
  const std::string path = fs::relative(relative.path()).string() + "::" + first.path().string() +
                           ":" + second.path().string();

  // Table order, then PATH order; folders and files without execute permission
  // are passed over, and so are relative PATH entries.
  const std::vector<std::string> expected = {(second.path() / "microsoft-edge").string(),
                                             (second.path() / "chromium").string(),
                                             (first.path() / "google-chrome").string()};
  // google-chrome comes last although its folder is the earlier of the two absolute entries: the
  // table outranks PATH.
  EXPECT_EQ(appBrowserCandidates(lookupIn({{"PATH", path}})), expected);
  EXPECT_TRUE(appBrowserCandidates(lookupIn({})).empty());
}

TEST(AppBrowserTest, EachBrowserIsNamedAsItIs) {
  // The -stable and -browser variants share the short name of their family, and a program outside
  // the table keeps its file name.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/microsoft-edge", "Edge"},  {"/opt/bin/microsoft-edge-stable", "Edge"},
      {"/usr/bin/chromium", "Chromium"},    {"/usr/bin/chromium-browser", "Chromium"},
      {"/usr/bin/google-chrome", "Chrome"}, {"/usr/bin/google-chrome-stable", "Chrome"},
      {"/home/me/bin/brave", "brave"},
  };
  for (const auto& [program, name] : cases) EXPECT_EQ(appBrowserName(program), name) << program;
}

TEST(AppBrowserTest, ADisplayIsNamedByDisplayOrWaylandDisplay) {
  struct Case {
    std::map<std::string, std::string> env;
    bool expected;
  };
  // A variable set to "" counts as unset, and an empty DISPLAY does not hide a usable
  // WAYLAND_DISPLAY.
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasDisplay(lookupIn(c.env)), c.expected) << c.env.size();
  }
}

#endif

TEST(TemporaryFolderTest, EachCallMakesANewFolderInTheTemporaryFolder) {
  auto first = makeTemporaryFolder("korvane-ui-");
  auto second = makeTemporaryFolder("korvane-ui-");
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_NE(*first, *second);
  for (const fs::path& folder : {*first, *second}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
    // Both sides are made canonical because the temporary folder may be reached through a link or
    // be spelled with a trailing separator.
    EXPECT_EQ(fs::canonical(folder.parent_path()), fs::canonical(fs::temp_directory_path()));
    // rfind with position 0 can match only at the start, so this is a prefix test. The next check
    // wants more than the 11 characters of the prefix, that is, a part that sets the folder apart.
    EXPECT_EQ(fromPath(folder.filename()).rfind("korvane-ui-", 0), 0u) << folder;
    EXPECT_GT(fromPath(folder.filename()).size(), std::string("korvane-ui-").size());
  }
  EXPECT_TRUE(removeTree(*first));
  EXPECT_TRUE(removeTree(*second));
  EXPECT_FALSE(fs::exists(*first));
}

TEST(RemoveTreeTest, RemovesEverythingBelowButFollowsNoLink) {
  test::TempFolder temp;
  const fs::path tree = temp.path() / "profile";
  fs::create_directories(tree / "Default" / "Cache" / "deep");
  test::spit(tree / "Local State", "{}");
  test::spit(tree / "Default" / "Cache" / "deep" / "data_0", "x");
  // The link's target lies beside the tree, not in it, so a removal that went through the link
  // would delete keep.txt.
  const fs::path outside = temp.path() / "outside";
  fs::create_directory(outside);
  test::spit(outside / "keep.txt", "kept");
  std::error_code ec;
  // The error code form keeps a refused link, as on Windows without the needed privilege, from
  // throwing and ending the test here.
  fs::create_directory_symlink(outside, tree / "Default" / "link", ec);
  const bool linked = !ec;

  ASSERT_TRUE(removeTree(tree));
  EXPECT_FALSE(fs::exists(tree));
  // Nothing there is fine.
  EXPECT_TRUE(removeTree(tree));
  // The skip waits until after the removal checks, so these still run where no link could be made.
  if (!linked) GTEST_SKIP() << "no folder links here: " << ec.message();
  EXPECT_EQ(test::slurp(outside / "keep.txt"), "kept");
}

}  // namespace
}  // namespace korvane::platform

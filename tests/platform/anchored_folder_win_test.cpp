// What only Windows shows of the anchored folder: held levels cannot be renamed
// by another program, and the links a Windows program meets are refused. Under
// Wine the links are Unix links (support/wine_links.h): Wine opens through them
// even with FILE_OPEN_REPARSE_POINT.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/anchored_folder.h"
#include "platform/windows_support.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/wine_links.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using korvane::test::plantUnixLink;
using korvane::test::removeUnixLink;
using korvane::test::slurp;
using korvane::test::spit;

// Runs a program with `commandLine` and waits for it (5 s at most); its exit
// code, or -1.
int runProgram(const std::wstring& program, std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
    return -1;
  win::ScopedHandle owner(process.hProcess);
  win::ScopedHandle thread(process.hThread);
  if (::WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}

std::wstring quoted(const std::string& text) {
  return L"\"" + win::toWide(text) + L"\"";
}

// This very program, which renames as another process would (see main).
std::wstring thisProgram() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Another process's MoveFileExW of `from` to `to`: 0 when it moved, otherwise
// its error code.
int renameInAnotherProcess(const fs::path& from, const fs::path& to) {
  return runProgram(thisProgram(), L"platform_test --platform-test-child rename " +
                                       quoted(fromPath(from)) + L" " + quoted(fromPath(to)));
}

// Every entry below `folder` with the content of its files, read with Unix
// tools' view (a link shows as "<link>").
std::map<std::string, std::string> contentBelow(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW((folder / L"*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string key = fromPath(fs::path(name));
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entries[key] = "<link>";
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entries[key] = "<dir>";
      for (const auto& [below, content] : contentBelow(folder / name))
        entries[key + "/" + below] = content;
    } else {
      entries[key] = slurp(folder / name);
    }
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return entries;
}

class AnchoredFolderWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "a" / "b");
    spit(root() / "a" / "file.exe", "runner");
    spit(outside_.path() / "victim.exe", "precious");
    fs::create_directories(outside_.path() / "b");
    auto anchor = AnchoredFolder::open(root());
    ASSERT_TRUE(anchor) << anchor.error().text;
    anchor_ = std::move(*anchor);
  }
  void TearDown() override {
    anchor_ = AnchoredFolder();
    for (const auto& link : links_) removeUnixLink(link);
  }

  fs::path root() const { return temp_.path() / "games"; }

  // Plants a link, or skips the test where no links can be made.
  bool link(const fs::path& target, const fs::path& at) {
    if (!plantUnixLink(target, at)) return false;
    links_.push_back(at);
    return true;
  }

  korvane::test::TempFolder temp_;
  korvane::test::TempFolder outside_;
  AnchoredFolder anchor_;
  std::vector<fs::path> links_;
};

TEST_F(AnchoredFolderWindowsTest, AHeldLevelCannotBeRenamedByAnotherProgram) {
  {
    auto held = anchor_.openFolder("a/b");
    ASSERT_TRUE(held) << held.error().text;
    // Every level of the chain is held, the anchor included.
    const fs::path levels[] = {root() / "a" / "b", root() / "a", root()};
    for (const auto& level : levels) {
      EXPECT_EQ(renameInAnotherProcess(level, temp_.path() / "moved"), ERROR_SHARING_VIOLATION)
          << fromPath(level);
      EXPECT_TRUE(fs::is_directory(level)) << fromPath(level);
    }
    // What is inside a held level may still change.
    EXPECT_EQ(renameInAnotherProcess(root() / "a" / "file.exe", root() / "a" / "renamed.exe"), 0);
  }
  // Released with the folder: the anchor alone is held now.
  EXPECT_EQ(renameInAnotherProcess(root() / "a", root() / "a2"), 0);
  EXPECT_TRUE(fs::is_directory(root() / "a2" / "b"));
  EXPECT_EQ(renameInAnotherProcess(root(), temp_.path() / "moved"), ERROR_SHARING_VIOLATION);
  anchor_ = AnchoredFolder();
  EXPECT_EQ(renameInAnotherProcess(root(), temp_.path() / "moved"), 0);
}

TEST_F(AnchoredFolderWindowsTest, ALevelBeingMovedIsWaitedForAMoment) {
  // Delete access, as a rename or a removal of the level holds it meanwhile.
  const auto holdForMoving = [&] {
    return win::ScopedHandle(::CreateFileW(
        (root() / "a").c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  {
    const win::ScopedHandle held = holdForMoving();
    ASSERT_TRUE(held.valid());
    EXPECT_FALSE(anchor_.openFolder("a/b"));
  }
  win::ScopedHandle held = holdForMoving();
  ASSERT_TRUE(held.valid());
  std::thread release([&] {
    ::Sleep(10);
    held.reset();
  });
  auto b = anchor_.openFolder("a/b");
  release.join();
  EXPECT_TRUE(b) << b.error().text;
}

TEST_F(AnchoredFolderWindowsTest, RefusesAFolderLinkAtEveryStep) {
  if (!link(outside_.path(), root() / "a" / "out")) GTEST_SKIP() << "no links here";
  spit(outside_.path() / "b" / "inner.exe", "inner");
  const auto before = contentBelow(outside_.path());

  struct Case {
    const char* relative;
    MissingLevels missing;
  };
  const Case cases[] = {{"a/out", MissingLevels::Fail},
                        {"a/out/b", MissingLevels::Fail},
                        {"a/OUT/b", MissingLevels::Fail},  // names ignore case
                        {"a/out/new", MissingLevels::Create}};
  for (const auto& c : cases) {
    AnchorRefusal refusal = AnchorRefusal::None;
    EXPECT_FALSE(anchor_.openFolder(c.relative, c.missing, &refusal)) << c.relative;
    EXPECT_EQ(refusal, AnchorRefusal::Link) << c.relative;
  }
  auto a = anchor_.openFolder("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->entryInfo("out").value_or(EntryInfo{EntryKind::Other, 0}).kind, EntryKind::Link);
  std::map<std::string, EntryKind> kinds;
  ASSERT_TRUE(a->list([&](const FolderEntry& e) { kinds[fromPath(e.name)] = e.kind; }));
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"b", EntryKind::Folder},
                                                     {"file.exe", EntryKind::File},
                                                     {"out", EntryKind::Link}}));
  EXPECT_FALSE(a->removeEmptyFolder("out").value_or(true));
  EXPECT_FALSE(a->removeFile("out").value_or(true));
  EXPECT_EQ(contentBelow(outside_.path()), before);
  EXPECT_EQ(contentBelow(root() / "a").at("out"), "<link>");
}

TEST_F(AnchoredFolderWindowsTest, AFileLinkNeverReachesItsTarget) {
  if (!link(outside_.path() / "victim.exe", root() / "a" / "link.exe"))
    GTEST_SKIP() << "no links here";
  auto a = anchor_.openFolder("a");
  ASSERT_TRUE(a);
  AnchorRefusal refusal = AnchorRefusal::None;
  EXPECT_FALSE(a->openFile("link.exe", false, &refusal));
  EXPECT_EQ(refusal, AnchorRefusal::Link);
  EXPECT_FALSE(a->removeFile("link.exe").value_or(true));
  // A rebrand's placement replaces the name, never what a link there leads to.
  auto pending = a->createTemporary(".korvane-rebrand-", 0755);
  ASSERT_TRUE(pending);
  const std::string branded = "branded";
  ASSERT_TRUE(pending->writeAll(
      std::span(reinterpret_cast<const std::uint8_t*>(branded.data()), branded.size())));
  ASSERT_TRUE(a->place(*pending, "link.exe", AnchoredFolder::Placement::Replace).value_or(false));
  links_.clear();
  EXPECT_EQ(slurp(root() / "a" / "link.exe"), "branded");
  EXPECT_EQ(slurp(outside_.path() / "victim.exe"), "precious");
}

// A link inside a removed tree is never entered, nor is what it leads to
// removed through it: under Wine, where a handle holds a Unix link's target,
// the removal stops there instead.
TEST_F(AnchoredFolderWindowsTest, ARemovedTreeLeavesWhatItsLinksLeadTo) {
  fs::create_directories(root() / "a" / "tree" / "deep");
  spit(root() / "a" / "tree" / "deep" / "low.txt", "low");
  spit(outside_.path() / "b" / "inner.exe", "inner");
  if (!link(outside_.path(), root() / "a" / "tree" / "deep" / "out") ||
      !link(outside_.path() / "victim.exe", root() / "a" / "tree" / "v.exe"))
    GTEST_SKIP() << "no links here";
  const auto before = contentBelow(outside_.path());
  auto a = anchor_.openFolder("a");
  ASSERT_TRUE(a);
  auto removed = a->removeTree("tree");
  EXPECT_EQ(contentBelow(outside_.path()), before);
  if (removed) {
    EXPECT_FALSE(fs::exists(root() / "a" / "tree"));
  } else {
    EXPECT_EQ(removed.error().text.rfind("remove ", 0), 0u) << removed.error().text;
  }
}

TEST_F(AnchoredFolderWindowsTest, TheAnchorFollowsALink) {
  if (!link(root(), temp_.path() / "games-link")) GTEST_SKIP() << "no links here";
  auto anchor = AnchoredFolder::open(temp_.path() / "games-link");
  ASSERT_TRUE(anchor) << anchor.error().text;
  auto a = anchor->openFolder("a");
  ASSERT_TRUE(a) << a.error().text;
  auto file = a->openFile("file.exe");
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(file->size().value_or(0), 6u);
}

TEST_F(AnchoredFolderWindowsTest, RemovalHoldsTheFileAgainstOtherPrograms) {
  auto a = anchor_.openFolder("a");
  ASSERT_TRUE(a);
  auto file = a->openFile("file.exe", true);
  ASSERT_TRUE(file) << file.error().text;
  // Opened for removal, nobody may rename it away and put another in its place.
  EXPECT_EQ(renameInAnotherProcess(root() / "a" / "file.exe", root() / "a" / "other.exe"),
            ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(a->remove(*file).value_or(false));
  EXPECT_FALSE(fs::exists(root() / "a" / "file.exe"));

  // A file another program holds without delete sharing (as a running program
  // is held) is opened all the same; its removal is refused while it is held
  // and goes through once it is not.
  spit(root() / "a" / "held.exe", "held");
  auto holder = [&] {
    return win::ScopedHandle(::CreateFileW((root() / "a" / "held.exe").c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  };
  for (const bool releasedFirst : {false, true}) {
    win::ScopedHandle held = holder();
    ASSERT_TRUE(held.valid());
    auto opened = a->openFile("held.exe", true);
    ASSERT_TRUE(opened) << opened.error().text;
    if (releasedFirst) held.reset();
    auto removed = a->remove(*opened);
    EXPECT_EQ(removed.has_value(), releasedFirst);
    if (removed) {
      EXPECT_TRUE(*removed);
    } else {
      EXPECT_EQ(removed.error().text.rfind("remove ", 0), 0u) << removed.error().text;
    }
    EXPECT_EQ(fs::exists(root() / "a" / "held.exe"), !releasedFirst);
  }

  // A folder held by another chain stays, without an error.
  fs::create_directories(root() / "a" / "empty");
  {
    auto held = anchor_.openFolder("a/empty");
    ASSERT_TRUE(held);
    auto removed = a->removeEmptyFolder("empty");
    ASSERT_TRUE(removed) << removed.error().text;
    EXPECT_FALSE(*removed);
  }
  EXPECT_TRUE(a->removeEmptyFolder("empty").value_or(false));
  EXPECT_FALSE(fs::exists(root() / "a" / "empty"));
}

TEST_F(AnchoredFolderWindowsTest, AReadOnlyTemporaryFileLeavesNothingEither) {
  auto a = anchor_.openFolder("a");
  ASSERT_TRUE(a);
  const auto names = [&] {
    std::vector<std::string> found;
    EXPECT_TRUE(a->list([&](const FolderEntry& e) { found.push_back(fromPath(e.name)); }));
    return found.size();
  };
  const std::size_t before = names();
  {
    // Dropped: removed with the file.
    auto dropped = a->createTemporary(".korvane-rebrand-", 0444);
    ASSERT_TRUE(dropped) << dropped.error().text;
    EXPECT_EQ(names(), before + 1);
  }
  EXPECT_EQ(names(), before);
  auto removed = a->createTemporary(".korvane-copy-", 0755);
  ASSERT_TRUE(removed);
  ASSERT_TRUE(removed->setPermissions(0444));
  EXPECT_TRUE(a->remove(*removed).value_or(false));
  EXPECT_EQ(names(), before);
  // Placed, it keeps its read-only flag.
  auto placed = a->createTemporary(".korvane-copy-", 0444);
  ASSERT_TRUE(placed);
  ASSERT_TRUE(a->place(*placed, "ro.exe", AnchoredFolder::Placement::NeverReplace).value_or(false));
  EXPECT_EQ(a->entryInfo("ro.exe").value_or(EntryInfo{EntryKind::Other, 0}).permissions, 0444u);
  // The C++ library removes no read-only file.
  EXPECT_TRUE(setPermissions(root() / "a" / "ro.exe", 0644));
}

TEST_F(AnchoredFolderWindowsTest, ReachesLevelsPastTheOldPathLimit) {
  std::string relative;
  for (char level = 'a'; relative.size() <= 320; ++level) {
    if (!relative.empty()) relative += '/';
    relative += std::string(60, level);
  }
  auto deep = anchor_.openFolder(relative, MissingLevels::Create);
  ASSERT_TRUE(deep) << deep.error().text;
  EXPECT_GT(deep->path().native().size(), 300u);
  auto pending = deep->createTemporary(".korvane-copy-", 0755);
  ASSERT_TRUE(pending) << pending.error().text;
  ASSERT_TRUE(
      deep->place(*pending, "deep.exe", AnchoredFolder::Placement::NeverReplace).value_or(false));
  EXPECT_EQ(deep->entryInfo("deep.exe").value_or(EntryInfo{EntryKind::Other, 0}).kind,
            EntryKind::File);
  EXPECT_TRUE(deep->removeFile("deep.exe").value_or(false));
  // The C++ library reaches no long path.
  deep = AnchoredFolder();
  EXPECT_TRUE(removeTree(root() / toPath(relative.substr(0, relative.find('/')))));
}

}  // namespace
}  // namespace korvane::platform

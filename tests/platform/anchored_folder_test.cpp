/*
 * Checks, on real temporary trees, that opening, placing and removing below an anchor folder act
 * on the entry meant and do not pass through links. The fixture builds a "games" tree and a
 * separate outside folder, plants links from the first to the second where the system allows it,
 * and opens the anchor. Its tests then open a folder from the anchor, act through that folder, and
 * check the outcome with plain filesystem calls. Where harm could reach outside, the outside
 * folder's content is captured beforehand and compared afterwards. The tests without the fixture
 * cover a removal race, the temporary name pattern and a rerun without openat2.
 */
#include "platform/anchored_folder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/program_folder.h"
#include "support/files.h"
#include "support/process_wait.h"
#include "support/temp_folder.h"
#include "test_child.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using korvane::test::slurp;
using korvane::test::spit;

// Links are made the way this system lets a program make them; false where it
// does not, and the cases that need one are skipped.
bool plantFolderLink(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  fs::create_directory_symlink(target, at, ec);
  // No error is not taken as enough: the new entry must also show up as a link, or the cases
  // relying on it would test nothing.
  return !ec && fs::is_symlink(at, ec);
}

bool plantFileLink(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  fs::create_symlink(target, at, ec);
  return !ec && fs::is_symlink(at, ec);
}

// A named pipe where the system has them.
bool plantPipe(const fs::path& at) {
#ifdef _WIN32
  (void)at;
  // The caller ignores this result and asks is_fifo instead, so the pipe case simply drops out
  // here.
  return false;
#else
  return ::mkfifo(at.c_str(), 0644) == 0;
#endif
}

// Every entry below `folder` with the content of its files ("<dir>" for a
// folder, "<link>" for a link), links not followed.
std::map<std::string, std::string> contentBelow(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  // The iterator does not descend into linked folders by default, so a link back up the tree
  // cannot make this loop.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Relative names with forward slashes give the same keys on every system, such as "a/b/x.txt".
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    // Must come before the folder question: is_directory follows links, so a link to a folder
    // would otherwise be recorded as "<dir>".
    if (entry.is_symlink()) {
      entries[name] = "<link>";
    } else if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else {
      entries[name] = slurp(entry.path());
    }
  }
  return entries;
}

// Sorted because a folder listing comes in no promised order, while the callers compare whole
// vectors.
std::vector<std::string> namesIn(const AnchoredFolder& folder) {
  std::vector<std::string> names;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(
      folder.list([&](const FolderEntry& entry) { names.push_back(fromPath(entry.name)); }));
  std::sort(names.begin(), names.end());
  return names;
}

// Views the characters as bytes without copying them, so the text only has to live until the call
// returns.
Status writeText(AnchoredFile& file, std::string_view text) {
  return file.writeAll(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Joins the chunks in the order they come. A failed read is reported as a test failure, and the
// text gathered up to then is still returned.
std::string readText(AnchoredFile& file) {
  std::string text;
  EXPECT_TRUE(streamAnchoredFile(file, [&](std::span<const std::uint8_t> chunk) {
    text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }));
  return text;
}

// The anchor is a subfolder of temp_, not temp_ itself, which leaves room beside it for siblings
// such as "games-link". The outside folder has its own "b" and victim.exe, so a step that went
// through a link would find something there to damage.
class AnchoredFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "a" / "b");
    spit(root() / "a" / "file.exe", "runner");
    spit(outside_.path() / "victim.exe", "precious");
    fs::create_directories(outside_.path() / "b");
    // True only when both links were made; the second is not tried once the first has failed.
    // Tests read links_ to drop their link cases.
    links_ = plantFolderLink(outside_.path(), root() / "a" / "out") &&
             plantFileLink(outside_.path() / "victim.exe", root() / "a" / "link.exe");
    auto anchor = AnchoredFolder::open(root());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use anchor_
    // unchecked.
    ASSERT_TRUE(anchor) << anchor.error().text;
    anchor_ = std::move(*anchor);
  }

  fs::path root() const { return temp_.path() / "games"; }

  korvane::test::TempFolder temp_;
  korvane::test::TempFolder outside_;
  // Members are destroyed in reverse order, so the anchor is closed before the temporary folders
  // go. Windows does not let a folder held this way be moved.
  AnchoredFolder anchor_;
  bool links_ = false;
};

TEST_F(AnchoredFolderTest, GoesDownOnlyThroughRealFolders) {
  struct Case {
    const char* relative;
    bool opens;
    AnchorRefusal refusal;
    bool needsLinks;
  };
  // Two kinds of failure are told apart. A well-formed path that meets a wrong entry names the
  // reason, and the walk stops at the first such level: "a/file.exe/b" is NotFolder, not Missing.
  // A malformed path (empty, dotted, doubled or trailing slash, absolute) fails with None. The
  // outside folder really has a "b", so "a/out/b" can only be refused for its link.
  const Case cases[] = {
      {"a", true, AnchorRefusal::None, false},
      {"a/b", true, AnchorRefusal::None, false},
      {"a/out", false, AnchorRefusal::Link, true},
      {"a/out/b", false, AnchorRefusal::Link, true},
      {"a/file.exe", false, AnchorRefusal::NotFolder, false},
      {"a/file.exe/b", false, AnchorRefusal::NotFolder, false},
      {"a/none", false, AnchorRefusal::Missing, false},
      {"a/none/b", false, AnchorRefusal::Missing, false},
      {"", false, AnchorRefusal::None, false},
      {".", false, AnchorRefusal::None, false},
      {"..", false, AnchorRefusal::None, false},
      {"a/../a", false, AnchorRefusal::None, false},
      {"a//b", false, AnchorRefusal::None, false},
      {"a/b/", false, AnchorRefusal::None, false},
      {"/a", false, AnchorRefusal::None, false},
  };
  for (const auto& c : cases) {
    if (c.needsLinks && !links_) continue;
    AnchorRefusal refusal = AnchorRefusal::NotRegular;  // overwritten by every call
    auto folder = anchor_.openFolder(c.relative, MissingLevels::Fail, &refusal);
    EXPECT_EQ(folder.has_value(), c.opens) << c.relative;
    EXPECT_EQ(refusal, c.refusal) << c.relative;
    if (folder) {
      EXPECT_TRUE(folder->isOpen());
      EXPECT_EQ(folder->path(), root() / toPath(c.relative));
    } else {
      // Even the malformed paths, which give no refusal reason, must come with an error text.
      EXPECT_FALSE(folder.error().text.empty()) << c.relative;
    }
  }
  // Listing shows links under their own names; only opening them is refused.
  EXPECT_EQ(namesIn(*anchor_.openFolder("a")),
            links_ ? (std::vector<std::string>{"b", "file.exe", "link.exe", "out"})
                   : (std::vector<std::string>{"b", "file.exe"}));
}

// A link from one folder of the anchor to another never leaves it, yet is a link
// all the same: a swap could point it anywhere by the next look. Relative, as
// the kernel's own walk beneath the anchor would otherwise follow it.
TEST_F(AnchoredFolderTest, RefusesALinkThatStaysInsideTheAnchor) {
  // With a real "c" in place, "a/inside/c" would resolve if the link were followed, so a missing
  // folder cannot be what refuses it.
  fs::create_directories(root() / "a" / "b" / "c");
  // The target "b" is read relative to the link's own folder, so "a/inside" leads to "a/b".
  if (!plantFolderLink("b", root() / "a" / "inside")) GTEST_SKIP() << "no links here";
  for (const char* relative : {"a/inside", "a/inside/c"}) {
    // Starts at None so that Link can only come from the call.
    AnchorRefusal refusal = AnchorRefusal::None;
    auto folder = anchor_.openFolder(relative, MissingLevels::Fail, &refusal);
    EXPECT_FALSE(folder) << relative;
    EXPECT_EQ(refusal, AnchorRefusal::Link) << relative;
  }
}

// The rule against links starts below the anchor: the path given to open() may pass through one,
// while a plain file or a missing path is still no anchor.
TEST_F(AnchoredFolderTest, TheAnchorItselfMayBeALink) {
  if (!plantFolderLink(root(), temp_.path() / "games-link")) GTEST_SKIP() << "no links here";
  auto anchor = AnchoredFolder::open(temp_.path() / "games-link");
  ASSERT_TRUE(anchor) << anchor.error().text;
  auto folder = anchor->openFolder("a");
  ASSERT_TRUE(folder) << folder.error().text;
  auto file = folder->openFile("file.exe");
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(readText(*file), "runner");
  EXPECT_FALSE(AnchoredFolder::open(root() / "a" / "file.exe"));
  EXPECT_FALSE(AnchoredFolder::open(root() / "none"));
}

TEST_F(AnchoredFolderTest, CreatesMissingLevelsButNeverThroughALink) {
  // Two levels are missing here, and one call has to make both.
  auto made = anchor_.openFolder("a/new/deeper", MissingLevels::Create);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_TRUE(fs::is_directory(root() / "a" / "new" / "deeper"));
  // An existing level is walked through.
  EXPECT_TRUE(anchor_.openFolder("a/b/c", MissingLevels::Create));
  EXPECT_TRUE(fs::is_directory(root() / "a" / "b" / "c"));

  // A plain return and not a skip, since the checks above have already run and should count as
  // passed.
  if (!links_) return;
  // Captured before the attempt: a "new" folder made through the link would appear as an extra
  // entry in the comparison below.
  const auto before = contentBelow(outside_.path());
  AnchorRefusal refusal = AnchorRefusal::None;
  EXPECT_FALSE(anchor_.openFolder("a/out/new", MissingLevels::Create, &refusal));
  EXPECT_EQ(refusal, AnchorRefusal::Link);
  EXPECT_EQ(contentBelow(outside_.path()), before);
}

TEST_F(AnchoredFolderTest, OpensOnlyRegularFilesAndReadsThemFromTheHandle) {
  (void)plantPipe(root() / "a" / "pipe.exe");
  struct Case {
    const char* name;
    bool opens;
    AnchorRefusal refusal;
  };
  // A folder is NotRegular, while "", ".." and "b/x.exe" are no plain names and fail with None:
  // openFile takes one name, not a path.
  std::vector<Case> cases = {
      {"file.exe", true, AnchorRefusal::None},     {"b", false, AnchorRefusal::NotRegular},
      {"none.exe", false, AnchorRefusal::Missing}, {"", false, AnchorRefusal::None},
      {"..", false, AnchorRefusal::None},          {"b/x.exe", false, AnchorRefusal::None},
  };
  if (links_) cases.push_back({"link.exe", false, AnchorRefusal::Link});
  // An ordinary blocking open of a pipe for reading waits for a writer, and none comes here, so
  // the refusal must also return without hanging.
  if (fs::is_fifo(root() / "a" / "pipe.exe"))
    cases.push_back({"pipe.exe", false, AnchorRefusal::NotRegular});
  auto folder = anchor_.openFolder("a");
  ASSERT_TRUE(folder);
  for (const auto& c : cases) {
    // Link is the wrong answer for every case but link.exe, so a call that left the value
    // untouched would show, also when it succeeds.
    AnchorRefusal refusal = AnchorRefusal::Link;
    auto file = folder->openFile(c.name, false, &refusal);
    EXPECT_EQ(file.has_value(), c.opens) << c.name;
    EXPECT_EQ(refusal, c.refusal) << c.name;
  }

  auto file = folder->openFile("file.exe");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name(), "file.exe");
  EXPECT_EQ(file->size().value_or(0), 6u);
  // The fallback kind Other differs from the expected one, so a failed call fails the comparison.
  // The same pattern is used throughout.
  EXPECT_EQ(file->info().value_or(EntryInfo{EntryKind::Other, 0}).kind, EntryKind::File);
  // The file read is the one opened, whatever its name comes to hold after.
  fs::rename(root() / "a" / "file.exe", root() / "a" / "moved.exe");
  spit(root() / "a" / "file.exe", "another");
  EXPECT_EQ(readText(*file), "runner");
  EXPECT_EQ(folder->entryInfo("b").value_or(EntryInfo{EntryKind::Other, 0}).kind,
            EntryKind::Folder);
  // A name that is not there is an answer of kind Missing, not an error, which would come out as
  // Other.
  EXPECT_EQ(folder->entryInfo("gone").value_or(EntryInfo{EntryKind::Other, 0}).kind,
            EntryKind::Missing);
  if (links_) {
    // The entry itself is described, not the folder it leads to.
    EXPECT_EQ(folder->entryInfo("out").value_or(EntryInfo{EntryKind::Other, 0}).kind,
              EntryKind::Link);
  }
  EXPECT_EQ(contentBelow(outside_.path()).at("victim.exe"), "precious");
}

TEST_F(AnchoredFolderTest, TellsFilesApartByIdentityAndKnowsTheirAge) {
  auto folder = anchor_.openFolder("a");
  ASSERT_TRUE(folder);
  // The same content as file.exe, so only the identity of the file on disk can tell the two apart.
  spit(root() / "a" / "copy.exe", "runner");
  auto file = folder->openFile("file.exe");
  auto copy = folder->openFile("copy.exe");
  ASSERT_TRUE(file && copy);
  ASSERT_TRUE(file->identity() && copy->identity());
  EXPECT_EQ(*file->identity(), fileIdentity(root() / "a" / "file.exe").value_or(FileIdentity{}));
  EXPECT_NE(*file->identity(), *copy->identity());
  if (links_) {
    // Unlike the anchored calls, fileIdentity follows a link to its target. The two sides fall
    // back to different values so that two failed lookups do not pass as equal.
    EXPECT_EQ(fileIdentity(root() / "a" / "link.exe").value_or(FileIdentity{}),
              fileIdentity(outside_.path() / "victim.exe").value_or(FileIdentity{1, 1}));
  }
  EXPECT_FALSE(fileIdentity(root() / "a" / "none.exe"));

  const auto now = std::chrono::system_clock::now();
  auto age = file->modificationTime();
  ASSERT_TRUE(age) << age.error().text;
  // The five minutes leave room for a file system whose clock differs a little from the system's.
  EXPECT_LT(std::chrono::abs(now - *age), std::chrono::minutes(5));
  // Set back while copy is already open, so its age must be read at the call and not kept from the
  // opening.
  fs::last_write_time(root() / "a" / "copy.exe",
                      fs::last_write_time(root() / "a" / "copy.exe") - std::chrono::hours(2));
  // Two hours old against a limit of 90 minutes leaves slack. A failed read falls back to now,
  // gives an age of zero and fails.
  EXPECT_GT(now - copy->modificationTime().value_or(now), std::chrono::minutes(90));
}

TEST_F(AnchoredFolderTest, PlacesATemporaryFileOrLeavesNothing) {
  auto folder = anchor_.openFolder("a");
  ASSERT_TRUE(folder);
  // Lists the folder anew at each call and keeps only temporaries with this prefix, so it shows
  // whether one was left behind.
  const auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& name : namesIn(*folder)) {
      if (isTemporaryFileName(name, ".korvane-copy-")) names.push_back(name);
    }
    return names;
  };
  using Placement = AnchoredFolder::Placement;

  // Never-replace onto a free name, then onto a taken one.
  for (const bool taken : {false, true}) {
    auto pending = folder->createTemporary(".korvane-copy-", 0755);
    ASSERT_TRUE(pending) << pending.error().text;
    EXPECT_TRUE(isTemporaryFileName(pending->name(), ".korvane-copy-")) << pending->name();
    EXPECT_EQ(temporaries().size(), 1u);
    ASSERT_TRUE(writeText(*pending, "new"));
    ASSERT_TRUE(pending->sync());
    // A taken name is no error under NeverReplace: the call succeeds with the value false. Placed
    // or not, the temporary is closed and its name is gone.
    auto placed = folder->place(*pending, taken ? "file.exe" : "new.exe", Placement::NeverReplace);
    ASSERT_TRUE(placed) << placed.error().text;
    EXPECT_EQ(*placed, !taken);
    EXPECT_FALSE(pending->isOpen());
    EXPECT_TRUE(temporaries().empty());
  }
  EXPECT_EQ(slurp(root() / "a" / "new.exe"), "new");
  EXPECT_EQ(slurp(root() / "a" / "file.exe"), "runner");

  // Replace, with the permission bits given through the open file.
  auto pending = folder->createTemporary(".korvane-copy-", 0600);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(writeText(*pending, "replaced"));
  // Differs from the 0600 given at creation, so finding 0751 below shows both that the change took
  // hold and that placing kept it.
  ASSERT_TRUE(pending->setPermissions(0751));
  ASSERT_TRUE(folder->place(*pending, "file.exe", Placement::Replace).value_or(false));
  EXPECT_EQ(slurp(root() / "a" / "file.exe"), "replaced");
#ifndef _WIN32
  EXPECT_EQ(static_cast<unsigned>(fs::status(root() / "a" / "file.exe").permissions()), 0751u);
#endif

  // A temporary file given up, or placed under a name that is no plain name,
  // goes away.
  {
    // Never placed, so the end of this scope is what must remove it.
    auto dropped = folder->createTemporary(".korvane-copy-", 0600);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(temporaries().size(), 1u);
  }
  EXPECT_TRUE(temporaries().empty());
  auto bad = folder->createTemporary(".korvane-copy-", 0600);
  ASSERT_TRUE(bad);
  // Testing the result itself asks for an error; a mere "not placed" would be a value of false and
  // fail here. The temporary goes at once, although the variable is still in scope.
  EXPECT_FALSE(folder->place(*bad, "../escape.exe", Placement::Replace));
  EXPECT_TRUE(temporaries().empty());
  EXPECT_FALSE(fs::exists(root() / "escape.exe"));

  // A file that is no temporary of this folder is not moved.
  auto other = anchor_.openFolder("a/b");
  // A real temporary, but made in "a/b", so "a" must refuse to place it.
  auto foreign = other->createTemporary(".korvane-copy-", 0600);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(folder->place(*foreign, "foreign.exe", Placement::Replace));
  EXPECT_FALSE(fs::exists(root() / "a" / "foreign.exe"));
  auto opened = folder->openFile("new.exe");
  ASSERT_TRUE(opened);
  // Made by openFile and not by createTemporary, so placing it must fail and leave new.exe under
  // its name.
  EXPECT_FALSE(folder->place(*opened, "other.exe", Placement::Replace));
  EXPECT_TRUE(fs::exists(root() / "a" / "new.exe"));
}

TEST_F(AnchoredFolderTest, RemovesOnlyTheFileThatWasOpened) {
  auto folder = anchor_.openFolder("a");
  ASSERT_TRUE(folder);
  // The true asks for a file that can be removed later through remove().
  auto file = folder->openFile("file.exe", true);
  ASSERT_TRUE(file);
  // Success closes the file as well, so the variable can take a new one below.
  EXPECT_TRUE(folder->remove(*file).value_or(false));
  EXPECT_FALSE(file->isOpen());
  EXPECT_FALSE(fs::exists(root() / "a" / "file.exe"));

  // Another file put under the name after the opening stays.
  spit(root() / "a" / "file.exe", "first");
  file = *folder->openFile("file.exe", true);
  // Whether this rename succeeds chooses the branch: the name can be given to another file only
  // where an opened file may be moved.
  std::error_code held;
  fs::rename(root() / "a" / "file.exe", root() / "a" / "first.exe", held);
  if (held) {
    // Windows: a file opened for removal cannot be renamed meanwhile.
    EXPECT_TRUE(folder->remove(*file).value_or(false));
    EXPECT_FALSE(fs::exists(root() / "a" / "file.exe"));
    // Puts back what the other branch leaves, so the removeFile checks below start from the same
    // first.exe.
    spit(root() / "a" / "first.exe", "first");
  } else {
    spit(root() / "a" / "file.exe", "second");
    // The name now holds "second", which is not the file opened. That is reported as false without
    // an error, and neither file is touched.
    auto removed = folder->remove(*file);
    ASSERT_TRUE(removed) << removed.error().text;
    EXPECT_FALSE(*removed);
    EXPECT_EQ(slurp(root() / "a" / "file.exe"), "second");
    EXPECT_EQ(slurp(root() / "a" / "first.exe"), "first");
  }

  // removeFile: a regular file only.
  EXPECT_TRUE(folder->removeFile("first.exe").value_or(false));
  EXPECT_FALSE(fs::exists(root() / "a" / "first.exe"));
  // The fallback is the opposite of the expected answer, so an error cannot pass for a plain
  // "nothing removed". A missing name, a folder and a link all give false.
  EXPECT_FALSE(folder->removeFile("none.exe").value_or(true));
  EXPECT_FALSE(folder->removeFile("b").value_or(true));
  EXPECT_TRUE(fs::is_directory(root() / "a" / "b"));
  if (links_) {
    EXPECT_FALSE(folder->removeFile("link.exe").value_or(true));
    EXPECT_TRUE(fs::is_symlink(root() / "a" / "link.exe"));
  }
  EXPECT_EQ(contentBelow(outside_.path()).at("victim.exe"), "precious");
}

TEST_F(AnchoredFolderTest, RemovesOnlyEmptyRealFolders) {
  fs::create_directories(root() / "a" / "empty");
  auto folder = anchor_.openFolder("a");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->removeEmptyFolder("empty").value_or(false));
  EXPECT_FALSE(fs::exists(root() / "a" / "empty"));
  spit(root() / "a" / "b" / "x.txt", "x");
  // A folder with content, a file and a missing name all answer false, while ".." is an error
  // because it is no plain name.
  EXPECT_FALSE(folder->removeEmptyFolder("b").value_or(true));
  EXPECT_FALSE(folder->removeEmptyFolder("file.exe").value_or(true));
  EXPECT_FALSE(folder->removeEmptyFolder("none").value_or(true));
  EXPECT_FALSE(folder->removeEmptyFolder("..").has_value());
  EXPECT_TRUE(fs::exists(root() / "a" / "b" / "x.txt"));
  if (!links_) return;
  fs::remove_all(outside_.path() / "b");
  fs::create_directories(outside_.path() / "empty");
  // The link leads to an empty folder, so being a link is the only reason left to keep it.
  ASSERT_TRUE(plantFolderLink(outside_.path() / "empty", root() / "a" / "emptylink"));
  EXPECT_FALSE(folder->removeEmptyFolder("emptylink").value_or(true));
  EXPECT_TRUE(fs::is_symlink(root() / "a" / "emptylink"));
  EXPECT_TRUE(fs::is_directory(outside_.path() / "empty"));
}

// The folder held is the one acted in, even when its name comes to lead
// elsewhere: the swap must either fail (the level is held) or change nothing
// outside.
TEST_F(AnchoredFolderTest, ActsStayInTheHeldFolderWhenALevelIsSwapped) {
  if (!links_) GTEST_SKIP() << "no links here";
  // Gives the outside folder its own file.exe. With victim.exe and the empty "b" already there,
  // each act below would hit something outside if it looked its path up again.
  spit(outside_.path() / "file.exe", "outside");
  auto folder = anchor_.openFolder("a");
  ASSERT_TRUE(folder);
  // Opened before the swap, as the held folder is: both must go on meaning the old "a".
  auto file = folder->openFile("file.exe", true);
  ASSERT_TRUE(file);
  std::error_code ec;
  fs::rename(root() / "a", root() / "a-held", ec);
  const bool swapped = !ec && plantFolderLink(outside_.path(), root() / "a");
  // Taken after the swap and before the first act, so any difference comes from the acts alone.
  const auto before = contentBelow(outside_.path());

  EXPECT_TRUE(folder->remove(*file).value_or(false));
  auto pending = folder->createTemporary(".korvane-rebrand-", 0600);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(writeText(*pending, "new"));
  // Replaces within the held folder, where victim.exe does not exist yet; through the swapped name
  // it would overwrite "precious".
  EXPECT_TRUE(
      folder->place(*pending, "victim.exe", AnchoredFolder::Placement::Replace).value_or(false));
  EXPECT_TRUE(folder->removeEmptyFolder("b").value_or(false));

  EXPECT_EQ(contentBelow(outside_.path()), before);
  // After a swap the held folder is found under its new name; where the rename was refused it is
  // still "a".
  const fs::path held = swapped ? root() / "a-held" : root() / "a";
  EXPECT_FALSE(fs::exists(held / "file.exe"));
  EXPECT_EQ(slurp(held / "victim.exe"), "new");
  EXPECT_FALSE(fs::exists(held / "b"));
}

TEST_F(AnchoredFolderTest, RemovesATreeButNeverWhatALinkInItLeadsTo) {
  fs::create_directories(root() / "a" / "tree" / "deep" / "deeper");
  spit(root() / "a" / "tree" / "top.txt", "top");
  spit(root() / "a" / "tree" / "deep" / "deeper" / "low.txt", "low");
  if (links_) {
    // One link lies deep in the tree and the other at its top, so both the descent and the removal
    // of plain entries meet one.
    ASSERT_TRUE(plantFolderLink(outside_.path(), root() / "a" / "tree" / "deep" / "out"));
    ASSERT_TRUE(plantFileLink(outside_.path() / "victim.exe", root() / "a" / "tree" / "v.exe"));
  }
  const auto before = contentBelow(outside_.path());
  auto a = anchor_.openFolder("a");
  ASSERT_TRUE(a);
  // The tree, a link standing as the tree itself, a plain file and nothing.
  const char* names[] = {"tree", "out", "file.exe", "none"};
  for (const char* name : names) {
    // Removing a name that does not exist counts as success too. For "out" the link itself goes
    // and its target stays.
    auto removed = a->removeTree(name);
    EXPECT_TRUE(removed) << name << ": " << removed.error().text;
    EXPECT_EQ(a->entryInfo(name).value_or(EntryInfo{EntryKind::Other, 0}).kind, EntryKind::Missing)
        << name;
  }
  EXPECT_FALSE(a->removeTree("..").has_value());
  EXPECT_EQ(contentBelow(outside_.path()), before);
  // The links planted in SetUp stay, as links.
  EXPECT_EQ(namesIn(*a),
            links_ ? (std::vector<std::string>{"b", "link.exe"}) : (std::vector<std::string>{"b"}));
}

#ifndef _WIN32
// A neighbour swaps a level of the tree for a link to an outside folder, and
// back, again and again while the tree is removed: whatever it wins, nothing
// outside changes.
TEST(RemoveTreeRace, ALevelSwappedForALinkNeverLeadsOutside) {
  korvane::test::TempFolder temp;
  korvane::test::TempFolder outside;
  // The same names keep0 to keep19 are used inside the profile, so a removal by name that landed
  // outside would find files to delete.
  for (int i = 0; i < 20; ++i) spit(outside.path() / ("keep" + std::to_string(i)), "outside");
  const auto before = contentBelow(outside.path());
  const fs::path profile = temp.path() / "korvane-ui-stale";
  // A swap has to fall inside a short moment of the removal to matter, so the race is run many
  // times on a fresh tree.
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 20; ++i) {
      fs::create_directories(profile / "Default" / "Cache");
      spit(profile / "Default" / ("keep" + std::to_string(i)), "profile");
      spit(profile / "Default" / "Cache" / ("c" + std::to_string(i)), "cache");
    }
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      while (!done.load()) {
        std::error_code ec;
        fs::rename(profile / "Default", temp.path() / "moved", ec);
        // The folder may be gone already; the loop then tries again until told to stop.
        if (ec) continue;
        fs::create_directory_symlink(outside.path(), profile / "Default", ec);
        // Gives the removing thread a chance to run while the link is in place.
        std::this_thread::yield();
        // Removes the link, not its target, and so makes room to move the real folder back.
        fs::remove(profile / "Default", ec);
        fs::rename(temp.path() / "moved", profile / "Default", ec);
      }
    });
    (void)removeTree(profile);
    // Set only after removeTree has returned, so swaps go on during the whole removal. The join
    // then makes sure nothing moves during the comparison.
    done = true;
    swapper.join();
    ASSERT_EQ(contentBelow(outside.path()), before) << "round " << round;
    std::error_code ec;
    // Clears what the race left for the next round. remove_all deletes a leftover link without
    // following it, and "moved" may remain when the folder could not be put back.
    fs::remove_all(profile, ec);
    fs::remove_all(temp.path() / "moved", ec);
  }
}
#endif

TEST(TemporaryFileName, HasTheExactPattern) {
  auto name = temporaryFileName(".korvane-rebrand-");
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->starts_with(".korvane-rebrand-") && name->ends_with(".tmp")) << *name;
  // Two calls must give different names. A failed second call falls back to the first name and so
  // fails the check.
  EXPECT_NE(*name, temporaryFileName(".korvane-rebrand-").value_or(*name));
  struct Case {
    const char* name;
    bool matches;
  };
  // The part between prefix and ".tmp" must be a plain decimal number that fits 64 unsigned bits:
  // 18446744073709551615 is the largest, and one more is refused. Leading zeros, signs, other
  // letter case and text before or after do not match.
  const Case cases[] = {
      {".korvane-copy-1.tmp", true},
      {".korvane-copy-18446744073709551615.tmp", true},
      {".korvane-copy-18446744073709551616.tmp", false},
      {".korvane-copy-.tmp", false},
      {".korvane-copy-01.tmp", false},
      {".korvane-copy--1.tmp", false},
      {".korvane-copy-12a.tmp", false},
      {".korvane-copy-12.tmp.exe", false},
      {".korvane-copy-12.TMP", false},
      {"x.korvane-copy-12.tmp", false},
      {".korvane-rebrand-12.tmp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isTemporaryFileName(c.name, ".korvane-copy-"), c.matches) << c.name;
}

#ifdef __linux__
// Kernels before 5.6, and some container filters, have no openat2: the level
// walk alone must then give the same answers. This program runs its own
// anchored folder tests again with openat2 refused.
TEST(AnchoredFolderWithoutOpenat2, PassesTheSameTests) {
  auto self = executablePath();
  ASSERT_TRUE(self) << self.error().text;
  // The filter leaves this test out, since its suite name does not match "AnchoredFolderTest.*";
  // otherwise each child would start another.
  auto child = Process::start(*self, {test::kWithoutOpenat2Flag,
                                      "--gtest_filter=AnchoredFolderTest.*:TemporaryFileName.*"});
  ASSERT_TRUE(child) << child.error().text;
  // Bounds the wait so that a child that hangs fails this test instead of blocking the run.
  auto ended = korvane::test::waitWithin(*child, std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error().text;
  // 3: the filter could not be set; anything else but 0: a test failed.
  EXPECT_EQ(ended->code, 0) << "run platform_test " << test::kWithoutOpenat2Flag
                            << " --gtest_filter=AnchoredFolderTest.* to see which";
}
#endif

}  // namespace
}  // namespace korvane::platform

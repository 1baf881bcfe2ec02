/*
 * Runs the file functions against a real file system and checks what they leave on disk as well as
 * what they return. The tests share a fixture that gives each its own temporary folder; they fill
 * it mostly through writeFile, call the function under test, then read contents or names back.
 * Listings are sorted before they are compared, as a folder has no fixed order. Checks that need a
 * link come last in their test, so a system that refuses links still runs the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/file.h"
#include "support/temp_folder.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// Stops at the first step that fails and returns its error. The status of close is returned too,
// because a write error may only show up there.
Status writeFile(const fs::path& path, OpenMode mode, std::string_view text) {
  auto file = File::open(path, mode);
  if (!file) return fail(file.error());
  if (auto written = file->writeAll(text); !written) return written;
  return file->close();
}

class FileTest : public testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so names such as config.json can be
  // used again without clashing.
  korvane::test::TempFolder temp_;
};

TEST_F(FileTest, ExclusiveCreationRefusesAnExistingFile) {
  fs::path path = temp_.path() / "once.txt";
  ASSERT_TRUE(writeFile(path, OpenMode::CreateExclusive, "first"));
  auto second = File::open(path, OpenMode::CreateExclusive);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().isAlreadyExists()) << second.error().text;
  EXPECT_FALSE(second.error().isNotFound());
  // The refused open must not have truncated the file on its way to failing.
  EXPECT_EQ(readWholeFile(path).value_or(""), "first");
}

TEST_F(FileTest, MissingFileIsNotFound) {
  // A missing file and a missing parent folder are different errors on Windows, yet both must
  // count as not found.
  for (const fs::path& path : {temp_.path() / "missing.txt", temp_.path() / "no-folder" / "x"}) {
    auto content = readWholeFile(path);
    ASSERT_FALSE(content);
    EXPECT_TRUE(content.error().isNotFound()) << content.error().text;
    // "<op> <path>: <reason>"
    EXPECT_EQ(content.error().text.rfind("open " + fromPath(path) + ": ", 0), 0u)
        << content.error().text;
    // Some reason must follow the prefix; its wording depends on the system and is not checked.
    EXPECT_GT(content.error().text.size(), ("open " + fromPath(path) + ": ").size());
  }
}

TEST_F(FileTest, TruncateAndAppend) {
  fs::path path = temp_.path() / "log.txt";
  ASSERT_TRUE(writeFile(path, OpenMode::CreateTruncate, "a long first text"));
  // The second text is shorter on purpose: without truncation the file would read "shortg first
  // text".
  ASSERT_TRUE(writeFile(path, OpenMode::CreateTruncate, "short"));
  EXPECT_EQ(readWholeFile(path).value_or(""), "short");
  ASSERT_TRUE(writeFile(path, OpenMode::Append, "+one"));
  ASSERT_TRUE(writeFile(path, OpenMode::Append, "+two"));
  EXPECT_EQ(readWholeFile(path).value_or(""), "short+one+two");
  fs::path fresh = temp_.path() / "fresh.log";
  // Append also creates a file that is not there yet.
  ASSERT_TRUE(writeFile(fresh, OpenMode::Append, "new"));
  EXPECT_EQ(readWholeFile(fresh).value_or(""), "new");
}

TEST_F(FileTest, ReadsLargeFilesWhole) {
  std::string big(300000, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power-of-two buffer size. A chunk
  // of such a size that is lost, doubled or swapped therefore changes the content. Zero bytes
  // occur too, so a read that stops at one would fail.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  fs::path path = temp_.path() / "big.bin";
  ASSERT_TRUE(writeFile(path, OpenMode::CreateExclusive, big));
  EXPECT_EQ(readWholeFile(path).value_or(""), big);
}

TEST_F(FileTest, RenameReplacesAnExistingTarget) {
  fs::path target = temp_.path() / "config.json";
  fs::path tmp = temp_.path() / "config.json.tmp";
  ASSERT_TRUE(writeFile(target, OpenMode::CreateExclusive, "old"));
  ASSERT_TRUE(writeFile(tmp, OpenMode::CreateExclusive, "new"));
  auto renamed = renameReplace(tmp, target);
  ASSERT_TRUE(renamed) << renamed.error().text;
  EXPECT_EQ(readWholeFile(target).value_or(""), "new");
  EXPECT_FALSE(fs::exists(tmp));

  // The first rename took tmp away, so the same call now has no source, and the error must say so
  // although the target exists.
  auto missing = renameReplace(tmp, target);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().text;
}

TEST_F(FileTest, RenameNoReplaceNeverReplaces) {
  fs::path from = temp_.path() / "new.tmp";
  fs::path to = temp_.path() / "game.exe";
  ASSERT_TRUE(writeFile(from, OpenMode::CreateExclusive, "new"));
  ASSERT_TRUE(writeFile(to, OpenMode::CreateExclusive, "old"));
  auto refused = renameNoReplace(from, to);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().isAlreadyExists()) << refused.error().text;
  // A refusal must leave both files as they were, so the caller can still choose another name for
  // the new one.
  EXPECT_EQ(readWholeFile(to).value_or(""), "old");
  EXPECT_EQ(readWholeFile(from).value_or(""), "new");

  fs::remove(to);
  auto moved = renameNoReplace(from, to);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(readWholeFile(to).value_or(""), "new");
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(FileTest, LinkOrCopyKeepsTheContentWhenTheOriginalIsReplaced) {
  fs::path current = temp_.path() / "config.json";
  fs::path second = temp_.path() / "config.json.bak";
  ASSERT_TRUE(writeFile(current, OpenMode::CreateExclusive, "first"));
  // The second name may be a hard link or a copy, and the test must hold for both. That is why the
  // original is replaced by a rename below: writing into it in place would change a hard link's
  // content as well.
  ASSERT_TRUE(linkOrCopy(current, second));
  auto again = linkOrCopy(current, second);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().isAlreadyExists()) << again.error().text;
  // Replacing the original by a rename leaves the second name on the old content.
  fs::path tmp = temp_.path() / "config.json.tmp";
  ASSERT_TRUE(writeFile(tmp, OpenMode::CreateExclusive, "second"));
  ASSERT_TRUE(renameReplace(tmp, current));
  EXPECT_EQ(readWholeFile(current).value_or(""), "second");
  EXPECT_EQ(readWholeFile(second).value_or(""), "first");
  EXPECT_TRUE(linkOrCopy(temp_.path() / "missing", temp_.path() / "x").error().isNotFound());
  // A failed call must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(temp_.path() / "x"));
}

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(fromPath(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileTest, AtomicWritePlacesTheWholeFileOrNothing) {
  using Placement = PendingFile::Placement;
  fs::path target = temp_.path() / "game.exe";
  // The returned writer holds only a view of the text. That works here because the texts are
  // string literals, which live as long as the program.
  auto writeText = [](std::string_view text) {
    return [text](File& f) { return f.writeAll(text); };
  };

  // The result has three outcomes: true when the file was placed, false when an existing one was
  // kept, and an error when something failed.
  auto created = writeFileAtomically(target, 0755, Placement::NeverReplace, writeText("one"));
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_TRUE(*created);
  EXPECT_EQ(readWholeFile(target).value_or(""), "one");
#ifndef _WIN32
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 027, the 0755 asked for becomes 0750.
  const auto mask = fs::perms(::umask(0));
  ::umask(static_cast<mode_t>(mask));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755) & ~mask);
#endif

  // An existing file is kept, and the new one dropped.
  auto kept = writeFileAtomically(target, 0755, Placement::NeverReplace, writeText("two"));
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_FALSE(*kept);
  EXPECT_EQ(readWholeFile(target).value_or(""), "one");

  // A failing write places nothing and leaves no temporary file.
  fs::path other = temp_.path() / "other.exe";
  // Writes something before failing, so that there is a partly written temporary file to clean up.
  auto failed = writeFileAtomically(other, 0644, Placement::NeverReplace, [](File& f) -> Status {
    (void)f.writeAll("partial");
    return fail("disque plein");
  });
  ASSERT_FALSE(failed);
  // The writer's own error reaches the caller unchanged.
  EXPECT_EQ(failed.error().text, "disque plein");
  EXPECT_EQ(namesIn(temp_.path()), std::vector<std::string>{"game.exe"});

  auto replaced = writeFileAtomically(target, 0644, Placement::Replace, writeText("three"));
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(readWholeFile(target).value_or(""), "three");
  EXPECT_EQ(namesIn(temp_.path()), std::vector<std::string>{"game.exe"});
}

TEST_F(FileTest, PendingFileKeepsATemporaryNameNoScanTakesForAGame) {
  auto pending = PendingFile::create(temp_.path() / "game.exe");
  ASSERT_TRUE(pending) << pending.error().text;
  const std::string name = fromPath(pending->temporaryPath().filename());
  EXPECT_EQ(pending->temporaryPath().parent_path(), temp_.path());
  EXPECT_EQ(name.rfind(".korvane-copy-", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  // Dropped without being placed: nothing remains.
  pending = PendingFile::create(temp_.path() / "other.exe");
  ASSERT_TRUE(pending);
  // One name is left because the assignment destroyed the first pending file, and its temporary
  // file went with it.
  EXPECT_EQ(namesIn(temp_.path()).size(), 1u);
  { auto gone = std::move(*pending); }
  EXPECT_TRUE(namesIn(temp_.path()).empty());
}

TEST_F(FileTest, PendingFileMadeReadOnlyIsStillRemoved) {
  auto pending = PendingFile::create(temp_.path() / "game.exe", 0600, ".korvane-rebrand-");
  ASSERT_TRUE(pending) << pending.error().text;
  const std::string name = fromPath(pending->temporaryPath().filename());
  EXPECT_EQ(name.rfind(".korvane-rebrand-", 0), 0u) << name;
  // 17 is the length of ".korvane-rebrand-" and 4 that of ".tmp"; what stands between them must be
  // digits. A change of prefix needs a change of this offset.
  EXPECT_TRUE(std::all_of(name.begin() + 17, name.end() - 4, [](char c) {
    return c >= '0' && c <= '9';
  })) << name;
  ASSERT_TRUE(pending->finish());
  // Windows refuses to delete a file with the read-only flag, so the cleanup has to cope with it.
  // On Unix the folder's permissions decide, not the file's.
  ASSERT_TRUE(setPermissions(pending->temporaryPath(), 0444));
  { auto gone = std::move(*pending); }
  EXPECT_TRUE(namesIn(temp_.path()).empty());
}

TEST_F(FileTest, NonAsciiNamesRoundTrip) {
  const std::string folder = "Füngiman";
  const std::string name = "Füngiman/日本.txt";
  EXPECT_EQ(fromPath(toPath(name)), name);
  fs::create_directory(temp_.path() / toPath(folder));
  fs::path path = temp_.path() / toPath(name);
  ASSERT_TRUE(writeFile(path, OpenMode::CreateExclusive, "ok"));
  EXPECT_EQ(readWholeFile(path).value_or(""), "ok");
  // The name on disk is the intended one, not a code-page mangling of it.
  std::vector<std::string> names;
  // Reads the names from the folder, because opening the file again would succeed even if both
  // opens garbled the name in the same way.
  for (const auto& entry : fs::directory_iterator(temp_.path() / toPath(folder))) {
    names.push_back(fromPath(entry.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"日本.txt"});
  auto missing = readWholeFile(temp_.path() / toPath("Füngiman/ほか.txt"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("ほか.txt"), std::string::npos) << missing.error().text;
}

// Direct entries of a folder, sorted by name. A failed listing is recorded with EXPECT, as ASSERT
// cannot be used in a function that returns a value.
std::vector<std::pair<std::string, EntryKind>> listed(const fs::path& folder) {
  std::vector<std::pair<std::string, EntryKind>> entries;
  auto status = listFolder(folder, [&](const FolderEntry& entry) {
    entries.emplace_back(fromPath(entry.name), entry.kind);
  });
  EXPECT_TRUE(status) << status.error().text;
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(FileTest, EntryKindsWithAndWithoutFollowingLinks) {
  const fs::path file = temp_.path() / "a.exe";
  const fs::path folder = temp_.path() / "sub";
  ASSERT_TRUE(writeFile(file, OpenMode::CreateExclusive, "x"));
  ASSERT_TRUE(makeDirectories(folder));
  // Where no link is involved, both modes must give the same answer.
  for (Links links : {Links::Follow, Links::DoNotFollow}) {
    EXPECT_EQ(entryKind(file, links).value_or(EntryKind::Other), EntryKind::File);
    EXPECT_EQ(entryKind(folder, links).value_or(EntryKind::Other), EntryKind::Folder);
    EXPECT_EQ(entryKind(temp_.path() / "none", links).value_or(EntryKind::Other),
              EntryKind::Missing);
    // A file where a folder level should be: nothing stands at the path.
    EXPECT_EQ(entryKind(file / "x", links).value_or(EntryKind::Other), EntryKind::Missing);
  }
  EXPECT_FALSE(isLink(file));
  EXPECT_FALSE(isLink(folder));

  std::error_code ec;
  fs::create_symlink(file, temp_.path() / "link.exe", ec);
  fs::create_symlink(temp_.path() / "gone", temp_.path() / "broken", ec);
  // Asks the disk instead of ec, which the second call has overwritten.
  if (!fs::is_symlink(temp_.path() / "link.exe", ec)) {
    GTEST_SKIP() << "this system does not let the test make a link";
  }
  EXPECT_TRUE(isLink(temp_.path() / "link.exe"));
  EXPECT_EQ(entryKind(temp_.path() / "link.exe", Links::DoNotFollow).value_or(EntryKind::Other),
            EntryKind::Link);
  EXPECT_EQ(entryKind(temp_.path() / "link.exe", Links::Follow).value_or(EntryKind::Other),
            EntryKind::File);
  // A broken link is missing when followed, since its target is, but still an entry of its own
  // when not.
  EXPECT_EQ(entryKind(temp_.path() / "broken", Links::Follow).value_or(EntryKind::Other),
            EntryKind::Missing);
  EXPECT_EQ(entryKind(temp_.path() / "broken", Links::DoNotFollow).value_or(EntryKind::Other),
            EntryKind::Link);
}

TEST_F(FileTest, ListFolderGivesNamesAndKinds) {
  ASSERT_TRUE(writeFile(temp_.path() / "Game.exe", OpenMode::CreateExclusive, "x"));
  ASSERT_TRUE(makeDirectories(temp_.path() / "bin" / "deeper"));
  ASSERT_TRUE(writeFile(temp_.path() / toPath("日本.txt"), OpenMode::CreateExclusive, "x"));
  // Sorted by bytes: "G" comes before "b", and the Japanese name after both. "deeper" is absent
  // because a listing does not descend.
  const std::vector<std::pair<std::string, EntryKind>> expected = {
      {"Game.exe", EntryKind::File}, {"bin", EntryKind::Folder}, {"日本.txt", EntryKind::File}};
  EXPECT_EQ(listed(temp_.path()), expected);
  EXPECT_TRUE(listed(temp_.path() / "bin" / "deeper").empty());

  auto missing = listFolder(temp_.path() / "none", [](const FolderEntry&) {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().text;
}

TEST_F(FileTest, RemoveEntryTakesFilesAndEmptyFolders) {
  ASSERT_TRUE(writeFile(temp_.path() / "a.exe", OpenMode::CreateExclusive, "x"));
  ASSERT_TRUE(makeDirectories(temp_.path() / "empty"));
  ASSERT_TRUE(makeDirectories(temp_.path() / "full" / "inner"));
  // The fallback is the opposite of the expected value, so an error cannot pass for the right
  // answer.
  EXPECT_EQ(removeEntry(temp_.path() / "a.exe").value_or(false), true);
  EXPECT_EQ(removeEntry(temp_.path() / "empty").value_or(false), true);
  // Removing what is already gone is not an error; the result is just false.
  EXPECT_EQ(removeEntry(temp_.path() / "a.exe").value_or(true), false);
  // Tests the result itself, not its value: a folder with something in it gives an error, and its
  // content stays.
  EXPECT_FALSE(removeEntry(temp_.path() / "full"));
  EXPECT_EQ(listed(temp_.path()),
            (std::vector<std::pair<std::string, EntryKind>>{{"full", EntryKind::Folder}}));
}

TEST_F(FileTest, DiskSpellingFollowsThePlatformsCaseRule) {
  ASSERT_TRUE(makeDirectories(temp_.path() / "Bin"));
  ASSERT_TRUE(writeFile(temp_.path() / "Bin" / "Dup.exe", OpenMode::CreateExclusive, "x"));
  // The rule the platform states is the one its file system keeps.
  EXPECT_EQ(fileNamesIgnoreCase(),
            entryKind(temp_.path() / "bin" / "dup.EXE", Links::Follow).value_or(EntryKind::Other) ==
                EntryKind::File);
  EXPECT_EQ(diskSpelling(temp_.path(), "Bin/Dup.exe").value_or(""), "Bin/Dup.exe");
  // Where case counts, the text comes back unchanged although nothing has that name. Where it does
  // not, each level takes its spelling from the disk, so "bin/dup.EXE" becomes "Bin/Dup.exe".
  EXPECT_EQ(diskSpelling(temp_.path(), "bin/dup.EXE").value_or(""),
            fileNamesIgnoreCase() ? "Bin/Dup.exe" : "bin/dup.EXE");
  // Only this rule makes a missing name an error here; the other returns a spelling without
  // finding the entry, as shown above.
  if (fileNamesIgnoreCase()) {
    auto missing = diskSpelling(temp_.path(), "bin/other.exe");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound()) << missing.error().text;
  }
}

TEST_F(FileTest, PathsPastThe260CharacterLimitWork) {
  const fs::path folder = korvane::test::longPathBelow(temp_.path());
  ASSERT_TRUE(makeDirectories(folder));
  const fs::path file = folder / "Game.exe";
  ASSERT_TRUE(writeFile(file, OpenMode::CreateExclusive, "long"));
  ASSERT_TRUE(renameReplace(file, folder / "Game2.exe"));
  EXPECT_EQ(readWholeFile(folder / "Game2.exe").value_or(""), "long");
  EXPECT_EQ(entryKind(folder / "Game2.exe", Links::Follow).value_or(EntryKind::Other),
            EntryKind::File);
  EXPECT_FALSE(isLink(folder / "Game2.exe"));
  EXPECT_EQ(listed(folder),
            (std::vector<std::pair<std::string, EntryKind>>{{"Game2.exe", EntryKind::File}}));
  EXPECT_EQ(listed(folder.parent_path()).size(), 1u);

  // Messages name the path as the user knows it.
  auto missing = readWholeFile(folder / "absent.exe");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find(fromPath(folder / "absent.exe")), std::string::npos);
  // Windows takes paths past the limit with this prefix, which must stay out of messages.
  EXPECT_EQ(missing.error().text.find("\\\\?\\"), std::string::npos) << missing.error().text;

  // The file goes first, since a folder is only removed once it is empty.
  EXPECT_EQ(removeEntry(folder / "Game2.exe").value_or(false), true);
  EXPECT_EQ(removeEntry(folder).value_or(false), true);
}

TEST_F(FileTest, PermissionBitsAreReadAndSet) {
  const fs::path file = temp_.path() / "game.exe";
  ASSERT_TRUE(writeFile(file, OpenMode::CreateExclusive, "x"));
  struct Case {
    unsigned set;
    unsigned read;
  };
#ifdef _WIN32
  // Only the owner's write bit counts there: without it the file is read-only.
  const Case cases[] = {{0444, 0444}, {0750, 0666}, {0400, 0444}, {0644, 0666}};
#else
  // 01777 reads back as 0777: only the nine permission bits are reported.
  const Case cases[] = {{0750, 0750}, {0604, 0604}, {0400, 0400}, {01777, 0777}, {0644, 0644}};
#endif
  // The last case leaves the file writable, so that on Windows the read-only flag does not hinder
  // its deletion afterwards.
  for (const Case& c : cases) {
    ASSERT_TRUE(setPermissions(file, c.set));
    auto info = entryInfo(file, Links::DoNotFollow);
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ(info->kind, EntryKind::File);
    EXPECT_EQ(info->permissions, c.read) << std::oct << c.set;
  }
  EXPECT_EQ(entryInfo(temp_.path(), Links::Follow).value_or(EntryInfo{EntryKind::Other, 0}).kind,
            EntryKind::Folder);
  EXPECT_EQ(
      entryInfo(temp_.path() / "none", Links::Follow).value_or(EntryInfo{EntryKind::Other, 0}).kind,
      EntryKind::Missing);
  EXPECT_FALSE(setPermissions(temp_.path() / "none", 0644));
}

TEST_F(FileTest, ResolveLinksGivesTheAbsolutePathWithoutLinks) {
  ASSERT_TRUE(makeDirectories(temp_.path() / "real" / "sub"));
  // The temporary folder may itself lie behind a link, so expected paths are built on its resolved
  // form.
  auto root = resolveLinks(temp_.path());
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_TRUE(root->is_absolute());
  EXPECT_EQ(resolveLinks(temp_.path() / "real" / "sub" / ".." / "sub").value_or(fs::path{}),
            *root / "real" / "sub");
  auto missing = resolveLinks(temp_.path() / "real" / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().text;

  const fs::path folder = korvane::test::longPathBelow(temp_.path());
  ASSERT_TRUE(makeDirectories(folder));
  auto deep = resolveLinks(folder);
  ASSERT_TRUE(deep) << deep.error().text;
  // Compares only the parts below each root, because deep starts at the resolved root while folder
  // may not.
  EXPECT_EQ(deep->lexically_relative(*root), folder.lexically_relative(temp_.path()));
  EXPECT_EQ(fromPath(*deep).find("\\\\?\\"), std::string::npos) << fromPath(*deep);

  std::error_code ec;
  fs::create_directory_symlink(temp_.path() / "real", temp_.path() / "link", ec);
  if (ec || !isLink(temp_.path() / "link")) {
    GTEST_SKIP() << "this system does not let the test make a link";
  }
  // The link in the middle of the path is replaced by its target, so link/sub becomes real/sub.
  EXPECT_EQ(resolveLinks(temp_.path() / "link" / "sub").value_or(fs::path{}),
            *root / "real" / "sub");
}

}  // namespace
}  // namespace korvane::platform

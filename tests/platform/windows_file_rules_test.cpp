/*
 * Checks the Windows path and entry rules with tables of plain strings and numbers, without
 * touching a file. The first two tests cover opposite directions, to the extended-length form and
 * back, and the second also sends each result through both functions to show that nothing is lost.
 * The last one checks how attributes and reparse tag together decide between file, folder and
 * link.
 */
#include "platform/windows_file_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::platform {
namespace {

// Shared by both path tests. In the second one the roles turn round: `extended` is the input and
// `in` the expected result.
struct FormCase {
  std::wstring in;
  std::wstring extended;
};

TEST(WindowsExtendedLengthForm, AbsolutePathsTakeThePrefixAndTheRestStays) {
  const std::vector<FormCase> cases = {
      // Drive paths.
      {L"C:\\Users\\Ana\\Korvane\\games\\1234567890\\a.exe",
       L"\\\\?\\C:\\Users\\Ana\\Korvane\\games\\1234567890\\a.exe"},
      {L"d:\\Jeux", L"\\\\?\\d:\\Jeux"},
      {L"C:\\", L"\\\\?\\C:\\"},
      // Forward slashes and doubled or trailing separators.
      {L"C:/Users/Ana/games/a.exe", L"\\\\?\\C:\\Users\\Ana\\games\\a.exe"},
      {L"C:\\Users\\\\Ana/\\games\\", L"\\\\?\\C:\\Users\\Ana\\games"},
      // Dot levels, resolved as the system resolves them; never above the root.
      {L"C:\\Users\\.\\Ana\\..\\Bob\\games", L"\\\\?\\C:\\Users\\Bob\\games"},
      {L"C:\\a\\b\\..\\..\\..\\c", L"\\\\?\\C:\\c"},
      {L"C:\\..", L"\\\\?\\C:\\"},
      {L"C:\\a\\.\\.", L"\\\\?\\C:\\a"},
      {L"C:\\.hidden\\a..b", L"\\\\?\\C:\\.hidden\\a..b"},
      // UNC paths.
      {L"\\\\nas\\share\\Korvane\\games", L"\\\\?\\UNC\\nas\\share\\Korvane\\games"},
      {L"//nas/share/a/../b", L"\\\\?\\UNC\\nas\\share\\b"},
      {L"\\\\nas\\share\\..\\..\\x", L"\\\\?\\UNC\\nas\\share\\x"},
      {L"\\\\nas\\share", L"\\\\?\\UNC\\nas\\share"},
      // Already prefixed or device paths: untouched, dots and all.
      {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {L"\\\\?\\UNC\\nas\\share\\a", L"\\\\?\\UNC\\nas\\share\\a"},
      {L"\\\\.\\pipe\\korvane", L"\\\\.\\pipe\\korvane"},
      {L"\\??\\C:\\a", L"\\??\\C:\\a"},
      // Relative, drive-relative, rooted and incomplete UNC paths: untouched.
      {L"games\\1234567890\\a.exe", L"games\\1234567890\\a.exe"},
      {L"..\\a/./b", L"..\\a/./b"},
      {L"C:games", L"C:games"},
      {L"\\games", L"\\games"},
      {L"\\\\nas", L"\\\\nas"},
      {L"\\\\nas\\", L"\\\\nas\\"},
      {L"", L""},
  };
  for (const FormCase& c : cases) {
    // Narrowing character by character is enough for the message, as the cases are all ASCII.
    EXPECT_EQ(windowsExtendedLengthForm(c.in), c.extended) << std::string(c.in.begin(), c.in.end());
  }
}

TEST(WindowsOrdinaryForm, DropsThePrefixTheSystemHandsBack) {
  const std::vector<FormCase> cases = {
      // {ordinary, extended}
      {L"C:\\Users\\Ana\\a.exe", L"\\\\?\\C:\\Users\\Ana\\a.exe"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"\\\\nas\\share\\a", L"\\\\?\\UNC\\nas\\share\\a"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(windowsOrdinaryForm(c.extended), c.in);
    EXPECT_EQ(windowsExtendedLengthForm(windowsOrdinaryForm(c.extended)), c.extended);
  }
  // Volume names and ordinary paths have no ordinary spelling to go back to.
  for (const std::wstring& other :
       {std::wstring(L"\\\\?\\Volume{0b1c}\\a"), std::wstring(L"C:\\a"), std::wstring(L"a\\b")}) {
    // Without its prefix the volume path would read Volume{0b1c}\a, which is a relative path.
    EXPECT_EQ(windowsOrdinaryForm(other), other);
  }
}

TEST(WindowsEntryKind, OnlySymbolicLinksAndJunctionsAreLinks) {
  constexpr std::uint32_t kFile = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  constexpr std::uint32_t kFolder = kWindowsDirectoryAttribute;
  constexpr std::uint32_t kReparse = kWindowsReparsePointAttribute;
  struct Case {
    const char* what;
    std::uint32_t attributes;
    // Counts only when `attributes` has the reparse bit.
    std::uint32_t tag;
    EntryKind kind;
  };
  // The rows follow the order of the decision. Without the reparse bit, the folder bit alone
  // decides. With it, a symbolic link or mount point tag gives Link, and so does a tag of 0; the
  // other tags listed leave the choice to the folder bit again, so a OneDrive folder stays a
  // Folder.
  const Case cases[] = {
      {"plain file", kFile, 0, EntryKind::File},
      {"plain folder", kFolder, 0, EntryKind::Folder},
      // Without the reparse attribute the tag field means nothing.
      {"file, stray tag field", kFile, kWindowsSymlinkTag, EntryKind::File},
      {"folder, stray tag field", kFolder, kWindowsMountPointTag, EntryKind::Folder},
      {"file symbolic link", kFile | kReparse, 0xA000000C, EntryKind::Link},
      {"folder symbolic link", kFolder | kReparse, 0xA000000C, EntryKind::Link},
      {"junction", kFolder | kReparse, 0xA0000003, EntryKind::Link},
      {"reparse point without a tag", kFolder | kReparse, 0, EntryKind::Link},
      // IO_REPARSE_TAG_CLOUD_6 (OneDrive), DEDUP, WOF (compressed), APPEXECLINK.
      {"OneDrive file", kFile | kReparse | 0x400000, 0x9000601A, EntryKind::File},
      {"OneDrive folder", kFolder | kReparse, 0x9000001A, EntryKind::Folder},
      {"deduplicated file", kFile | kReparse, 0x80000013, EntryKind::File},
      {"compressed file", kFile | kReparse, 0x80000017, EntryKind::File},
      {"app execution alias", kFile | kReparse, 0x8000001B, EntryKind::File},
  };
  for (const Case& c : cases) EXPECT_EQ(windowsEntryKind(c.attributes, c.tag), c.kind) << c.what;
}

}  // namespace
}  // namespace korvane::platform

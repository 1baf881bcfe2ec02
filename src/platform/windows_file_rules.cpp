/*
 * Converts Windows paths between their ordinary and extended-length spellings, and sorts entries
 * into links, folders and files. The forward conversion first settles the root, a drive or a
 * server with its share, then appends the remaining levels one by one. It works on the text alone,
 * so a path need not exist.
 */
#include "platform/windows_file_rules.h"

#include <vector>

namespace korvane::platform {

namespace {

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool isDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Cuts the text up to the next separator (or the end) off the front of `rest`.
std::wstring_view takeLevel(std::wstring_view& rest) {
  std::size_t end = 0;
  while (end < rest.size() && !isSeparator(rest[end])) ++end;
  std::wstring_view level = rest.substr(0, end);
  // The separator goes too: "a\b" gives "a" and leaves "b", while a doubled separator gives an
  // empty level, which the caller skips.
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return level;
}

constexpr std::wstring_view kPrefix = L"\\\\?\\";
constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";

}  // namespace

std::wstring windowsExtendedLengthForm(std::wstring_view path) {
  const std::wstring unchanged(path);
  // "\\?\", "\\.\" (either slash) and the NT form "\??\" are no ordinary paths.
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
      (path[2] == L'?' || path[2] == L'.') && isSeparator(path[3])) {
    return unchanged;
  }
  if (path.starts_with(L"\\??\\")) return unchanged;

  std::wstring out;
  std::wstring_view rest;
  bool drive = false;
  if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == L':' && isSeparator(path[2])) {
    out.assign(kPrefix);
    out.append(path.substr(0, 2));
    rest = path.substr(3);
    drive = true;
  } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    rest = path.substr(2);
    std::wstring_view server = takeLevel(rest);
    std::wstring_view share = takeLevel(rest);
    // "\\server" without a share is no complete root to build on.
    if (server.empty() || share.empty()) return unchanged;
    out.assign(kUncPrefix);
    out.append(server);
    out += L'\\';
    out.append(share);
  } else {
    return unchanged;
  }

  // Where each kept level starts in `out`, so that ".." can drop the last one.
  std::vector<std::size_t> levels;
  while (!rest.empty()) {
    std::wstring_view level = takeLevel(rest);
    if (level.empty() || level == L".") continue;
    if (level == L"..") {
      // With no level kept, ".." is dropped, so the root in `out` is never cut.
      if (!levels.empty()) {
        // For "C:\a\..\b", "\a" starts at 6, after "\\?\C:"; cutting back to 6 removes it with its
        // backslash, and "\b" follows.
        out.resize(levels.back());
        levels.pop_back();
      }
      continue;
    }
    levels.push_back(out.size());
    out += L'\\';
    out.append(level);
  }
  if (drive && levels.empty()) out += L'\\';  // the drive's root folder
  return out;
}

std::wstring windowsOrdinaryForm(std::wstring_view path) {
  if (path.starts_with(kUncPrefix)) return L"\\\\" + std::wstring(path.substr(kUncPrefix.size()));
  // The prefix comes off only before a drive; without one, as in "\\?\Volume{...}", the rest would
  // not be an absolute path.
  if (path.starts_with(kPrefix) && path.size() >= 6 && isDriveLetter(path[4]) && path[5] == L':') {
    return std::wstring(path.substr(kPrefix.size()));
  }
  return std::wstring(path);
}

EntryKind windowsEntryKind(std::uint32_t attributes, std::uint32_t reparseTag) {
  // Tested before the directory bit, because a junction carries both and would otherwise pass for
  // a folder.
  if ((attributes & kWindowsReparsePointAttribute) != 0 &&
      (reparseTag == kWindowsSymlinkTag || reparseTag == kWindowsMountPointTag ||
       reparseTag == 0)) {
    return EntryKind::Link;
  }
  return (attributes & kWindowsDirectoryAttribute) != 0 ? EntryKind::Folder : EntryKind::File;
}

}  // namespace korvane::platform

#include "catalog/executable_path.h"

#include <unordered_set>

#include "core/messages.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::catalog {
namespace {

constexpr std::size_t kMaxPathBytes = 220;
constexpr auto kInvalid = core::MessageKey::ExecutableInvalid;
constexpr auto kForbiddenChar = core::MessageKey::ExecutableForbiddenCharacter;
constexpr auto kReserved = core::MessageKey::ExecutableReservedName;
constexpr auto kNotExe = core::MessageKey::ExecutableNotExe;

std::unexpected<Error> failWith(core::MessageKey key) {
  return core::failWith(key);
}

// Device names Windows resolves whatever the folder or extension: CON, PRN, AUX,
// NUL, COM1-9, LPT1-9. Windows also reserves COM and LPT with a superscript
// one, two or three, and ignores trailing spaces of the name part, so "nul .exe"
// and "COM¹.exe" open devices too.
bool isReservedName(std::string_view segment) {
  std::string_view namePart = segment.substr(0, segment.find('.'));
  while (!namePart.empty() && namePart.back() == ' ') namePart.remove_suffix(1);
  std::u32string upper = text::decodeUtf8(text::toUpper(namePart));
  if (upper == U"CON" || upper == U"PRN" || upper == U"AUX" || upper == U"NUL") return true;
  if (upper.size() != 4) return false;
  std::u32string_view prefix = std::u32string_view(upper).substr(0, 3);
  if (prefix != U"COM" && prefix != U"LPT") return false;
  char32_t digit = upper[3];
  return (digit >= U'1' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' ||
         digit == U'\u00B3';
}

Status checkSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return failWith(kInvalid);
  if (segment.find_first_of("<>:\"|?*") != std::string_view::npos) return failWith(kInvalid);
  if (segment.back() == ' ' || segment.back() == '.') return failWith(kInvalid);
  // Bytes below 0x20 never occur inside a multi-byte UTF-8 sequence, so a byte
  // scan finds exactly the code points U+0000 to U+001F.
  for (char c : segment) {
    if (static_cast<unsigned char>(c) < 0x20) return failWith(kForbiddenChar);
  }
  if (isReservedName(segment)) return failWith(kReserved);
  return {};
}

bool isWindowsLabel(std::string_view os) {
  std::string lower = text::toLower(os);
  return lower.empty() || lower == "win32" || lower == "windows" || lower == "win64" ||
         lower == "win";
}

}  // namespace

Result<std::string> safeExecutablePath(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string p = text::trimSpace(slashed);
  if (p.empty() || p.size() > kMaxPathBytes || p.front() == '/' ||
      p.find(':') != std::string::npos) {
    return failWith(kInvalid);
  }

  std::string_view rest = p;
  std::string_view last;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (Status s = checkSegment(segment); !s) return std::unexpected(s.error());
    if (slash == std::string_view::npos) {
      last = segment;
      break;
    }
    rest.remove_prefix(slash + 1);
  }

  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || !text::equalFold(last.substr(dot), ".exe")) {
    return failWith(kNotExe);
  }
  return p;
}

std::vector<std::string> usableExecutables(const DetectableGame& game) {
  std::vector<std::string> usable;
  std::unordered_set<std::string> seen;
  for (const DetectableExe& exe : game.executables) {
    if (!isWindowsLabel(exe.os)) continue;
    Result<std::string> path = safeExecutablePath(exe.name);
    if (!path) continue;
    if (!seen.insert(text::toLower(*path)).second) continue;
    usable.push_back(std::move(*path));
  }
  return usable;
}

}  // namespace korvane::catalog

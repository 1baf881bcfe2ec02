// Any text through the executable path rules: what comes out is a canonical,
// relative Windows path to an .exe that cannot leave its id folder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/executable_path.h"
#include "fuzz/fuzz_check.h"
#include "library/game_library.h"
#include "text/unicode.h"

namespace {

using korvane::fuzz::staysBelow;

constexpr std::array<std::string_view, 4> kMessages = {"chemin d'exécutable invalide",
                                                       "caractère interdit", "nom Windows réservé",
                                                       "le chemin doit finir par .exe"};

char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Written apart from the product's rule: the name part before the first dot, its
// trailing spaces dropped, compared in ASCII upper case (none of these names has
// a letter that a non-ASCII character upper-cases to).
bool isDeviceName(std::string_view segment) {
  std::string name(segment.substr(0, segment.find('.')));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = asciiUpper(c);
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") return true;
  const std::string_view n = name;
  if (!n.starts_with("COM") && !n.starts_with("LPT")) return false;
  const std::string_view last = n.substr(3);
  return (last.size() == 1 && last[0] >= '1' && last[0] <= '9') || last == "\xC2\xB9" ||
         last == "\xC2\xB2" || last == "\xC2\xB3";
}

void checkSafePath(const std::string& path) {
  FUZZ_CHECK(!path.empty() && path.size() <= 220, path);
  FUZZ_CHECK(path.front() != '/' && path.back() != '/', path);
  FUZZ_CHECK(path.find('\\') == std::string::npos, path);
  FUZZ_CHECK(path.find(':') == std::string::npos, path);  // no drive, no stream
  FUZZ_CHECK(korvane::text::trimSpace(path) == path, path);
  std::size_t segments = 0;
  std::string_view rest = path;
  std::string_view segment;
  for (bool more = true; more;) {
    const std::size_t slash = rest.find('/');
    more = slash != std::string_view::npos;
    segment = rest.substr(0, slash);
    if (more) rest.remove_prefix(slash + 1);
    ++segments;
    FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..", path);
    // Windows drops a trailing dot or space, so two spellings would name one file.
    FUZZ_CHECK(segment.back() != '.' && segment.back() != ' ', path);
    for (const char c : segment) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, path);
    FUZZ_CHECK(segment.find_first_of("<>\"|?*") == std::string_view::npos, path);
    FUZZ_CHECK(!isDeviceName(segment), path);
  }
  std::string extension(segment.size() >= 4 ? segment.substr(segment.size() - 4) : "");
  for (char& c : extension) c = asciiUpper(c);
  FUZZ_CHECK(extension == ".EXE", path);

  // The dummy's file stays in its id folder, as deep as the path has levels.
  const std::filesystem::path program = "/korvane";
  const std::filesystem::path idFolder = program / "games" / "1234567890";
  const std::filesystem::path dummy = korvane::library::dummyPath(program, "1234567890/" + path);
  FUZZ_CHECK(staysBelow(idFolder, dummy), path);
  const auto below = dummy.lexically_relative(idFolder);
  FUZZ_CHECK(static_cast<std::size_t>(std::distance(below.begin(), below.end())) == segments, path);
  FUZZ_CHECK(korvane::library::gameIDFromPath("1234567890/" + path) == "1234567890", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto result = korvane::catalog::safeExecutablePath(input);
  if (!result) {
    bool known = false;
    for (std::string_view m : kMessages) known = known || result.error().text == m;
    FUZZ_CHECK(known, result.error().text);
    return 0;
  }
  checkSafePath(*result);
  const auto again = korvane::catalog::safeExecutablePath(*result);
  FUZZ_CHECK(again && *again == *result, *result);
  return 0;
}

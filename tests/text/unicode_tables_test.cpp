// Checks the generated range tables against the database files themselves, for every
// code point, with a reader written independently of the generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::text {
namespace {

// Rebuilds the simple case mappings, foldings and white space set from the Unicode database text
// files, then compares the library's answers with them one code point at a time. readUcd opens a
// file in this folder and passes each data line, cut up by splitFields, to a callback that fills
// the expected values. A second test ties the library's version string to the same folder.
const std::string kUcdDir = KORVANE_UCD_DIR;

// Cuts the trailing # comment, then trims spaces around each field. getline yields no field after
// a final semicolon, so a line ending in an empty field comes out one shorter.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line.substr(0, line.find('#')));
  for (std::string f; std::getline(in, f, ';');) {
    const auto b = f.find_first_not_of(' ');
    const auto e = f.find_last_not_of(' ');
    fields.push_back(b == std::string::npos ? "" : f.substr(b, e - b + 1));
  }
  return fields;
}

// Calls onFields for every data line of a database file; false when it cannot be read.
template <typename F>
bool readUcd(const std::string& name, F onFields) {
  std::ifstream in(kUcdDir + "/" + name);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    onFields(splitFields(line));
  }
  return true;
}

char32_t parseHex(const std::string& s) {
  return static_cast<char32_t>(std::stoul(s, nullptr, 16));
}

// No zero padding: 0x61 gives U+61.
std::string hex(char32_t c) {
  std::ostringstream out;
  out << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c);
  return out.str();
}

TEST(UnicodeTables, AgreeWithTheDatabaseForEveryCodePoint) {
  std::unordered_map<char32_t, char32_t> upper, lower, fold;
  std::vector<bool> space(kMaxCodePoint + 1);
  ASSERT_TRUE(readUcd("UnicodeData.txt", [&](const std::vector<std::string>& f) {
    // Lines have 15 fields, but only 14 arrive when the last is empty, as for capital A; 12 and 13
    // hold the simple upper and lower mappings.
    if (f.size() < 14) return;
    if (!f[12].empty()) upper[parseHex(f[0])] = parseHex(f[12]);
    if (!f[13].empty()) lower[parseHex(f[0])] = parseHex(f[13]);
  })) << kUcdDir;
  ASSERT_TRUE(readUcd("CaseFolding.txt", [&](const std::vector<std::string>& f) {
    // C and S together form the simple folding. F lines list several code points, of which
    // parseHex would keep just the first, and T lines are Turkic.
    if (f.size() >= 3 && (f[1] == "C" || f[1] == "S")) fold[parseHex(f[0])] = parseHex(f[2]);
  }));
  ASSERT_TRUE(readUcd("PropList.txt", [&](const std::vector<std::string>& f) {
    if (f.size() < 2 || f[1] != "White_Space") return;
    const auto dots = f[0].find("..");
    // 0009..000D gives lo 0x9 and hi 0xD, both included; without dots, substr takes the whole
    // field and hi equals lo.
    const char32_t lo = parseHex(f[0].substr(0, dots));
    const char32_t hi = dots == std::string::npos ? lo : parseHex(f[0].substr(dots + 2));
    for (char32_t c = lo; c <= hi; ++c) space[c] = true;
  }));
  ASSERT_GT(upper.size(), 1000u);
  ASSERT_GT(fold.size(), 1000u);

  // The files list just the code points that change, so an absent one must map to itself.
  auto lookup = [](const std::unordered_map<char32_t, char32_t>& m, char32_t c) {
    const auto it = m.find(c);
    return it == m.end() ? c : it->second;
  };
  int failures = 0;
  // Stops after 20 mismatches to keep the output readable.
  for (char32_t c = 0; c <= kMaxCodePoint && failures < 20; ++c) {
    const bool ok = toUpper(c) == lookup(upper, c) && toLower(c) == lookup(lower, c) &&
                    simpleFold(c) == lookup(fold, c) && isSpace(c) == space[c];
    if (!ok) {
      ++failures;
      ADD_FAILURE() << hex(c) << ": upper " << hex(toUpper(c)) << " lower " << hex(toLower(c))
                    << " fold " << hex(simpleFold(c)) << " space " << isSpace(c);
    }
  }
}

TEST(UnicodeTables, VersionIsTheDatabaseVersion) {
  std::ifstream in(kUcdDir + "/CaseFolding.txt");
  std::string first;
  // The first line of the file carries its versioned name, which must contain the one built below.
  ASSERT_TRUE(std::getline(in, first)) << kUcdDir;
  std::string name = "CaseFolding-";
  name += unicodeVersion();
  name += ".txt";
  EXPECT_NE(first.find(name), std::string::npos) << first;
}

}  // namespace
}  // namespace korvane::text

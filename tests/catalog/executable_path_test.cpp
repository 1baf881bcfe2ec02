#include "catalog/executable_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::catalog {
namespace {

constexpr const char* kInvalid = "chemin d'exécutable invalide";
constexpr const char* kForbidden = "caractère interdit";
constexpr const char* kReserved = "nom Windows réservé";
constexpr const char* kNotExe = "le chemin doit finir par .exe";

struct PathCase {
  std::string in;
  std::string expected;  // the normalised path, or the error text
  bool ok;
};

// A separate `out` is needed because an accepted path may still change, by trimming or by turning
// backslashes into slashes.
PathCase pass(std::string in, std::string out) {
  return {std::move(in), std::move(out), true};
}
PathCase refuse(std::string in, std::string error) {
  return {std::move(in), std::move(error), false};
}

// A path of exactly `bytes` bytes made of two-byte "é" plus "a.exe" or "ab.exe".
std::string pathOfBytes(std::size_t bytes) {
  std::string p;
  // Each "é" adds two bytes, so the tail sets the parity: 5 bytes for an odd length, 6 for an even
  // one. For 220 that is 107 × 2 + 6, for 221 it is 108 × 2 + 5. A length shorter than the tail
  // cannot be met.
  std::size_t tail = (bytes % 2 == 1) ? 5 : 6;
  while (p.size() + tail < bytes) p += "é";
  return p + (tail == 5 ? "a.exe" : "ab.exe");
}

TEST(SafeExecutablePath, Cases) {
  // Device names are looked for in every segment, regardless of case, and only up to the first
  // dot: aux.data.exe and lpt9/x.exe are refused, while CONSOLE.exe, COM0.exe and COM10.exe pass.
  // The extension is tested on the last segment, so bin.exe/game fails. The input with a NUL byte
  // needs its length of 9 spelled out, as a plain literal would end at that byte.
  const std::vector<PathCase> cases = {
      pass("bin\\Game.EXE", "bin/Game.EXE"),
      pass(" \t bin/game.exe \t\n", "bin/game.exe"),
      pass("\u3000game.exe\u00A0", "game.exe"),  // Unicode white space trimmed too
      pass("game.Exe", "game.Exe"),
      pass("a b/c d.exe", "a b/c d.exe"),
      pass("game.exe ", "game.exe"),  // the trailing space goes with the trim
      pass("Jeux/élan.exe", "Jeux/élan.exe"),
      pass("x\x7F.exe", "x\x7F.exe"),  // DEL is no control below 32
      pass("x\xFF.exe", "x\xFF.exe"),  // ill-formed bytes pass
      pass("COM0.exe", "COM0.exe"),
      pass("COM10.exe", "COM10.exe"),
      pass("CONSOLE.exe", "CONSOLE.exe"),
      pass("lpt/x.exe", "lpt/x.exe"),
      pass("NULL.exe", "NULL.exe"),

      refuse("", kInvalid),
      refuse(" \t ", kInvalid),
      refuse("/game.exe", kInvalid),
      refuse("\\game.exe", kInvalid),
      refuse("C:\\Games\\game.exe", kInvalid),
      refuse("c:game.exe", kInvalid),
      refuse("game.exe:stream", kInvalid),
      refuse("bin//game.exe", kInvalid),
      refuse("./game.exe", kInvalid),
      refuse("bin/../game.exe", kInvalid),
      refuse("bin/", kInvalid),
      refuse("bin\\", kInvalid),
      refuse("ga|me.exe", kInvalid),
      refuse("game?.exe", kInvalid),
      refuse("ga*me.exe", kInvalid),
      refuse("<game>.exe", kInvalid),
      refuse("ga\"me.exe", kInvalid),
      refuse("bin /game.exe", kInvalid),
      refuse("bin./game.exe", kInvalid),
      refuse("game.exe.", kInvalid),
      // The segment tests run in order: "|" is found before the tab.
      refuse("a|\tb.exe", kInvalid),

      refuse("ga\tme.exe", kForbidden),
      refuse("bin\x01/game.exe", kForbidden),
      refuse(std::string("ga\0me.exe", 9), kForbidden),
      refuse("ga\x1Fme.exe", kForbidden),

      refuse("nul.exe", kReserved),
      refuse("Com3.exe", kReserved),
      refuse("aux.data.exe", kReserved),
      refuse("lpt9/x.exe", kReserved),
      refuse("CON", kReserved),  // reserved comes before the extension test
      refuse("bin/prn/a.exe", kReserved),
      refuse("ǅ/nul.exe", kReserved),

      refuse("game", kNotExe),
      refuse("game.exe.bak", kNotExe),
      refuse("bin.exe/game", kNotExe),
      refuse("game.ex", kNotExe),
      refuse("gameexe", kNotExe),
  };
  // Both branches assert the outcome first, because the value exists only on success and the error
  // only on refusal.
  for (const PathCase& c : cases) {
    Result<std::string> r = safeExecutablePath(c.in);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text;
      EXPECT_EQ(*r, c.expected) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in << " gave " << *r;
      EXPECT_EQ(r.error().text, c.expected) << c.in;
    }
  }
}

TEST(SafeExecutablePath, LengthCountsBytesNotCharacters) {
  // Both paths have 113 characters and differ by one byte, so only a limit counted in bytes can
  // accept one and refuse the other.
  std::string at220 = pathOfBytes(220);
  std::string at221 = pathOfBytes(221);
  ASSERT_EQ(at220.size(), 220u);
  ASSERT_EQ(at221.size(), 221u);
  // The fallback text makes a refusal show up as a plain mismatch instead of reading a value that
  // is not there.
  EXPECT_EQ(safeExecutablePath(at220).value_or("refused"), at220);
  ASSERT_FALSE(safeExecutablePath(at221).has_value());
  EXPECT_EQ(safeExecutablePath(at221).error().text, kInvalid);
  // Trimming happens before the length is measured.
  EXPECT_TRUE(safeExecutablePath("   " + at220 + "   ").has_value());
}

// Windows opens a device for these too, whatever the extension.
TEST(SafeExecutablePath, DeviceNamesWindowsAlsoResolves) {
  // The superscripts ¹, ² and ³ count as the digits of a COM or LPT name, and spaces between the
  // device name and the dot are ignored.
  for (const char* p : {"COM¹.exe", "lpt².exe", "Com³/a.exe", "nul .exe", "con  .txt.exe"}) {
    Result<std::string> r = safeExecutablePath(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().text, kReserved) << p;
  }
  // The superscript four is not treated as a device digit, so this name is an ordinary file.
  EXPECT_TRUE(safeExecutablePath("COM⁴.exe").has_value());
}

TEST(UsableExecutables, FiltersNormalisesAndDedupes) {
  DetectableGame game{"1234567890",
                      "Game",
                      {
                          {"Bin\\Game.exe", "win32"},
                          {"bin/game.exe", ""},
                          {"mac/Game.exe", "darwin"},
                          {"linux/game.exe", "linux"},
                          {"x64/a.exe", "WIN64"},
                          {"w/b.exe", "Windows"},
                          {"w/c.exe", "win"},
                          {"w/d.exe", "win32 "},  // not one of the labels
                          {"C:/abs.exe", "win32"},
                          {"nul.exe", ""},
                          {"", ""},
                          {"X64/A.EXE", "win32"},
                      },
                      {},
                      {}};
  EXPECT_EQ(usableExecutables(game),
            (std::vector<std::string>{"Bin/Game.exe", "x64/a.exe", "w/b.exe", "w/c.exe"}));
}

TEST(UsableExecutables, NoUsableExecutableGivesEmptyList) {
  EXPECT_TRUE(
      usableExecutables(DetectableGame{"1234567890", "Mac", {{"Game.exe", "darwin"}}, {}, {}})
          .empty());
  EXPECT_TRUE(usableExecutables(DetectableGame{"1234567890", "None", {}, {}, {}}).empty());
}

}  // namespace
}  // namespace korvane::catalog

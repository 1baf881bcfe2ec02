// Catalog records as Discord's list of detectable applications gives them.
#pragma once

#include <string>
#include <vector>

namespace korvane::catalog {

// One executable by which Discord recognises an application.
struct DetectableExe {
  // Relative path as the source writes it, either slash; checked only when used.
  std::string name;
  // Operating-system label such as "win32"; empty when the source gives none.
  std::string os;

  bool operator==(const DetectableExe&) const = default;
};

// One catalog entry.
struct DetectableGame {
  std::string id;  // application id, 10 to 25 ASCII digits
  std::string name;
  std::vector<DetectableExe> executables;
  // Discord's icon name: exactly 32 hex digits as the source spells them, else empty.
  std::string iconHash;
  // Non-blank theme names in source order, each once (letter case ignored).
  std::vector<std::string> themes;

  bool operator==(const DetectableGame&) const = default;
};

}  // namespace korvane::catalog

// What the fuzz targets share: a check that stops the run with a message (never
// compiled out, unlike assert) and the containment test for dummy paths.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                     \
  do {                                                                                  \
    if (!(condition)) korvane::fuzz::checkFailed(#condition, what, __FILE__, __LINE__); \
  } while (0)

namespace korvane::fuzz {

[[noreturn]] inline void checkFailed(const char* condition, std::string_view what, const char* file,
                                     int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %.*s\n", file, line, condition,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// True when `path` names something strictly below `folder`, judged on the text
// alone: no ".." climbs out, and nothing is dropped on the way.
inline bool staysBelow(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::filesystem::path base = folder.lexically_normal();
  const std::filesystem::path full = path.lexically_normal();
  auto b = base.begin();
  auto f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (f == full.end() || *f != *b) return false;
  }
  if (f == full.end()) return false;
  for (; f != full.end(); ++f) {
    if (*f == ".." || *f == ".") return false;
  }
  return true;
}

}  // namespace korvane::fuzz

#include <windows.h>

#include <string>
#include <vector>

#include "platform/long_path.h"
#include "platform/windows_file_rules.h"

namespace korvane::platform {

namespace fs = std::filesystem;

namespace {

// The long form of an existing path; empty when it cannot be looked up.
std::wstring existingLongForm(const fs::path& path) {
  // The extended-length form only where it is needed: wine hands such a path
  // back unchanged.
  const std::wstring asked =
      path.native().size() < MAX_PATH ? path.native() : windowsExtendedLengthForm(path.native());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got =
        ::GetLongPathNameW(asked.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return {};
    // Too small: `got` is the size needed, the terminating zero included.
    if (got >= buffer.size()) {
      buffer.resize(got);
      continue;
    }
    buffer.resize(got);
    return windowsOrdinaryForm(buffer);
  }
}

}  // namespace

fs::path longPathForm(const fs::path& path) {
  // The levels that could not be looked up, last first.
  std::vector<fs::path> rest;
  for (fs::path existing = path;; existing = existing.parent_path()) {
    if (std::wstring found = existingLongForm(existing); !found.empty()) {
      fs::path longForm(found);
      for (auto level = rest.rbegin(); level != rest.rend(); ++level) longForm /= *level;
      return longForm;
    }
    if (!existing.has_relative_path() || existing.filename().empty()) return path;
    rest.push_back(existing.filename());
  }
}

}  // namespace korvane::platform

#include "platform/path_limits.h"

namespace korvane::platform {

std::optional<PathPastLimit> pathPastLimits(const std::filesystem::path& path,
                                            const PathLimits& limits) {
  const std::size_t length = path.native().size();
  if (limits.whole != 0 && length > limits.whole) {
    return PathPastLimit{.whole = true, .length = length, .limit = limits.whole, .name = {}};
  }
  if (limits.level == 0) return std::nullopt;
  for (const auto& name : path.relative_path()) {
    if (name.native().size() > limits.level) {
      return PathPastLimit{
          .whole = false, .length = name.native().size(), .limit = limits.level, .name = name};
    }
  }
  return std::nullopt;
}

}  // namespace korvane::platform

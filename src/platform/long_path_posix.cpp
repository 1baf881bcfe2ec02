#include "platform/long_path.h"

namespace korvane::platform {

// A POSIX name has one spelling only.
std::filesystem::path longPathForm(const std::filesystem::path& path) {
  return path;
}

}  // namespace korvane::platform

#include <vector>

#include "platform/file.h"

namespace korvane::platform {

Status streamFile(const std::filesystem::path& path,
                  const std::function<void(std::span<const std::uint8_t>)>& sink) {
  auto file = File::open(path, OpenMode::Read);
  if (!file) return fail(file.error());
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    sink(std::span<const std::uint8_t>(buffer.data(), *n));
  }
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  std::string content;
  auto read = streamFile(path, [&](std::span<const std::uint8_t> chunk) {
    content.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  });
  if (!read) return fail(read.error());
  return content;
}

}  // namespace korvane::platform

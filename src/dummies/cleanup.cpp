#include "dummies/cleanup.h"

#include <vector>

#include "dummies/runner_digests.h"
#include "platform/file.h"

namespace korvane::dummies {

Result<platform::Digest> hashFile(const std::filesystem::path& path) {
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return fail(file.error());
  platform::Sha256 hasher;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hasher.update(std::span(buffer.data(), *n));
  }
  return hasher.finish();
}

bool trustedRunnerHash(const platform::Digest& fileDigest, const platform::Digest& templateDigest) {
  return fileDigest == templateDigest || platform::toHex(fileDigest) == kUpstreamRunnerDigest;
}

}  // namespace korvane::dummies

#include "dummies/cleanup.h"

#include "dummies/runner_digests.h"
#include "platform/file.h"

namespace korvane::dummies {

Result<platform::Digest> hashFile(const std::filesystem::path& path) {
  platform::Sha256 hasher;
  auto read = platform::streamFile(
      path, [&](std::span<const std::uint8_t> chunk) { hasher.update(chunk); });
  if (!read) return fail(read.error());
  return hasher.finish();
}

bool trustedRunnerHash(const platform::Digest& fileDigest, const platform::Digest& templateDigest) {
  return fileDigest == templateDigest || platform::toHex(fileDigest) == kUpstreamRunnerDigest;
}

}  // namespace korvane::dummies

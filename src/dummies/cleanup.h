// Recognising dummies by content: file digests and the runner-copy test.
#pragma once

#include <filesystem>

#include "platform/error.h"
#include "platform/sha256.h"

namespace korvane::dummies {

// SHA-256 of a file, streamed.
Result<platform::Digest> hashFile(const std::filesystem::path& path);

// A runner copy: the same bytes as the template file, or the upstream runner.
bool trustedRunnerHash(const platform::Digest& fileDigest, const platform::Digest& templateDigest);

}  // namespace korvane::dummies

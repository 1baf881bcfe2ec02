// The SHA-256 digests, as 64 lower-case hex characters, of the two runner forms
// this build knows: the upstream runner and the branded runner template; and
// their size, one for both since branding rewrites texts in place.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane::dummies {

extern const std::string_view kUpstreamRunnerDigest;
extern const std::string_view kBrandedRunnerDigest;
extern const std::uint64_t kRunnerSize;

}  // namespace korvane::dummies

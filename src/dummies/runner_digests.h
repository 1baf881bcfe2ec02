// The SHA-256 digests, as 64 lower-case hex characters, of the two runner forms
// this build knows: the upstream runner and the branded runner template.
#pragma once

#include <string_view>

namespace korvane::dummies {

extern const std::string_view kUpstreamRunnerDigest;
extern const std::string_view kBrandedRunnerDigest;

}  // namespace korvane::dummies

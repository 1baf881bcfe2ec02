// Any request body through the payload decoder: it fails or gives a Payload
// that, written back as a body, decodes to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/api.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/payload_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto payload = core::decodePayload(body);
  if (!payload) {
    FUZZ_CHECK(!payload.error().text.empty(), body);
    return 0;
  }
  const std::string encoded = fuzz::encodePayload(*payload);
  const auto again = core::decodePayload(encoded);
  FUZZ_CHECK(again.has_value(), encoded);
  FUZZ_CHECK(fuzz::encodePayload(*again) == encoded, encoded);
  // Whatever follows the first value is ignored.
  const auto followed = core::decodePayload(encoded + " {\"limit\":\"x\"} ]");
  FUZZ_CHECK(followed && fuzz::encodePayload(*followed) == encoded, encoded);
  return 0;
}

// Any file text through the configuration decoder: what it accepts encodes to a
// text that decodes to the same record, and encoding that again changes no byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = core::decodeConfig(text);
  if (!first) {
    FUZZ_CHECK(!first.error().text.empty(), text);
    return 0;
  }
  FUZZ_CHECK(first->profiles && first->aliases && first->playtime, text);
  const std::string once = core::encodeConfig(*first);
  const auto second = core::decodeConfig(once);
  FUZZ_CHECK(second.has_value(), once);
  FUZZ_CHECK(*second == *first, once);
  const std::string twice = core::encodeConfig(*second);
  const auto third = core::decodeConfig(twice);
  FUZZ_CHECK(third.has_value(), twice);
  FUZZ_CHECK(*third == *second, twice);
  FUZZ_CHECK(core::encodeConfig(*third) == twice, twice);
  FUZZ_CHECK(twice == once, once);

  // The file's form: one line end after the closing brace, and nothing a page
  // could take for markup.
  FUZZ_CHECK(twice.ends_with("}\n"), twice);
  FUZZ_CHECK(twice.find_first_of("<>&") == std::string::npos, twice);
  FUZZ_CHECK(twice.find("\xE2\x80\xA8") == std::string::npos, twice);
  FUZZ_CHECK(twice.find("\xE2\x80\xA9") == std::string::npos, twice);
  return 0;
}

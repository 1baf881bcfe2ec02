/*
 * Checks SHA-256 against published test vectors, hashed in one call and again in pieces, and
 * checks that the random source fills buffers with differing bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/random.h"
#include "platform/sha256.h"

namespace korvane::platform {
namespace {

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sha256Test, KnownVectorsInOneGoAndStreamed) {
  struct Vector {
    std::string input;
    std::size_t chunk;  // streamed in pieces of this size
    const char* hex;
  };
  // The 56-byte text leaves no room for padding in its 64-byte block (56 + 1 + 8 = 65), forcing a
  // second one. Pieces of 999 straddle blocks and end with a single byte.
  const Vector vectors[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), 999,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(toHex(sha256(bytesOf(v.input))), v.hex);
    Sha256 hasher;
    std::string_view rest = v.input;
    // Skipped for the empty input, which then sees the empty update alone.
    while (!rest.empty()) {
      // substr shortens the last piece, so remove_prefix never exceeds what is left.
      std::string_view piece = rest.substr(0, v.chunk);
      hasher.update(bytesOf(piece));
      rest.remove_prefix(piece.size());
    }
    hasher.update({});  // an empty update changes nothing
    EXPECT_EQ(toHex(hasher.finish()), v.hex) << "streamed, " << v.input.size() << " bytes";
  }
}

TEST(SecureRandomTest, FillsBuffersWithFreshBytes) {
  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 32> b{};
  ASSERT_TRUE(secureRandom(a));
  ASSERT_TRUE(secureRandom(b));
  // 2^-256 odds of a false alarm each.
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
  EXPECT_NE(a, b);
  EXPECT_TRUE(secureRandom({}));
}

}  // namespace
}  // namespace korvane::platform

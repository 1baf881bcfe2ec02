#include "dummies/rebrand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "dummies/cleanup.h"
#include "dummies/runner_digests.h"
#include "dummies/runner_template.h"
#include "platform/sha256.h"

namespace korvane::dummies {
namespace {

Bytes upstreamRunner() {
  std::ifstream in(KORVANE_UPSTREAM_RUNNER, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::size_t count(const Bytes& bytes, std::string_view text) {
  std::size_t n = 0;
  for (auto it = bytes.begin();; it += static_cast<std::ptrdiff_t>(text.size()), ++n) {
    it = std::search(it, bytes.end(), text.begin(), text.end());
    if (it == bytes.end()) return n;
  }
}

TEST(Branding, UpstreamRunnerBrandsIntoTheEmbeddedTemplateExactly) {
  const Bytes upstream = upstreamRunner();
  ASSERT_GE(upstream.size(), kMinRunnerTemplateSize);
  EXPECT_EQ(platform::toHex(platform::sha256(upstream)), kUpstreamRunnerDigest);

  auto branded = brandRunnerBytes(upstream);
  ASSERT_TRUE(branded) << branded.error().text;
  const auto embedded = builtInRunnerTemplate();
  ASSERT_EQ(branded->size(), upstream.size());
  EXPECT_TRUE(std::equal(branded->begin(), branded->end(), embedded.begin(), embedded.end()));
  EXPECT_EQ(platform::toHex(platform::sha256(embedded)), kBrandedRunnerDigest);
}

TEST(Branding, ShorterTextsLeaveZeroBytesUpToTheOldLength) {
  auto branded = brandRunnerBytes(upstreamRunner());
  ASSERT_TRUE(branded);
  const std::string_view label = "Original source";
  auto at = std::search(branded->begin(), branded->end(), label.begin(), label.end());
  ASSERT_NE(at, branded->end());
  EXPECT_EQ(*(at + 15), 0);  // "Source on Github" was one byte longer
  const std::string_view attribution = "KORVANE by Tessaly";
  at = std::search(branded->begin(), branded->end(), attribution.begin(), attribution.end());
  ASSERT_NE(at, branded->end());
  EXPECT_TRUE(std::all_of(at + 18, at + 35, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(count(*branded, "Pellumo"), 0u);
}

TEST(Branding, RefusesEverythingButTheUpstreamRunner) {
  auto branded = brandRunnerBytes(upstreamRunner());
  ASSERT_TRUE(branded);
  auto again = brandRunnerBytes(*branded);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "ce fichier n’est pas le modèle d’origine reconnu");

  Bytes altered = upstreamRunner();
  altered[altered.size() / 2] ^= 1;
  EXPECT_EQ(brandRunnerBytes(altered).error().text,
            "ce fichier n’est pas le modèle d’origine reconnu");
}

TEST(Branding, RowsOnlyWorkInTableOrder) {
  const Bytes upstream = upstreamRunner();
  EXPECT_EQ(count(upstream, "Pellumo"), 2u);
  const BrandRow reversed[] = {kBrandTable[1], kBrandTable[0], kBrandTable[2]};
  auto wrong = applyBrandTable(upstream, reversed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "modèle de fenêtre inattendu");

  auto first = applyBrandTable(upstream, std::span(kBrandTable, 1));
  ASSERT_TRUE(first);
  EXPECT_EQ(count(*first, "Pellumo"), 1u);

  const BrandRow tooLong[] = {{"Source on Github", "Source on Github!"}};
  EXPECT_EQ(applyBrandTable(upstream, tooLong).error().text, "modèle de fenêtre inattendu");
}

TEST(RunnerDigests, TemplateFileCopiesAndUpstreamRunnersAreTrusted) {
  const auto templ = platform::sha256(builtInRunnerTemplate());
  const auto upstream = platform::sha256(upstreamRunner());
  const auto other = platform::sha256(std::span<const std::uint8_t>());
  EXPECT_TRUE(trustedRunnerHash(templ, templ));
  EXPECT_TRUE(trustedRunnerHash(upstream, templ));
  EXPECT_TRUE(trustedRunnerHash(other, other));  // whatever the template file holds
  EXPECT_FALSE(trustedRunnerHash(other, templ));
}

TEST(RunnerDigests, HashFileStreamsTheWholeFile) {
  auto digest = hashFile(KORVANE_UPSTREAM_RUNNER);
  ASSERT_TRUE(digest);
  EXPECT_EQ(platform::toHex(*digest), kUpstreamRunnerDigest);
  auto missing = hashFile("/nonexistent/korvane/file.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

}  // namespace
}  // namespace korvane::dummies

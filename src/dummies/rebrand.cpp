#include "dummies/rebrand.h"

#include <algorithm>
#include <string>

#include "dummies/runner_digests.h"
#include "platform/sha256.h"

namespace korvane::dummies {

namespace {

std::size_t countOccurrences(std::span<const std::uint8_t> haystack, std::string_view needle,
                             std::size_t* first) {
  std::size_t count = 0;
  auto it = haystack.begin();
  for (;;) {
    it = std::search(it, haystack.end(), needle.begin(), needle.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (it == haystack.end()) return count;
    if (count++ == 0) *first = static_cast<std::size_t>(it - haystack.begin());
    it += static_cast<std::ptrdiff_t>(needle.size());
  }
}

}  // namespace

Result<Bytes> applyBrandTable(std::span<const std::uint8_t> input, std::span<const BrandRow> rows) {
  Bytes work(input.begin(), input.end());
  for (const auto& row : rows) {
    std::size_t at = 0;
    if (countOccurrences(work, row.search, &at) != 1) return fail("modèle de fenêtre inattendu");
    if (row.replacement.size() > row.search.size()) return fail("modèle de fenêtre inattendu");
    std::fill_n(work.begin() + static_cast<std::ptrdiff_t>(at), row.search.size(), 0);
    std::copy(row.replacement.begin(), row.replacement.end(),
              work.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return work;
}

Result<Bytes> brandRunnerBytes(std::span<const std::uint8_t> input) {
  if (platform::toHex(platform::sha256(input)) != kUpstreamRunnerDigest) {
    return fail("ce fichier n’est pas le modèle d’origine reconnu");
  }
  auto branded = applyBrandTable(input, kBrandTable);
  if (!branded) return branded;
  if (platform::toHex(platform::sha256(*branded)) != kBrandedRunnerDigest) {
    return fail("empreinte du modèle rebrandé inattendue");
  }
  return branded;
}

}  // namespace korvane::dummies

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/anchored_folder.h"
#include "platform/random.h"

namespace korvane::platform {

namespace {
constexpr std::string_view kTemporarySuffix = ".tmp";
}  // namespace

Status streamAnchoredFile(AnchoredFile& file,
                          const std::function<void(std::span<const std::uint8_t>)>& sink) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    sink(std::span<const std::uint8_t>(buffer.data(), *n));
  }
}

// Built on the open-then-remove pair, so it never removes what it did not open.
Result<bool> AnchoredFolder::removeFile(std::string_view name) const {
  AnchorRefusal why = AnchorRefusal::None;
  auto file = openFile(name, true, &why);
  if (!file) {
    if (why != AnchorRefusal::None) return false;
    return fail(file.error());
  }
  return remove(*file);
}

Result<std::string> temporaryFileName(std::string_view namePrefix) {
  // A random name, so that concurrent writers in one folder never share a file.
  std::array<std::uint8_t, 8> random{};
  if (auto ok = secureRandom(random); !ok) return fail(ok.error());
  std::uint64_t number = 0;
  for (std::uint8_t byte : random) number = (number << 8) | byte;
  return std::string(namePrefix) + std::to_string(number) + std::string(kTemporarySuffix);
}

bool isTemporaryFileName(std::string_view name, std::string_view namePrefix) {
  if (name.size() <= namePrefix.size() + kTemporarySuffix.size()) return false;
  if (!name.starts_with(namePrefix) || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view digits =
      name.substr(namePrefix.size(), name.size() - namePrefix.size() - kTemporarySuffix.size());
  std::uint64_t number = 0;
  auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The decimal form of a 64-bit number: digits only, no sign, no leading zero.
  return error == std::errc() && rest == digits.data() + digits.size() &&
         (digits.size() == 1 || digits.front() != '0');
}

}  // namespace korvane::platform

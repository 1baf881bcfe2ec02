// Any request body through the payload decoder: it fails or gives a Payload
// that, written back as a body, decodes to itself; and each member it read says
// what the body's own member of that name says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api.h"
#include "core/json_io.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/payload_json.h"

namespace {

using namespace korvane;

bool isAscii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The last member whose name is `key` in any letter case that is not null: the
// one a record field ends with.
std::optional<core::Json> lastMember(const core::Json& object, std::string_view key) {
  std::optional<core::Json> found;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (asciiLower(it.key()) == asciiLower(key) && !it.value().is_null()) found = it.value();
  }
  return found;
}

// Compared with the document as parsed, member by member. Only for bodies whose
// names are all ASCII: beyond it, case folding has more to say than this check.
void checkAgainstDocument(const core::Json& doc, const core::Payload& p) {
  if (!doc.is_object()) return;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!isAscii(it.key())) return;
  }
  const auto text = [&](std::string_view key, const std::string& field) {
    const auto m = lastMember(doc, key);
    FUZZ_CHECK(field == (m ? m->get<std::string>() : std::string()), key);
  };
  text("name", p.name);
  text("path", p.path);
  text("alias", p.alias);
  text("id", p.id);
  text("language", p.language);
  text("exe", p.exe);
  text("query", p.query);
  const auto number = [&](std::string_view key, std::int64_t field) {
    const auto m = lastMember(doc, key);
    FUZZ_CHECK(field == (m ? m->get<std::int64_t>() : 0), key);
  };
  number("offset", p.offset);
  number("limit", p.limit);
  const auto flag = [&](std::string_view key, bool field) {
    const auto m = lastMember(doc, key);
    FUZZ_CHECK(field == (m ? m->get<bool>() : false), key);
  };
  flag("windowsOnly", p.windowsOnly);
  flag("onlyMissing", p.onlyMissing);
  flag("force", p.force);
  // A null list empties what an earlier member had set, so the last member counts.
  std::optional<core::Json> paths;
  std::optional<core::Json> games;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (asciiLower(it.key()) == "paths") paths = it.value();
    if (asciiLower(it.key()) == "games") games = it.value();
  }
  FUZZ_CHECK(p.paths.size() == (paths && paths->is_array() ? paths->size() : 0), "paths");
  FUZZ_CHECK(p.games.size() == (games && games->is_array() ? games->size() : 0), "games");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto payload = core::decodePayload(body);
  if (!payload) {
    FUZZ_CHECK(!payload.error().text.empty(), body);
    return 0;
  }
  if (const auto doc = core::parseFirstJsonValue(body)) checkAgainstDocument(*doc, *payload);

  const std::string encoded = fuzz::encodePayload(*payload);
  const auto again = core::decodePayload(encoded);
  FUZZ_CHECK(again.has_value(), encoded);
  FUZZ_CHECK(fuzz::encodePayload(*again) == encoded, encoded);
  // Whatever follows the first value is ignored.
  const auto followed = core::decodePayload(encoded + " {\"limit\":\"x\"} ]");
  FUZZ_CHECK(followed && fuzz::encodePayload(*followed) == encoded, encoded);
  return 0;
}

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
  // Minutes of any type are read, null included: the last one counts.
  std::optional<core::Json> minutes;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (asciiLower(it.key()) == "minutes") minutes = it.value();
  }
  FUZZ_CHECK(p.minutes.sent == minutes.has_value(), "minutes");
  if (minutes) {
    FUZZ_CHECK(p.minutes.whole == minutes->is_number_integer(), "minutes");
    std::int64_t value = 0;
    if (minutes->is_number_unsigned()) {
      value = static_cast<std::int64_t>(
          std::min<std::uint64_t>(minutes->get<std::uint64_t>(), INT64_MAX));
    } else if (minutes->is_number_integer()) {
      value = minutes->get<std::int64_t>();
    }
    FUZZ_CHECK(p.minutes.value == value, "minutes");
  }
  FUZZ_CHECK(p.games.size() == (games && games->is_array() ? games->size() : 0), "games");
}

// The length of the well-formed UTF-8 sequence at s[at], 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are ill-formed).
std::size_t wellFormedAt(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return n;
}

// Each ill-formed byte as U+FFFD, the rest as it is.
std::string replacingIllFormed(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = wellFormedAt(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Any bytes as the raw content of a string member: the member always reads, as
// the text with each ill-formed byte replaced.
void checkRawText(std::string_view bytes) {
  std::string body = "{\"query\":\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      body += '\\';
      body += c;
    } else if (u < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      body += "\\u00";
      body += kHex[u >> 4];
      body += kHex[u & 15];
    } else {
      body += c;
    }
  }
  body += "\"}";
  const auto payload = core::decodePayload(body);
  FUZZ_CHECK(payload.has_value(), body);
  FUZZ_CHECK(payload->query == replacingIllFormed(bytes), body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  checkRawText(body);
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

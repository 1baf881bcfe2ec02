/*
 * Turns JSON values into text and back, and moves decoded values into typed variables. Writing
 * dumps first and then escapes the dump byte by byte; reading repairs the text first, so that a
 * stray byte in a string does not fail the parse, and hands parser exceptions back as a failed
 * Result. A JsonFieldReader checks each value's type and keeps its first error, so a caller can
 * walk a whole document and ask once at the end. The release functions empty a value from its
 * leaves up, before its destructor runs.
 */
#include "core/json_io.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::core {

namespace {

// Structural JSON never contains these bytes outside strings, so escaping them
// in the dumped text escapes exactly the string contents.
std::string escapeForHtml(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size() + dumped.size() / 16);
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    char c = dumped[i];
    switch (c) {
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      default: break;
    }
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. Others that share the first two, such
    // as U+2014 (E2 80 94), fall through and are copied unchanged.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < dumped.size() &&
        static_cast<unsigned char>(dumped[i + 1]) == 0x80) {
      unsigned char third = static_cast<unsigned char>(dumped[i + 2]);
      if (third == 0xA8 || third == 0xA9) {
        out += third == 0xA8 ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// The value of the four hexadecimal digits at text[at], if there are four.
std::optional<unsigned> hexUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // For "00e9" the value runs 0, 0, 14, 233.
    value = value * 16 + digit;
  }
  return value;
}

bool isHighSurrogate(unsigned u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(unsigned u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

const char* typeName(const Json& v) {
  if (v.is_number()) return "number";
  return v.type_name();
}

}  // namespace

// Text saved from an editor in a legacy code page, or a lone surrogate escape,
// must not cost the whole document: each ill-formed byte reads as U+FFFD and each
// unpaired surrogate escape as \uFFFD, as the web's JSON decoders read them. One
// pass; clean text is not copied (nullopt).
std::optional<std::string> repairJsonText(std::string_view text) {
  std::optional<std::string> out;
  // Text before this offset is already in `out`, as it was or replaced. For "ab", a bad byte and
  // "cd", the replacement at 2 appends "ab" and U+FFFD and sets this to 3; the end then appends
  // "cd".
  std::size_t copied = 0;
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, at - copied));
    out->append(with);
    copied = at + length;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c != '\\') {
        ++i;
        continue;
      }
      // A backslash outside a string is a syntax error anyway, so escapes need no
      // tracking of where strings begin and end.
      if (i + 1 < text.size() && text[i + 1] == 'u') {
        const auto unit = hexUnit(text, i + 2);
        if (unit && isHighSurrogate(*unit) && i + 7 < text.size() && text[i + 6] == '\\' &&
            text[i + 7] == 'u') {
          const auto next = hexUnit(text, i + 8);
          if (next && isLowSurrogate(*next)) {
            i += 12;
            continue;
          }
        }
        if (unit && (isHighSurrogate(*unit) || isLowSurrogate(*unit))) {
          replace(i, 6, "\\uFFFD");
          i += 6;
          continue;
        }
      }
      i += 2;
      continue;
    }
    const text::DecodedRune rune = text::decodeRune(text.substr(i));
    // A genuine U+FFFD in the text decodes to the same code point but is three bytes long; the
    // size tells the two apart.
    if (rune.codePoint == text::kReplacementChar && rune.size == 1) {
      replace(i, 1, "\xEF\xBF\xBD");
    }
    i += rune.size;
  }
  if (out) out->append(text.substr(std::min(copied, text.size())));
  return out;
}

std::string writeJson(const Json& value, int indent) {
  // Without the replace handler, dump() throws on invalid UTF-8.
  return escapeForHtml(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

Result<Json> parseJsonDocument(std::string_view text) {
  const auto repaired = repairJsonText(text);
  // `text` now views the string inside `repaired`, which has to live until the parse is done.
  if (repaired) text = *repaired;
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Result<Json> parseFirstJsonValue(std::string_view text) {
  const auto repaired = repairJsonText(text);
  if (repaired) text = *repaired;
  try {
    // Json::parse would reject trailing data, while the stream operator leaves it unread: {"a":1}
    // xyz gives {"a":1}.
    std::istringstream in{std::string(text)};
    Json value;
    in >> value;  // stops after the first complete value
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

void JsonFieldReader::forEachMember(const Json& object, std::string_view name,
                                    const std::function<void(const Json&)>& onMember) {
  // The walk goes on after a match, so a callback that assigns runs again for a later "Name" after
  // "name" and overwrites the value.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (text::equalFold(it.key(), name)) onMember(it.value());
  }
}

void JsonFieldReader::typeError(const Json& v, std::string_view where, std::string_view wanted) {
  if (error_) return;
  error_ = Error("json: cannot unmarshal " + std::string(typeName(v)) + " into field " +
                 std::string(where) + " of type " + std::string(wanted));
}

void JsonFieldReader::readString(const Json& v, std::string& out, std::string_view where) {
  if (v.is_null()) return;
  if (!v.is_string()) return typeError(v, where, "string");
  out = v.get<std::string>();
}

void JsonFieldReader::readBool(const Json& v, bool& out, std::string_view where) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return typeError(v, where, "bool");
  out = v.get<bool>();
}

void JsonFieldReader::readInt64(const Json& v, std::int64_t& out, std::string_view where) {
  if (v.is_null()) return;
  // The parser stores integers without a minus sign as unsigned, and is_number_integer() is true
  // for both kinds: -5 is taken here, 5 below. There 9223372036854775807 is the largest value
  // accepted.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return;
  }
  // Fractions, exponents and values beyond 64 bits are not integers.
  typeError(v, where, "int64");
}

void JsonFieldReader::readStringList(const Json& v, std::optional<std::vector<std::string>>& out,
                                     std::string_view where) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (!v.is_array()) return typeError(v, where, "[]string");
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const auto& item : v) {
    std::string s;
    // A null item leaves `s` empty, so ["a", null] gives "a" and "". An item of the wrong type
    // also adds "", with the error recorded.
    readString(item, s, where);
    items.push_back(std::move(s));
  }
  out = std::move(items);
}

bool JsonFieldReader::expectObject(const Json& v, std::string_view where) {
  if (v.is_object()) return true;
  typeError(v, where, "object");
  return false;
}

bool JsonFieldReader::expectArray(const Json& v, std::string_view where) {
  if (v.is_array()) return true;
  typeError(v, where, "array");
  return false;
}

namespace {

// Children are emptied before their container is cleared, so the destructors that clear() runs
// find nothing left to gather.
void releaseLevel(Json& value, int depth) noexcept {
  // The root is depth 0, so levels 0 to 63 are emptied; the limit also bounds the recursion on
  // deeply nested input.
  if (depth >= kMaxReleaseDepth) return;  // deeper values are the library's to destroy
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    for (auto& item : items) releaseLevel(item, depth + 1);
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& member : members) releaseLevel(member.second, depth + 1);
    members.clear();
  }
}

}  // namespace

void releaseJson(Json& value) noexcept {
  releaseLevel(value, 0);
}

void releaseJson(std::optional<Json>& value) noexcept {
  if (value) releaseLevel(*value, 0);
}

}  // namespace korvane::core

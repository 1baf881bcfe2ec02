// JSON as Korvane writes and reads it.
//
// Writing: compact or indented, "<", ">", "&", U+2028 and U+2029 escaped inside
// strings so the text is safe to embed in HTML, invalid UTF-8 replaced.
// Reading: object keys match field names without regard to letter case, the last
// matching member wins, and a member of the wrong JSON type is an error. Ill-formed
// UTF-8 and unpaired surrogate escapes inside strings read as U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace korvane::core {

using Json = nlohmann::ordered_json;

// indent < 0: compact; otherwise that many spaces per level.
std::string writeJson(const Json& value, int indent = -1);

// `text` with each ill-formed UTF-8 byte and each unpaired surrogate escape
// replaced by U+FFFD, for readers that parse it themselves (a SAX walk); nullopt
// when nothing needed replacing.
std::optional<std::string> repairJsonText(std::string_view text);

// Parses a whole document; trailing data is an error.
Result<Json> parseJsonDocument(std::string_view text);
// Parses the first JSON value of `text` and ignores whatever follows it.
Result<Json> parseFirstJsonValue(std::string_view text);

// Empties `value` (arrays and objects of the first kMaxReleaseDepth levels)
// without allocating. The library's destructor gathers a value's children into a
// vector it allocates, and a destructor cannot throw: out of memory, destroying
// a large value would end the process. Values released first, on every way out
// of their scope (JsonRelease), cost a failed request nothing more.
inline constexpr int kMaxReleaseDepth = 64;
void releaseJson(Json& value) noexcept;
void releaseJson(std::optional<Json>& value) noexcept;

// Releases a value when the scope ends, by return or by exception, unless
// dismissed (a value handed on).
template <class Value>
class JsonRelease {
 public:
  explicit JsonRelease(Value& value) : value_(&value) {}
  ~JsonRelease() {
    if (value_) releaseJson(*value_);
  }
  JsonRelease(const JsonRelease&) = delete;
  JsonRelease& operator=(const JsonRelease&) = delete;
  void dismiss() { value_ = nullptr; }

 private:
  Value* value_;
};

// Walks a decoded document into a record, remembering the first type error.
class JsonFieldReader {
 public:
  // Calls `onMember(value)` for each member of `object` whose key equals `name`
  // ignoring case, in document order. `object` must be an object.
  static void forEachMember(const Json& object, std::string_view name,
                            const std::function<void(const Json&)>& onMember);

  // Each read leaves `out` unchanged for null and records an error for a value
  // of the wrong type. `where` names the field in the error text.
  void readString(const Json& v, std::string& out, std::string_view where);
  void readBool(const Json& v, bool& out, std::string_view where);
  void readInt64(const Json& v, std::int64_t& out, std::string_view where);
  // null makes the list absent.
  void readStringList(const Json& v, std::optional<std::vector<std::string>>& out,
                      std::string_view where);

  // True when `v` is an object; otherwise records an error (null is the caller's case).
  bool expectObject(const Json& v, std::string_view where);
  bool expectArray(const Json& v, std::string_view where);

  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }
  void typeError(const Json& v, std::string_view where, std::string_view wanted);

 private:
  std::optional<Error> error_;
};

}  // namespace korvane::core

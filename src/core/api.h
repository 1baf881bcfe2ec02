// The two records every API route shares: the request body `Payload` and the
// reply envelope `ApiResult`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"
#include "core/messages.h"
#include "platform/error.h"

namespace korvane::core {

// One chosen catalog entry: an application id and one of its executables.
struct CatalogChoice {
  std::string id;
  std::string exe;
  bool operator==(const CatalogChoice&) const = default;
};

// A `minutes` member as the body gave it: JSON integers keep their value (held
// at the 64-bit bounds); anything else (a fraction, a text, null, true) is not a
// whole number at all.
struct MinutesMember {
  bool sent = false;
  bool whole = false;
  std::int64_t value = 0;
};

// The JSON body of every POST. Each operation reads its own fields; the others
// keep their zero values.
struct Payload {
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  bool windowsOnly = false;
  bool onlyMissing = false;
  bool force = false;
  std::vector<CatalogChoice> games;
  std::string name;
  std::vector<std::string> paths;
  std::string path;
  std::string alias;
  std::string id;
  std::string language;
  std::string exe;
  std::string query;
  MinutesMember minutes;
  // Search: theme names (empty: no filter) and the order ("" is relevance).
  std::vector<std::string> themes;
  std::string sort;
  // Icon downloads on or off; `enabledSent` tells a missing or null member apart.
  bool enabled = false;
  bool enabledSent = false;
};

inline constexpr std::size_t kMaxRequestBody = 1 << 20;

// Decodes the first JSON value of a request body. Fails for an empty body,
// invalid JSON, a non-object, or a member of the wrong type; `null` is accepted.
Result<Payload> decodePayload(std::string_view body);

struct ApiResult {
  bool ok = false;
  std::string message;  // in French
  std::vector<std::string> details;
  std::optional<Json> state;
  // `message` and `details` by key, for a reply in the user's language.
  Message wording;
  std::vector<Message> detailWording;

  void say(Message text);
  void setDetails(std::vector<Message> lines);
};

// `ok`, then `message`, `details` and `state` when they carry something.
Json toJson(const ApiResult& result);
// The same, taking the state over rather than copying it.
Json toJson(ApiResult&& result);

ApiResult failure(std::string message);
ApiResult success(std::string message = {});
ApiResult failure(Message message);
ApiResult success(Message message);
ApiResult failure(const Error& error);

// Writes `message` and `details` again in `language`, from their keyed forms.
void sayIn(ApiResult& result, Language language);

}  // namespace korvane::core

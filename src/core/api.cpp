#include "core/api.h"

#include <cstdint>

namespace korvane::core {

namespace {

// A null item is no error: the caller has already added the entry, so it stays in the list with an
// empty id and exe.
void decodeChoice(JsonFieldReader& r, const Json& v, CatalogChoice& c) {
  if (v.is_null() || !r.expectObject(v, "games")) return;
  JsonFieldReader::forEachMember(v, "id",
                                 [&](const Json& m) { r.readString(m, c.id, "games.id"); });
  JsonFieldReader::forEachMember(v, "exe",
                                 [&](const Json& m) { r.readString(m, c.exe, "games.exe"); });
}

}  // namespace

Result<Payload> decodePayload(std::string_view body) {
  if (body.size() > kMaxRequestBody) return fail("http: request body too large");
  auto doc = parseFirstJsonValue(body);
  if (!doc) return fail(doc.error());
  // A body of up to 1 MiB can make a large tree: it goes without allocating.
  JsonRelease releaseDoc(*doc);

  Payload p;
  if (doc->is_null()) return p;
  JsonFieldReader r;
  if (!r.expectObject(*doc, "Payload")) return fail(*r.error());

  using F = JsonFieldReader;
  F::forEachMember(*doc, "offset", [&](const Json& m) { r.readInt64(m, p.offset, "offset"); });
  F::forEachMember(*doc, "limit", [&](const Json& m) { r.readInt64(m, p.limit, "limit"); });
  F::forEachMember(*doc, "windowsOnly",
                   [&](const Json& m) { r.readBool(m, p.windowsOnly, "windowsOnly"); });
  F::forEachMember(*doc, "onlyMissing",
                   [&](const Json& m) { r.readBool(m, p.onlyMissing, "onlyMissing"); });
  F::forEachMember(*doc, "force", [&](const Json& m) { r.readBool(m, p.force, "force"); });
  F::forEachMember(*doc, "games", [&](const Json& m) {
    if (m.is_null()) return p.games.clear();
    if (!r.expectArray(m, "games")) return;
    std::vector<CatalogChoice> games;
    games.reserve(m.size());
    for (const auto& item : m) decodeChoice(r, item, games.emplace_back());
    p.games = std::move(games);
  });
  F::forEachMember(*doc, "name", [&](const Json& m) { r.readString(m, p.name, "name"); });
  F::forEachMember(*doc, "paths", [&](const Json& m) {
    std::optional<std::vector<std::string>> list;
    r.readStringList(m, list, "paths");
    p.paths = list.value_or(std::vector<std::string>{});
  });
  F::forEachMember(*doc, "path", [&](const Json& m) { r.readString(m, p.path, "path"); });
  F::forEachMember(*doc, "alias", [&](const Json& m) { r.readString(m, p.alias, "alias"); });
  F::forEachMember(*doc, "id", [&](const Json& m) { r.readString(m, p.id, "id"); });
  F::forEachMember(*doc, "language",
                   [&](const Json& m) { r.readString(m, p.language, "language"); });
  F::forEachMember(*doc, "exe", [&](const Json& m) { r.readString(m, p.exe, "exe"); });
  F::forEachMember(*doc, "query", [&](const Json& m) { r.readString(m, p.query, "query"); });
  F::forEachMember(*doc, "themes", [&](const Json& m) {
    std::optional<std::vector<std::string>> list;
    r.readStringList(m, list, "themes");
    p.themes = list.value_or(std::vector<std::string>{});
  });
  F::forEachMember(*doc, "sort", [&](const Json& m) { r.readString(m, p.sort, "sort"); });
  F::forEachMember(*doc, "enabled", [&](const Json& m) {
    p.enabledSent = m.is_boolean();
    r.readBool(m, p.enabled, "enabled");
  });
  // Read as given, whatever its type: the operation that takes it says why it
  // refuses it, in words of its own.
  F::forEachMember(*doc, "minutes", [&](const Json& m) {
    p.minutes = MinutesMember{true, m.is_number_integer(), 0};
    if (m.is_number_unsigned()) {
      p.minutes.value = m.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                            ? INT64_MAX
                            : static_cast<std::int64_t>(m.get<std::uint64_t>());
    } else if (m.is_number_integer()) {
      p.minutes.value = m.get<std::int64_t>();
    }
  });
  if (!r.ok()) return fail(*r.error());
  return p;
}

Json toJson(const ApiResult& result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  if (!result.message.empty()) out["message"] = result.message;
  if (!result.details.empty()) out["details"] = result.details;
  // Presence is what counts: a state that holds JSON null is still written.
  if (result.state) out["state"] = *result.state;
  return out;
}

Json toJson(ApiResult&& result) {
  Json out = Json::object();
  // A copy that fails half-way destroys its half-made tree, which allocates; a
  // move never fails. The member is made before the state moves into it, so a
  // failure leaves the state with its owner.
  JsonRelease releaseOut(out);
  out["ok"] = result.ok;
  if (!result.message.empty()) out["message"] = std::move(result.message);
  if (!result.details.empty()) out["details"] = std::move(result.details);
  if (result.state) {
    Json& state = out["state"];
    state = std::move(*result.state);
  }
  // From here the tree is the caller's; a guard still armed would release it on return.
  releaseOut.dismiss();
  return out;
}

// Sets no keyed form, so `sayIn` leaves this message as given.
ApiResult failure(std::string message) {
  ApiResult r;
  r.message = std::move(message);
  return r;
}

ApiResult success(std::string message) {
  ApiResult r;
  r.ok = true;
  r.message = std::move(message);
  return r;
}

ApiResult failure(Message message) {
  ApiResult r;
  r.say(std::move(message));
  return r;
}

ApiResult success(Message message) {
  ApiResult r;
  r.ok = true;
  r.say(std::move(message));
  return r;
}

ApiResult failure(const Error& error) {
  return failure(Message(error));
}

void ApiResult::say(Message text) {
  // The French is taken before the move empties `text`.
  message = text.french();
  wording = std::move(text);
}

void ApiResult::setDetails(std::vector<Message> lines) {
  details.clear();
  details.reserve(lines.size());
  for (const Message& line : lines) details.push_back(line.french());
  // One keyed line for each detail: the equal sizes are what lets `sayIn` translate them.
  detailWording = std::move(lines);
}

void sayIn(ApiResult& result, Language language) {
  // The French is written already.
  if (language == Language::French) return;
  if (!result.wording.empty()) result.message = result.wording.render(language);
  // Only lines that were all given by key; any other line keeps them French.
  if (result.detailWording.size() == result.details.size()) {
    for (std::size_t i = 0; i < result.details.size(); ++i)
      result.details[i] = result.detailWording[i].render(language);
  }
}

}  // namespace korvane::core

#include "app/request_guard.h"

#include <algorithm>
#include <cctype>

namespace korvane::app {

bool constantTimeEquals(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = std::min(a.size(), b.size());
  // Differences gather in one value with no early exit. Unequal lengths set it to 1 beforehand, so
  // "ab" against "abc" fails although the shared part matches.
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool isAllowedHost(const std::optional<std::string>& host, std::uint16_t port) {
  if (!host) return false;
  // With port 48722, "LOCALHOST:48722" passes, while "localhost" without a port does not.
  std::string lowered = *host;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string suffix = ":" + std::to_string(port);
  return lowered == "127.0.0.1" + suffix || lowered == "localhost" + suffix;
}

// nullopt lets the request through. A wrong method gets 405 before the token or origin is read; a
// mismatch in either of those gives 403.
std::optional<Response> checkGuard(const Request& request, const ServerIdentity& identity) {
  if (request.method != "POST") return plainTextError(405, "Method Not Allowed");
  auto token = request.header("X-Lanceur-Token");
  if (!token || !constantTimeEquals(*token, identity.token)) {
    return plainTextError(403, "Unauthorized");
  }
  auto origin = request.header("Origin");
  if (!origin || *origin != "http://" + identity.address)
    return plainTextError(403, "Unauthorized");
  return std::nullopt;
}

namespace {

void sayInReplyLanguage(core::ApiResult& result, const ServerIdentity& identity) {
  if (!identity.replyLanguage) return;
  // A result with nothing to word returns here, so the language callback is not called for it.
  if (result.wording.empty() && result.detailWording.empty()) return;
  core::sayIn(result, identity.replyLanguage());
}

}  // namespace

void writeJSON(Response& response, const core::Json& value) {
  response.status = 200;
  response.setHeader("Content-Type", "application/json; charset=utf-8");
  response.setHeader("Cache-Control", "no-store");
  response.body = core::writeJson(value) + "\n";
}

Route protect(std::string path, ApiOperation operation, const ServerIdentity& identity) {
  Route route;
  route.path = std::move(path);
  route.checkHead = [&identity](const Request& r) { return checkGuard(r, identity); };
  route.readsBody = true;
  route.blocking = true;
  route.handle = [operation = std::move(operation), &identity](const Request& r) {
    Response response;
    auto payload = r.bodyTooLarge ? Result<core::Payload>(fail("http: request body too large"))
                                  : core::decodePayload(r.body);
    if (!payload) {
      core::ApiResult refused = core::failure(core::MessageKey::RequestInvalid);
      sayInReplyLanguage(refused, identity);
      writeJSON(response, core::toJson(refused));
      // The rest of a body past the limit was never read: the reply says so.
      if (r.bodyTooLarge) response.status = 413;
      return response;
    }
    core::ApiResult result = operation(*payload);
    // Both trees go without allocating, whichever way this ends.
    core::JsonRelease releaseState(result.state);
    sayInReplyLanguage(result, identity);
    core::Json reply = core::toJson(std::move(result));
    core::JsonRelease releaseReply(reply);
    writeJSON(response, reply);
    return response;
  };
  return route;
}

Route protectNonBlocking(std::string path, ApiOperation operation, const ServerIdentity& identity) {
  Route route = protect(std::move(path), std::move(operation), identity);
  // The guard, body decoding and handler stay as protect set them.
  route.blocking = false;
  return route;
}

}  // namespace korvane::app

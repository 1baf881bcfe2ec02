// The checks in front of every state-changing route, and the JSON reply helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/http_types.h"
#include "app/router.h"
#include "core/api.h"

namespace korvane::app {

// Fixed before the server answers its first request, read-only afterwards.
struct ServerIdentity {
  std::string token;                        // 48 lower-case hex characters
  std::string address = "127.0.0.1:48722";  // replaced by the bound address
  std::uint16_t port = 48722;
  // The language replies are written in, read once per reply that says
  // something; French when unset.
  std::function<core::Language()> replyLanguage{};
  // The same for the busy reply, read on the socket threads: it never waits
  // for a lock. French when unset.
  std::function<core::Language()> busyLanguage{};
};

// A page on another site can rebind its own name to 127.0.0.1; only requests
// that name this server by its loopback address or localhost are answered.
bool isAllowedHost(const std::optional<std::string>& host, std::uint16_t port);

// Method "POST", the token header and the Origin of this server, in that order.
std::optional<Response> checkGuard(const Request& request, const ServerIdentity& identity);

using ApiOperation = std::function<core::ApiResult(const core::Payload&)>;

// A POST route whose body is decoded into a Payload for `operation`.
Route protect(std::string path, ApiOperation operation, const ServerIdentity& identity);
// The same for an operation that only takes a short lock: it runs on the socket
// threads, so it never waits behind busy workers.
Route protectNonBlocking(std::string path, ApiOperation operation, const ServerIdentity& identity);

// Sends `value` as compact JSON and a line end, never cached, always status 200.
void writeJSON(Response& response, const core::Json& value);

// Compares in time independent of where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace korvane::app
